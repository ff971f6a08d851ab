// The journal side of the file store: the entries as the file writes and reads them, and the
// seats a move takes.

#include "store/row_values.h"
#include "store/sql/sql_ticket_store.h"
#include "store/sqlite/engine_statement.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/sqlite/sqlite_store.h"

#include <QSqlError>
#include <cmath>

namespace store::sqlite {

using sql::changeColumns;
using sql::entryColumns;
using sql::journalEntryFrom;

namespace {

// Writes journal entries with their ticket links, reads them back, and picks the seats of a sale
// or a move. An entry is one row in belit_journal plus a row in belit_journal_ticket for each
// linked ticket, so writers fill both tables and the full readers join them again in entry order.
// For seats, readDepartureSeats gathers the facts, and takeSeats adds the freed seats, chooses,
// and strikes the chosen ones from the freed list. Apart from checkJournal, nothing here begins a
// transaction: a caller that writes must hold one around the whole step, or a failure halfway
// leaves part of it in the file.
const QString kServiceWhere =
    QStringLiteral("\"datee\" = ? AND \"timee\" = ? AND \"from\" = ? AND \"too\" = ?");
// The same, for a statement that names the key more than once.
const QString kNumberedServiceWhere =
    QStringLiteral("\"datee\" = ?1 AND \"timee\" = ?2 AND \"from\" = ?3 AND \"too\" = ?4");

// An absent amount is bound as NULL, so it stays distinct from an amount of 0.
QVariant optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

StoreResult SqliteStore::saleRowsOf(const StoredRow& ticket, QList<StoredRow>* rows) {
    QVariantList values;
    // The order is that of the placeholders: the four of kServiceWhere first, then number and
    // name.
    for (const int column : {Datee, Timee, From, Too, No, Name})
        values << ticket.values[column];
    // IS also matches NULL with NULL, so a ticket without a number or name still finds its rows.
    // The four key columns are compared with =, where a NULL matches nothing. Rows are appended to
    // what the list already holds.
    return select(
        QStringLiteral("SELECT rowid, %1 FROM belit WHERE %2 AND \"no\" IS ? AND \"name\" "
                       "IS ? ORDER BY rowid")
            .arg(columnList(), kServiceWhere),
        values, [&](const QSqlQuery& query) { *rows << readRow(query); });
}

// Time, clerk, host and pid come from journalStamp() here; those set in the entry are not used.
Result<qint64> SqliteStore::insertEntry(const JournalEntry& entry) {
    return insertEntry(entry, EntryStamp::Now);
}

// The entry row goes in first, as its links need its number. On success the result is that number.
Result<qint64> SqliteStore::insertEntry(const JournalEntry& entry, EntryStamp stamping) {
    Result<qint64> result;
    JournalStamp stamp;
    // Any other stamping takes over the entry's own stamp. A missing time is then written as an
    // empty text rather than a null one.
    if (stamping == EntryStamp::Now)
        stamp = journalStamp();
    else
        stamp = {entry.utc.isValid() ? entry.utc.toString(Qt::ISODateWithMs) : QStringLiteral(""),
                 entry.local.isNull() ? QStringLiteral("") : entry.local, entry.clerk, entry.host,
                 entry.pid};
    EngineStatement& insert = prepared(
        QStringLiteral("INSERT INTO belit_journal (entry, kind, ticket, last_ticket, grp, at_utc, "
                       "at_local, clerk, host, pid, before, after, price, paid, refunded, kept, "
                       "kept_percent, kept_by, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)"));
    // Negative ids mean "none" and become NULL; 0 is written as it is.
    const auto id = [](qint64 value) { return value < 0 ? QVariant() : QVariant(value); };
    const auto textOrNull = [](const QString& text) { return text.isEmpty() ? QVariant() : text; };
    // NULL leaves the numbering to the engine. Only Kept writes the entry's own number: entry 12
    // goes in as 12, while -1 gets a new number even then.
    const QVariantList values = {stamping == EntryStamp::Kept ? id(entry.entry) : QVariant(),
                                 entry.kind,
                                 id(entry.ticket),
                                 id(entry.lastTicket),
                                 id(entry.group),
                                 stamp.utc,
                                 stamp.local,
                                 stamp.clerk,
                                 stamp.host,
                                 stamp.pid,
                                 textOrNull(jsonText(entry.before)),
                                 textOrNull(jsonText(entry.after)),
                                 optional(entry.price),
                                 optional(entry.paid),
                                 optional(entry.refunded),
                                 optional(entry.kept),
                                 optional(entry.keptPercent),
                                 textOrNull(keptByText(entry.keptBy)),
                                 textOrNull(entry.reason)};
    result.status = insert.execute(values);
    if (!result.ok())
        return result;
    // Read before the links go in: each of those inserts would change the connection's last row
    // id.
    result.value = insert.lastRowId();
    // A link that fails ends the loop with the entry and the earlier links already written;
    // rolling back is up to the caller.
    for (const RowId ticket : entry.tickets) {
        result.status =
            run(QStringLiteral("INSERT INTO belit_journal_ticket (entry, ticket) VALUES (?, ?)"),
                {result.value, ticket});
        if (!result.ok())
            return result;
    }
    return result;
}

// Answers false as well when the question could not be prepared or run.
bool SqliteStore::hasJournal() {
    StoreResult status;
    QSqlQuery* query = statement(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                                "'table' AND name = 'belit_journal'"),
                                 &status);
    const bool found = query && query->exec() && query->next() && query->value(0).toInt() == 1;
    if (query)
        query->finish();
    return found;
}

// Walks two sorted results in step, so the journal is never held in memory as a whole. A file
// without a journal is a success with no visits.
StoreResult SqliteStore::visitJournal(const std::function<bool(const JournalEntry&)>& visit) {
    if (!hasJournal())
        return {};
    StoreResult status;
    // Entries and their tickets side by side, both in entry order.
    QSqlQuery* entries = statement(
        QStringLiteral("SELECT %1 FROM belit_journal ORDER BY entry").arg(entryColumns()), &status);
    if (!entries)
        return status;
    QSqlQuery links(m_db);
    // Links are only read onwards, so the driver need not keep the rows already passed.
    links.setForwardOnly(true);
    if (!entries->exec())
        return storeResult(entries->lastError());
    if (!links.exec(QStringLiteral("SELECT entry, ticket FROM belit_journal_ticket ORDER BY entry, "
                                   "rowid"))) {
        entries->finish();
        return storeResult(links.lastError());
    }
    bool linked = links.next();
    while (entries->next()) {
        JournalEntry entry = journalEntryFrom(*entries);
        // Passes over links whose entry has no row. With entries 3 and 5 and links to 3, 4 and 5,
        // the link to 4 is dropped here when entry 5 comes up; without this the merge would stick
        // at it and entry 5 would get no tickets.
        while (linked && links.value(0).toLongLong() < entry.entry)
            linked = links.next();
        while (linked && links.value(0).toLongLong() == entry.entry) {
            entry.tickets << links.value(1).toLongLong();
            linked = links.next();
        }
        // The visitor ends the walk by returning false; that is not an error.
        if (!visit(entry))
            break;
    }
    status = storeResult(entries->lastError());
    entries->finish();
    return status;
}

Result<DepartureSeats> SqliteStore::readDepartureSeats(const ServiceKey& key) {
    return readDepartureSeats(key, Held::Counted);
}

Result<DepartureSeats> SqliteStore::readDepartureSeats(const ServiceKey& key, Held held) {
    Result<DepartureSeats> result;
    // The highest seat from the end of the departure's seats in the seat index (a seat another
    // program stored as a text sorts after every number), not from all its rows.
    static const QString facts =
        QStringLiteral("SELECT (SELECT seats FROM belit_capacity WHERE %1), (SELECT max(s) FROM "
                       "(SELECT (SELECT seat FROM belit WHERE %1 AND typeof(seat) IN ('integer', "
                       "'real') ORDER BY seat DESC LIMIT 1) AS s UNION ALL SELECT max(seat) FROM "
                       "belit_hold WHERE %1))")
            .arg(kNumberedServiceWhere);
    EngineStatement& query = prepared(facts);
    const QStringList texts = keyTexts(key);
    // The outer SELECT has no FROM, so it gives one row even for a departure nobody has sold; its
    // columns are then NULL. The numbered parameters let four texts serve all three uses of the
    // key.
    result.status = query.startOnRow(texts);
    if (!result.ok())
        return result;
    // No capacity row reads as 0, and 0 or less falls back to defaultSeats().
    result.value.ownCapacity = query.value(0).toInt();
    result.value.capacity =
        result.value.ownCapacity > 0 ? result.value.ownCapacity : defaultSeats();
    // A fractional seat counts as the whole one below it, 12.5 as 12; with neither tickets nor
    // holds the highest is 0.
    result.value.highestSeat = query.isNull(1) ? 0 : std::floor(query.value(1).toDouble());
    // The values are taken before the reset, which ends the statement's read of the file.
    query.reset();
    // Counting walks every row of the departure: only a capacity needs it.
    if (held == Held::IfLimited && result.value.capacity <= 0)
        return result;
    static const QString count =
        QStringLiteral("SELECT (SELECT count(*) FROM belit WHERE %1) + (SELECT count(*) FROM "
                       "belit_hold WHERE %1)")
            .arg(kNumberedServiceWhere);
    EngineStatement& counted = prepared(count);
    result.status = counted.startOnRow(texts);
    if (!result.ok())
        return result;
    // Tickets and holds together: 30 sold and 2 on hold give 32.
    result.value.held = counted.integer(0);
    counted.reset();
    return result;
}

// Chooses seats but writes no ticket. The reads and the delete belong in one write transaction, or
// another counter could choose the same seats in between.
Result<SeatChoice> SqliteStore::takeSeats(const ServiceKey& key, int seats) {
    Result<SeatChoice> result;
    // Without a capacity limit the held count is not filled in, so it must not be taken for an
    // empty departure.
    const Result<DepartureSeats> departure = readDepartureSeats(key, Held::IfLimited);
    if (!departure.ok()) {
        result.status = departure.status;
        return result;
    }
    // A departure's freed seats are few (only cancelled and moved tickets free them) and
    // nearly always none: read as they are, the run is found here.
    static const QString freedSeats =
        QStringLiteral("SELECT seat FROM belit_freed WHERE %1 ORDER BY seat").arg(kServiceWhere);
    EngineStatement& read = prepared(freedSeats);
    const QStringList texts = keyTexts(key);
    if (!read.start(texts)) {
        result.status = read.failure();
        return result;
    }
    QList<double> freed;
    // The loop ends at the last row and on an error alike; the status tells them apart, and a list
    // cut short must not be chosen from.
    while (read.next(&result.status))
        freed << read.real(0);
    read.reset();
    if (!result.ok())
        return result;
    SeatFacts facts;
    facts.capacity = departure.value.capacity;
    facts.held = departure.value.held;
    facts.highest = departure.value.highestSeat;
    facts.freedRun = lowestFreedRun(freed, seats);
    result.value = chooseSeats(facts, seats);
    // The refused choice stays in the result, so the caller can still read how many seats are
    // left.
    if (!result.value.ok()) {
        result.status =
            failure(StoreError::NoSeats,
                    QStringLiteral("%1 seats left, %2 asked").arg(result.value.left).arg(seats));
        return result;
    }
    if (freed.isEmpty())
        return result;
    // Freed seats the sale takes are free no more.
    static const QString takeFreed =
        QStringLiteral("DELETE FROM belit_freed WHERE %1 AND seat >= ? AND seat < ?")
            .arg(kServiceWhere);
    // The end is exclusive: first seat 7 for 3 people removes 7, 8 and 9. Where the choice lies
    // outside the freed seats, nothing matches and nothing is removed.
    result.status = this->run(takeFreed, {texts.at(0), texts.at(1), texts.at(2), texts.at(3),
                                          result.value.first, result.value.first + seats});
    return result;
}

// A row whose seat freeableSeat() turns down is a success that writes nothing.
StoreResult SqliteStore::freeSeat(const TicketRow& row) {
    if (!freeableSeat(row))
        return {};
    // OR IGNORE passes over a row that a unique rule refuses, so a seat already listed does not
    // fail the cancellation.
    return run(QStringLiteral("INSERT OR IGNORE INTO belit_freed (\"datee\", \"timee\", \"from\", "
                              "\"too\", seat) VALUES (?, ?, ?, ?, ?)"),
               {row[Datee], row[Timee], row[From], row[Too], row[Seat]});
}

Result<SeatChoice> SqliteStore::takeMoveSeat(const ServiceKey& to) {
    // The seat as a sale of one person gets it, within the departure's capacity.
    return takeSeats(to, 1);
}

// An entry names tickets by link rows or by a range from ticket to last_ticket. An entry for 20 to
// 25 is found for ticket 22, since 25 >= 22 and 20 <= 22. UNION drops the second copy of an entry
// found both ways.
Result<QList<JournalEntry>> SqliteStore::history(RowId ticket) {
    Result<QList<JournalEntry>> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE entry IN (SELECT entry FROM "
                       "belit_journal_ticket WHERE ticket = ?) UNION SELECT %1 FROM belit_journal "
                       "WHERE last_ticket IS NOT NULL AND last_ticket >= ? AND ticket <= ? ORDER "
                       "BY 1")
            .arg(entryColumns()),
        &result.status);
    if (!query)
        return result;
    // The same id fills all three placeholders: the link, the range's end and its start.
    for (int i = 0; i < 3; ++i)
        query->bindValue(i, ticket);
    if (!query->exec()) {
        result.status = storeResult(query->lastError());
        return result;
    }
    while (query->next())
        result.value << journalEntryFrom(*query);
    query->finish();
    QSqlQuery* tickets = statement(
        QStringLiteral("SELECT ticket FROM belit_journal_ticket WHERE entry = ? ORDER BY rowid"),
        &result.status);
    if (!tickets)
        return result;
    // The first query gave only the entry rows; one prepared statement, bound anew for each entry,
    // adds the tickets.
    for (JournalEntry& entry : result.value) {
        tickets->bindValue(0, entry.entry);
        if (!tickets->exec()) {
            result.status = storeResult(tickets->lastError());
            return result;
        }
        while (tickets->next())
            entry.tickets << tickets->value(0).toLongLong();
        tickets->finish();
    }
    return result;
}

