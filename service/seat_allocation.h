#pragma once

#include "service/service_scan.h"
#include "store/recordset.h"

#include <QList>
#include <QString>

namespace service {

// What the sale window knows of a sale when its persons box is left.
struct SaleEntry {
    ServiceKey key;
    QString ticketNo;
    QString name;
    QString persons; // the persons box's text, read with readNumber()
};

struct Allocation {
    store::StoreResult result;
    double ownSeat = 0;            // S + 1, for the sale's own row
    QList<qint64> companionRowIds; // rows stored by this allocation
};

// More persons than this on one sale is a typing slip ("999999999"), not a sale: the
// allocation is refused (StoreError::Failed) and stores nothing, instead of filling the disk.
inline constexpr double kMaxPersons = 10000;

// Seat allocation of one pending sale, all or none in one write transaction on `cursor`:
// withdraws `previousCompanions` (stored by an earlier allocation of the same sale),
// counts the service's rows S, and stores floor(n - 1) companion rows with seats
// S + 2 .. S + n. On failure nothing changes and `previousCompanions` stay stored.
Allocation allocateSeats(store::Recordset& cursor, const SaleEntry& entry,
                         const QList<qint64>& previousCompanions);

// Removes the companion rows of a sale that is discarded, in one transaction.
store::StoreResult withdrawCompanions(store::Recordset& cursor, const QList<qint64>& rowIds);

} // namespace service
