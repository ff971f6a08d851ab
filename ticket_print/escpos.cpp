/*
 * Turns ticket images into one byte stream for a receipt printer: each image is reduced to black
 * and white, cut into bands of at most kBandRows rows and appended to the same buffer in list
 * order, so an empty list gives an empty array.
 */
#include "ticket_print/escpos.h"

namespace ticket_print {

namespace {

void appendTicket(QByteArray& out, const QImage& ticket) {
    const QImage mono =
        ticket.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    // Which colour index is black depends on how the image was made.
    const bool zeroIsBlack = qGray(mono.color(0)) < qGray(mono.color(1));
    const int bytesPerRow = (mono.width() + 7) / 8;
    out.append("\x1b\x40", 2);
    for (int top = 0; top < mono.height(); top += kBandRows) {
        const int rows = std::min(kBandRows, mono.height() - top);
        const char header[] = {0x1d,
                               0x76,
                               0x30,
                               0x00,
                               char(bytesPerRow & 0xff),
                               char(bytesPerRow >> 8),
                               char(rows & 0xff),
                               char(rows >> 8)};
        // The length is passed because the header holds zero bytes, which would end a C string
        // early.
        out.append(header, sizeof header);
        for (int y = top; y < top + rows; ++y) {
            const uchar* line = mono.constScanLine(y);
            for (int i = 0; i < bytesPerRow; ++i) {
                uchar byte = zeroIsBlack ? uchar(~line[i]) : line[i];
                // Bits past the image's width never print.
                const int extra = (i + 1) * 8 - mono.width();
                // At a width of 570 a row takes 72 bytes; for the last one extra is 6 and the mask
                // 0xc0 keeps its two left bits. Without it, inverted padding could print as a
                // black edge.
                if (extra > 0)
                    byte &= uchar(0xff << extra);
                out.append(char(byte));
            }
        }
    }
    out.append("\x1b\x64\x04", 3); // feed four lines: the last line clears the cutter
    out.append("\x1d\x56\x01", 3);
}

} // namespace

QByteArray escPosTickets(const QList<QImage>& tickets) {
    QByteArray out;
    for (const QImage& ticket : tickets)
        appendTicket(out, ticket);
    return out;
}

} // namespace ticket_print
