/*
 * Makes short-lived ticket databases for benchmarks, as files in a temporary folder or as
 * databases on a PostgreSQL server, and drops the server ones at the end. Databases::create makes
 * an empty one and has the store create its tables, with adminExec running the server's CREATE and
 * DROP statements. FilledDatabases builds on it: the first request for an engine and label creates
 * and fills a database, and later requests get the remembered connection.
 */
#include "bench/bench_databases.h"

#include "bench/bench_main.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <cstdio>

namespace bench {

namespace {

bool adminExec(const QString& uri, const QString& sql, QString* error) {
    const QString connection = QUuid::createUuid().toString();
    bool ok = false;
    {
        QSqlDatabase db = test_support::openRawDatabase(store::Connection::parse(uri), connection);
        ok = db.isOpen();
        QSqlQuery query(db);
        ok = ok && query.exec(sql);
        if (!ok && error)
            *error = db.isOpen() ? query.lastError().text() : db.lastError().text();
    }
    // Qt wants no handle left on a connection when it is removed, so the database and the query
    // live in the block above and the error is copied out as text there.
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

namespace {

QString serverUri() {
    const QString given = qEnvironmentVariable("TICKET_BENCH_PG_URI");
    return given.isEmpty() ? qEnvironmentVariable("TICKET_TEST_PG_URI") : given;
}

} // namespace

Databases::Databases() : m_serverUri(serverUri()) {}

Databases::Databases(QString serverUri) : m_serverUri(std::move(serverUri)) {}

Databases::~Databases() {
    // FORCE ends sessions still connected, which would otherwise block the drop; a failed drop is
    // passed over.
    for (const QString& name : std::as_const(m_serverDatabases))
        adminExec(m_serverUri, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name),
                  nullptr);
}

bool Databases::serverGiven() {
    return !serverUri().isEmpty();
}

store::Connection Databases::create(bool server, const QString& label, QString* error) {
    store::Connection where;
    if (server) {
        if (m_serverUri.isEmpty()) {
            *error = QStringLiteral("neither TICKET_BENCH_PG_URI nor TICKET_TEST_PG_URI is set");
            return {};
        }
        // The name goes into the SQL unquoted and PostgreSQL folds such names to lower case, so a
        // label has to be lower-case letters, digits or underscores for the later connection to
        // find it.
        const QString name = QStringLiteral("tk_bench_%1_%2_%3")
                                 .arg(label)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++m_made);
        if (!adminExec(m_serverUri, QStringLiteral("CREATE DATABASE ") + name, error))
            return {};
        // Noted before the tables are made, so the destructor drops the database even when
        // createStore fails.
        m_serverDatabases << name;
        where = store::Connection::parse(test_support::withDatabase(m_serverUri, name));
    } else {
        where = store::Connection::file(
            m_dir.filePath(QStringLiteral("tickets-%1-%2.sqlite").arg(label).arg(++m_made)));
    }
    const store::OpenStatus created = store::createStore(where);
    if (!created.ok()) {
        *error = store::describeEnglish(created, where);
        return {};
    }
    return where;
}

store::Connection FilledDatabases::where(bool server, const QString& label, const QString& what,
                                         const Fill& fill) {
    const auto found = m_filled.find({server, label});
    if (found != m_filled.end())
        return found->second;
    QString error;
    store::Connection where = m_databases.create(server, label, &error);
    QElapsedTimer clock;
    clock.start();
    if (where.isValid() && !fill(where, &error))
        where = {};
    if (!where.isValid())
        std::fprintf(stderr, "fill: %s\n", qPrintable(error));
    else
        std::fprintf(stderr, "filled %s on the %s in %.1f s\n", qPrintable(what),
                     engineWord(server), double(clock.elapsed()) / 1000.0);
    // A failure is remembered too, as an invalid connection, so later benchmarks do not repeat a
    // long fill that failed.
    m_filled[{server, label}] = where;
    return where;
}

} // namespace bench
