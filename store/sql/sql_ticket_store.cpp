/*
 * Holds the pieces the shared SQL statements are built from and the readers that turn their result
 * rows into StoredRow and JournalEntry values. A statement written with typed placeholders passes
 * through sql(), which translates it and keeps the result in the store, and then goes to the
 * engine's select or run. The readers take fields by position, not by name, so a column list and
 * its reader must be changed together. The list-returning helpers empty their list when the select
 * fails.
 */
#include "store/sql/sql_ticket_store.h"

#include "store/row_values.h"
#include "store/ticket_table.h"

#include <QRegularExpression>
#include <QSqlRecord>

namespace store::sql {

namespace {

std::optional<double> optionalNumber(const QSqlQuery& query, int field) {
    return query.isNull(field) ? std::nullopt
                               : std::optional<double>(query.value(field).toDouble());
}

} // namespace

const QString& entryColumns() {
    static const QString columns =
        QStringLiteral("entry, kind, ticket, last_ticket, grp, at_utc, at_local, clerk, host, pid, "
                       "before, after, price, paid, refunded, kept, kept_percent, kept_by, reason");
    return columns;
}

// The NULLs hold places 5, 10 and 11, so later fields such as price at 12 stay where
// journalEntryFrom looks for them. An entry read this way has an invalid `utc`.
const QString& changeColumns() {
    static const QString columns =
        QStringLiteral("entry, kind, ticket, last_ticket, grp, NULL, at_local, clerk, host, pid, "
                       "NULL, NULL, price, paid, refunded, kept, kept_percent, kept_by, reason");
    return columns;
}

// The CASE stands in the place of `after`, field 11. Entries of kinds other than 'sold' keep their
// whole `after` text.
QString SqlTicketStore::cashColumns() const {
    return QStringLiteral(
               "entry, kind, ticket, last_ticket, grp, NULL, at_local, clerk, host, pid, "
               "NULL, CASE WHEN kind = 'sold' THEN %1 ELSE after END, price, paid, "
               "refunded, kept, kept_percent, kept_by, reason")
        .arg(jsonKeys(QStringLiteral("after"), {columnNames().at(Tedad), columnNames().at(Total)}));
}

JournalEntry journalEntryFrom(const QSqlQuery& query) {
    JournalEntry entry;
    entry.entry = query.value(0).toLongLong();
    entry.kind = query.value(1).toString();
    // A null number would read as 0, which could pass for a real id, so -1 marks a missing ticket,
    // last ticket or group.
    entry.ticket = query.isNull(2) ? -1 : query.value(2).toLongLong();
    entry.lastTicket = query.isNull(3) ? -1 : query.value(3).toLongLong();
    entry.group = query.isNull(4) ? -1 : query.value(4).toLongLong();
    entry.utc = QDateTime::fromString(query.value(5).toString(), Qt::ISODateWithMs);
    entry.local = query.value(6).toString();
    entry.clerk = query.value(7).toString();
    entry.host = query.value(8).toString();
    entry.pid = query.value(9).toLongLong();
    entry.before = jsonObject(query.value(10).toString());
    entry.after = jsonObject(query.value(11).toString());
    entry.price = optionalNumber(query, 12);
    entry.paid = optionalNumber(query, 13);
    entry.refunded = optionalNumber(query, 14);
    entry.kept = optionalNumber(query, 15);
    entry.keptPercent = optionalNumber(query, 16);
    entry.keptBy = keptByFromText(query.value(17).toString());
    entry.reason = query.value(18).toString();
    return entry;
}

// The cache is keyed by the whole shared text and is never emptied here, so values belong in bound
// parameters: text with values written into it would add an entry for each value. For "col = ?int
// AND folded = ?text" the result is "col = ", parameter("int"), " AND folded = " and
// parameter("text") joined in that order.
QString SqlTicketStore::sql(const QString& shared) {
    auto found = m_engineSql.constFind(shared);
    if (found != m_engineSql.cend())
        return found.value();
    // A bare ? does not match and is copied unchanged, as are the marks serviceWhere writes.
    static const QRegularExpression typed(QStringLiteral("\\?(bigint|int|text|double)\\b"));
    QString engine;
    qsizetype from = 0;
    for (const QRegularExpressionMatch& match : typed.globalMatch(shared)) {
        engine += QStringView(shared).mid(from, match.capturedStart() - from);
        engine += parameter(match.capturedView(1));
        from = match.capturedEnd();
    }
    // Copies what follows the last placeholder; without any placeholder `from` is still 0 and the
    // whole statement is copied.
    engine += QStringView(shared).mid(from);
    return m_engineSql.insert(shared, engine).value();
}

QString SqlTicketStore::columnList() const {
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
        columns << column(ordinal);
    return columns.join(QStringLiteral(", "));
}

// The three texts are put in by one arg call, which does not expand markers inside them, so `tail`
// must arrive with its own markers already filled.
QString SqlTicketStore::selectRows(const QString& tail) const {
    return QStringLiteral("SELECT %1, %2 FROM belit %3").arg(rowIdColumn(), columnList(), tail);
}

// An equals test never matches null, so a row with a null in any of these four columns is not
// found.
QString SqlTicketStore::serviceWhere() const {
    return QStringLiteral("%1 = ? AND %2 = ? AND %3 = ? AND %4 = ?")
        .arg(column(Datee), column(Timee), column(From), column(Too));
}

// Expects the column order of selectRows: the id is field 0, so ordinal 0 is field 1 and so on. A
// null field leaves its value as StoredRow made it.
StoredRow SqlTicketStore::readRow(const QSqlQuery& query) {
    StoredRow row;
    row.id = query.value(0).toLongLong();
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const int field = ordinal + 1;
        if (!query.isNull(field))
            row.values[ordinal] = rowValue(ordinal, query.value(field));
    }
    return row;
}

Result<QList<QVariantList>> SqlTicketStore::allRows(const QString& sql,
                                                    const QVariantList& values) {
    Result<QList<QVariantList>> result;
    result.status = select(sql, values, [&](const QSqlQuery& query) {
        QVariantList row;
        const int columns = query.record().count();
        for (int column = 0; column < columns; ++column)
            row << query.value(column);
        result.value << row;
    });
    if (!result.ok())
        result.value.clear();
    return result;
}

// The statement must select its columns in the order of entryColumns(), with NULL in the place of
// any it leaves out.
Result<QList<JournalEntry>> SqlTicketStore::readEntries(const QString& sql,
                                                        const QVariantList& values) {
    Result<QList<JournalEntry>> result;
    result.status = select(
        sql, values, [&](const QSqlQuery& query) { result.value << journalEntryFrom(query); });
    if (!result.ok())
        result.value.clear();
    return result;
}

} // namespace store::sql
