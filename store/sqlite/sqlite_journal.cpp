// The journal side of the file store: changes after the sale and the entries that record them.

#include "store/row_values.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/sqlite/sqlite_store.h"

#include <QSqlError>
#include <QSqlRecord>
#include <cmath>
#include <limits>

namespace store::sqlite {

namespace {

const QString kServiceWhere =
    QStringLiteral("\"datee\" = ? AND \"timee\" = ? AND \"from\" = ? AND \"too\" = ?");

QString quotedColumns() {
    QStringList quoted;
    for (const QString& name : columnNames())
        quoted << QLatin1Char('"') + name + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

StoredRow readRow(const QSqlQuery& query) {
    StoredRow row;
    row.id = query.value(0).toLongLong();
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        if (!query.isNull(ordinal + 1))
            row.values[ordinal] = rowValue(ordinal, query.value(ordinal + 1));
    }
    return row;
}

QVariant optional(const std::optional<double>& value) {
    return value ? QVariant(*value) : QVariant();
}

std::optional<double> optionalNumber(const QSqlQuery& query, int field) {
    return query.isNull(field) ? std::nullopt
                               : std::optional<double>(query.value(field).toDouble());
}

double number(const QVariant& value) {
    return value.typeId() == QMetaType::Double ? value.toDouble() : 0.0;
}

const QString kEntryColumns =
    QStringLiteral("entry, kind, ticket, last_ticket, grp, at_utc, at_local, clerk, host, pid, "
                   "before, after, price, paid, refunded, kept, kept_percent, kept_by, reason");

JournalEntry readEntry(const QSqlQuery& query) {
    JournalEntry entry;
    entry.entry = query.value(0).toLongLong();
    entry.kind = query.value(1).toString();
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

} // namespace

StoreResult SqliteStore::readTicket(RowId id, StoredRow* row) {
    StoreResult status;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT rowid, %1, EXISTS (SELECT 1 FROM belit_hold_row WHERE row = "
                       "belit.rowid) FROM belit WHERE rowid = ?")
            .arg(quotedColumns()),
        &status);
    if (!query)
        return status;
    query->bindValue(0, id);
    if (!query->exec())
        return storeResult(query->lastError());
    bool pending = false;
    const bool found = query->next();
    if (found) {
        *row = readRow(*query);
        pending = query->value(kColumnCount + 1).toBool();
    }
    query->finish();
    if (!found)
        return failure(StoreError::Gone, QStringLiteral("ticket %1 is not stored").arg(id));
    if (pending)
        return failure(StoreError::Gone,
                       QStringLiteral("row %1 belongs to a sale not yet stored").arg(id));
    return {};
}

StoreResult SqliteStore::ticketGroup(const StoredRow& ticket, bool record, Group* group) {
    StoreResult status;
    QSqlQuery* found =
        statement(QStringLiteral(
                      "SELECT j.entry, j.price, j.paid, j.at_utc, j.kind FROM belit_journal_ticket "
                      "t JOIN belit_journal j ON j.entry = t.entry WHERE t.ticket = ? AND j.kind "
                      "IN ('sold', 'imported') ORDER BY j.entry DESC LIMIT 1"),
                  &status);
    if (!found)
        return status;
    found->bindValue(0, ticket.id);
    if (!found->exec())
        return storeResult(found->lastError());
    *group = Group();
    if (found->next()) {
        group->entry = found->value(0).toLongLong();
        group->price = found->value(1).toDouble();
        group->paid = found->value(2).toDouble();
        if (found->value(4).toString() == kind::Sold)
            group->soldUtc = QDateTime::fromString(found->value(3).toString(), Qt::ISODateWithMs);
    }
    found->finish();

    if (group->entry < 0) {
        // From before the journal: its group is the rows of its sale, found by service, ticket
        // number, name and seats.
        QList<StoredRow> candidates;
        QSqlQuery* rows = statement(
            QStringLiteral("SELECT rowid, %1 FROM belit WHERE %2 AND \"no\" IS ? AND \"name\" IS ? "
                           "ORDER BY rowid")
                .arg(quotedColumns(), kServiceWhere),
            &status);
        if (!rows)
            return status;
        int field = 0;
        for (const int column : {Datee, Timee, From, Too, No, Name})
            rows->bindValue(field++, ticket.values[column]);
        if (!rows->exec())
            return storeResult(rows->lastError());
        while (rows->next())
            candidates << readRow(*rows);
        rows->finish();
        if (candidates.isEmpty())
            candidates << ticket;
        const StoredRow* own = nullptr;
        const QList<RowId> members = derivedGroup(ticket, candidates, &own);
        group->price = number(own->values[Money]);
        group->paid = number(own->values[Pay]);
        if (!record)
            return {};
        JournalEntry imported;
        imported.kind = kind::Imported;
        imported.ticket = own->id;
        imported.tickets = members;
        imported.price = group->price;
        imported.paid = group->paid;
        imported.after = rowJson(own->values);
        imported.reason = QStringLiteral("sold before the journal");
        const Result<qint64> written = insertEntry(imported);
        if (!written.ok())
            return written.status;
        group->entry = written.value;
        return {};
    }

    QSqlQuery* sums = statement(
        QStringLiteral("SELECT coalesce(sum(CASE WHEN kind = 'paid' THEN paid END), 0), "
                       "coalesce(sum(CASE WHEN kind = 'cancelled' THEN paid END), 0) FROM "
                       "belit_journal WHERE grp = ?"),
        &status);
    if (!sums)
        return status;
    sums->bindValue(0, group->entry);
    if (!sums->exec() || !sums->next())
        return storeResult(sums->lastError());
    group->paid += sums->value(0).toDouble();
    group->used = sums->value(1).toDouble();
    sums->finish();
    return {};
}

Result<qint64> SqliteStore::insertEntry(const JournalEntry& entry, EntryStamp stamping) {
    Result<qint64> result;
    JournalStamp stamp;
    if (stamping == EntryStamp::Now)
        stamp = journalStamp();
    else
        stamp = {entry.utc.isValid() ? entry.utc.toString(Qt::ISODateWithMs) : QStringLiteral(""),
                 entry.local.isNull() ? QStringLiteral("") : entry.local, entry.clerk, entry.host,
                 entry.pid};
    QSqlQuery* insert = statement(
        QStringLiteral("INSERT INTO belit_journal (entry, kind, ticket, last_ticket, grp, at_utc, "
                       "at_local, clerk, host, pid, before, after, price, paid, refunded, kept, "
                       "kept_percent, kept_by, reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                       "?, ?, ?, ?, ?, ?, ?)"),
        &result.status);
    if (!insert)
        return result;
    const auto id = [](qint64 value) { return value < 0 ? QVariant() : QVariant(value); };
    const auto textOrNull = [](const QString& text) { return text.isEmpty() ? QVariant() : text; };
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
    for (int i = 0; i < values.size(); ++i)
        insert->bindValue(i, values.at(i));
    if (!insert->exec()) {
        result.status = storeResult(insert->lastError());
        insert->finish();
        return result;
    }
    result.value = insert->lastInsertId().toLongLong();
    insert->finish();
    for (const RowId ticket : entry.tickets) {
        result.status =
            run(QStringLiteral("INSERT INTO belit_journal_ticket (entry, ticket) VALUES (?, ?)"),
                {result.value, ticket});
        if (!result.ok())
            return result;
    }
    return result;
}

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

StoreResult SqliteStore::visitJournal(const std::function<bool(const JournalEntry&)>& visit) {
    if (!hasJournal())
        return {};
    StoreResult status;
    // Entries and their tickets side by side, both in entry order.
    QSqlQuery* entries = statement(
        QStringLiteral("SELECT %1 FROM belit_journal ORDER BY entry").arg(kEntryColumns), &status);
    if (!entries)
        return status;
    QSqlQuery links(m_db);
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
        JournalEntry entry = readEntry(*entries);
        while (linked && links.value(0).toLongLong() < entry.entry)
            linked = links.next();
        while (linked && links.value(0).toLongLong() == entry.entry) {
            entry.tickets << links.value(1).toLongLong();
            linked = links.next();
        }
        if (!visit(entry))
            break;
    }
    status = storeResult(entries->lastError());
    entries->finish();
    return status;
}

