#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace ticket_print {

struct Ticket;

// What a boarding scanner reads off the ticket: one "key=value" line each for the ticket
// number, the service's four texts, the seat and the stored row id, in UTF-8.
QString codeText(const Ticket& ticket);

// A QR code's modules, row by row; true is dark. Empty when the text does not fit.
struct CodeMatrix {
    int width = 0;
    QList<bool> modules;
    bool dark(int x, int y) const { return modules.at(y * width + x); }
    bool isEmpty() const { return width == 0; }
};

CodeMatrix encodeCode(const QByteArray& data);

} // namespace ticket_print
