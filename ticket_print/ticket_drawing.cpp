/*
 * Draws a ticket as a narrow strip whose height follows from its content. Pen keeps the current y,
 * and each of its drawing methods puts one element there and moves y down by the height it took.
 * drawTicket calls them in reading order, and renderTicket runs it twice: without a painter to
 * learn the height, then with one on an image of that height. The two passes agree only while the
 * steps down never depend on whether there is a painter. The finished image is pure black and
 * white, ready for a thermal printer.
 */
#include "ticket_print/ticket_drawing.h"

#include "resources/ticket_texts.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_code.h"
#include "ticket_print/ticket_font.h"
#include "ticket_print/ticket_settings.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace ticket_print {

namespace {

constexpr int kMargin = 12;
constexpr int kInner = kTicketWidthDots - 2 * kMargin;
constexpr int kLabelWidth = 190; // the right-hand column of labels
constexpr int kCodeSide = 264;   // about 33 mm: scans from a hand-held reader

QString text(const char* persian) {
    return QString::fromUtf8(persian);
}

// Lays the ticket out top to bottom; paints too when it has a painter.
class Pen final {
public:
    // The painter may be null, which makes a pen that only measures; it is not owned and must
    // outlive the pen.
    explicit Pen(QPainter* painter) : m_painter(painter) {}

    int y() const { return m_y; }
    void skip(int dots) { m_y += dots; }

    // Centred lines, wrapped at words; returns nothing, moves down by their height.
    void centred(const QString& line, int pixels, bool bold) {
        // An empty line takes no height, so an office or terminal left unset leaves no gap.
        if (line.isEmpty())
            return;
        const QFont font = ticketFont(pixels, bold);
        // The height of 10000 is only room for wrapping; y moves by what the text really used,
        // rounded up to whole dots.
        const QRectF area(kMargin, m_y, kInner, 10000);
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
        const QRectF used = QFontMetricsF(font).boundingRect(area, flags, line);
        if (m_painter) {
            m_painter->setFont(font);
            m_painter->drawText(area, flags, line);
        }
        m_y += int(std::ceil(used.height()));
    }

    // White text on a black band across the ticket.
    void banner(const QString& line, int pixels) {
        const QFont font = ticketFont(pixels, true);
        const int height = int(std::ceil(QFontMetricsF(font).height())) + 8;
        if (m_painter) {
            m_painter->fillRect(QRect(kMargin, m_y, kInner, height), Qt::black);
            m_painter->setPen(Qt::white);
            m_painter->setFont(font);
            m_painter->drawText(QRect(kMargin, m_y, kInner, height), Qt::AlignCenter, line);
            // Back to black, because the text methods do not set a colour and would go on in
            // white.
            m_painter->setPen(Qt::black);
        }
        m_y += height;
    }

    void rule(int thickness) {
        if (m_painter)
            m_painter->fillRect(QRect(kMargin, m_y, kInner, thickness), Qt::black);
        m_y += thickness;
    }

    // Origin on the right, destination on the left, an arrow from the first to the second.
    void route(const QString& from, const QString& to, int pixels) {
        // Each name gets half of what the arrow leaves and is shortened with an ellipsis if too
        // long. It never wraps, so the height is always one line.
        const QFont font = ticketFont(pixels, true);
        const QFontMetricsF metrics(font);
        const int height = int(std::ceil(metrics.height()));
        const int arrow = 56;
        const int half = (kInner - arrow) / 2;
        if (m_painter) {
            m_painter->setFont(font);
            const int absoluteRight = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
            m_painter->drawText(QRect(kMargin + half + arrow, m_y, half, height), absoluteRight,
                                metrics.elidedText(from, Qt::ElideLeft, half));
            m_painter->drawText(QRect(kMargin, m_y, half, height),
                                Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter,
                                metrics.elidedText(to, Qt::ElideRight, half));
            const double mid = m_y + height / 2.0;
            // The gap of 56 less 8 on each side leaves an arrow 40 dots long. Its head is 16 long
            // and the shaft starts 12 in, so the two overlap by 4 and no white line shows between
            // them.
            const double left = kMargin + half + 8;
            const double right = kMargin + half + arrow - 8;
            QPainterPath head;
            head.moveTo(left, mid);
            head.lineTo(left + 16, mid - 11);
            head.lineTo(left + 16, mid + 11);
            head.closeSubpath();
            m_painter->fillRect(QRectF(left + 12, mid - 2.5, right - left - 12, 5), Qt::black);
            m_painter->fillPath(head, Qt::black);
        }
        m_y += height;
    }

