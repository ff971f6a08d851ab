// The journal side of the server store: the entries as the server writes and reads them, and
// the seats a move takes.

#include "store/postgres/postgres_store.h"
#include "store/row_values.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QSqlError>
#include <chrono>
#include <thread>

namespace store::postgres {

using sql::changeColumns;
using sql::entryColumns;
using sql::journalEntryFrom;

namespace {

// Qt's SQL drivers bind a null QString as NULL, so a null string becomes an empty, non-null one
// here and compares as text.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

QVariant optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

// Only a string variant keeps its text. A value of another type becomes an invalid QVariant, bound
// as NULL, which IS NOT DISTINCT FROM in saleRowsOf can still match against a NULL column.
QVariant keyValue(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? QVariant(text(value.toString())) : QVariant();
}

} // namespace

// Finds the rows that share the ticket's service and also its No and Name. IS NOT DISTINCT FROM
// treats two NULLs as equal, where a plain = would drop such rows. The rows are appended in row_id
// order to whatever the caller's list already holds.
StoreResult PostgresStore::saleRowsOf(const StoredRow& ticket, QList<StoredRow>* rows) {
    QVariantList values;
    // The order is that of the placeholders: the four service columns for serviceWhere() first,
    // then No and Name.
    for (const int column : {Datee, Timee, From, Too, No, Name})
        values << keyValue(ticket.values[column]);
    return select(selectRows(QStringLiteral("WHERE %1 AND %2 IS NOT DISTINCT FROM ?::text AND %3 "
                                            "IS NOT DISTINCT FROM ?::text ORDER BY row_id")
                                 .arg(serviceWhere(), m_columns.at(No), m_columns.at(Name))),
                  values, [&](const QSqlQuery& query) { *rows << readRow(query); });
}

// The row id becomes a one-row CTE that knownTextsCte uses as its row source, so it is bound
// first. The 4 asks for four tuples of three placeholders, twelve values in all; knownTextValues
// skips a column that is not a string, so the row must hold strings in all four key columns for
// the counts to agree.
StoreResult PostgresStore::rememberKeyTexts(const TicketRow& row, RowId id) {
    return run(QStringLiteral("WITH r AS (SELECT ?::bigint AS row_id), %1 SELECT 1")
                   .arg(knownTextsCte(QStringLiteral("SELECT row_id FROM r"), 4)),
               QVariantList{id} + knownTextValues(row));
}

// Writes the entry and its ticket links in one statement, so neither can be stored without the
// other, and returns the new entry's number. Time, clerk, host and pid come from journalStamp();
// those fields of the passed entry are ignored, as is its number.
Result<qint64> PostgresStore::insertEntry(const JournalEntry& entry) {
    Result<qint64> result;
    const JournalStamp stamp = journalStamp();
    QSqlQuery* insert = statement(
        QStringLiteral(
            "WITH entry AS (INSERT INTO belit_journal (kind, ticket, last_ticket, grp, at_utc, "
            "at_local, clerk, host, pid, before, after, price, paid, refunded, kept, kept_percent, "
            "kept_by, reason) VALUES (?::text, ?::bigint, ?::bigint, ?::bigint, ?::text, ?::text, "
            "?::text, ?::text, ?::bigint, ?::text, ?::text, ?::double precision, ?::double "
            "precision, ?::double precision, ?::double precision, ?::double precision, ?::text, "
            "?::text) RETURNING entry), links AS (INSERT INTO belit_journal_ticket (entry, ticket, "
            "place) SELECT entry.entry, t.ticket, t.place FROM entry, unnest(?::bigint[]) WITH "
            "ORDINALITY AS t (ticket, place)) SELECT entry FROM entry"),
        &result.status);
    if (!insert)
        return result;
    // A negative id means none and is stored as NULL; history() relies on this to tell an entry
    // with a ticket range from one without.
    const auto id = [](qint64 value) { return value < 0 ? QVariant() : QVariant(value); };
    const auto textOrNull = [](const QString& value) {
        return value.isEmpty() ? QVariant() : QVariant(value);
    };
    // The ids travel as one array literal: tickets 12 and 13 become {12,13}, and WITH ORDINALITY
    // gives them places 1 and 2, which the readers sort by. An empty list becomes {}, which adds
    // no link, yet the entry's number still comes back because the final SELECT reads only from
    // the entry CTE.
    QStringList tickets;
    for (const RowId ticket : entry.tickets)
        tickets << QString::number(ticket);
    // The values are bound by position: eighteen for the columns in the INSERT's order, then the
    // ticket array. A new column has to be added at the same place in both lists.
    result.status =
        exec(insert,
             {entry.kind, id(entry.ticket), id(entry.lastTicket), id(entry.group), stamp.utc,
              stamp.local, stamp.clerk, stamp.host, stamp.pid, textOrNull(jsonText(entry.before)),
              textOrNull(jsonText(entry.after)), optional(entry.price), optional(entry.paid),
              optional(entry.refunded), optional(entry.kept), optional(entry.keptPercent),
              textOrNull(keptByText(entry.keptBy)), textOrNull(entry.reason),
              QStringLiteral("{%1}").arg(tickets.join(u','))});
    if (result.ok() && insert->next())
        result.value = insert->value(0).toLongLong();
    else if (result.ok())
        result.status = failure(StoreError::Failed, QStringLiteral("no entry written"));
    insert->finish();
    return result;
}

// Builds a JSON object keyed by the journal's column names. The ticket list is not part of it, so
// a caller that needs the links must take them from the entry itself.
QJsonObject PostgresStore::entryRecord(const JournalEntry& entry) {
    const auto id = [](qint64 value) { return value < 0 ? QJsonValue() : QJsonValue(value); };
    // A missing amount becomes JSON null, which keeps it apart from an amount of 0.
    const auto number = [](const std::optional<double>& value) {
        return value ? QJsonValue(*value) : QJsonValue();
    };
    // The object is stored as a string of JSON text, not nested, matching the text columns that
    // insertEntry fills.
    const auto json = [](const QJsonObject& object) {
        return object.isEmpty() ? QJsonValue() : QJsonValue(jsonText(object));
    };
    const auto textOrNull = [](const QString& value) {
        return value.isEmpty() ? QJsonValue() : QJsonValue(value);
    };
    // An unset time is written as an empty string, unlike the other optional fields, which become
    // null.
    return {{"entry", entry.entry},
            {"kind", entry.kind},
            {"ticket", id(entry.ticket)},
            {"last_ticket", id(entry.lastTicket)},
            {"grp", id(entry.group)},
            {"at_utc", entry.utc.isValid() ? entry.utc.toString(Qt::ISODateWithMs) : QString("")},
            {"at_local", entry.local.isNull() ? QString("") : entry.local},
            {"clerk", textOrNull(entry.clerk)},
            {"host", textOrNull(entry.host)},
            {"pid", entry.pid},
            {"before", json(entry.before)},
            {"after", json(entry.after)},
            {"price", number(entry.price)},
            {"paid", number(entry.paid)},
            {"refunded", number(entry.refunded)},
            {"kept", number(entry.kept)},
            {"kept_percent", number(entry.keptPercent)},
            {"kept_by", textOrNull(keptByText(entry.keptBy))},
            {"reason", textOrNull(entry.reason)}};
}

// Walks the whole journal in entry order until visit returns false. It opens no session or
// transaction itself; visitTickets calls it inside its REPEATABLE READ transaction, so that all
// batches see one snapshot. The visitor runs while a batch is still open, unlike in visitService,
// which reads its rows to the end first.
StoreResult PostgresStore::visitJournal(const std::function<bool(const JournalEntry&)>& visit) {
    StoreResult status;
    // to_regclass gives NULL for a table that does not exist instead of raising an error, so a
    // database without a journal ends in success with no entries visited.
    QSqlQuery* present =
        statement(QStringLiteral("SELECT to_regclass('belit_journal') IS NOT NULL"), &status);
    if (!present)
        return status;
    status = exec(present, {});
    const bool journal = status.ok() && nextRow(present, &status) && present->value(0).toBool();
    present->finish();
    if (!journal)
        return status;
    QSqlQuery* batch = statement(
        QStringLiteral("SELECT %1, ARRAY(SELECT ticket FROM belit_journal_ticket t WHERE t.entry = "
                       "j.entry ORDER BY place)::text FROM belit_journal j WHERE entry > ?::bigint "
                       "ORDER BY entry LIMIT ?::bigint")
            .arg(entryColumns()),
        &status);
    constexpr int kBatch = 5000;
    // Each batch resumes after the last entry number seen, so numbers must be above 0 to be read.
    // With 12000 entries the batches hold 5000, 5000 and 2000, and the short one ends the loop.
    // With exactly 10000, a third, empty batch ends it.
    for (qint64 last = 0; batch;) {
        status = exec(batch, {last, kBatch});
        int read = 0;
        bool more = true;
        while (status.ok() && more && batch->next()) {
            JournalEntry entry = journalEntryFrom(*batch);
            // Column 19 is the ticket array, which follows the nineteen columns 0 to 18 of
            // entryColumns(); the index must move if that list changes.
            QString array = batch->value(19).toString();
            // Strips the braces: {12,13} becomes 12,13. For {} nothing is left, and SkipEmptyParts
            // keeps that from turning into a ticket 0.
            array = array.mid(1, array.size() - 2);
            for (const QString& id : array.split(u',', Qt::SkipEmptyParts))
                entry.tickets << id.toLongLong();
            last = entry.entry;
            ++read;
            more = visit(entry);
        }
        batch->finish();
        if (!status.ok() || !more || read < kBatch)
            break;
    }
    return status;
}

StoreResult PostgresStore::freeSeat(const TicketRow& row) {
    // A row whose seat cannot be freed is no error: the call succeeds and writes nothing.
    if (!freeableSeat(row))
        return {};
    return run(QStringLiteral("INSERT INTO belit_freed (\"datee\", \"timee\", \"from\", \"too\", "
                              "seat) VALUES (?::text, ?::text, ?::text, ?::text, ?::double "
                              "precision) ON CONFLICT DO NOTHING"),
               {row[Datee], row[Timee], row[From], row[Too], row[Seat]});
}

Result<SeatChoice> PostgresStore::takeMoveSeat(const ServiceKey& to) {
    // The seat as a sale of one person gets it: under the departure's lock, the lowest
    // freed seat, else the one after the highest.
    Result<SeatChoice> result;
    // takeSeats expects the departure's lock to be held already. Without it, two moves to the same
    // departure could be given the same seat.
    result.status = lockDeparture(to);
    return result.ok() ? takeSeats(to, 1) : result;
}

Result<QList<JournalEntry>> PostgresStore::history(RowId ticket) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // An entry concerns the ticket when it is linked to it, or when the ticket lies within the
    // entry's range. An entry with ticket 100 and last_ticket 140 is found for ticket 120 even
    // without a link. Both conditions filter the same row, so an entry that meets both appears
    // once.
    QSqlQuery* query = statement(
        QStringLiteral("SELECT %1, ARRAY(SELECT ticket FROM belit_journal_ticket t WHERE t.entry = "
                       "j.entry ORDER BY place)::text FROM belit_journal j WHERE entry IN (SELECT "
                       "entry FROM belit_journal_ticket WHERE ticket = ?::bigint) OR (last_ticket "
                       "IS NOT NULL AND last_ticket >= ?::bigint AND ticket <= ?::bigint) ORDER BY "
                       "entry")
            .arg(entryColumns()),
        &result.status);
    if (!query)
        return result;
    // The same id fills all three placeholders: the link lookup, then the upper and the lower end
    // of the range.
    result.status = exec(query, {ticket, ticket, ticket});
    while (result.ok() && query->next()) {
        JournalEntry entry = journalEntryFrom(*query);
        QString array = query->value(19).toString();
        array = array.mid(1, array.size() - 2);
        for (const QString& id : array.split(u',', Qt::SkipEmptyParts))
            entry.tickets << id.toLongLong();
        result.value << entry;
    }
    query->finish();
    if (!result.ok())
        result.value.clear();
    return result;
}

