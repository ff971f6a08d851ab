// What the shared store asks of the server: how a statement runs, its transactions, the
// locks counters take turns on, and its names.

#include "store/postgres/postgres_store.h"

#include "store/postgres/bound_values.h"

#include <QSqlError>

namespace store::postgres {

namespace {

// Only the first change of a ticket from before the journal finds its group by its rows; two
// counters doing that at once take turns here, so a group is recorded once.
constexpr qint64 kImportedGroupLock = kSchemaLock + 1;

} // namespace

StoreResult PostgresStore::select(const QString& sql, const QVariantList& values,
                                  const std::function<void(const QSqlQuery&)>& row) {
    StoreResult status;
    QSqlQuery* query = statement(sql, &status);
    if (!query)
        return status;
    status = exec(query, values);
    while (status.ok() && nextRow(query, &status))
        row(*query);
    query->finish();
    return status;
}

StoreResult PostgresStore::selectOnce(const QString& sql,
                                      const std::function<void(const QSqlQuery&)>& row) {
    if (m_lost)
        return failure(StoreError::Disconnected, m_connection.displayName());
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return failed(query.lastError());
    StoreResult status;
    while (nextRow(&query, &status))
        row(query);
    return status;
}

QString PostgresStore::parameter(QStringView type) const {
    // Typed, so that the server plans each statement once for its columns' types.
    return type == u"double" ? QStringLiteral("?::double precision")
                             : QStringLiteral("?::") + type.toString();
}

QString PostgresStore::rowIdColumn() const {
    return QStringLiteral("row_id");
}

QString PostgresStore::column(int ordinal) const {
    return m_columns.at(ordinal);
}

QString PostgresStore::heldRowColumn() const {
    return QStringLiteral("row_id");
}

QString PostgresStore::rowLockClause() const {
    // A counter changing the same ticket is waited for; a ticket it cancelled is then gone, one
    // it moved is read where it went.
    return QStringLiteral(" FOR UPDATE OF belit");
}

QString PostgresStore::inCodePointOrder(const QString& column) const {
    return column + QStringLiteral(" COLLATE \"C\"");
}

QString PostgresStore::jsonKeys(const QString& column, const QStringList& keys) const {
    // The journal's texts are JSON there: only the program writes them, as JSON.
    QStringList pairs;
    for (const QString& key : keys)
        pairs << QStringLiteral("'%1', %2::json -> '%1'").arg(key, column);
    return QStringLiteral("json_build_object(%1)::text").arg(pairs.join(QStringLiteral(", ")));
}

QString PostgresStore::numberOnly(const QString& column) const {
    // Its number columns hold numbers only.
    return column;
}

Result<bool> PostgresStore::hasTable(const QString& name) {
    Result<bool> result;
    const Result<QStringList> found =
        texts(QStringLiteral("SELECT coalesce(to_regclass(?::text)::text, '')"), {name});
    result.status = found.status;
    result.value = found.ok() && !found.value.value(0).isEmpty();
    return result;
}

StoreResult PostgresStore::readyToRead() {
    return ensureSession();
}

StoreResult PostgresStore::writeTransaction(const std::function<StoreResult()>& body) {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact(body);
}

StoreResult PostgresStore::readTransaction(const std::function<StoreResult()>& body) {
    return transact(body);
}

StoreResult PostgresStore::previewTransaction(const std::function<StoreResult()>& body) {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact(body, 5, Commit::RolledBack);
}

StoreResult PostgresStore::lockImportedGroups() {
    return run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kImportedGroupLock), {});
}

StoreResult PostgresStore::lockGroup(qint64 entry) {
    return run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended('belit group ' || "
                              "?::bigint, 0))"),
               {entry});
}

StoreResult PostgresStore::lockShift(const QString& counter, const QString& clerk) {
    // Closing a shift takes turns per counter and clerk, so that two closes of one shift give
    // one.
    return run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended('belit shift ' || "
                              "?::text || ' ' || ?::text, 0))"),
               {counter, clerk});
}

StoreResult PostgresStore::lockDeparture(const ServiceKey& key) {
    // The lock comes before the statement that reads the seats, whose snapshot then holds
    // every seat committed before it.
    return run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?::text, 0))"),
               {serviceLockText(key)});
}

StoreResult PostgresStore::releaseGoneHolds() {
    return releaseHolds(QString());
}

} // namespace store::postgres