Result<DepartureSeats> SqliteStore::readDepartureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT (SELECT seats FROM belit_capacity WHERE %1), (SELECT count(*) FROM "
                       "belit WHERE %1) + (SELECT count(*) FROM belit_hold WHERE %1), (SELECT "
                       "max(s) FROM (SELECT max(CASE WHEN typeof(seat) IN ('integer', 'real') "
                       "THEN seat END) AS s FROM belit WHERE %1 UNION ALL SELECT max(seat) FROM "
                       "belit_hold WHERE %1))")
            .arg(kServiceWhere),
        &result.status);
    if (!query)
        return result;
    const QStringList texts = keyTexts(key);
    for (int i = 0; i < 20; ++i)
        query->bindValue(i, texts.at(i % 4));
    if (!query->exec() || !query->next()) {
        result.status = storeResult(query->lastError());
        if (result.ok())
            result.status = failure(StoreError::Failed, QStringLiteral("no seats read"));
        return result;
    }
    result.value.ownCapacity = query->value(0).toInt();
    result.value.capacity =
        result.value.ownCapacity > 0 ? result.value.ownCapacity : defaultSeats();
    result.value.held = query->value(1).toLongLong();
    result.value.highestSeat = query->isNull(2) ? 0 : std::floor(query->value(2).toDouble());
    query->finish();
    return result;
}

