#pragma once

// The ticket tables in an SQLite file, and their upgrades.

#include "store/store_result.h"

#include <QSqlDatabase>
#include <QStringList>

namespace store::sqlite {

// The newest schema: every file this program creates or upgrades ends at this version.
inline constexpr int kSchemaVersion = 9;

// Statements that make an empty ticket database at kSchemaVersion.
QStringList createStatements();

// Gives the file a random number of its own in its header (application_id), by which a
// content copied over an open file is told from the file's own (see FileGuard).
QString fileNumberPragma();

// Records the rows after a row as one imported lot. Binds, in order: UTC, local time, clerk,
// host, pid, reason, the row after which. Writes nothing when there are none.
QString importLotInsert();

// Records a key column's text as known, with the row that last held it: column, text, folded
// text, row.
QString knownTextUpsert();

// The unique rule on (service, seat), and its removal: a bulk copy drops it first and makes it
// again at the end, where the rows allow it.
QString createUniqueSeat();
QString dropUniqueSeat();
// The index that finds a service's rows, likewise: one build at the end of a bulk copy costs a
// fraction of a million inserts into it.
QString createServiceIndex();
QString dropServiceIndex();

// What opening learns of a file's schema.
struct FileSchema {
    int version = 0;
    // The revision of foldedText its known texts carry (0: before the file recorded it).
    int folding = 0;
    // At kSchemaVersion with all an upgrade makes: nothing to upgrade.
    bool current = false;
};

// Does the file hold a proper `belit` table (not a view), with the fourteen columns in order,
// of a schema this program knows (none newer)? Reads only, in two statements: every counter's
// opening runs it.
OpenStatus checkTicketFile(QSqlDatabase& db, FileSchema* schema);

// Records that the file's known texts are folded as kFoldingRevision says.
QString foldingRecord();

// Brings the file up to kSchemaVersion in one transaction: whole, or not at all and the failed
// statement named. A file of a newer schema is refused (OpenError::Newer) and left as it is.
OpenStatus upgradeSchema(QSqlDatabase& db);

} // namespace store::sqlite
