/*
 * Prints a departure's passenger list over as many pages as it needs and reports whether the
 * printer took it. printManifest gets the rows per page from manifestRowsPerPage and works out the
 * page count before drawing, because each footer shows it; then it draws the pages from top to
 * bottom with a running y. Headings and passengers both go through drawRow and one column table,
 * which keeps them aligned. Both public functions measure the paper through pageSize, so the
 * printer's page layout must be set before either is called.
 */
#include "ticket_print/manifest.h"

#include "resources/ticket_texts.h"
#include "service/numbers.h"
#include "ticket_print/ticket_font.h"

#include <QPainter>
#include <QPrinter>

namespace ticket_print {

namespace {

// The page is laid out in tenths of a millimetre, whatever the printer's resolution.
constexpr int kMargin = 150;
constexpr int kHeaderHeight = 420;
constexpr int kFooterHeight = 120;
constexpr int kRowHeight = 62;

QString text(const char* persian) {
    return QString::fromUtf8(persian);
}

QString shown(const store::TicketRow& row, int column) {
    return service::displayText(row[column]).trimmed();
}

double sum(const QList<store::StoredRow>& rows, int column) {
    double total = 0;
    for (const store::StoredRow& row : rows)
        total += row.values[column].isNull() ? 0 : row.values[column].toDouble();
    return total;
}

// The whole sheet, printer margins included, in tenths of a millimetre: A4 upright gives 2100 by
// 2970.
QSize pageSize(const QPrinter& printer) {
    const QSizeF mm = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
    return QSize(int(mm.width() * 10), int(mm.height() * 10));
}

// Columns from the right: running number, seat, name, ticket number, balance; in fractions
// of the line's width.
struct Column {
    double width;
    const char* heading;
};
// The widths add up to 1, so a row fills the line exactly. Cells are matched to these entries by
// position: a new column also needs its cell at the same place in the passenger rows of
// printManifest.
const Column kColumns[] = {{0.08, "رديف"},
                           {0.15, texts::ticket::kSeat},
                           {0.37, texts::ticket::kName},
                           {0.20, texts::ticket::kTicketNo},
                           {0.20, texts::ticket::kManifestBalance}};

// Cells are laid from the right edge leftwards and must not outnumber kColumns. On upright A4 the
// width is 1800, so the first column takes 144 and its text lies between 1806 and 1938, 12 short
// of the edge at 1950.
void drawRow(QPainter& painter, int y, int width, const QStringList& cells, bool bold) {
    painter.setFont(ticketFont(36, bold));
    double right = kMargin + width;
    for (int i = 0; i < cells.size(); ++i) {
        const double w = kColumns[i].width * width;
        const QRectF cell(right - w, y, w - 12, kRowHeight);
        painter.drawText(cell, Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter, cells[i]);
        right -= w;
    }
    painter.drawLine(kMargin, y + kRowHeight, kMargin + width, y + kRowHeight);
}

} // namespace

int manifestRowsPerPage(const QPrinter& printer) {
    const int usable = pageSize(printer).height() - 2 * kMargin - kHeaderHeight - kFooterHeight;
    // Upright A4 leaves 2970 - 300 - 420 - 120 = 2130, which is 34 rows, less one: 33. The minimum
    // of 1 keeps printManifest from dividing by zero on very short paper.
    return std::max(1, usable / kRowHeight - 1); // a line of headings on each page
}

bool printManifest(QPrinter& printer, const Manifest& manifest) {
    const int perPage = manifestRowsPerPage(printer);
    // The count and totals take two lines after the last passenger.
    const int pages = std::max<int>(1, (int(manifest.rows.size()) + 2 + perPage - 1) / perPage);
    // Set before the painter begins, since that starts the print job; a name given by the caller
    // is kept.
    if (printer.docName().isEmpty())
        printer.setDocName(QStringLiteral("manifest"));
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QSize page = pageSize(printer);
    // Maps the layout's units onto the printer's pixels, so nothing below has to know the
    // resolution.
    painter.setWindow(0, 0, page.width(), page.height());
    painter.setViewport(0, 0, printer.width(), printer.height());
    const int width = page.width() - 2 * kMargin;
    const int absoluteRight = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

    // Runs on across the pages, and the last one may hold no passengers: with 33 per page, 32 rows
    // give (32 + 2 + 32) / 33 = 2 pages, the second with only the count and totals.
    qsizetype next = 0;
    for (int number = 1; number <= pages; ++number) {
        if (number > 1 && !printer.newPage())
            return false;
        int y = kMargin;
        painter.setFont(ticketFont(56, true));
        painter.drawText(QRect(kMargin, y, width, 80), Qt::AlignCenter,
                         manifest.office.isEmpty() ? text(texts::ticket::kManifestTitle)
                                                   : manifest.office + QStringLiteral(" - ") +
                                                         text(texts::ticket::kManifestTitle));
        y += 100;
        painter.setFont(ticketFont(40, false));
        // One arg call with all four texts fills the places in a single pass, so a percent sign
        // and digit inside a place name are left as they are.
        const QString route = QStringLiteral("%1: %2    %3: %4")
                                  .arg(text(texts::ticket::kFrom), manifest.key.from,
                                       text(texts::ticket::kTo), manifest.key.to);
        const QString when = QStringLiteral("%1: %2    %3: %4")
                                 .arg(text(texts::ticket::kDate), manifest.key.date,
                                      text(texts::ticket::kTime), manifest.key.time);
        painter.drawText(QRect(kMargin, y, width, 70), absoluteRight, route);
        y += 80;
        painter.drawText(QRect(kMargin, y, width, 70), absoluteRight, when);
        // The headings take the last row of the header block, so passengers start at kMargin +
        // kHeaderHeight whatever the lines above used.
        y = kMargin + kHeaderHeight - kRowHeight;
        QStringList headings;
        for (const Column& column : kColumns)
            headings << text(column.heading);
        drawRow(painter, y, width, headings, true);
        y += kRowHeight;
        for (int line = 0; line < perPage && next < manifest.rows.size(); ++line, ++next) {
            const store::TicketRow& row = manifest.rows.at(next).values;
            drawRow(painter, y, width,
                    {QString::number(next + 1), shown(row, store::Seat), shown(row, store::Name),
                     shown(row, store::No), shown(row, store::Mand)},
                    false);
            y += kRowHeight;
        }
        if (number == pages) {
            painter.setFont(ticketFont(38, true));
            y += kRowHeight / 2;
            painter.drawText(QRect(kMargin, y, width, kRowHeight), absoluteRight,
                             text(texts::ticket::kManifestCount).arg(manifest.rows.size()));
            y += kRowHeight;
            painter.drawText(
                QRect(kMargin, y, width, kRowHeight), absoluteRight,
                text(texts::ticket::kManifestTotals)
                    .arg(service::writeNumber(sum(manifest.rows, store::Total)).trimmed(),
                         service::writeNumber(sum(manifest.rows, store::Pay)).trimmed(),
                         service::writeNumber(sum(manifest.rows, store::Mand)).trimmed()));
        }
        painter.setFont(ticketFont(32, false));
        painter.drawText(QRect(kMargin, page.height() - kMargin - 60, width, 60), Qt::AlignCenter,
                         text(texts::ticket::kManifestPage).arg(number).arg(pages));
    }
    // The job is finished by end(), so its answer counts too, along with the state the printer is
    // left in.
    return painter.end() && printer.printerState() != QPrinter::Error;
}

} // namespace ticket_print
