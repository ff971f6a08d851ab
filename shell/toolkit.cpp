#include "shell/toolkit.h"

#include "resources/texts.h"
#include "shell/message_box.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPrinter>
#include <QPrinterInfo>
#include <QStringList>

#include <vector>

namespace shell {

namespace {

struct Entry {
    QString name;
    FormFactory factory;
    QPointer<Form> form;
};

struct Registry {
    std::vector<Entry> entries;
    // Unloaded windows waiting for their deferred deletion.
    QList<QPointer<Form>> unloading;
    bool ending = false;
    std::function<void()> endHook;
    QString printFile;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

Entry* find(const QString& name) {
    for (Entry& e : registry().entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Frees every window now, loaded or on its way out.
void deleteAllForms() {
    Registry& r = registry();
    QList<QPointer<Form>> doomed = std::exchange(r.unloading, {});
    for (Entry& e : r.entries)
        doomed << std::exchange(e.form, nullptr);
    for (const QPointer<Form>& form : doomed)
        delete form.data();
}

bool hasStackingOrder() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void showError(QWidget* window, const char* text) {
    messageBox(window, QString::fromUtf8(text), kStyleError, QString::fromUtf8(texts::kErrorTitle));
}

// The grab fills the printable area as far as its aspect allows, centred.
bool paintOnto(QPrinter& printer, const QPixmap& image) {
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The painter's origin is the corner of the printable area, of the device's size.
    const QRect page(0, 0, printer.width(), printer.height());
    QSize size = image.size();
    size.scale(page.size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(page.center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(target, image);
    return painter.end() && printer.printerState() != QPrinter::Error;
}

} // namespace

void registerForm(const QString& name, FormFactory factory) {
    if (Entry* e = find(name)) {
        e->factory = std::move(factory);
        return;
    }
    registry().entries.push_back({name, std::move(factory), nullptr});
}

Form* showForm(const QString& name) {
    if (isEnding())
        return nullptr;
    Entry* e = find(name);
    if (!e || !e->factory) {
        qWarning("showForm: no window is registered as %s", qPrintable(name));
        return nullptr;
    }
    if (!e->form) {
        Form* form = e->factory();
        if (!form)
            return nullptr;
        // The factory may have registered or shown other windows: look the entry up again.
        e = find(name);
        e->form = form;
        form->setObjectName(name);
    }
    Form* form = e->form;
    // A minimised window comes back as it was before.
    if (form->isMinimized())
        form->setWindowState(form->windowState() & ~Qt::WindowMinimized);
    form->show();
    // Platforms without a stacking order only warn about raising.
    if (hasStackingOrder())
        form->raise();
    form->activateWindow();
    return form;
}

Form* loadedForm(const QString& name) {
    const Entry* e = find(name);
    return e ? e->form.data() : nullptr;
}

void hideForm(const QString& name) {
    if (Form* form = loadedForm(name))
        form->hide();
}

void unloadForm(const QString& name) {
    Entry* e = find(name);
    if (!e || !e->form)
        return;
    // Forgotten at once so that a show from now on loads afresh; freed once the handler that
    // asked for this has returned.
    QPointer<Form> form = std::exchange(e->form, nullptr);
    registry().unloading.removeIf([](const QPointer<Form>& f) { return f.isNull(); });
    registry().unloading << form;
    form->hide();
    if (form)
        form->deleteLater();
}

bool isEnding() {
    return registry().ending;
}

void endProgram() {
    Registry& r = registry();
    if (r.ending)
        return;
    r.ending = true;
    deleteAllForms();
    if (r.endHook)
        r.endHook();
    else
        QCoreApplication::exit(0);
}

void unloadAllForms() {
    deleteAllForms();
}

bool printWindow(QWidget* window) {
    const QString printFile = registry().printFile;
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (printFile.isEmpty() && info.isNull()) {
        showError(window, texts::kNoPrinter);
        return false;
    }
    // The client area only: QWidget::grab() leaves the frame out.
    const QPixmap image = window->grab();
    bool printed = false;
    if (printFile.isEmpty()) {
        QPrinter printer(info, QPrinter::HighResolution);
        printed = paintOnto(printer, image);
    } else {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printFile);
        printed = paintOnto(printer, image);
    }
    if (!printed)
        showError(window, texts::kPrintFailed);
    return printed;
}

void applyProgramFont() {
    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::families().contains(tahoma, Qt::CaseInsensitive))
        QFont::insertSubstitutions(tahoma,
                                   {QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans"),
                                    QStringLiteral("DejaVu Sans")});
    QFont font(tahoma);
    font.setPointSizeF(8.25);
    QApplication::setFont(font);
}

namespace testing {

void setEndProgramHook(std::function<void()> hook) {
    registry().endHook = std::move(hook);
}

void setPrintToFile(const QString& pdfPath) {
    registry().printFile = pdfPath;
}

void resetForms() {
    deleteAllForms();
    registry().entries.clear();
    registry().ending = false;
}

} // namespace testing
} // namespace shell
