#pragma once

// Holding the journal against `belit`: the same questions on every engine.

#include "store/journal.h"

#include <QList>
#include <QString>
#include <QVariantList>
#include <functional>

namespace store {

struct JournalFault {
    enum class Kind {
        NoEntry,              // a ticket without its sale or import entry
        CancelledTwice,       // a ticket with more than one cancellation
        CancelledStillStored, // a cancelled ticket that is still in belit
        RefundAbovePaid,      // a refund above the ticket's paid share, or its group's payment
        LeftWithoutEntry,     // a ticket gone from belit that no entry says left
    };
    Kind kind = Kind::NoEntry;
    RowId ticket = -1;
    qint64 entry = -1;
    QString detail; // English, for the check's report
};

struct JournalCheck {
    bool present = false; // a database made before the journal, read without upgrading: false
    qint64 entries = 0;
    QList<JournalFault> faults; // at most `limit` of each kind
    bool more = false;          // some kind had more faults than the limit
};

// Runs one read-only statement with `?` placeholders and gives its rows (each a list of its
// columns), or why not.
using RowsQuery = std::function<Result<QList<QVariantList>>(const QString&, const QVariantList&)>;

// The check, on an engine whose `belit` row id is `rowId` and whose held rows name theirs in
// `belit_hold_row`.`holdRow`.
Result<JournalCheck> checkJournalWith(const RowsQuery& query, const QString& rowId,
                                      const QString& holdRow, int limit);

} // namespace store
