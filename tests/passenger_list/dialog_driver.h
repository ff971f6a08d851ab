#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>

// Acts on the program's next modal dialog (not a message box) once it is up and takes the
// keys, as a clerk would; `seen` tells that it came. Never leaves a test waiting on it.
inline QPointer<QTimer> whenDialogOpens(std::function<void(QDialog*)> act, bool* seen) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, seen, clock] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        const bool ready = dialog && !qobject_cast<QMessageBox*>(dialog) && dialog->isVisible() &&
                           QApplication::activeWindow() == dialog;
        if (!ready && !clock.hasExpired(5000))
            return;
        timer->deleteLater();
        timer->stop();
        if (!ready)
            return;
        *seen = true;
        act(dialog);
        if (dialog->isVisible())
            dialog->done(-1);
    });
    timer->start();
    return timer;
}

// Types a text into the focused control key by key, Persian letters too.
inline void typeText(QWidget* into, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(into, char(c.unicode()));
        else
            QTest::sendKeyEvent(QTest::Click, into, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// The control of the dialog that has the keys.
inline QWidget* focusIn(QDialog* dialog) {
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == dialog ? focus : dialog;
}
