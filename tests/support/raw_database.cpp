/*
 * Turns a test's database address into a Qt SQL connection and rewrites server URIs to name
 * another database. A file goes straight to the SQLite driver; a server URI is first split by
 * parseServerUri, and its parts are then handed to the PostgreSQL driver. A URI that does not
 * parse yields an empty string from withDatabase and an unopened connection from openRawDatabase.
 */
#include "tests/support/raw_database.h"

#include "store/postgres/server_address.h"

#include <QtDebug>

namespace test_support {

QString serverUri(const QString& folder, int port, const QString& database, const QString& user) {
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
        .arg(database, folder, QString::number(port), user);
}

// A URI that cannot be parsed is not reported: the database field of a default ServerAddress comes
// back instead.
QString databaseOf(const QString& uri) {
    QString error;
    return store::postgres::parseServerUri(uri, &error)
        .value_or(store::postgres::ServerAddress())
        .database;
}

QString withDatabase(const QString& uri, const QString& database) {
    QString error;
    const std::optional<store::postgres::ServerAddress> address =
        store::postgres::parseServerUri(uri, &error);
    if (!address)
        return {};
    QString changed = QStringLiteral("postgresql:///%1?host=%2").arg(database, address->host);
    // Port and user are added only when the old URI had them, so the new one does not carry empty
    // parameters.
    if (!address->port.isEmpty())
        changed += QStringLiteral("&port=") + address->port;
    if (!address->user.isEmpty())
        changed += QStringLiteral("&user=") + address->user;
    for (const auto& [keyword, value] : address->options)
        changed += QStringLiteral("&%1=%2").arg(keyword, value);
    return changed;
}

QSqlDatabase openRawDatabase(const store::Connection& where, const QString& name,
                             const QList<std::pair<QString, QString>>& options) {
    if (where.isFile()) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(where.target());
        QStringList pairs;
        // An option with an empty value goes in as the bare keyword, the form Qt uses for
        // switches; the others become keyword=value.
        for (const auto& [keyword, value] : options)
            pairs << (value.isEmpty() ? keyword : keyword + QLatin1Char('=') + value);
        db.setConnectOptions(pairs.join(QLatin1Char(';')));
        db.open();
        return db;
    }
    QString error;
    const std::optional<store::postgres::ServerAddress> address =
        store::postgres::parseServerUri(where.target(), &error);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!address) {
        qWarning("not a server address: %s", qPrintable(error));
        // The connection is already registered under its name here, but is handed back unopened.
        return db;
    }
    QList<std::pair<QString, QString>> all = address->options;
    // The port is held as text, so it travels as a connect option and not through setPort(), which
    // takes a number.
    if (!address->port.isEmpty())
        all.append({QStringLiteral("port"), address->port});
    all << options;
    db.setHostName(address->host);
    db.setDatabaseName(address->database);
    db.setUserName(address->user);
    db.setPassword(address->password);
    db.setConnectOptions(store::postgres::connectOptions(all).value_or(QString()));
    db.open();
    return db;
}

} // namespace test_support
