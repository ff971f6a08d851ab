#include "bench/bench_databases.h"

#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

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
        const QString name = QStringLiteral("tk_bench_%1_%2_%3")
                                 .arg(label)
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(++m_made);
        if (!adminExec(m_serverUri, QStringLiteral("CREATE DATABASE ") + name, error))
            return {};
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

} // namespace bench