Result<SeatChoice> SqliteStore::takeSeats(const ServiceKey& key, int seats) {
    Result<SeatChoice> result;
    const Result<DepartureSeats> departure = readDepartureSeats(key);
    if (!departure.ok()) {
        result.status = departure.status;
        return result;
    }
    // The lowest run of freed seats long enough: runs are islands of consecutive seats.
    QSqlQuery* run = statement(
        QStringLiteral("SELECT min(start) FROM (SELECT min(seat) AS start, count(*) AS length FROM "
                       "(SELECT seat, seat - row_number() OVER (ORDER BY seat) AS island FROM "
                       "belit_freed WHERE %1) GROUP BY island) WHERE length >= ?")
            .arg(kServiceWhere),
        &result.status);
    if (!run)
        return result;
    const QStringList texts = keyTexts(key);
    for (int i = 0; i < 4; ++i)
        run->bindValue(i, texts.at(i));
    run->bindValue(4, seats);
    if (!run->exec() || !run->next()) {
        result.status = storeResult(run->lastError());
        return result;
    }
    SeatFacts facts;
    facts.capacity = departure.value.capacity;
    facts.held = departure.value.held;
    facts.highest = departure.value.highestSeat;
    facts.freedRun = run->isNull(0) ? 0 : run->value(0).toDouble();
    run->finish();
    result.value = chooseSeats(facts, seats);
    if (!result.value.ok()) {
        result.status =
            failure(StoreError::NoSeats,
                    QStringLiteral("%1 seats left, %2 asked").arg(result.value.left).arg(seats));
        return result;
    }
    // Freed seats the sale takes are free no more.
    result.status =
        this->run(QStringLiteral("DELETE FROM belit_freed WHERE %1 AND seat >= ? AND seat < ?")
                      .arg(kServiceWhere),
                  {texts.at(0), texts.at(1), texts.at(2), texts.at(3), result.value.first,
                   result.value.first + seats});
    return result;
}

StoreResult SqliteStore::freeSeat(const TicketRow& row) {
    if (!freeableSeat(row))
        return {};
    return run(QStringLiteral("INSERT OR IGNORE INTO belit_freed (\"datee\", \"timee\", \"from\", "
                              "\"too\", seat) VALUES (?, ?, ?, ?, ?)"),
               {row[Datee], row[Timee], row[From], row[Too], row[Seat]});
}

Result<CancelFacts> SqliteStore::cancelFacts(RowId ticket) {
    Result<CancelFacts> result;
    // A read transaction: the ticket and its group as one moment saw them.
    result.status = run(QStringLiteral("BEGIN"), {});
    if (!result.ok())
        return result;
    m_inTransaction = true;
    Group group;
    result.status = readTicket(ticket, &result.value.ticket);
    if (result.ok())
        result.status = ticketGroup(result.value.ticket, false, &group);
    rollback();
    if (!result.ok())
        return result;
    result.value.soldUtc = group.soldUtc;
    result.value.price = group.price;
    result.value.paidShare = paidShareOf(group.price, group.paid, group.used);
    return result;
}

