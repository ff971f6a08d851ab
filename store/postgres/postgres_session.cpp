// The server store's session: connecting, its settings and counter lock, starting again after
// a loss, statements kept prepared, transactions tried again.

#include "store/postgres/postgres_store.h"

#include "store/postgres/server_connection.h"
#include "store/postgres/sql_state.h"

#include <QRandomGenerator>
#include <QSqlError>

namespace store::postgres {

namespace {

// A counter key of 62 bits, so that both halves of the two-key advisory lock are positive.
qint64 newCounterKey() {
    return qint64(QRandomGenerator::system()->generate64() & ((quint64(1) << 62) - 1));
}

QVariantList counterLockKeys(qint64 counter) {
    return {int(counter >> 31), int(counter & 0x7fffffff)};
}

OpenStatus openFailure(const QSqlQuery& query) {
    return {OpenError::Failed, query.lastError().text()};
}

} // namespace

PostgresStore::PostgresStore(const Connection& where, OpenMode mode)
    : m_connection(where), m_mode(mode), m_counter(newCounterKey()) {}

PostgresStore::~PostgresStore() {
    endSession();
}

OpenStatus PostgresStore::startSession() {
    OpenStatus status = connectServer(m_connection, &m_db, m_mode == OpenMode::ReadOnly);
    if (!status.ok())
        return status;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A write waits this long for another counter's lock, then reports busy (0 would mean
    // waiting for ever). Notices (an index that is not there to drop) are nothing for stderr.
    // Every statement is prepared once and its plan kept: the server would otherwise plan a
    // sale's statements again on every call, which costs more than running them.
    // A counter leaves the server's own default_transaction_read_only alone: an office that
    // turns it on takes the host out of service (a primary replaced by its standby), and the
    // counters' next writes then fail with 25006 and find the host that took over. The fifth
    // column: this host takes no writes now (a standby, or such a host), whatever libpq chose.
    // (Setting it at all, even to its own value, would pin it for the session.)
    // In the same round trip, for a counter on a host that takes writes: its session lock.
    // The same key again after a reconnect keeps the holds nobody released meanwhile; a key
    // that another session holds (ours, not yet ended on the server) is given up for a new one.
    // The values are the program's own numbers, written into the statement: one round trip
    // where a prepared statement takes three.
    const bool counter = m_mode == OpenMode::ReadWrite;
    for (int attempt = 0; status.ok(); ++attempt) {
        const QVariantList keys = counterLockKeys(m_counter);
        const QString sql =
            QStringLiteral(
                "SELECT set_config('lock_timeout', '%1ms', false), %2, "
                "set_config('client_min_messages', 'warning', false), "
                "set_config('plan_cache_mode', 'force_generic_plan', false), "
                "pg_is_in_recovery() OR current_setting('transaction_read_only')::bool, %3")
                .arg(qMax(1, busyTimeoutMs()))
                .arg(counter ? QStringLiteral("''")
                             : QStringLiteral(
                                   "set_config('default_transaction_read_only', 'on', false)"),
                     counter ? QStringLiteral("CASE WHEN NOT (pg_is_in_recovery() OR "
                                              "current_setting('transaction_read_only')::bool) "
                                              "THEN pg_try_advisory_lock(%1, %2) END")
                                   .arg(keys.at(0).toInt())
                                   .arg(keys.at(1).toInt())
                             : QStringLiteral("true"));
        if (!query.exec(sql) || !query.next()) {
            status = openFailure(query);
        } else if (counter && query.value(4).toBool()) {
            status = {OpenError::Unreachable,
                      QStringLiteral("%1: the server takes no writes (a standby, or read-only)")
                          .arg(m_connection.displayName())};
        } else if (!query.value(5).toBool()) {
            if (attempt >= 8)
                status = {OpenError::Failed, QStringLiteral("no free counter key")};
            else
                m_counter = newCounterKey();
            continue;
        }
        break;
    }
    query = QSqlQuery();
    if (!status.ok()) {
        if (!m_db.isOpen())
            status.error = OpenError::Unreachable;
        removeConnection(&m_db);
    }
    m_lost = !status.ok();
    return status;
}

void PostgresStore::endSession() {
    removeConnection(&m_db);
    m_statements.clear();
}

StoreResult PostgresStore::ensureSession() {
    if (!m_lost && m_db.isOpen())
        return {};
    endSession();
    const OpenStatus status = startSession();
    if (!status.ok())
        return failure(StoreError::Disconnected, status.detail);
    return {};
}

StoreResult PostgresStore::failed(const QSqlError& error) {
    const QString state = error.nativeErrorCode();
    m_lastState = state;
    const StateMeaning meaning = stateMeaning(state, m_db.isOpen());
    if (meaning.sessionLost)
        m_lost = true;
    QString detail = error.text().trimmed();
    if (meaning.error == StoreError::Disconnected || meaning.error == StoreError::ReadOnlyServer)
        detail = QStringLiteral("%1: %2").arg(m_connection.displayName(), detail);
    return failure(meaning.error, detail);
}

QSqlQuery* PostgresStore::statement(const QString& sql, StoreResult* status) {
    if (m_lost) {
        *status = failure(StoreError::Disconnected, m_connection.displayName());
        return nullptr;
    }
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        QSqlQuery query(m_db);
        // Not forward-only: the driver then takes a result in one piece instead of row by row
        // (a service's list reads a sixth faster); results here are a few thousand rows at most.
        query.setForwardOnly(false);
        if (!query.prepare(sql)) {
            *status = failed(query.lastError());
            return nullptr;
        }
        found = m_statements.insert(sql, query);
    }
    return &found.value();
}

