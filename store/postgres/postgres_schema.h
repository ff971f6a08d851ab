#pragma once

// The ticket tables in a PostgreSQL database, and their upgrades.

#include "store/store_result.h"

#include <QSqlDatabase>
#include <QStringList>

namespace store::postgres {

// The newest schema; version 0 is a `belit` made elsewhere (copied in by hand), alone.
inline constexpr int kSchemaVersion = 5;

// `belit`'s fourteen columns as this database spells them, each quoted, in ordinal order.
// Tables this program makes use the names of ticket_table.h; a table made elsewhere may
// differ in case, and every statement must then name its columns as it does.
using TicketColumns = QStringList;

// Statements that make an empty ticket database at kSchemaVersion.
QStringList createStatements();

// Records the rows after a row as one imported lot. Binds, in order: UTC, local time, clerk,
// host, pid, reason, the row after which. Writes nothing when there are none.
QString importLotInsert();

// Records known texts of key columns, with the row that last held each: `texts` tuples of
// column, text, folded text, row. A text already known keeps the later row.
QString knownTextUpsert(int texts);

// Records the key texts of the rows after `after` as known; within a transaction.
bool gatherKnownTexts(QSqlQuery& query, const TicketColumns& columns, qint64 after);

// The unique rule on (service, seat), and its removal: a bulk copy drops it first and makes it
// again at the end, where the rows allow it.
QString createUniqueSeat(const TicketColumns& columns);
QString dropUniqueSeat();
// The same for the index of services, which a copy builds once at the end.
QString createServiceIndex(const TicketColumns& columns);
QString dropServiceIndex();

// Is there a `belit` table (not a view) with the fourteen columns in order, each of a type
// that holds its values exactly? Reads only. `columns` receives their quoted names, `ordered`
// whether the table has this program's stored order already.
OpenStatus checkTicketTable(QSqlDatabase& db, TicketColumns* columns, bool* ordered);

// Are the tables of a schema this program knows (none newer)? Reads only.
OpenStatus checkSchemaVersion(QSqlDatabase& db);

// Brings the database up to kSchemaVersion, in one transaction under the schema lock, so that
// counters opening at once upgrade it once: whole, or not at all and the failed statement
// named. Tables of a newer schema are refused (OpenError::Newer) and left as they are. Reads
// only when it is up to date.
OpenStatus upgradeSchema(QSqlDatabase& db, const TicketColumns& columns);

// The upgrades and creation run under this lock; also the one key of the bigint space that
// is not a service's.
inline constexpr qint64 kSchemaLock = 0x62656c6974; // "belit"

} // namespace store::postgres
