#pragma once

#include "service/entry_rules.h"
#include "store/ticket_store.h"

#include <QString>

namespace service {

// What the clerk typed into the sale window's boxes.
struct SaleTexts {
    store::ServiceKey key;
    QString ticketNo;
    QString name;
    QString persons;
    QString price;
    QString total;
    QString paid;
    QString remaining;
};

// One sale, from new passenger until it is stored or discarded: its seats, its companion rows
// and its hold live in the store under this sale's id. A sale of n persons holds n rows with
// one service, ticket number and name: the own row (seat S + 1) and n - 1 companions.
class Sale final {
public:
    explicit Sale(store::TicketStore& store);
    // A sale that is neither stored nor discarded withdraws its companion rows.
    ~Sale();
    Sale(const Sale&) = delete;
    Sale& operator=(const Sale&) = delete;

    // Leaving the persons box: numbers the seats and stores the companion rows, replacing
    // what an earlier pass stored. Persons that checkPersons refuses number nothing: BadValue
    // (column Tedad), or TooMany past kMaxPersons.
    store::Allocation allocate(const SaleTexts& texts);
    // Leaving the remaining box: stores the own row. A number box that its rule refuses
    // (checkPersons, checkAmount) is BadValue with the box's column, and nothing is stored.
    store::Allocation store(const SaleTexts& texts);
    // Withdraws the companion rows and the hold; on failure the sale stays as it was.
    store::StoreResult discard();

    // The store may hold rows of this sale: allocated, or an answer lost with the connection.
    bool isAllocated() const { return m_allocated; }
    bool isStored() const { return m_stored; }
    double ownSeat() const { return m_ownSeat; }
    const QString& id() const { return m_id; }

    // How many companion rows a persons box's text gives: floor(n - 1), none below 2 persons.
    static int companionsFor(const QString& persons);

private:
    store::SaleSeats seats(const SaleTexts& texts) const;

    store::TicketStore* m_store;
    QString m_id;
    bool m_allocated = false;
    bool m_stored = false;
    bool m_storeAnswerLost = false; // the last store may have landed unanswered
    double m_ownSeat = 0;
};

} // namespace service
