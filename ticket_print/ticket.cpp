/*
 * Builds the tickets to print from stored rows. No link between a sale's rows is read here; they
 * are matched by what they hold. saleTickets goes from the sale's own row to its companions, and
 * storedTicket from a companion back to the own row, both by walking the rows of one service with
 * isCompanionOf. Either way the companion's ticket ends up with the fare of the own row. A failed
 * read or an absent row ends the call with the failure in the result's status.
 */
#include "ticket_print/ticket.h"

#include "resources/ticket_texts.h"
#include "service/numbers.h"
#include "store/ticket_store.h"

#include <algorithm>
#include <optional>

namespace ticket_print {

namespace {

QString shown(const store::TicketRow& row, int column) {
    return service::displayText(row[column]).trimmed();
}

// Null reads as 0, so a row without a person count passes neither for a companion nor for a sale
// of several.
double number(const store::TicketRow& row, int column) {
    return row[column].isNull() ? 0 : row[column].toDouble();
}

store::ServiceKey keyOf(const store::TicketRow& row) {
    return {row[store::Datee].toString(), row[store::Timee].toString(), row[store::From].toString(),
            row[store::Too].toString()};
}

Ticket ticketOf(const store::StoredRow& row) {
    Ticket ticket;
    ticket.rowId = row.id;
    ticket.key = keyOf(row.values);
    ticket.ticketNo = shown(row.values, store::No);
    ticket.name = shown(row.values, store::Name);
    ticket.seat = shown(row.values, store::Seat);
    ticket.fare = shown(row.values, store::Money);
    return ticket;
}

// Only for a sale's own row: drawTicket prints the paid and remaining lines when ownRow is set.
void addPayment(Ticket& ticket, const store::TicketRow& own) {
    ticket.ownRow = true;
    ticket.paid = shown(own, store::Pay);
    ticket.remaining = shown(own, store::Mand);
}

// A sale of n persons: its own row holds seat S and n, its companions one person each on
// seats S + 1 to S + n - 1, with the same service, ticket number and name.
bool sameSale(const store::TicketRow& own, const store::TicketRow& other) {
    return other[store::No] == own[store::No] && other[store::Name] == own[store::Name] &&
           keyOf(other) == keyOf(own);
}

// The order of arguments matters: the sale's own row comes first. With seat 5 and 3 persons, seats
// 6 and 7 match, being above 5 and at most 5 + 3 - 1 = 7. The seat range keeps out one-person rows
// elsewhere in the service that share the number and name.
bool isCompanionOf(const store::TicketRow& own, const store::TicketRow& other) {
    const double seat = number(own, store::Seat);
    const double persons = number(own, store::Tedad);
    const double otherSeat = number(other, store::Seat);
    return sameSale(own, other) && number(other, store::Tedad) == 1 && otherSeat > seat &&
           otherSeat <= seat + persons - 1;
}

store::Result<std::optional<store::StoredRow>> readRow(store::TicketStore& tickets,
                                                       store::RowId id) {
    return tickets.rowAt(store::TicketStore::Step::Same, id);
}

} // namespace

store::Result<QList<Ticket>> saleTickets(store::TicketStore& tickets, store::RowId ownRow) {
    store::Result<QList<Ticket>> result;
    const auto own = readRow(tickets, ownRow);
    // A read can succeed and still find nothing; that is turned into a failure here, so callers
    // need to check only the status.
    if (!own.ok() || !own.value) {
        result.status = own.ok() ? store::failure(store::StoreError::Failed,
                                                  QStringLiteral("no row %1").arg(ownRow))
                                 : own.status;
        return result;
    }
    Ticket first = ticketOf(*own.value);
    addPayment(first, own.value->values);
    QList<store::StoredRow> companions;
    // A sale for one person has no companions, which saves the walk through the service.
    if (number(own.value->values, store::Tedad) >= 2) {
        result.status =
            tickets.visitService(keyOf(own.value->values), [&](const store::StoredRow& row) {
                if (isCompanionOf(own.value->values, row.values))
                    companions << row;
            });
        if (!result.ok())
            return result;
    }
    // Compared as numbers, so seat 10 comes after seat 9, which text order would reverse.
    std::sort(companions.begin(), companions.end(), [](const auto& a, const auto& b) {
        return number(a.values, store::Seat) < number(b.values, store::Seat);
    });
    result.value << first;
    for (const store::StoredRow& row : std::as_const(companions)) {
        Ticket ticket = ticketOf(row);
        // Replaces what the companion's row holds, so that each passenger's ticket shows the price
        // of one ticket.
        ticket.fare = first.fare;
        result.value << ticket;
    }
    return result;
}

store::Result<Ticket> storedTicket(store::TicketStore& tickets, store::RowId row) {
    store::Result<Ticket> result;
    const auto found = readRow(tickets, row);
    if (!found.ok() || !found.value) {
        result.status = found.ok() ? store::failure(store::StoreError::Failed,
                                                    QStringLiteral("no row %1").arg(row))
                                   : found.status;
        return result;
    }
    result.value = ticketOf(*found.value);
    result.value.duplicate = true;
    // A companion row carries no money of its own: the sale's own row has the fare.
    std::optional<store::StoredRow> own;
    // Only a one-person row without a fare can be a companion in need of its sale; other rows skip
    // the search.
    if (number(found.value->values, store::Tedad) == 1 &&
        number(found.value->values, store::Money) == 0) {
        result.status = tickets.visitService(
            keyOf(found.value->values), [&](const store::StoredRow& candidate) {
                // The roles are turned round here: the candidate is tested as the own row and the
                // found row as its companion. The first match is kept.
                if (!own && number(candidate.values, store::Tedad) >= 2 &&
                    isCompanionOf(candidate.values, found.value->values))
                    own = candidate;
            });
        if (!result.ok())
            return result;
    }
    // When no larger sale claims the row, it is treated as a sale of its own and shows its own
    // fare and payment.
    if (own)
        result.value.fare = shown(own->values, store::Money);
    else
        addPayment(result.value, found.value->values);
    return result;
}

// Filled in as a sale's own row, with paid equal to fare and nothing remaining, so a trial print
// shows the payment lines as well.
Ticket sampleTicket() {
    Ticket ticket;
    ticket.rowId = 0;
    ticket.key = {QStringLiteral("1403/01/01"), QStringLiteral("08:30"),
                  QString::fromUtf8(texts::ticket::kSampleFrom),
                  QString::fromUtf8(texts::ticket::kSampleTo)};
    ticket.ticketNo = QStringLiteral("TEST-0001");
    ticket.name = QString::fromUtf8(texts::ticket::kSampleName);
    ticket.seat = QStringLiteral("1");
    ticket.fare = QStringLiteral("1250000");
    ticket.ownRow = true;
    ticket.paid = QStringLiteral("1250000");
    ticket.remaining = QStringLiteral("0");
    return ticket;
}

} // namespace ticket_print
