#pragma once

// Opening an SQLite ticket file on a QtSql connection, and what its errors mean.

#include "store/store_result.h"
#include "store/ticket_store.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

struct sqlite3;

namespace store::sqlite {
struct FileSchema;
}

namespace store::sqlite {

inline constexpr int kConstraint = 19;

// Connections may be opened and closed on any thread (each is then used on the thread that
// opened it): opening, closing and the tables of open files are one at a time in a process.

// Opens `path` on a new connection without ever creating it. Every check that only reads
// comes first, so a file that is refused is left exactly as it was; then, for ReadWrite, the
// pragmas of a ticket connection (WAL, synchronous FULL), the schema upgrades and this
// program's busy handler. On failure `*db` is left invalid.
// `schema`, when given, tells what the checks found (after an upgrade: as upgraded).
OpenStatus openTicketFile(const QString& path, OpenMode mode, QSqlDatabase* db,
                          FileSchema* schema = nullptr);

// Creates a new file at `path` holding an empty ticket database; refuses when anything is there.
OpenStatus createTicketFile(const QString& path);

// Closes and removes a connection; every query on it must be gone already.
void closeTicketFile(QSqlDatabase* db);

// The engine's own handle of a connection; null when it has none.
sqlite3* sqliteHandle(QSqlDatabase& db);

// The engine's primary result code of an error, 0 when there is none.
int engineCode(const QSqlError& error);
StoreResult storeResult(const QSqlError& error);
// The same for a result code of the engine's own interface, with its message.
StoreResult engineResult(int extendedCode, const QString& text);
OpenStatus openFailure(const QSqlError& error);
// The same for a result code of the engine's own interface on `handle`, with its message.
OpenStatus engineOpenFailure(sqlite3* handle, int code);

} // namespace store::sqlite
