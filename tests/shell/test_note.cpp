// A note stays inside its window and on the screen, wherever its control stands.

#include "shell/note.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

QLabel* shownLabel() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->windowFlags().testFlag(Qt::ToolTip) && top->isVisible())
            return qobject_cast<QLabel*>(top);
    }
    return nullptr;
}

QRect globalRect(const QWidget* window) {
    return QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
}

} // namespace

class TestNote final : public QObject {
    Q_OBJECT

private slots:
    void keptInItsWindowAndOnScreen_data();
    void keptInItsWindowAndOnScreen();
};

void TestNote::keptInItsWindowAndOnScreen_data() {
    QTest::addColumn<QRect>("box");      // in the window
    QTest::addColumn<int>("words");      // the note's length
    QTest::addColumn<bool>("offScreen"); // the window's right part beyond the screen
    QTest::newRow("box at the window's left edge") << QRect(8, 16, 120, 20) << 8 << false;
    QTest::newRow("box at the bottom") << QRect(200, 170, 120, 20) << 4 << false;
    QTest::newRow("wider than the window") << QRect(8, 16, 120, 20) << 30 << false;
    QTest::newRow("window partly off the screen") << QRect(300, 16, 90, 20) << 8 << true;
}

void TestNote::keptInItsWindowAndOnScreen() {
    QFETCH(QRect, box);
    QFETCH(int, words);
    QFETCH(bool, offScreen);
    QWidget window;
    window.resize(400, 200);
    auto* edit = new QLineEdit(&window);
    edit->setGeometry(box);
    const QRect screen = window.screen()->availableGeometry();
    window.move(offScreen ? QPoint(screen.right() - 250, screen.top() + 50)
                          : screen.topLeft() + QPoint(20, 50));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QString text = QStringList(words, QString::fromUtf8("سرويس مشابه")).join(u' ');
    shell::showNote(edit, text);
    QLabel* note = shownLabel();
    QVERIFY(note);
    QCOMPARE(shell::shownNote(), text);
    const QRect room = globalRect(&window).intersected(screen);
    QVERIFY2(room.contains(note->frameGeometry()),
             qPrintable(QStringLiteral("note %1,%2 %3x%4 outside %5,%6 %7x%8")
                            .arg(note->frameGeometry().x())
                            .arg(note->frameGeometry().y())
                            .arg(note->frameGeometry().width())
                            .arg(note->frameGeometry().height())
                            .arg(room.x())
                            .arg(room.y())
                            .arg(room.width())
                            .arg(room.height())));
    // It never covers the box it is about.
    QVERIFY(
        !note->frameGeometry().intersects(QRect(edit->mapToGlobal(QPoint(0, 0)), edit->size())));
    note->close();
}

QTEST_MAIN(TestNote)
#include "test_note.moc"
