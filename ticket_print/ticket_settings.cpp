/*
 * Turns the `[tickets]` settings into a TicketSettings. readTicketSettings fetches each key
 * through textValue and hands the printer text to parsePrinter, which settles the kind of
 * destination from the text alone, without contacting a device. Text that cannot be understood
 * gives Kind::Invalid, so that printing can tell a wrong setting from an empty one.
 */
#include "ticket_print/ticket_settings.h"

#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QVariant>

#include <algorithm>

namespace ticket_print {

PrinterAddress parsePrinter(const QString& text) {
    PrinterAddress address;
    address.text = text.trimmed();
    if (address.text.isEmpty())
        return address;
    if (address.text.startsWith(QLatin1String("socket://"), Qt::CaseInsensitive)) {
        const QUrl url(address.text);
        address.kind = PrinterAddress::Kind::Invalid;
        if (url.isValid() && !url.host().isEmpty() && url.port() > 0 && url.path().isEmpty()) {
            address.kind = PrinterAddress::Kind::Socket;
            address.host = url.host();
            address.port = quint16(url.port());
        }
        return address;
    }
    if (address.text.startsWith(QLatin1String("raw:"), Qt::CaseInsensitive)) {
        // "raw: slips" gives the queue "slips"; a bare "raw:" leaves it empty, which the name
        // check below turns into Invalid.
        address.queue = address.text.mid(4).trimmed();
        address.kind = PrinterAddress::Kind::RawQueue;
    } else {
        address.queue = address.text;
        address.kind = PrinterAddress::Kind::DriverQueue;
    }
    // CUPS queue names: printable, no blanks, "/" or "#".
    const bool named =
        !address.queue.isEmpty() &&
        std::none_of(address.queue.cbegin(), address.queue.cend(), [](QChar c) {
            return c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('#') || !c.isPrint();
        });
    if (!named)
        address.kind = PrinterAddress::Kind::Invalid;
    return address;
}

namespace {

// A value with a comma comes back from QSettings as a list; the clerk meant one text.
QString textValue(const QSettings& settings, const QString& key) {
    const QVariant value = settings.value(key);
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

TicketSettings readTicketSettings(const QSettings& settings) {
    TicketSettings ticket;
    ticket.printer = parsePrinter(textValue(settings, QStringLiteral("tickets/printer")));
    ticket.office = textValue(settings, QStringLiteral("tickets/office")).trimmed();
    ticket.terminal = textValue(settings, QStringLiteral("tickets/terminal")).trimmed();
    const QString footer = textValue(settings, QStringLiteral("tickets/footer"));
    // Blank parts are dropped: "Thanks|| Bye" gives the two lines "Thanks" and "Bye".
    for (const QString& line : footer.split(QRegularExpression(QStringLiteral("[|\\n]")))) {
        if (!line.trimmed().isEmpty())
            ticket.footer << line.trimmed();
    }
    const QString paper = textValue(settings, QStringLiteral("tickets/paper")).trimmed();
    // Any other value, empty or misspelled, leaves the default Roll80.
    if (paper.compare(QLatin1String("A6"), Qt::CaseInsensitive) == 0)
        ticket.paper = Paper::A6;
    return ticket;
}

} // namespace ticket_print
