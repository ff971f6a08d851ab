#include "shell/printing.h"

#include "resources/texts.h"
#include "shell/message_box.h"

#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWidget>

namespace shell {

namespace {

// Set by the tests: a PDF file in place of the default printer.
QString& printFile() {
    static QString path;
    return path;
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

bool printPages(QWidget* window, const std::function<bool(QPrinter&)>& paint) {
    const QString file = printFile();
    const QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (file.isEmpty() && info.isNull()) {
        showError(window, texts::kNoPrinter);
        return false;
    }
    bool printed = false;
    if (file.isEmpty()) {
        QPrinter printer(info, QPrinter::HighResolution);
        printed = paint(printer);
    } else {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file);
        printed = paint(printer);
    }
    if (!printed)
        showError(window, texts::kPrintFailed);
    return printed;
}

bool printWindow(QWidget* window) {
    // The client area only: QWidget::grab() leaves the frame out.
    const QPixmap image = window->grab();
    return printPages(window, [&image](QPrinter& printer) { return paintOnto(printer, image); });
}

namespace testing {

void setPrintToFile(const QString& pdfPath) {
    printFile() = pdfPath;
}

} // namespace testing
} // namespace shell
