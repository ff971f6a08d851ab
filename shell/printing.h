#pragma once

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace shell {

// Prints an image of the widget's client area on the default printer, scaled to the page
// with its aspect kept. Without a printer: a Persian message. Returns true when printed.
bool printWindow(QWidget* window);

// Prints pages that `paint` draws on the default printer (its own paper). Without a printer,
// or when `paint` returns false: a Persian message. Returns true when printed.
bool printPages(QWidget* window, const std::function<bool(QPrinter&)>& paint);

namespace testing {
// Print into a PDF file instead of the default printer (A4).
void setPrintToFile(const QString& pdfPath);
} // namespace testing

} // namespace shell