CancelOutcome SqliteStore::cancelTicket(RowId ticket, const RefundRule& rule,
                                        const QString& reason) {
    CancelOutcome outcome;
    outcome.status = begin();
    if (!outcome.ok())
        return outcome;
    const auto done = [&](const StoreResult& status) {
        outcome.status = status.ok() ? commit() : status;
        if (!outcome.ok()) {
            rollback();
            outcome.entry = -1;
        }
        return outcome;
    };
    CancelFacts facts;
    Group group;
    StoreResult status = readTicket(ticket, &facts.ticket);
    if (status.ok())
        status = ticketGroup(facts.ticket, true, &group);
    if (!status.ok())
        return done(status);
    facts.soldUtc = group.soldUtc;
    facts.price = group.price;
    facts.paidShare = paidShareOf(group.price, group.paid, group.used);
    outcome.paidShare = facts.paidShare;
    outcome.refund = boundedRefund(rule(facts), facts.paidShare);

    status = run(QStringLiteral("DELETE FROM belit WHERE rowid = ?"), {ticket});
    if (status.ok())
        status = freeSeat(facts.ticket.values);
    if (!status.ok())
        return done(status);
    JournalEntry cancelled;
    cancelled.kind = kind::Cancelled;
    cancelled.ticket = ticket;
    cancelled.tickets = {ticket};
    cancelled.group = group.entry;
    cancelled.before = rowJson(facts.ticket.values);
    cancelled.price = facts.price;
    cancelled.paid = facts.paidShare;
    cancelled.refunded = outcome.refund.refunded;
    cancelled.kept = outcome.refund.kept;
    cancelled.keptPercent = outcome.refund.keptPercent;
    cancelled.keptBy = outcome.refund.keptBy;
    cancelled.reason = reason;
    const Result<qint64> written = insertEntry(cancelled);
    outcome.entry = written.value;
    return done(written.status);
}

MoveOutcome SqliteStore::moveTicket(RowId ticket, const ServiceKey& to, const QString& reason) {
    MoveOutcome outcome;
    outcome.status = begin();
    if (!outcome.ok())
        return outcome;
    const auto done = [&](const StoreResult& status) {
        outcome.status = status.ok() ? commit() : status;
        if (!outcome.ok()) {
            rollback();
            outcome.entry = -1;
            outcome.seat = 0;
        }
        return outcome;
    };
    StoredRow row;
    Group group;
    StoreResult status = releaseDeadHolds();
    if (status.ok())
        status = readTicket(ticket, &row);
    if (status.ok())
        status = ticketGroup(row, true, &group);
    if (!status.ok())
        return done(status);
    const QStringList texts = keyTexts(to);
    TicketRow moved = row.values;
    moved[Datee] = texts.at(0);
    moved[Timee] = texts.at(1);
    moved[From] = texts.at(2);
    moved[Too] = texts.at(3);
    if (moved[Datee] == row.values[Datee] && moved[Timee] == row.values[Timee] &&
        moved[From] == row.values[From] && moved[Too] == row.values[Too])
        return done(failure(StoreError::BadValue,
                            QStringLiteral("the ticket is on that departure already")));

    const Result<SeatChoice> freed = takeMoveSeat(to);
    if (!freed.ok()) {
        outcome.seatsLeft = freed.value.left;
        return done(freed.status);
    }
    moved[Seat] = freed.value.first;

    status = run(QStringLiteral("UPDATE belit SET \"datee\" = ?, \"timee\" = ?, \"from\" = ?, "
                                "\"too\" = ?, seat = ? WHERE rowid = ?"),
                 {texts.at(0), texts.at(1), texts.at(2), texts.at(3), moved[Seat], ticket});
    if (status.ok())
        status = freeSeat(row.values);
    if (status.ok())
        status = rememberKeyTexts(moved, ticket);
    if (!status.ok())
        return done(status);
    JournalEntry entry;
    entry.kind = kind::Moved;
    entry.ticket = ticket;
    entry.tickets = {ticket};
    entry.group = group.entry;
    entry.before = rowJson(row.values);
    entry.after = rowJson(moved);
    entry.reason = reason;
    const Result<qint64> written = insertEntry(entry);
    outcome.entry = written.value;
    outcome.seat = moved[Seat].toDouble();
    return done(written.status);
}

Result<SeatChoice> SqliteStore::takeMoveSeat(const ServiceKey& to) {
    // The seat as a sale of one person gets it, within the departure's capacity.
    return takeSeats(to, 1);
}

