#include "store/postgres/server_connection.h"

#include "store/postgres/connect_failure.h"
#include "store/postgres/server_address.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSysInfo>
#include <QUuid>
#include <algorithm>

#include <pwd.h>
#include <unistd.h>

namespace store::postgres {

namespace {

QString newConnectionName() {
    return QStringLiteral("belit-pg-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The clerk's login, so that two clerks on one PC tell apart in pg_stat_activity.
QString loginName() {
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER", QStringLiteral("?"));
}

// How the server lists this counter: user@host/pid. The server keeps 63 bytes of it.
QString counterName() {
    return QStringLiteral("ticket-office %1@%2/%3")
        .arg(loginName(), QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid());
}

} // namespace

void removeConnection(QSqlDatabase* db) {
    const QString name = db->connectionName();
    *db = QSqlDatabase();
    // The driver goes with the connection; queries left over then free nothing on the server,
    // which drops a session's prepared statements itself.
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

OpenStatus connectServer(const Connection& where, QSqlDatabase* db, bool readsAnywhere) {
    QString error;
    const std::optional<ServerAddress> address = parseServerUri(where.target(), &error);
    if (!address)
        return {OpenError::BadAddress, QStringLiteral("%1: %2").arg(where.displayName(), error)};
    // A password in the address would sit in the settings and command lines in the clear.
    if (!address->password.isEmpty() ||
        std::any_of(address->options.cbegin(), address->options.cend(),
                    [](const auto& option) { return option.first == QLatin1String("password"); }))
        return {OpenError::BadAddress,
                QStringLiteral("%1: a password in the address is not taken; put it in ~/.pgpass, "
                               "PGPASSWORD or a service file")
                    .arg(where.displayName())};
    // A server that does not answer must not freeze a window for libpq's default of forever:
    // neither when connecting nor, over the network, when it vanishes while a counter waits
    // for its answer (keepalive probes then end the wait in about 20 s). The address's own
    // options come after these and win.
    QList<std::pair<QString, QString>> options = {
        {QStringLiteral("connect_timeout"), QStringLiteral("3")},
        {QStringLiteral("keepalives_idle"), QStringLiteral("10")},
        {QStringLiteral("keepalives_interval"), QStringLiteral("3")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("application_name"), counterName()}};
    if (!address->port.isEmpty())
        options.append({QStringLiteral("port"), address->port});
    const bool chosen =
        std::any_of(address->options.cbegin(), address->options.cend(), [](const auto& option) {
            return option.first == QLatin1String("target_session_attrs");
        });
    // Of several hosts (a primary and its standby, an old primary kept read-only), the one
    // that takes writes now: a counter's place, and for a copy or a check the newest tickets.
    // An address may choose otherwise itself.
    if (!connectOptions(options + address->options))
        return {OpenError::Failed,
                QStringLiteral("%1: a connection option holds a ';', which Qt's PostgreSQL "
                               "driver cannot pass")
                    .arg(where.displayName())};
    const auto attempt = [&](const QString& target) -> std::optional<QSqlError> {
        QList<std::pair<QString, QString>> all = options;
        all.append({QStringLiteral("target_session_attrs"), target});
        all << address->options;
        const std::optional<QString> connectText = connectOptions(all);
        *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), newConnectionName());
        db->setHostName(address->host);
        db->setDatabaseName(address->database);
        db->setUserName(address->user);
        db->setConnectOptions(connectText.value_or(QString()));
        if (db->open())
            return std::nullopt;
        const QSqlError failure = db->lastError();
        removeConnection(db);
        return failure;
    };
    std::optional<QSqlError> failed = attempt(QStringLiteral("read-write"));
    if (failed && readsAnywhere && !chosen)
        failed = attempt(QStringLiteral("any"));
    if (!failed)
        return {};
    const QSqlError failure = *failed;
    QString why = failure.databaseText().trimmed();
    if (why.isEmpty())
        why = failure.text().trimmed();
    return connectFailure(why, where.displayName());
}

} // namespace store::postgres
