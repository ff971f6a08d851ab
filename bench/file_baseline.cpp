/*
 * Sells on a ticket file with four prepared statements on one connection. The constructor opens
 * the file and prepares them, leaving a failure in m_error for the caller to check first. sell()
 * runs them in a fixed order as one write transaction and rolls back if a step after BEGIN fails.
 */
#include "bench/file_baseline.h"

#include "bench/bound_query.h"
#include "store/sqlite/sqlite_connection.h"

namespace bench {

FileBaselineSeller::FileBaselineSeller(const QString& path) {
    const store::OpenStatus status =
        store::sqlite::openTicketFile(path, store::OpenMode::ReadWrite, &m_db);
    if (!status.ok()) {
        m_error =
            status.detail.isEmpty() ? QStringLiteral("cannot open %1").arg(path) : status.detail;
        return;
    }
    for (QSqlQuery* query : {&m_begin, &m_highest, &m_insert, &m_commit})
        *query = QSqlQuery(m_db);
    const bool prepared =
        m_begin.prepare(QStringLiteral("BEGIN IMMEDIATE")) &&
        m_highest.prepare(QStringLiteral("SELECT coalesce(max(seat), 0) FROM belit WHERE "
                                         "\"datee\" = ? AND \"timee\" = ? AND \"from\" = ? AND "
                                         "\"too\" = ?")) &&
        m_insert.prepare(QStringLiteral("INSERT INTO belit (\"from\", \"too\", \"no\", "
                                        "\"name\", seat, tedad, money, total, pay, mand, "
                                        "\"datee\", \"timee\") VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                                        "?, 0, ?, ?)")) &&
        m_commit.prepare(QStringLiteral("COMMIT"));
    if (!prepared)
        m_error = QStringLiteral("cannot prepare the baseline's statements");
}

FileBaselineSeller::~FileBaselineSeller() {
    // SQLite cannot fully close a connection that still has statements, so the queries go first.
    for (QSqlQuery* query : {&m_begin, &m_highest, &m_insert, &m_commit})
        *query = QSqlQuery();
    if (m_db.isValid())
        store::sqlite::closeTicketFile(&m_db);
}

bool FileBaselineSeller::run(QSqlQuery& query, const QVariantList& values) {
    return runBound(query, values, &m_error);
}

double FileBaselineSeller::sell(const store::ServiceKey& key, const QString& ticketNo,
                                const QString& name, int persons, double price) {
    // An error left by an earlier sale does not block this one while the file is open.
    if (!m_error.isEmpty() && !m_db.isOpen())
        return 0;
    // IMMEDIATE takes the write lock before the highest seat is read, so no other counter can read
    // the same one.
    if (!run(m_begin, {}))
        return 0;
    const QVariantList service = {key.date, key.time, key.from, key.to};
    double first = 0;
    bool ok = run(m_highest, service) && m_highest.next();
    if (ok)
        first = m_highest.value(0).toDouble() + 1;
    // Ends the read, so that no SELECT is left open at COMMIT.
    m_highest.finish();
    // The own row pays for all; its companions are one person each.
    for (int i = 0; ok && i < persons; ++i) {
        const bool own = i == 0;
        ok = run(m_insert,
                 {key.from, key.to, ticketNo, name, first + i, own ? persons : 1, own ? price : 0.0,
                  own ? price * persons : 0.0, own ? price * persons : 0.0, key.date, key.time});
    }
    if (ok && run(m_commit, {}))
        return first;
    // Also needed when COMMIT itself fails, since the transaction may still hold the lock. A
    // separate query leaves m_error as it was.
    QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
    return 0;
}

} // namespace bench
