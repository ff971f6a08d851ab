// What the shared store asks of the file: how a statement runs, its transactions and its
// names.

#include "store/sqlite/sqlite_connection.h"
#include "store/sqlite/sqlite_store.h"

#include <QSqlError>

namespace store::sqlite {

StoreResult SqliteStore::select(const QString& sql, const QVariantList& values,
                                const std::function<void(const QSqlQuery&)>& row) {
    StoreResult status;
    QSqlQuery* query = statement(sql, &status);
    if (!query)
        return status;
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (query->exec()) {
        while (query->next())
            row(*query);
    }
    status = storeResult(query->lastError());
    query->finish();
    return status;
}

StoreResult SqliteStore::selectOnce(const QString& sql,
                                    const std::function<void(const QSqlQuery&)>& row) {
    // Preparing costs the file nothing worth saving.
    return select(sql, {}, row);
}

QString SqliteStore::parameter(QStringView /*type*/) const {
    // A column takes any value: the type is the column's affinity, not the parameter's.
    return QStringLiteral("?");
}

QString SqliteStore::rowIdColumn() const {
    return QStringLiteral("rowid");
}

QString SqliteStore::column(int ordinal) const {
    return QLatin1Char('"') + columnNames().at(ordinal) + QLatin1Char('"');
}

QString SqliteStore::heldRowColumn() const {
    return QStringLiteral("row");
}

QString SqliteStore::rowLockClause() const {
    return {};
}

QString SqliteStore::inCodePointOrder(const QString& column) const {
    // The file compares texts byte by byte, which for UTF-8 is the order of code points.
    return column;
}

QString SqliteStore::jsonKeys(const QString& column, const QStringList& keys) const {
    QStringList pairs;
    for (const QString& key : keys)
        pairs << QStringLiteral("'%1', json_extract(%2, '$.%1')").arg(key, column);
    // json_extract refuses a text that is no JSON, and the whole statement with it.
    return QStringLiteral("CASE WHEN json_valid(%1) THEN json_object(%2) END")
        .arg(column, pairs.join(QStringLiteral(", ")));
}

QString SqliteStore::numberOnly(const QString& column) const {
    // A file's number column may hold a text another program put there.
    return QStringLiteral("CASE WHEN typeof(%1) IN ('integer', 'real') THEN %1 END").arg(column);
}

Result<bool> SqliteStore::hasTable(const QString& name) {
    Result<bool> result;
    const Result<QStringList> found = texts(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?"), {name});
    result.status = found.status;
    result.value = found.ok() && !found.value.isEmpty();
    return result;
}

StoreResult SqliteStore::readyToRead() {
    return {};
}

StoreResult SqliteStore::writeTransaction(const std::function<StoreResult()>& body) {
    StoreResult status = begin();
    if (!status.ok())
        return status;
    status = body();
    if (status.ok())
        status = commit();
    if (!status.ok())
        rollback();
    return status;
}

StoreResult SqliteStore::readTransaction(const std::function<StoreResult()>& body) {
    // Deferred: a read lock from the first read on, and no writer kept waiting.
    StoreResult status = run(QStringLiteral("BEGIN"), {});
    if (!status.ok())
        return status;
    m_inTransaction = true;
    status = body();
    rollback();
    return status;
}

StoreResult SqliteStore::previewTransaction(const std::function<StoreResult()>& body) {
    StoreResult status = begin();
    if (!status.ok())
        return status;
    status = body();
    rollback();
    return status;
}

StoreResult SqliteStore::lockImportedGroups() {
    return {};
}

StoreResult SqliteStore::lockGroup(qint64 /*entry*/) {
    return {};
}

StoreResult SqliteStore::lockShift(const QString& /*counter*/, const QString& /*clerk*/) {
    return {};
}

StoreResult SqliteStore::lockDeparture(const ServiceKey& /*key*/) {
    return {};
}

StoreResult SqliteStore::releaseGoneHolds() {
    return releaseDeadHolds();
}

} // namespace store::sqlite
