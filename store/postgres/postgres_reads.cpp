// The server store's reads: rows, a service's count and list, known texts, held rows.

#include "store/postgres/postgres_store.h"

#include "store/folded_text.h"
#include "store/postgres/bound_values.h"
#include "store/postgres/result_rows.h"
#include "store/row_values.h"

#include <QSqlError>

namespace store::postgres {

namespace {

// Rows a copy reads in one statement.
constexpr int kReadBatch = 5000;

} // namespace

QString PostgresStore::deadProbe() const {
    // Writes nothing, so that a read never waits for a writer's lock; its probe locks end with
    // the statement. A store that only reads never releases anything.
    if (m_mode != OpenMode::ReadWrite)
        return QStringLiteral("(false AND ?::bigint IS NULL)");
    return QStringLiteral("EXISTS (SELECT 1 FROM belit_hold WHERE counter <> ?::bigint AND "
                          "pg_try_advisory_xact_lock((counter >> 31)::int4, (counter & "
                          "2147483647)::int4))");
}

void PostgresStore::releaseDeadHolds() {
    // Before a read, which reports its own failure: a busy table, or any other failure here,
    // is left for the next look.
    static_cast<void>(transact([&] { return releaseHolds(QString()); }));
}

Result<qint64> PostgresStore::countService(const ServiceKey& key) {
    Result<qint64> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // The count tells in the same round trip whether a dead counter's companions are in it;
    // then they go, and the service is counted again.
    QSqlQuery* count = statement(
        QStringLiteral("SELECT count(*), %1 FROM belit WHERE %2").arg(deadProbe(), serviceWhere()),
        &result.status);
    if (!count)
        return result;
    const QStringList texts = keyTexts(key);
    for (int look = 1;; ++look) {
        result.status =
            exec(count, {m_counter, texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        const bool read = result.ok() && count->next();
        if (read)
            result.value = count->value(0).toLongLong();
        const bool dead = read && count->value(1).toBool();
        count->finish();
        if (!dead || look == 2)
            return result;
        releaseDeadHolds();
        if (m_lost)
            return result;
    }
}

StoreResult PostgresStore::visitService(const ServiceKey& key,
                                        const std::function<void(const StoredRow&)>& visit) {
    StoreResult status = ensureSession();
    if (!status.ok())
        return status;
    // As the count: the rows say whether a dead counter's companions are among them.
    QSqlQuery* walk = statement(QStringLiteral("SELECT row_id, %1, %2 FROM belit WHERE %3 ORDER "
                                               "BY row_id")
                                    .arg(columnList(), deadProbe(), serviceWhere()),
                                &status);
    if (!walk)
        return status;
    const QStringList texts = keyTexts(key);
    QList<StoredRow> rows;
    for (int look = 1;; ++look) {
        rows.clear();
        status = exec(walk, {m_counter, texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        // Read to the end first: a visitor that asks the store again must find it free.
        bool dead = false;
        if (status.ok() && !readResultRows(*walk, &rows, &dead)) {
            while (status.ok() && nextRow(walk, &status)) {
                rows << readRow(*walk);
                dead = dead || walk->value(kColumnCount + 1).toBool();
            }
        }
        walk->finish();
        if (!status.ok())
            return status;
        if (!dead || look == 2)
            break;
        releaseDeadHolds();
        if (m_lost)
            break;
    }
    for (const StoredRow& row : std::as_const(rows))
        visit(row);
    return status;
}

Result<qint64>
PostgresStore::visitTickets(const std::function<bool(const StoredRow&)>& visit,
                            const std::function<bool(const JournalEntry&)>& visitEntry) {
    Result<qint64> result;
    // One snapshot for every batch; the rows are read once, so it is never tried again.
    result.status = transact(
        [&] {
            StoreResult status = plain(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE "
                                                      "READ"));
            if (!status.ok())
                return status;
            QSqlQuery* held = statement(QStringLiteral("SELECT count(*) FROM belit WHERE row_id "
                                                       "IN (SELECT row_id FROM belit_hold_row)"),
                                        &status);
            if (!held)
                return status;
            status = exec(held, {});
            if (status.ok() && held->next())
                result.value = held->value(0).toLongLong();
            held->finish();
            QSqlQuery* batch =
                status.ok()
                    ? statement(selectRows(QStringLiteral(
                                    "WHERE row_id > ?::bigint AND NOT EXISTS (SELECT 1 FROM "
                                    "belit_hold_row h WHERE h.row_id = belit.row_id) ORDER BY "
                                    "row_id LIMIT ?::bigint")),
                                &status)
                    : nullptr;
            bool stopped = false;
            for (RowId last = -1; batch;) {
                status = exec(batch, {last, kReadBatch});
                int rows = 0;
                bool more = true;
                while (status.ok() && more && batch->next()) {
                    const StoredRow row = readRow(*batch);
                    last = row.id;
                    ++rows;
                    more = visit(row);
                }
                batch->finish();
                stopped = !more;
                if (!status.ok() || !more || rows < kReadBatch)
                    break;
            }
            if (status.ok() && visitEntry && !stopped)
                status = visitJournal(visitEntry);
            return status;
        },
        1);
    if (!result.ok())
        result.value = 0;
    return result;
}

Result<HeldRows> PostgresStore::heldRows() {
    Result<HeldRows> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // A hold is a gone counter's when nobody holds its counter's lock (see releaseHolds); the
    // probe's lock ends with the statement. Companion rows without their hold are nobody's.
    QSqlQuery* query = statement(
        QStringLiteral("SELECT coalesce(sum(n) FILTER (WHERE NOT gone), 0), coalesce(sum(n) "
                       "FILTER (WHERE gone), 0) FROM (SELECT count(b.row_id) AS n, h.sale IS NULL "
                       "OR (h.counter <> ?::bigint AND pg_try_advisory_xact_lock((h.counter >> "
                       "31)::int4, (h.counter & 2147483647)::int4)) AS gone FROM belit_hold_row r "
                       "JOIN belit b ON b.row_id = r.row_id LEFT JOIN belit_hold h ON h.sale = "
                       "r.sale GROUP BY r.sale, h.sale, h.counter) AS sales"),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {m_counter});
    if (result.ok() && query->next()) {
        result.value.pending = query->value(0).toLongLong();
        result.value.abandoned = query->value(1).toLongLong();
    }
    query->finish();
    return result;
}

Result<QStringList> PostgresStore::knownTexts(int column, const QString& prefix, int limit) {
    // Every text that begins with the prefix sorts below prefix + the highest code point.
    const QString start = text(prefix);
    return texts(QStringLiteral("SELECT text FROM belit_text WHERE col = ?::int AND text >= "
                                "?::text AND text < ?::text ORDER BY last_row DESC LIMIT "
                                "?::bigint"),
                 {column, start, start + QString::fromUcs4(U"\U0010FFFF"), qMax(0, limit)});
}

} // namespace store::postgres