Result<SeatChoice> SqliteStore::seatForMove(const ServiceKey& to) {
    Result<SeatChoice> result;
    result.status = begin();
    if (!result.ok())
        return result;
    // The move's own steps, rolled back: what it frees and strikes off stays as it was.
    result.status = releaseDeadHolds();
    if (result.ok())
        result = takeMoveSeat(to);
    rollback();
    return result;
}

Result<qint64> SqliteStore::correctName(RowId ticket, const QString& name, const QString& reason) {
    Result<qint64> result;
    result.status = begin();
    if (!result.ok())
        return result;
    StoredRow row;
    Group group;
    StoreResult status = readTicket(ticket, &row);
    if (status.ok())
        status = ticketGroup(row, true, &group);
    TicketRow corrected = row.values;
    corrected[Name] = name.isNull() ? QStringLiteral("") : name;
    if (status.ok())
        status = run(QStringLiteral("UPDATE belit SET \"name\" = ? WHERE rowid = ?"),
                     {corrected[Name], ticket});
    if (status.ok()) {
        JournalEntry entry;
        entry.kind = kind::Corrected;
        entry.ticket = ticket;
        entry.tickets = {ticket};
        entry.group = group.entry;
        entry.before = rowJson(row.values);
        entry.after = rowJson(corrected);
        entry.reason = reason;
        const Result<qint64> written = insertEntry(entry);
        status = written.status;
        result.value = written.value;
    }
    result.status = status.ok() ? commit() : status;
    if (!result.ok()) {
        rollback();
        result.value = -1;
    }
    return result;
}

Result<qint64> SqliteStore::addJournalEntry(const JournalNote& note) {
    Result<qint64> result;
    result.status = begin();
    if (!result.ok())
        return result;
    StoredRow row;
    Group group;
    StoreResult status = readTicket(note.ticket, &row);
    if (status.ok())
        status = ticketGroup(row, true, &group);
    if (status.ok()) {
        JournalEntry entry;
        entry.kind = note.kind;
        entry.ticket = note.ticket;
        entry.tickets = {note.ticket};
        entry.group = group.entry;
        entry.after = note.after;
        entry.reason = note.reason;
        const Result<qint64> written = insertEntry(entry);
        status = written.status;
        result.value = written.value;
    }
    result.status = status.ok() ? commit() : status;
    if (!result.ok()) {
        rollback();
        result.value = -1;
    }
    return result;
}

Result<QList<JournalEntry>> SqliteStore::history(RowId ticket) {
    Result<QList<JournalEntry>> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE entry IN (SELECT entry FROM "
                       "belit_journal_ticket WHERE ticket = ?) UNION SELECT %1 FROM belit_journal "
                       "WHERE last_ticket IS NOT NULL AND last_ticket >= ? AND ticket <= ? ORDER "
                       "BY 1")
            .arg(kEntryColumns),
        &result.status);
    if (!query)
        return result;
    for (int i = 0; i < 3; ++i)
        query->bindValue(i, ticket);
    if (!query->exec()) {
        result.status = storeResult(query->lastError());
        return result;
    }
    while (query->next())
        result.value << readEntry(*query);
    query->finish();
    QSqlQuery* tickets = statement(
        QStringLiteral("SELECT ticket FROM belit_journal_ticket WHERE entry = ? ORDER BY rowid"),
        &result.status);
    if (!tickets)
        return result;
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

// --- The counter's cash ------------------------------------------------------------------

namespace {

const QString kCashKinds =
    QStringLiteral("kind IN ('sold', 'cancelled', 'moved', 'paid', 'float', 'closed')");

} // namespace

