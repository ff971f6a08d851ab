// The databases a store test makes on each engine: SQLite files in a temporary folder and
// databases of their own on the test run's PostgreSQL server, dropped after each test.
#pragma once

#include "raw_connection.h"
#include "store/ticket_store.h"

#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace store_tests {

inline const QString kSqlite = QStringLiteral("sqlite");
inline const QString kPostgres = QStringLiteral("postgres");

// A name no other test run uses (server databases, connection names).
QString uniqueName(const QString& prefix);

// Mixed into a data-driven test whose global data column "engine" is kSqlite or kPostgres.
class EngineDatabases {
protected:
    QTemporaryDir m_dir;
    int m_serial = 0;
    QString m_pgHost; // the fixture server's socket folder
    int m_pgPort = -1;
    QStringList m_databases; // made by the running test, dropped after it

    static QString engine();
    static bool onServer() { return engine() == kPostgres; }

    // Where the test run's server listens, from CTest's environment.
    void readServerPlace();

    QString serverUri(const QString& database, const QString& host = {},
                      const QString& user = QStringLiteral("postgres")) const;
    QString databaseOf(const store::Connection& where) const;

    // A place where a ticket database can be made: a new path, or a new empty server database.
    store::Connection emptyPlace();
    store::Connection freshStore();
    // A connection of the test's own to the database `where` names.
    static std::unique_ptr<RawConnection> raw(const store::Connection& where);
    std::unique_ptr<store::TicketStore> openOk(const store::Connection& where,
                                               store::OpenMode mode = store::OpenMode::ReadWrite);
    // Drops the server databases the test made.
    void dropDatabases();
};

} // namespace store_tests
