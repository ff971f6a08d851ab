#include "bench/bench_databases.h"

#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace bench {

namespace {

// Qt's driver takes the parts of a server address, never a URI.
bool adminExec(const QString& uri, const QString& sql, QString* error) {
    const QString connection = QUuid::createUuid().toString();
    bool ok = false;
    {
        const QUrl url(uri);
        const QUrlQuery items(url);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setDatabaseName(url.path().mid(1));
        db.setHostName(items.hasQueryItem(QStringLiteral("host"))
                           ? items.queryItemValue(QStringLiteral("host"))
                           : url.host());
        const QString port = items.queryItemValue(QStringLiteral("port"));
        db.setPort(port.isEmpty() ? url.port(-1) : port.toInt());
        db.setUserName(items.hasQueryItem(QStringLiteral("user"))
                           ? items.queryItemValue(QStringLiteral("user"))
                           : url.userName());
        ok = db.open();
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
        QUrl url(m_serverUri);
        url.setPath(QLatin1Char('/') + name);
        where = store::Connection::parse(url.toString());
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
