#pragma once

#include <QString>
#include <QStringList>

class QSettings;

namespace ticket_print {

// Where tickets go, as `[tickets] printer=` names it.
struct PrinterAddress {
    enum class Kind {
        None,        // no ticket printer: nothing is printed
        Socket,      // socket://HOST:PORT, a receipt printer on the network (ESC/POS)
        RawQueue,    // raw:QUEUE, a CUPS queue passing ESC/POS through
        DriverQueue, // QUEUE, a CUPS queue with a driver, printed on as a page
        Invalid,     // set, but not understood
    };
    Kind kind = Kind::None;
    QString host;
    quint16 port = 0;
    QString queue;
    QString text; // as set, for messages
};

PrinterAddress parsePrinter(const QString& text);

// Paper of a driver queue: a receipt roll 80 mm wide, or an A6 sheet.
enum class Paper { Roll80, A6 };

// The `[tickets]` section of the program's settings.
struct TicketSettings {
    PrinterAddress printer;
    QString office;
    QString terminal;
    QStringList footer; // `footer=`, lines parted by "|"
    Paper paper = Paper::Roll80;

    bool printsTickets() const { return printer.kind != PrinterAddress::Kind::None; }
};

TicketSettings readTicketSettings(const QSettings& settings);

} // namespace ticket_print