// Changes numbered after `through` are left out, so the answer stays the same as the journal
// grows.
Result<QList<JournalEntry>> SqliteStore::groupChanges(const QList<qint64>& sales, qint64 through) {
    if (sales.isEmpty())
        return {};
    // One statement for a day's thousands of sales: the ids go in as one JSON array.
    QStringList ids;
    for (const qint64 sale : sales)
        ids << QString::number(sale);
    // Sales 4 and 9 are bound as the text [4,9], which json_each turns back into rows. However
    // many sales there are, the statement has two parameters and its text stays the same.
    return readEntries(
        QStringLiteral(
            "SELECT %1 FROM belit_journal WHERE grp IN (SELECT value FROM json_each(?)) "
            "AND entry <= ? AND kind IN ('paid', 'cancelled', 'withdrawn') ORDER BY entry")
            .arg(changeColumns()),
        {QStringLiteral("[%1]").arg(ids.join(u',')), through});
}

// Must not be called inside a transaction: the engine refuses a BEGIN within another.
Result<JournalCheck> SqliteStore::checkJournal(int limit) {
    if (!hasJournal())
        return {};
    Result<JournalCheck> result;
    // One read transaction: the questions see one moment of the file.
    result.status = readTransaction([&] {
        const Result<JournalCheck> check = checkJournalWith(
            [&](const QString& sql, const QVariantList& values) { return allRows(sql, values); },
            rowIdColumn(), heldRowColumn(), limit);
        // readTransaction hands back only a status, so the findings are carried out through the
        // captured result.
        result.value = check.value;
        return check.status;
    });
    return result;
}

} // namespace store::sqlite
