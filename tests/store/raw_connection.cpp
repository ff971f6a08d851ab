/*
 * Wraps one named Qt SQL connection for a test's own statements, with values bound by position.
 * tryExec hands back the error text, exec turns that into a warning and a bool, and column
 * collects first values, which value() in the header takes the first of.
 */
#include "raw_connection.h"

#include "engine_databases.h"
#include "tests/support/raw_database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtDebug>

namespace store_tests {

namespace {

QList<std::pair<QString, QString>> optionsFor(const store::Connection& where) {
    if (where.isFile())
        return {{QStringLiteral("QSQLITE_BUSY_TIMEOUT"), QStringLiteral("0")}};
    return {};
}

} // namespace

RawConnection::RawConnection(const store::Connection& where)
    : m_name(uniqueName(QStringLiteral("raw"))),
      m_db(test_support::openRawDatabase(where, m_name, optionsFor(where))) {
    if (!m_db.isOpen())
        qWarning() << "raw connection:" << m_db.lastError().text();
}

RawConnection::~RawConnection() {
    m_db.close();
    // The member must let go of the connection before removeDatabase, which warns while a handle
    // is left.
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_name);
}

QString RawConnection::tryExec(const QString& sql, const QVariantList& values) {
    QSqlQuery query(m_db);
    bool ok = false;
    if (values.isEmpty()) {
        ok = query.exec(sql); // also statements that cannot be prepared (CREATE DATABASE)
    } else {
        query.prepare(sql);
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        ok = query.exec();
    }
    // The added space keeps a failure from looking like success when the driver gives no text.
    return ok ? QString() : query.lastError().text() + QStringLiteral(" ");
}

bool RawConnection::exec(const QString& sql, const QVariantList& values) {
    const QString error = tryExec(sql, values);
    if (!error.isEmpty())
        qWarning() << sql << error;
    return error.isEmpty();
}

QVariantList RawConnection::column(const QString& sql, const QVariantList& values) {
    QSqlQuery query(m_db);
    query.prepare(sql);
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    QVariantList result;
    // After a failure next() returns false, so the caller gets an empty list.
    if (!query.exec())
        qWarning() << sql << query.lastError().text();
    while (query.next())
        result << query.value(0);
    return result;
}

} // namespace store_tests
