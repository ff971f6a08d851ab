#pragma once

#include "store/service_key.h"
#include "store/store_result.h"
#include "store/ticket_row.h"

#include <QList>
#include <QString>

namespace store {
class TicketStore;
}

namespace ticket_print {

// What one passenger's ticket shows; texts as the windows show them.
struct Ticket {
    store::RowId rowId = -1;
    store::ServiceKey key;
    QString ticketNo;
    QString name;
    QString seat;
    QString fare; // price of one ticket
    // The sale's own row also tells what was paid and what remains.
    bool ownRow = false;
    QString paid;
    QString remaining;
    bool duplicate = false; // printed again
};

// The tickets of a stored sale, its own row first and then its companions by seat.
store::Result<QList<Ticket>> saleTickets(store::TicketStore& tickets, store::RowId ownRow);
// The ticket of one stored row, printed again. A companion's fare is its sale's.
store::Result<Ticket> storedTicket(store::TicketStore& tickets, store::RowId row);

// A made-up ticket for setting a printer up.
Ticket sampleTicket();

} // namespace ticket_print
