#pragma once

// Appending many rows to the ticket table at once, on the engine's own interface: the
// driver's per-value binding costs more than the insert itself when a whole database is
// copied in.

#include "store/store_result.h"
#include "store/ticket_row.h"

#include <QHash>
#include <QPair>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace store::sqlite {

class BulkInsert final {
public:
    // Within a write transaction already begun on `handle`; rows without an id of their own
    // are numbered from `next` on.
    BulkInsert(sqlite3* handle, RowId next);
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    // Appends one row, with `id` when it is not -1; a value its column cannot take is BadValue
    // and nothing is appended.
    StoreResult add(const TicketRow& row, RowId id = -1);
    RowId first() const { return m_first; } // the lowest id appended, -1 when none

    // The key columns' texts of the rows appended, each with the last row that held it.
    using KnownText = QPair<int, QString>;
    const QHash<KnownText, RowId>& knownTexts() const { return m_known; }

private:
    StoreResult engineFailure() const;

    sqlite3* m_handle;
    sqlite3_stmt* m_insert = nullptr;
    RowId m_next;
    RowId m_first = -1;
    QHash<KnownText, RowId> m_known;
};

} // namespace store::sqlite
