#include "ticket_print/ticket_code.h"

#include "ticket_print/ticket.h"

#include <qrencode.h>

namespace ticket_print {

namespace {

// One line per value: a line break inside a value (only an imported row can hold one)
// would start a false key.
QString line(const char* key, const QString& value) {
    QString flat = value;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QString::fromLatin1(key) + QLatin1Char('=') + flat;
}

} // namespace

QString codeText(const Ticket& ticket) {
    return QStringList{line("ticket", ticket.ticketNo),
                       line("date", ticket.key.date),
                       line("time", ticket.key.time),
                       line("from", ticket.key.from),
                       line("to", ticket.key.to),
                       line("seat", ticket.seat),
                       line("id", QString::number(ticket.rowId))}
        .join(QLatin1Char('\n'));
}

CodeMatrix encodeCode(const QByteArray& data) {
    CodeMatrix matrix;
    // Level M: a worn or smudged thermal print still scans.
    QRcode* code = QRcode_encodeData(int(data.size()),
                                     reinterpret_cast<const unsigned char*>(data.constData()), 0,
                                     QR_ECLEVEL_M);
    if (!code)
        return matrix;
    matrix.width = code->width;
    matrix.modules.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < matrix.modules.size(); ++i)
        matrix.modules[i] = (code->data[i] & 1) != 0;
    QRcode_free(code);
    return matrix;
}

} // namespace ticket_print