    // A label in the right-hand column, its value to its left, read from the right.
    void field(const QString& label, const QString& value, int pixels, bool boldValue) {
        const QFont labelFont = ticketFont(26, false);
        const QFont valueFont = ticketFont(pixels, boldValue);
        // The value wraps in the space left of the label column, less a gap of 10. The field is as
        // tall as the higher of value and label, so a long name pushes the following fields down
        // and an empty value still keeps the label's line.
        const QRectF valueArea(kMargin, m_y, kInner - kLabelWidth - 10, 10000);
        const int valueFlags = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop | Qt::TextWordWrap;
        const QRectF used = QFontMetricsF(valueFont).boundingRect(valueArea, valueFlags, value);
        const int height =
            int(std::ceil(std::max(used.height(), QFontMetricsF(labelFont).height())));
        if (m_painter) {
            m_painter->setFont(labelFont);
            m_painter->drawText(QRect(kMargin + kInner - kLabelWidth, m_y, kLabelWidth, height),
                                Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter, label);
            m_painter->setFont(valueFont);
            // Cuts the measuring height of 10000 down to the field's real height.
            m_painter->drawText(valueArea.adjusted(0, 0, 0, height - valueArea.height()),
                                valueFlags | Qt::AlignVCenter, value);
        }
        m_y += height + 4;
    }

    // The code centred, in whole dots per module with the quiet zone scanners need.
    void code(const CodeMatrix& matrix) {
        if (matrix.isEmpty())
            return;
        const int quiet = 4;
        // For 33 modules the full width is 33 + 8 = 41, and 264 / 41 gives 6 dots each, 246 in
        // all. The division rounds down to keep modules in whole dots. The minimum of 2 wins for
        // very large codes, which then grow wider than kCodeSide.
        const int scale = std::max(2, kCodeSide / (matrix.width + 2 * quiet));
        const int side = (matrix.width + 2 * quiet) * scale;
        const int left = (kTicketWidthDots - side) / 2 + quiet * scale;
        const int top = m_y + quiet * scale;
        if (m_painter) {
            for (int y = 0; y < matrix.width; ++y)
                for (int x = 0; x < matrix.width; ++x)
                    if (matrix.dark(x, y))
                        m_painter->fillRect(QRect(left + x * scale, top + y * scale, scale, scale),
                                            Qt::black);
        }
        // The side includes the quiet zone below the code, so what is drawn next stays clear of
        // it.
        m_y += side;
    }

private:
    QPainter* m_painter;
    int m_y = kMargin;
};

} // namespace

// Returns the height the ticket needs, bottom margin included; pass a null painter to get just
// that. A painter's state is saved first and restored at the end, so the caller's pen, font and
// hints survive.
int drawTicket(QPainter* painter, const Ticket& ticket, const TicketSettings& settings) {
    if (painter) {
        painter->save();
        painter->setPen(Qt::black);
        // Rules and code modules must fill whole dots with hard edges; only text is smoothed.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setRenderHint(QPainter::TextAntialiasing, true);
    }
    Pen pen(painter);
    pen.centred(settings.office, 40, true);
    pen.centred(settings.terminal, 28, false);
    // A reprint is marked twice, here and in smaller type below the code.
    if (ticket.duplicate) {
        pen.skip(6);
        pen.banner(text(texts::ticket::kDuplicate), 40);
    }
    pen.skip(8);
    pen.rule(3);
    pen.skip(10);
    pen.route(ticket.key.from, ticket.key.to, 42);
    pen.skip(10);
    pen.rule(1);
    pen.skip(10);
    pen.field(text(texts::ticket::kDate), ticket.key.date, 32, true);
    pen.field(text(texts::ticket::kTime), ticket.key.time, 32, true);
    pen.field(text(texts::ticket::kSeat), ticket.seat, 44, true);
    pen.field(text(texts::ticket::kTicketNo), ticket.ticketNo, 30, false);
    pen.field(text(texts::ticket::kName), ticket.name, 30, true);
    pen.field(text(texts::ticket::kFare), ticket.fare, 30, false);
    // A companion's ticket leaves these two lines out and is shorter for it.
    if (ticket.ownRow) {
        pen.field(text(texts::ticket::kPaid), ticket.paid, 30, false);
        pen.field(text(texts::ticket::kRemaining), ticket.remaining, 30, false);
    }
    pen.skip(6);
    pen.rule(1);
    // The code is built again in each pass; the same ticket gives the same size. If encoding fails
    // the matrix is empty and the ticket prints without a code.
    pen.code(encodeCode(codeText(ticket).toUtf8()));
    if (ticket.duplicate)
        pen.banner(text(texts::ticket::kDuplicate), 28);
    pen.skip(4);
    for (const QString& line : settings.footer)
        pen.centred(line, 22, false);
    pen.skip(kMargin);
    if (painter)
        painter->restore();
    return pen.y();
}

QImage renderTicket(const Ticket& ticket, const TicketSettings& settings) {
    // The measuring pass; it must get the same ticket and settings as the painting pass, or the
    // image would be cut off or too long.
    const int height = drawTicket(nullptr, ticket, settings);
    QImage image(kTicketWidthDots, height, QImage::Format_Grayscale8);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::white);
    // 203 dpi: a PNG of it opens at its printed size.
    image.setDotsPerMeterX(8000);
    image.setDotsPerMeterY(8000);
    {
        // The inner block ends the painter before the image is converted below.
        QPainter painter(&image);
        drawTicket(&painter, ticket, settings);
    }
    // Thermal dots are on or off: a grey edge prints dark from half way.
    return image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
}

} // namespace ticket_print
