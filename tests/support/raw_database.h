#pragma once

// A connection of a test's own beside the program's, to look into a database or to damage it
// behind the store's back: made from the same address the program is given, read by the
// store's own parsing, so that a test reaches the database the program does.

#include "store/connection.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <utility>

namespace test_support {

// The address of `database` on a server listening in the socket folder `folder` on `port`.
QString serverUri(const QString& folder, int port, const QString& database,
                  const QString& user = QStringLiteral("postgres"));

// The database a server URI names, and the same URI naming `database` instead.
QString databaseOf(const QString& uri);
QString withDatabase(const QString& uri, const QString& database);

// The Qt connection `name` to the database `where` names, opened: a file through SQLite, a
// server through the store's reading of its URI. `options`: a file's Qt options
// (QSQLITE_BUSY_TIMEOUT), a server's libpq keywords (connect_timeout) after the address's own.
// Not open when it failed: lastError() says why.
QSqlDatabase openRawDatabase(const store::Connection& where, const QString& name,
                             const QList<std::pair<QString, QString>>& options = {});

} // namespace test_support
