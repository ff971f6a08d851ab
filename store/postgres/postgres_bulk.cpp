// The server store's bulk copy: many rows and entries a statement.

#include "store/postgres/postgres_store.h"

#include "store/postgres/array_literal.h"
#include "store/row_values.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <array>

namespace store::postgres {

namespace {

// Rows appended in one statement.
constexpr int kAppendBatch = 2000;

} // namespace

Result<qint64> PostgresStore::appendRows(const std::function<bool(const RowSink& add)>& produce) {
    return appendBulk(false, [&](const CopySink& sink) {
        return produce([&](const TicketRow& values) { return sink.ticket({-1, values}); });
    });
}

Result<qint64> PostgresStore::appendCopy(const std::function<bool(const CopySink& add)>& produce) {
    return appendBulk(true, produce);
}

Result<qint64> PostgresStore::appendBulk(bool keepIds,
                                         const std::function<bool(const CopySink& add)>& produce) {
    Result<qint64> result;
    result.status = writable();
    if (!result.ok())
        return result;
    // A batch goes in as one array per column, unnested in the batch's order: one statement
    // of fourteen values rather than fourteen values a row.
    QStringList arrays;
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        arrays << (isNumberColumn(ordinal) ? QStringLiteral("?::double precision[]")
                                           : QStringLiteral("?::text[]"));
        columns << QStringLiteral("c%1").arg(ordinal);
    }
    if (keepIds) {
        arrays << QStringLiteral("?::bigint[]");
        columns << QStringLiteral("id");
    }
    const QString insert =
        QStringLiteral("INSERT INTO belit (%1%4) %5 SELECT %2 FROM unnest(%3) WITH ORDINALITY AS "
                       "batch (%2, n) ORDER BY n")
            .arg(columnList(), columns.join(QStringLiteral(", ")),
                 arrays.join(QStringLiteral(", ")),
                 keepIds ? QStringLiteral(", row_id") : QString(),
                 keepIds ? QStringLiteral("OVERRIDING SYSTEM VALUE") : QString());
    std::array<QString, kColumnCount + 1> batch;
    int rows = 0;
    const auto flush = [&] {
        if (rows == 0)
            return StoreResult();
        QVariantList values;
        for (int column = 0; column < kColumnCount + (keepIds ? 1 : 0); ++column) {
            values << QStringLiteral("{%1}").arg(batch[column]);
            batch[column].clear();
        }
        rows = 0;
        return run(insert, values);
    };
    // Entries and their tickets go in as JSON records of the journal's own row types.
    QJsonArray entryBatch;
    QJsonArray linkBatch;
    qint64 entries = 0;
    const auto flushEntries = [&] {
        StoreResult status;
        if (!entryBatch.isEmpty())
            status =
                run(QStringLiteral("INSERT INTO belit_journal OVERRIDING SYSTEM VALUE SELECT * "
                                   "FROM json_populate_recordset(NULL::belit_journal, "
                                   "?::json)"),
                    {QString::fromUtf8(QJsonDocument(entryBatch).toJson(QJsonDocument::Compact))});
        if (status.ok() && !linkBatch.isEmpty())
            status =
                run(QStringLiteral("INSERT INTO belit_journal_ticket SELECT * FROM "
                                   "json_populate_recordset(NULL::belit_journal_ticket, "
                                   "?::json)"),
                    {QString::fromUtf8(QJsonDocument(linkBatch).toJson(QJsonDocument::Compact))});
        entryBatch = QJsonArray();
        linkBatch = QJsonArray();
        return status;
    };
    // The rows are read once from `produce`, so the transaction is never tried again.
    result.status = transact(
        [&] {
            RowId before = 0;
            QSqlQuery* last = statement(
                QStringLiteral("SELECT coalesce(max(row_id), 0) FROM belit"), &result.status);
            if (!last)
                return result.status;
            StoreResult status = exec(last, {});
            if (status.ok() && nextRow(last, &status))
                before = last->value(0).toLongLong();
            last->finish();
            // Rows that already hold a seat twice are copied as they are; the copy then has
            // no rule. Without it and the service index, built again at the end, the rows also
            // go in faster. A role that does not own the table copies under both.
            bool ruleDropped = false;
            if (status.ok())
                status = plain(QStringLiteral("SAVEPOINT seat_rule"));
            if (status.ok()) {
                status = plain(dropUniqueSeat());
                if (status.ok())
                    status = plain(dropServiceIndex());
                ruleDropped = status.ok();
                if (!ruleDropped && m_lastState == QLatin1String("42501"))
                    status = plain(QStringLiteral("ROLLBACK TO SAVEPOINT seat_rule"));
            }
            if (status.ok())
                status = plain(QStringLiteral("RELEASE SAVEPOINT seat_rule"));
            if (!status.ok())
                return status;
            StoreResult added;
            const CopySink sink{
                [&](const StoredRow& row) {
                    if (!added.ok())
                        return added;
                    std::array<QString, kColumnCount + 1> elements;
                    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
                        const std::optional<QVariant> value =
                            bindableValue(ordinal, row.values[ordinal]);
                        if (!value) {
                            added = failure(StoreError::BadValue, row.values[ordinal].toString(),
                                            ordinal);
                            return added;
                        }
                        elements[ordinal] = arrayElement(*value);
                    }
                    elements[kColumnCount] = QString::number(row.id);
                    for (int column = 0; column < kColumnCount + (keepIds ? 1 : 0); ++column) {
                        if (rows > 0)
                            batch[column] += QLatin1Char(',');
                        batch[column] += elements[column];
                    }
                    ++result.value;
                    if (++rows == kAppendBatch)
                        added = flush();
                    return added;
                },
                [&](const JournalEntry& entry) {
                    if (!added.ok())
                        return added;
                    entryBatch.append(entryRecord(entry));
                    int place = 0;
                    for (const RowId ticket : entry.tickets)
                        linkBatch.append(QJsonObject{
                            {"entry", entry.entry}, {"ticket", ticket}, {"place", ++place}});
                    ++entries;
                    if (entryBatch.size() >= kAppendBatch)
                        added = flushEntries();
                    return added;
                }};
            const bool produced = produce(sink);
            if (!added.ok())
                return added;
            if (!produced)
                return failure(StoreError::Failed, QStringLiteral("the rows' source failed"));
            status = flush();
            if (status.ok())
                status = flushEntries();
            // Numbers go on after every ticket and entry copied, whatever the source left.
            // The sequences are moved on by drawing numbers, which a counter's role may do;
            // setting them needs the tables' owner.
            const auto advance = [&](const QString& sequence, const QString& highest) {
                return run(QStringLiteral("WITH top AS (SELECT (%2) AS m), drawn AS (SELECT "
                                          "nextval(%1) AS v) SELECT count(nextval(%1)) FROM top, "
                                          "drawn, generate_series(1, greatest(coalesce(top.m, 0) "
                                          "- drawn.v, 0))")
                               .arg(sequence, highest),
                           {});
            };
            if (status.ok() && keepIds)
                status = advance(QStringLiteral("pg_get_serial_sequence('belit', 'row_id')"),
                                 QStringLiteral("SELECT greatest((SELECT max(row_id) FROM belit), "
                                                "(SELECT max(ticket) FROM belit_journal_ticket))"));
            if (status.ok() && entries > 0)
                status = advance(QStringLiteral("pg_get_serial_sequence('belit_journal', 'entry')"),
                                 QStringLiteral("SELECT max(entry) FROM belit_journal"));
            // Seats that cancelled or moved tickets freed, and no ticket holds now, are free in
            // the copy too: the journal says which.
            if (status.ok() && entries > 0)
                status = run(
                    QStringLiteral(
                        "INSERT INTO belit_freed (\"datee\", \"timee\", \"from\", \"too\", seat) "
                        "SELECT d, t, f, o, s FROM (SELECT before::json->>'datee' AS d, "
                        "before::json->>'timee' AS t, before::json->>'from' AS f, "
                        "before::json->>'too' AS o, CASE WHEN json_typeof(before::json->'seat') = "
                        "'number' THEN (before::json->>'seat')::double precision END AS s FROM "
                        "belit_journal WHERE kind IN ('cancelled', 'moved')) AS gone WHERE d IS "
                        "NOT NULL AND t IS NOT NULL AND f IS NOT NULL AND o IS NOT NULL AND s >= 1 "
                        "AND s = floor(s) AND NOT EXISTS (SELECT 1 FROM belit b WHERE b.%1 = d AND "
                        "b.%2 = t AND b.%3 = f AND b.%4 = o AND b.%5 = s) ON CONFLICT DO NOTHING")
                        .arg(m_columns.at(Datee), m_columns.at(Timee), m_columns.at(From),
                             m_columns.at(Too), m_columns.at(Seat)),
                    {});
            if (status.ok() && entries == 0) {
                const JournalStamp stamp = journalStamp();
                status = run(importLotInsert(), {stamp.utc, stamp.local, stamp.clerk, stamp.host,
                                                 stamp.pid, QStringLiteral("copied in"), before});
            }
            if (!status.ok())
                return status;
            {
                QSqlQuery gather(m_db);
                gather.setForwardOnly(true);
                if (!gatherKnownTexts(gather, m_columns, before))
                    return failed(gather.lastError());
            }
            if (!ruleDropped)
                return status;
            status = plain(createServiceIndex(m_columns));
            if (status.ok())
                status = plain(QStringLiteral("SAVEPOINT seat_rule"));
            if (!status.ok())
                return status;
            // A table that had no rule, and a role that may not make one, stay without.
            status = plain(createUniqueSeat(m_columns));
            if (status.error == StoreError::SeatTaken ||
                (!status.ok() && m_lastState == QLatin1String("42501")))
                status = plain(QStringLiteral("ROLLBACK TO SAVEPOINT seat_rule"));
            if (status.ok())
                status = plain(QStringLiteral("RELEASE SAVEPOINT seat_rule"));
            return status;
        },
        1);
    if (!result.ok())
        result.value = 0;
    // The planner's statistics of what came in: without them, the statements a counter
    // prepares keep plans made for empty tables for its whole session (a day's cash report
    // then walks every journal entry). A role that may not gather them leaves them to the
    // server's own autovacuum.
    if (result.ok())
        (void)plain(QStringLiteral("ANALYZE belit, belit_journal, belit_journal_ticket"));
    return result;
}

} // namespace store::postgres
