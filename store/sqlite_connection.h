#pragma once

// Opening and checking a ticket database on a named QtSql connection. Internal to the
// store library.

#include "store/database.h"
#include "store/recordset.h"

#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

namespace store::detail {

// A connection name no other connection uses.
QString newConnectionName();

// Opens `path` on a new connection called `connectionName` without ever creating it, checks
// that it holds a proper `belit`, adds the service index when missing and sets the pragmas
// of a ticket connection (WAL, synchronous FULL, busy timeout). On failure the connection is
// removed again and `*db` is left invalid.
OpenStatus openTicketDatabase(const QString& connectionName, const QString& path, QSqlDatabase* db);

// Closes and removes a connection; every query on it must be gone already.
void removeConnection(QSqlDatabase* db);

// The query a cursor walks with: every row whose given columns equal bound texts, in
// stored order.
QString matchingQuery(const QList<int>& columns);
// The number of those rows, counted in the index alone.
QString matchingCountQuery(const QList<int>& columns);

// "SELECT rowid, <the fourteen columns> FROM belit <tail>".
QString selectRows(const QString& tail);

StoreResult storeResult(const QSqlError& error);

// The engine's primary result code of an error, 0 when there is none.
int engineCode(const QSqlError& error);

} // namespace store::detail