PaymentOutcome SqliteStore::payBalance(RowId ticket, double amount, Overpay overpay) {
    PaymentOutcome outcome;
    if (!(amount > 0) || !std::isfinite(amount)) {
        outcome.status = failure(StoreError::BadValue, QStringLiteral("a payment above 0"), Pay);
        return outcome;
    }
    outcome.status = begin();
    if (!outcome.ok())
        return outcome;
    StoredRow row;
    Group group;
    StoreResult status = readTicket(ticket, &row);
    if (status.ok())
        status = ticketGroup(row, true, &group);
    // The group's fare and payment stand on its own row.
    StoredRow own = row;
    if (status.ok()) {
        const Result<std::optional<JournalEntry>> sale = journalEntry(group.entry);
        status = sale.status;
        if (status.ok() && sale.value && sale.value->ticket >= 0 && sale.value->ticket != ticket)
            status = readTicket(sale.value->ticket, &own);
    }
    if (status.ok()) {
        outcome.remaining = number(own.values[Mand]);
        outcome.overpaid = qMax(0.0, amount - outcome.remaining);
        if (outcome.overpaid > 0 && overpay == Overpay::Refuse)
            status = failure(
                StoreError::BadValue,
                QStringLiteral("%1 is more than the %2 owed").arg(amount).arg(outcome.remaining),
                Pay);
    }
    TicketRow paid = own.values;
    paid[Pay] = number(own.values[Pay]) + amount;
    paid[Mand] = outcome.remaining - amount;
    if (status.ok())
        status = run(QStringLiteral("UPDATE belit SET pay = ?, mand = ? WHERE rowid = ?"),
                     {paid[Pay], paid[Mand], own.id});
    if (status.ok()) {
        JournalEntry entry;
        entry.kind = kind::Paid;
        entry.ticket = own.id;
        // The chosen ticket's history shows the payment too.
        entry.tickets = {own.id};
        if (ticket != own.id)
            entry.tickets << ticket;
        entry.group = group.entry;
        entry.before = rowJson(own.values);
        entry.after = rowJson(paid);
        if (outcome.overpaid > 0)
            entry.after.insert(QStringLiteral("overpaid"), outcome.overpaid);
        entry.paid = amount;
        const Result<qint64> written = insertEntry(entry);
        status = written.status;
        outcome.entry = written.value;
    }
    outcome.status = status.ok() ? commit() : status;
    if (!outcome.ok()) {
        rollback();
        outcome.entry = -1;
    }
    return outcome;
}

Result<QList<JournalEntry>> SqliteStore::readEntries(const QString& sql,
                                                     const QVariantList& values) {
    Result<QList<JournalEntry>> result;
    QSqlQuery* query = statement(sql, &result.status);
    if (!query)
        return result;
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (!query->exec()) {
        result.status = storeResult(query->lastError());
        return result;
    }
    while (query->next())
        result.value << readEntry(*query);
    if (query->lastError().isValid())
        result.status = storeResult(query->lastError());
    query->finish();
    return result;
}

Result<QList<JournalEntry>> SqliteStore::shiftEntries(const QString& counter, const QString& clerk,
                                                      qint64 after, qint64 through) {
    return readEntries(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ? AND clerk = ? "
                       "AND entry > ? AND entry <= ? AND %2 ORDER BY entry")
            .arg(kEntryColumns, kCashKinds),
        {counter, clerk, after, through < 0 ? std::numeric_limits<qint64>::max() : through});
}

Result<QList<JournalEntry>> SqliteStore::dayEntries(const QString& day, const QString& counter) {
    if (counter.isEmpty())
        return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE substr(at_local, 1, "
                                          "10) = ? AND %2 ORDER BY entry")
                               .arg(kEntryColumns, kCashKinds),
                           {day});
    return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE substr(at_local, 1, 10) "
                                      "= ? AND host = ? AND %2 ORDER BY entry")
                           .arg(kEntryColumns, kCashKinds),
                       {day, counter});
}

Result<QList<JournalEntry>> SqliteStore::groupChanges(const QList<qint64>& sales, qint64 through) {
    if (sales.isEmpty())
        return {};
    // One statement for a day's thousands of sales: the ids go in as one JSON array.
    QStringList ids;
    for (const qint64 sale : sales)
        ids << QString::number(sale);
    return readEntries(
        QStringLiteral(
            "SELECT %1 FROM belit_journal WHERE grp IN (SELECT value FROM json_each(?)) "
            "AND entry <= ? AND kind IN ('paid', 'cancelled', 'withdrawn') ORDER BY entry")
            .arg(kEntryColumns),
        {QStringLiteral("[%1]").arg(ids.join(u',')), through});
}