// Reads the payments, cancellations and withdrawals whose grp is one of the given entry numbers,
// up to and including the entry through. withdrawSale, for one, sets grp to the number of the
// sale's 'sold' entry. The query asks for no ticket list.
Result<QList<JournalEntry>> PostgresStore::groupChanges(const QList<qint64>& sales,
                                                        qint64 through) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    // Without sales there is nothing to look up, so an empty list is returned as a success.
    if (!result.ok() || sales.isEmpty())
        return result;
    QStringList ids;
    for (const qint64 sale : sales)
        ids << QString::number(sale);
    return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE grp = ANY "
                                      "(?::bigint[]) AND entry <= ?::bigint AND kind IN ('paid', "
                                      "'cancelled', 'withdrawn') ORDER BY entry")
                           .arg(changeColumns()),
                       {QStringLiteral("{%1}").arg(ids.join(u',')), through});
}

// Returns a number below which no entry can still appear. If one writer holds 41 uncommitted while
// another has committed 42, returning 42 at once would let a reader pass over 41 for good, so the
// call waits for the first writer to end.
Result<qint64> PostgresStore::lastEntry() {
    Result<qint64> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // The newest entry, then the other transactions writing to the journal: an entry numbered
    // below it and not yet committed can only be one of theirs (a writer locks the journal
    // before it takes a number). Each is known by its virtual id, locked for its whole life.
    QString writers;
    // Relation ids are unique only within a database, hence the filter on the current one;
    // RowExclusiveLock is the mode an INSERT takes. An empty journal gives 0, and no writers gives
    // {}, which skips the wait.
    result.status = select(
        QStringLiteral("SELECT coalesce(max(entry), 0), (SELECT coalesce(array_agg(DISTINCT "
                       "l.virtualtransaction), '{}')::text FROM pg_locks l WHERE l.locktype = "
                       "'relation' AND l.relation = 'belit_journal'::regclass AND l.mode = "
                       "'RowExclusiveLock' AND l.pid <> pg_backend_pid() AND l.database = (SELECT "
                       "oid FROM pg_database WHERE datname = current_database())) FROM "
                       "belit_journal"),
        {}, [&](const QSqlQuery& query) {
            result.value = query.value(0).toLongLong();
            writers = query.value(1).toString();
        });
    if (!result.ok() || writers == QLatin1String("{}"))
        return result;
    // Each a sale's or a change's few milliseconds.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        qint64 left = 0;
        // A transaction's virtual id goes away when it commits or rolls back, and the next one
        // gets a new id. The list therefore only shrinks, and writers that start later do not
        // prolong the wait.
        result.status =
            select(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'virtualxid' AND "
                                  "virtualxid = ANY (?::text[])"),
                   {writers}, [&](const QSqlQuery& query) { left = query.value(0).toLongLong(); });
        if (!result.ok() || left == 0)
            return result;
        // On a timeout the value still holds the entry number, so a caller must check the status
        // before using it.
        if (waited.elapsed() >= busyTimeoutMs()) {
            result.status = failure(StoreError::Busy,
                                    QStringLiteral("%1 transactions still running").arg(left));
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Result<JournalCheck> PostgresStore::checkJournal(int limit) {
    Result<JournalCheck> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    bool journal = false;
    // One snapshot for every question; read once, so never tried again.
    result.status = transact(
        [&] {
            // PostgreSQL accepts the isolation level only before the transaction's first query, so
            // this must stay ahead of the to_regclass probe.
            StoreResult status = plain(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE "
                                                      "READ READ ONLY"));
            QSqlQuery present(m_db);
            if (status.ok() &&
                !present.exec(QStringLiteral("SELECT to_regclass('belit_journal') IS NOT NULL")))
                status = failed(present.lastError());
            journal = status.ok() && present.next() && present.value(0).toBool();
            if (!status.ok() || !journal)
                return status;
            // The callback sends the checker's queries through this store's connection, which
            // keeps them inside the transaction and its snapshot.
            const Result<JournalCheck> check =
                checkJournalWith([&](const QString& sql,
                                     const QVariantList& values) { return allRows(sql, values); },
                                 rowIdColumn(), heldRowColumn(), limit);
            result.value = check.value;
            return check.status;
        },
        1);
    // The value is set before the transaction ends, so a failed check or commit must clear the
    // partial findings.
    if (!result.ok())
        result.value = JournalCheck();
    return result;
}

} // namespace store::postgres