StoreResult PostgresStore::exec(QSqlQuery* query, const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (query->exec())
        return {};
    return failed(query->lastError());
}

bool PostgresStore::nextRow(QSqlQuery* query, StoreResult* status) {
    if (query->next())
        return true;
    // Rows arrive one at a time: the end of the rows may be a connection lost on the way.
    if (query->lastError().isValid())
        *status = failed(query->lastError());
    return false;
}

StoreResult PostgresStore::run(const QString& sql, const QVariantList& values) {
    StoreResult status;
    QSqlQuery* query = statement(sql, &status);
    if (!query)
        return status;
    status = exec(query, values);
    query->finish();
    return status;
}

StoreResult PostgresStore::plain(const QString& sql) {
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return {};
    return failed(query.lastError());
}

StoreResult PostgresStore::transact(const std::function<StoreResult()>& body, int attempts,
                                    Commit commit) {
    StoreResult status = ensureSession();
    if (!status.ok())
        return status;
    for (int attempt = 1;; ++attempt) {
        m_lastState.clear();
        status = plain(QStringLiteral("BEGIN"));
        if (status.ok())
            status = body();
        if (status.ok() && commit == Commit::RolledBack) {
            static_cast<void>(plain(QStringLiteral("ROLLBACK")));
            return status;
        }
        // A COMMIT cut off by a lost connection may have arrived or not: Disconnected, and
        // storeSale's record tells on the next call.
        if (status.ok())
            status = plain(QStringLiteral("COMMIT"));
        if (status.ok())
            return status;
        if (m_lost)
            return status;
        // The body's failure is what the caller hears; a ROLLBACK that fails too has lost the
        // session, and the next call connects again.
        static_cast<void>(plain(QStringLiteral("ROLLBACK")));
        if (!retryable(m_lastState) || attempt >= attempts)
            return status;
    }
}

StoreResult PostgresStore::call(const QString& sql, const QVariantList& values,
                                const std::function<void(const QSqlQuery&)>& read) {
    StoreResult status = ensureSession();
    if (!status.ok())
        return status;
    for (int attempt = 1;; ++attempt) {
        m_lastState.clear();
        QSqlQuery* query = statement(sql, &status);
        if (!query)
            return status;
        status = exec(query, values);
        if (status.ok() && nextRow(query, &status))
            read(*query);
        else if (status.ok())
            status = failure(StoreError::Failed, QStringLiteral("no answer"));
        query->finish();
        // A failed statement took its own transaction with it: there is nothing to roll back.
        if (status.ok() || m_lost || !retryable(m_lastState) || attempt >= 5)
            return status;
    }
}

} // namespace store::postgres