Result<std::optional<JournalEntry>>
SqliteStore::shiftClose(const QString& counter, const QString& clerk, qint64 entry, Side side) {
    Result<std::optional<JournalEntry>> result;
    const Result<QList<JournalEntry>> found =
        side == Side::Before
            ? readEntries(
                  QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ? AND clerk = ? "
                                 "AND entry < ? AND kind = 'closed' ORDER BY entry DESC "
                                 "LIMIT 1")
                      .arg(kEntryColumns),
                  {counter, clerk, entry < 0 ? std::numeric_limits<qint64>::max() : entry})
            : readEntries(
                  QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ? AND clerk = ? "
                                 "AND entry > ? AND kind = 'closed' ORDER BY entry LIMIT 1")
                      .arg(kEntryColumns),
                  {counter, clerk, entry});
    result.status = found.status;
    if (found.ok() && !found.value.isEmpty())
        result.value = found.value.first();
    return result;
}

Result<std::optional<JournalEntry>> SqliteStore::journalEntry(qint64 entry) {
    Result<std::optional<JournalEntry>> result;
    const Result<QList<JournalEntry>> found = readEntries(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE entry = ?").arg(kEntryColumns), {entry});
    result.status = found.status;
    if (found.ok() && !found.value.isEmpty())
        result.value = found.value.first();
    return result;
}

Result<qint64> SqliteStore::lastEntry() {
    Result<qint64> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT coalesce(max(entry), 0) FROM belit_journal"), &result.status);
    if (!query)
        return result;
    if (!query->exec() || !query->next())
        result.status = storeResult(query->lastError());
    else
        result.value = query->value(0).toLongLong();
    query->finish();
    return result;
}

Result<qint64> SqliteStore::recordFloat(double amount) {
    Result<qint64> result;
    if (!(amount >= 0) || !std::isfinite(amount)) {
        result.status = failure(StoreError::BadValue, QStringLiteral("a float of 0 or more"));
        return result;
    }
    result.status = begin();
    if (!result.ok())
        return result;
    JournalEntry entry;
    entry.kind = kind::Float;
    entry.after.insert(QStringLiteral("float"), amount);
    const Result<qint64> written = insertEntry(entry);
    result.value = written.value;
    result.status = written.ok() ? commit() : written.status;
    if (!result.ok()) {
        rollback();
        result.value = -1;
    }
    return result;
}

Result<qint64> SqliteStore::closeShift(qint64 previousClose, qint64 through,
                                       const QJsonObject& report) {
    Result<qint64> result;
    result.status = begin();
    if (!result.ok())
        return result;
    // Under the write lock: what the figures were worked out from still stands.
    const QString counter = counterName();
    const QString who = clerk();
    const Result<std::optional<JournalEntry>> last = shiftClose(counter, who, -1, Side::Before);
    StoreResult status = last.status;
    if (status.ok() && (last.value ? last.value->entry : -1) != previousClose)
        status = failure(StoreError::Gone, QStringLiteral("the shift is closed already"));
    if (status.ok()) {
        const Result<QList<JournalEntry>> newer = shiftEntries(counter, who, through, -1);
        status = newer.status;
        if (status.ok() && !newer.value.isEmpty())
            status = failure(StoreError::Busy, QStringLiteral("the shift changed meanwhile"));
    }
    if (status.ok()) {
        JournalEntry entry;
        entry.kind = kind::Closed;
        entry.after = report;
        const Result<qint64> written = insertEntry(entry);
        status = written.status;
        result.value = written.value;
    }
    result.status = status.ok() ? commit() : status;
    if (!result.ok()) {
        rollback();
        result.value = -1;
    }
    return result;
}

Result<JournalCheck> SqliteStore::checkJournal(int limit) {
    if (!hasJournal())
        return {};
    // One read transaction: the questions see one moment of the file.
    Result<JournalCheck> result;
    result.status = run(QStringLiteral("BEGIN"), {});
    if (!result.ok())
        return result;
    m_inTransaction = true;
    result = checkJournalWith(
        [&](const QString& sql, const QVariantList& values) {
            Result<QList<QVariantList>> rows;
            QSqlQuery query(m_db);
            query.setForwardOnly(true);
            query.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            if (!query.exec()) {
                rows.status = storeResult(query.lastError());
                return rows;
            }
            const int columns = query.record().count();
            while (query.next()) {
                QVariantList row;
                for (int column = 0; column < columns; ++column)
                    row << query.value(column);
                rows.value << row;
            }
            rows.status = storeResult(query.lastError());
            return rows;
        },
        QStringLiteral("rowid"), QStringLiteral("row"), limit);
    rollback();
    return result;
}

} // namespace store::sqlite
