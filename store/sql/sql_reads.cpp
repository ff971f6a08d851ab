// The reads both engines do alike: rows in stored order, known texts, seats held twice.

#include "store/folded_text.h"
#include "store/sql/sql_ticket_store.h"

namespace store::sql {

Result<qint64> SqlTicketStore::rowCount() {
    Result<qint64> result;
    result.status = readyToRead();
    if (!result.ok())
        return result;
    result.status =
        select(QStringLiteral("SELECT count(*) FROM belit"), {},
               [&](const QSqlQuery& count) { result.value = count.value(0).toLongLong(); });
    return result;
}

// Walks the table by row id, so gaps left by removed rows don't matter: with ids 3 and 7 stored,
// Next from 3 gives 7 and Previous from 3 gives an ok result with no row. `from` is ignored for
// First and Last.
Result<std::optional<StoredRow>> SqlTicketStore::rowAt(Step step, RowId from) {
    Result<std::optional<StoredRow>> result;
    result.status = readyToRead();
    if (!result.ok())
        return result;
    QString tail;
    switch (step) {
    case Step::First:
        tail = QStringLiteral("ORDER BY %1 LIMIT 1");
        break;
    case Step::Last:
        tail = QStringLiteral("ORDER BY %1 DESC LIMIT 1");
        break;
    case Step::Next:
        tail = QStringLiteral("WHERE %1 > ?bigint ORDER BY %1 LIMIT 1");
        break;
    case Step::Previous:
        tail = QStringLiteral("WHERE %1 < ?bigint ORDER BY %1 DESC LIMIT 1");
        break;
    case Step::Same:
        tail = QStringLiteral("WHERE %1 = ?bigint");
        break;
    }
    QVariantList values;
    // The statements for First and Last have no placeholder, so a value bound to them would not
    // match their text.
    if (step != Step::First && step != Step::Last)
        values << from;
    // The tail's own %1 is filled in before selectRows places it. The id is bound rather than
    // written into the text, so the steps need just five statements in sql()'s cache.
    result.status = select(sql(selectRows(tail.arg(rowIdColumn()))), values,
                           [&](const QSqlQuery& query) { result.value = readRow(query); });
    return result;
}

Result<QList<StoredRow>> SqlTicketStore::rowsAfter(RowId from, int limit) {
    Result<QList<StoredRow>> result;
    result.status = readyToRead();
    if (!result.ok())
        return result;
    // The bound is exclusive: a caller pages through the table by passing the last id of one page
    // as `from` for the next. SQLite takes a negative LIMIT as no limit, so -1 is turned into 0
    // and gives no rows instead of the whole table.
    result.status = select(
        sql(selectRows(
            QStringLiteral("WHERE %1 > ?bigint ORDER BY %1 LIMIT ?bigint").arg(rowIdColumn()))),
        {from, qMax(0, limit)}, [&](const QSqlQuery& query) { result.value << readRow(query); });
    // Rows are appended as they arrive and a select can still fail at its end, so a partial page
    // is dropped before anyone can take it for a complete one.
    if (!result.ok())
        result.value.clear();
    return result;
}

// The parameter `sql` hides the member function of that name here, so the statement must already
// be in the engine's words, as similarTexts passes it.
Result<QStringList> SqlTicketStore::texts(const QString& sql, const QVariantList& values) {
    Result<QStringList> result;
    result.status = readyToRead();
    if (!result.ok())
        return result;
    result.status = select(
        sql, values, [&](const QSqlQuery& query) { result.value << query.value(0).toString(); });
    if (!result.ok())
        result.value.clear();
    return result;
}

// Compares foldings, not the texts themselves, so it finds the stored spellings that fold to the
// same value as `text`. This works while `folded` was made by the present foldedText, which
// refoldKnownTexts restores.
Result<QStringList> SqlTicketStore::similarTexts(int column, const QString& text) {
    return texts(
        sql(QStringLiteral("SELECT text FROM belit_text WHERE col = ?int AND folded = ?text "
                           "ORDER BY last_row DESC")),
        {column, foldedText(text)});
}

void SqlTicketStore::refoldKnownTexts(const QString& record) {
    // Texts folded by an earlier version of the program. One row per distinct key text, so
    // reading them all costs a few milliseconds.
    QList<std::pair<QVariantList, QString>> changed;
    // The differing rows are gathered first and written after the read has ended, so the updates
    // don't change a table that is still being read.
    const StoreResult read = selectOnce(
        QStringLiteral("SELECT col, text, folded FROM belit_text"), [&](const QSqlQuery& query) {
            const QString folded = foldedText(query.value(1).toString());
            if (folded != query.value(2).toString())
                changed.append({{query.value(0), query.value(1)}, folded});
        });
    // An empty `changed` still goes on when there is a `record` to write. A failed read stops
    // both, so the record is never written for texts that were not looked at.
    if (!read.ok() || (changed.isEmpty() && record.isEmpty()))
        return;
    // The body may run more than once, so it reads `changed` without altering it and starts with a
    // fresh `updated`. The status is dropped on purpose: after a failure the old foldings simply
    // stay.
    static_cast<void>(writeTransaction([&] {
        StoreResult updated;
        for (const auto& [key, folded] : std::as_const(changed)) {
            updated =
                run(sql(QStringLiteral("UPDATE belit_text SET folded = ?text WHERE col = ?int "
                                       "AND text = ?text")),
                    {folded, key.at(0), key.at(1)});
            if (!updated.ok())
                break;
        }
        // Comes last and needs every update to have succeeded, so the record is committed together
        // with the foldings it vouches for, or not at all.
        if (updated.ok() && !record.isEmpty())
            updated = run(record, {});
        return updated;
    }));
}

// Three rows with the same date, time, from, to and seat give one TwiceSeat with a count of 3; a
// seat held once is left out by HAVING.
Result<QList<TwiceSeat>> SqlTicketStore::seatsHeldTwice() {
    Result<QList<TwiceSeat>> result;
    result.status = readyToRead();
    if (!result.ok())
        return result;
    const QString date = column(Datee);
    const QString time = column(Timee);
    const QString from = column(From);
    const QString to = column(Too);
    const QString seat = column(Seat);
    // GROUP BY puts nulls together, so without the IS NOT NULL tests two tickets lacking a seat
    // would be reported as sharing one. The markers %6 to %9 are the four key columns again,
    // wrapped for code point order; the seat then orders the groups within a service.
    result.status = select(
        QStringLiteral("SELECT %1, %2, %3, %4, %5, count(*) FROM belit WHERE %1 IS NOT NULL AND "
                       "%2 IS NOT NULL AND %3 IS NOT NULL AND %4 IS NOT NULL AND %5 IS NOT NULL "
                       "GROUP BY %1, %2, %3, %4, %5 HAVING count(*) > 1 ORDER BY %6, %7, %8, %9, "
                       "%5")
            .arg(date, time, from, to, seat, inCodePointOrder(date), inCodePointOrder(time),
                 inCodePointOrder(from), inCodePointOrder(to)),
        {}, [&](const QSqlQuery& query) {
            result.value << TwiceSeat{{query.value(0).toString(), query.value(1).toString(),
                                       query.value(2).toString(), query.value(3).toString()},
                                      query.value(4).toDouble(),
                                      query.value(5).toLongLong()};
        });
    if (!result.ok())
        result.value.clear();
    return result;
}

} // namespace store::sql
