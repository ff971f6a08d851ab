/*
 * Gives a data-driven test its databases on whichever engine the running data row names.
 * readServerPlace has to run before any server database is made, since the host and port it stores
 * go into the admin connection and the URIs. emptyPlace makes a place, freshStore puts a store in
 * it, and openOk and raw then connect to it. Server databases are noted in m_databases, the list
 * dropDatabases works from; SQLite files go with the temporary folder.
 */
#include "engine_databases.h"

#include "tests/support/raw_database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

using namespace store;

namespace store_tests {

namespace {

// Runs each statement on the server's maintenance database as postgres, warning on failure.
bool adminExec(const QString& host, int port, const QStringList& statements) {
    // A connection name of its own keeps this short-lived connection apart from others in Qt's
    // registry.
    const QString name = uniqueName(QStringLiteral("admin"));
    bool ok = true;
    {
        QSqlDatabase db = test_support::openRawDatabase(
            Connection::parse(test_support::serverUri(host, port, QStringLiteral("postgres"))),
            name);
        if (!db.isOpen())
            qWarning() << "raw connection:" << db.lastError().text();
        for (const QString& sql : statements) {
            QSqlQuery query(db);
            // Not prepared: CREATE DATABASE cannot be.
            if (!query.exec(sql)) {
                qWarning() << sql << query.lastError().text();
                ok = false;
            }
        }
        db.close();
    }
    // Qt wants no QSqlDatabase or QSqlQuery left on a connection when it is removed; the block
    // above ends both first.
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

QString uniqueName(const QString& prefix) {
    // Id128 is 32 hex digits without braces or hyphens, so the result can stand unquoted in CREATE
    // DATABASE.
    return prefix + QUuid::createUuid().toString(QUuid::Id128);
}

QString EngineDatabases::engine() {
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

void EngineDatabases::readServerPlace() {
    m_pgHost = qEnvironmentVariable("TICKET_TEST_PG_DIR");
    m_pgPort = qEnvironmentVariable("TICKET_TEST_PG_PORT").toInt();
}

QString EngineDatabases::serverUri(const QString& database, const QString& host,
                                   const QString& user) const {
    return test_support::serverUri(host.isEmpty() ? m_pgHost : host, m_pgPort, database, user);
}

QString EngineDatabases::databaseOf(const Connection& where) const {
    return where.isFile() ? where.target() : where.target().section(QLatin1Char('?'), 0, 0).mid(14);
}

Connection EngineDatabases::emptyPlace() {
    // Only a path, db1.sqlite for the first: no file is made here.
    if (!onServer())
        return Connection::file(m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_serial)));
    const QString name = uniqueName(QStringLiteral("tk_"));
    if (!adminExec(m_pgHost, m_pgPort, {QStringLiteral("CREATE DATABASE ") + name}))
        return {};
    // Noted once created, so a failed CREATE leaves nothing to drop.
    m_databases << name;
    return Connection::parse(serverUri(name));
}

Connection EngineDatabases::freshStore() {
    const Connection where = emptyPlace();
    const OpenStatus status = createStore(where);
    if (!status.ok())
        qWarning() << describeEnglish(status, where);
    return where;
}

std::unique_ptr<RawConnection> EngineDatabases::raw(const Connection& where) {
    return std::make_unique<RawConnection>(where);
}

std::unique_ptr<TicketStore> EngineDatabases::openOk(const Connection& where, OpenMode mode) {
    OpenStatus status;
    std::unique_ptr<TicketStore> store = openStore(where, &status, mode);
    if (!status.ok())
        qWarning() << describeEnglish(status, where);
    return store;
}

void EngineDatabases::dropDatabases() {
    if (m_databases.isEmpty())
        return;
    QStringList drops;
    // FORCE ends sessions still connected, which would otherwise make the drop fail.
    for (const QString& name : std::as_const(m_databases))
        drops << QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name);
    adminExec(m_pgHost, m_pgPort, drops);
    m_databases.clear();
}

} // namespace store_tests
