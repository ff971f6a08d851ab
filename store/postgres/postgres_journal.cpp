// The journal side of the server store: changes after the sale and the entries that record
// them.

#include "store/postgres/postgres_store.h"
#include "store/row_values.h"

#include <QJsonArray>
#include <QSqlError>
#include <QSqlRecord>
#include <cmath>
#include <limits>

namespace store::postgres {

namespace {

// Only the first change of a ticket from before the journal finds its group by its rows; two
// counters doing that at once take turns here, so a group is recorded once.
constexpr qint64 kImportedGroupLock = kSchemaLock + 1;

QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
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

QVariant keyValue(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? QVariant(text(value.toString())) : QVariant();
}

} // namespace

StoreResult PostgresStore::change(const std::function<StoreResult()>& body) {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact(body);
}

StoreResult PostgresStore::readTicket(RowId id, bool lock, StoredRow* row) {
    StoreResult status;
    // FOR UPDATE: a counter changing the same ticket is waited for; a ticket it cancelled is
    // then gone, one it moved is read where it went.
    QSqlQuery* query = statement(
        QStringLiteral("SELECT row_id, %1, EXISTS (SELECT 1 FROM belit_hold_row h WHERE h.row_id = "
                       "belit.row_id) FROM belit WHERE row_id = ?::bigint%2")
            .arg(columnList(), lock ? QStringLiteral(" FOR UPDATE OF belit") : QString()),
        &status);
    if (!query)
        return status;
    status = exec(query, {id});
    if (!status.ok())
        return status;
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

StoreResult PostgresStore::ticketGroup(const StoredRow& ticket, bool record, bool lockGroup,
                                       Group* group) {
    const auto find = [&]() {
        StoreResult status;
        QSqlQuery* found =
            statement(QStringLiteral("SELECT j.entry, j.price, j.paid, j.at_utc, j.kind FROM "
                                     "belit_journal_ticket t JOIN belit_journal j ON j.entry = "
                                     "t.entry WHERE t.ticket = ?::bigint AND j.kind IN ('sold', "
                                     "'imported') ORDER BY j.entry DESC LIMIT 1"),
                      &status);
        if (!found)
            return status;
        status = exec(found, {ticket.id});
        *group = Group();
        if (status.ok() && found->next()) {
            group->entry = found->value(0).toLongLong();
            group->price = found->value(1).toDouble();
            group->paid = found->value(2).toDouble();
            if (found->value(4).toString() == kind::Sold)
                group->soldUtc =
                    QDateTime::fromString(found->value(3).toString(), Qt::ISODateWithMs);
        }
        found->finish();
        return status;
    };
    StoreResult status = find();
    if (!status.ok())
        return status;
    if (group->entry < 0 && record) {
        status =
            run(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kImportedGroupLock), {});
        if (status.ok())
            status = find(); // another counter may have recorded it meanwhile
        if (!status.ok())
            return status;
    }

    if (group->entry < 0) {
        // From before the journal: its group is the rows of its sale, found by service, ticket
        // number, name and seats.
        QList<StoredRow> candidates;
        QSqlQuery* rows = statement(
            selectRows(QStringLiteral("WHERE %1 AND %2 IS NOT DISTINCT FROM ?::text AND %3 IS NOT "
                                      "DISTINCT FROM ?::text ORDER BY row_id")
                           .arg(serviceWhere(), m_columns.at(No), m_columns.at(Name))),
            &status);
        if (!rows)
            return status;
        QVariantList values;
        for (const int column : {Datee, Timee, From, Too, No, Name})
            values << keyValue(ticket.values[column]);
        status = exec(rows, values);
        while (status.ok() && rows->next())
            candidates << readRow(*rows);
        rows->finish();
        if (!status.ok())
            return status;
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
    }

    if (lockGroup) {
        status = run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended('belit group "
                                    "' || ?::bigint, 0))"),
                     {group->entry});
        if (!status.ok())
            return status;
    }
    QSqlQuery* sums = statement(
        QStringLiteral("SELECT coalesce(sum(CASE WHEN kind = 'paid' THEN paid END), 0), "
                       "coalesce(sum(CASE WHEN kind = 'cancelled' THEN paid END), 0) FROM "
                       "belit_journal WHERE grp = ?::bigint"),
        &status);
    if (!sums)
        return status;
    status = exec(sums, {group->entry});
    if (status.ok() && sums->next()) {
        group->paid += sums->value(0).toDouble();
        group->used = sums->value(1).toDouble();
    }
    sums->finish();
    return status;
}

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
    const auto id = [](qint64 value) { return value < 0 ? QVariant() : QVariant(value); };
    const auto textOrNull = [](const QString& value) {
        return value.isEmpty() ? QVariant() : QVariant(value);
    };
    QStringList tickets;
    for (const RowId ticket : entry.tickets)
        tickets << QString::number(ticket);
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

QJsonObject PostgresStore::entryRecord(const JournalEntry& entry) {
    const auto id = [](qint64 value) { return value < 0 ? QJsonValue() : QJsonValue(value); };
    const auto number = [](const std::optional<double>& value) {
        return value ? QJsonValue(*value) : QJsonValue();
    };
    const auto json = [](const QJsonObject& object) {
        return object.isEmpty() ? QJsonValue() : QJsonValue(jsonText(object));
    };
    const auto textOrNull = [](const QString& value) {
        return value.isEmpty() ? QJsonValue() : QJsonValue(value);
    };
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

StoreResult PostgresStore::visitJournal(const std::function<bool(const JournalEntry&)>& visit) {
    StoreResult status;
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
            .arg(kEntryColumns),
        &status);
    constexpr int kBatch = 5000;
    for (qint64 last = 0; batch;) {
        status = exec(batch, {last, kBatch});
        int read = 0;
        bool more = true;
        while (status.ok() && more && batch->next()) {
            JournalEntry entry = readEntry(*batch);
            QString array = batch->value(19).toString();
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
    if (!freeableSeat(row))
        return {};
    return run(QStringLiteral("INSERT INTO belit_freed (\"datee\", \"timee\", \"from\", \"too\", "
                              "seat) VALUES (?::text, ?::text, ?::text, ?::text, ?::double "
                              "precision) ON CONFLICT DO NOTHING"),
               {row[Datee], row[Timee], row[From], row[Too], row[Seat]});
}

Result<CancelFacts> PostgresStore::cancelFacts(RowId ticket) {
    Result<CancelFacts> result;
    Group group;
    result.status = transact([&] {
        const StoreResult status = readTicket(ticket, false, &result.value.ticket);
        return status.ok() ? ticketGroup(result.value.ticket, false, false, &group) : status;
    });
    if (!result.ok())
        return result;
    result.value.soldUtc = group.soldUtc;
    result.value.price = group.price;
    result.value.paidShare = paidShareOf(group.price, group.paid, group.used);
    return result;
}

CancelOutcome PostgresStore::cancelTicket(RowId ticket, const RefundRule& rule,
                                          const QString& reason) {
    CancelOutcome outcome;
    outcome.status = change([&] {
        outcome = CancelOutcome();
        CancelFacts facts;
        Group group;
        StoreResult status = readTicket(ticket, true, &facts.ticket);
        if (status.ok())
            status = ticketGroup(facts.ticket, true, true, &group);
        if (!status.ok())
            return status;
        facts.soldUtc = group.soldUtc;
        facts.price = group.price;
        facts.paidShare = paidShareOf(group.price, group.paid, group.used);
        outcome.paidShare = facts.paidShare;
        outcome.refund = boundedRefund(rule(facts), facts.paidShare);
        status = run(QStringLiteral("DELETE FROM belit WHERE row_id = ?::bigint"), {ticket});
        if (status.ok())
            status = freeSeat(facts.ticket.values);
        if (!status.ok())
            return status;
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
        return written.status;
    });
    if (!outcome.ok())
        outcome.entry = -1;
    return outcome;
}

MoveOutcome PostgresStore::moveTicket(RowId ticket, const ServiceKey& to, const QString& reason) {
    MoveOutcome outcome;
    const QStringList texts = keyTexts(to);
    outcome.status = change([&] {
        outcome = MoveOutcome();
        StoredRow row;
        Group group;
        StoreResult status = releaseHolds(QString());
        if (status.ok())
            status = readTicket(ticket, true, &row);
        if (status.ok())
            status = ticketGroup(row, true, false, &group);
        if (!status.ok())
            return status;
        TicketRow moved = row.values;
        moved[Datee] = texts.at(0);
        moved[Timee] = texts.at(1);
        moved[From] = texts.at(2);
        moved[Too] = texts.at(3);
        if (moved[Datee] == row.values[Datee] && moved[Timee] == row.values[Timee] &&
            moved[From] == row.values[From] && moved[Too] == row.values[Too])
            return failure(StoreError::BadValue,
                           QStringLiteral("the ticket is on that departure already"));
        const TicketColumns& c = m_columns;
        const Result<SeatChoice> seat = takeMoveSeat(to);
        if (!seat.ok()) {
            outcome.seatsLeft = seat.value.left;
            return seat.status;
        }
        moved[Seat] = seat.value.first;
        status = run(QStringLiteral("UPDATE belit SET %1 = ?::text, %2 = ?::text, %3 = "
                                    "?::text, %4 = ?::text, %5 = ?::double precision WHERE "
                                    "row_id = ?::bigint")
                         .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too), c.at(Seat)),
                     {texts.at(0), texts.at(1), texts.at(2), texts.at(3), moved[Seat], ticket});
        if (status.ok())
            status = freeSeat(row.values);
        if (status.ok()) {
            const QVariantList known = knownTextValues(moved);
            status = run(QStringLiteral("WITH r AS (SELECT ?::bigint AS row_id), %1 SELECT 1")
                             .arg(knownTextsCte(QStringLiteral("SELECT row_id FROM r"), 4)),
                         QVariantList{ticket} + known);
        }
        if (!status.ok())
            return status;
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
        return written.status;
    });
    if (!outcome.ok()) {
        outcome.entry = -1;
        outcome.seat = 0;
    }
    return outcome;
}

Result<SeatChoice> PostgresStore::takeMoveSeat(const ServiceKey& to) {
    // The seat as a sale of one person gets it: under the departure's lock, the lowest
    // freed seat, else the one after the highest. The lock comes before the statement that
    // reads the seats, whose snapshot then holds every seat committed before it.
    Result<SeatChoice> result;
    result.status =
        run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?::text, 0))"),
            {keyTexts(to).join(QChar(0x1f))});
    return result.ok() ? takeSeats(to, 1) : result;
}

Result<SeatChoice> PostgresStore::seatForMove(const ServiceKey& to) {
    Result<SeatChoice> result;
    // The move's own steps, rolled back: what it frees and strikes off stays as it was.
    const StoreResult status = writable();
    if (!status.ok()) {
        result.status = status;
        return result;
    }
    result.status = transact(
        [&] {
            result = Result<SeatChoice>();
            const StoreResult released = releaseHolds(QString());
            if (!released.ok())
                return released;
            result = takeMoveSeat(to);
            return result.status;
        },
        5, Commit::RolledBack);
    return result;
}

Result<qint64> PostgresStore::correctName(RowId ticket, const QString& name,
                                          const QString& reason) {
    Result<qint64> result;
    result.status = change([&] {
        StoredRow row;
        Group group;
        StoreResult status = readTicket(ticket, true, &row);
        if (status.ok())
            status = ticketGroup(row, true, false, &group);
        TicketRow corrected = row.values;
        corrected[Name] = text(name);
        if (status.ok())
            status = run(QStringLiteral("UPDATE belit SET %1 = ?::text WHERE row_id = ?::bigint")
                             .arg(m_columns.at(Name)),
                         {corrected[Name], ticket});
        if (!status.ok())
            return status;
        JournalEntry entry;
        entry.kind = kind::Corrected;
        entry.ticket = ticket;
        entry.tickets = {ticket};
        entry.group = group.entry;
        entry.before = rowJson(row.values);
        entry.after = rowJson(corrected);
        entry.reason = reason;
        const Result<qint64> written = insertEntry(entry);
        result.value = written.value;
        return written.status;
    });
    if (!result.ok())
        result.value = -1;
    return result;
}

Result<qint64> PostgresStore::addJournalEntry(const JournalNote& note) {
    Result<qint64> result;
    result.status = change([&] {
        StoredRow row;
        Group group;
        StoreResult status = readTicket(note.ticket, false, &row);
        if (status.ok())
            status = ticketGroup(row, true, false, &group);
        if (!status.ok())
            return status;
        JournalEntry entry;
        entry.kind = note.kind;
        entry.ticket = note.ticket;
        entry.tickets = {note.ticket};
        entry.group = group.entry;
        entry.after = note.after;
        entry.reason = note.reason;
        const Result<qint64> written = insertEntry(entry);
        result.value = written.value;
        return written.status;
    });
    if (!result.ok())
        result.value = -1;
    return result;
}

Result<QList<JournalEntry>> PostgresStore::history(RowId ticket) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT %1, ARRAY(SELECT ticket FROM belit_journal_ticket t WHERE t.entry = "
                       "j.entry ORDER BY place)::text FROM belit_journal j WHERE entry IN (SELECT "
                       "entry FROM belit_journal_ticket WHERE ticket = ?::bigint) OR (last_ticket "
                       "IS NOT NULL AND last_ticket >= ?::bigint AND ticket <= ?::bigint) ORDER BY "
                       "entry")
            .arg(kEntryColumns),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {ticket, ticket, ticket});
    while (result.ok() && query->next()) {
        JournalEntry entry = readEntry(*query);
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

// --- The counter's cash ------------------------------------------------------------------

namespace {

const QString kCashKinds =
    QStringLiteral("kind IN ('sold', 'cancelled', 'moved', 'paid', 'float', 'closed')");

// Closing a shift takes turns per counter and clerk, so that two closes of one shift give one.
const QString kShiftLock =
    QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended('belit shift ' || ?::text || "
                   "' ' || ?::text, 0))");

} // namespace

PaymentOutcome PostgresStore::payBalance(RowId ticket, double amount, Overpay overpay) {
    PaymentOutcome outcome;
    if (!(amount > 0) || !std::isfinite(amount)) {
        outcome.status = failure(StoreError::BadValue, QStringLiteral("a payment above 0"), Pay);
        return outcome;
    }
    outcome.status = change([&] {
        outcome = PaymentOutcome();
        StoredRow row;
        Group group;
        StoreResult status = readTicket(ticket, false, &row);
        if (status.ok())
            status = ticketGroup(row, true, true, &group);
        if (!status.ok())
            return status;
        // The group's fare and payment stand on its own row.
        RowId ownId = ticket;
        const Result<std::optional<JournalEntry>> sale = journalEntry(group.entry);
        if (!sale.ok())
            return sale.status;
        if (sale.value && sale.value->ticket >= 0)
            ownId = sale.value->ticket;
        StoredRow own;
        status = readTicket(ownId, true, &own);
        if (!status.ok())
            return status;
        outcome.remaining = number(own.values[Mand]);
        outcome.overpaid = qMax(0.0, amount - outcome.remaining);
        if (outcome.overpaid > 0 && overpay == Overpay::Refuse)
            return failure(
                StoreError::BadValue,
                QStringLiteral("%1 is more than the %2 owed").arg(amount).arg(outcome.remaining),
                Pay);
        TicketRow paid = own.values;
        paid[Pay] = number(own.values[Pay]) + amount;
        paid[Mand] = outcome.remaining - amount;
        status = run(QStringLiteral("UPDATE belit SET %1 = ?::double precision, %2 = ?::double "
                                    "precision WHERE row_id = ?::bigint")
                         .arg(m_columns.at(Pay), m_columns.at(Mand)),
                     {paid[Pay], paid[Mand], own.id});
        if (!status.ok())
            return status;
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
        outcome.entry = written.value;
        return written.status;
    });
    if (!outcome.ok())
        outcome.entry = -1;
    return outcome;
}

Result<QList<JournalEntry>> PostgresStore::readEntries(const QString& sql,
                                                       const QVariantList& values) {
    Result<QList<JournalEntry>> result;
    QSqlQuery* query = statement(sql, &result.status);
    if (!query)
        return result;
    result.status = exec(query, values);
    while (result.ok() && query->next())
        result.value << readEntry(*query);
    query->finish();
    if (!result.ok())
        result.value.clear();
    return result;
}

Result<QList<JournalEntry>> PostgresStore::shiftEntries(const QString& counter,
                                                        const QString& clerk, qint64 after,
                                                        qint64 through) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    return readEntries(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ?::text AND clerk "
                       "= ?::text AND entry > ?::bigint AND entry <= ?::bigint AND "
                       "%2 ORDER BY entry")
            .arg(kEntryColumns, kCashKinds),
        {counter, clerk, after, through < 0 ? std::numeric_limits<qint64>::max() : through});
}

Result<QList<JournalEntry>> PostgresStore::dayEntries(const QString& day, const QString& counter) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    if (counter.isEmpty())
        return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE substr(at_local, 1, "
                                          "10) = ?::text AND %2 ORDER BY entry")
                               .arg(kEntryColumns, kCashKinds),
                           {day});
    return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE substr(at_local, 1, 10) "
                                      "= ?::text AND host = ?::text AND %2 ORDER BY entry")
                           .arg(kEntryColumns, kCashKinds),
                       {day, counter});
}

Result<QList<JournalEntry>> PostgresStore::groupChanges(const QList<qint64>& sales,
                                                        qint64 through) {
    Result<QList<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok() || sales.isEmpty())
        return result;
    QStringList ids;
    for (const qint64 sale : sales)
        ids << QString::number(sale);
    return readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE grp = ANY "
                                      "(?::bigint[]) AND entry <= ?::bigint AND kind IN ('paid', "
                                      "'cancelled', 'withdrawn') ORDER BY entry")
                           .arg(kEntryColumns),
                       {QStringLiteral("{%1}").arg(ids.join(u',')), through});
}

Result<std::optional<JournalEntry>>
PostgresStore::shiftClose(const QString& counter, const QString& clerk, qint64 entry, Side side) {
    Result<std::optional<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    const Result<QList<JournalEntry>> found =
        side == Side::Before
            ? readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ?::text AND "
                                         "clerk = ?::text AND entry < ?::bigint AND kind = "
                                         "'closed' ORDER BY entry DESC LIMIT 1")
                              .arg(kEntryColumns),
                          {counter, clerk, entry < 0 ? std::numeric_limits<qint64>::max() : entry})
            : readEntries(QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ?::text AND "
                                         "clerk = ?::text AND entry > ?::bigint AND kind = "
                                         "'closed' ORDER BY entry LIMIT 1")
                              .arg(kEntryColumns),
                          {counter, clerk, entry});
    result.status = found.status;
    if (found.ok() && !found.value.isEmpty())
        result.value = found.value.first();
    return result;
}

Result<std::optional<JournalEntry>> PostgresStore::journalEntry(qint64 entry) {
    Result<std::optional<JournalEntry>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    const Result<QList<JournalEntry>> found = readEntries(
        QStringLiteral("SELECT %1 FROM belit_journal WHERE entry = ?::bigint").arg(kEntryColumns),
        {entry});
    result.status = found.status;
    if (found.ok() && !found.value.isEmpty())
        result.value = found.value.first();
    return result;
}

Result<qint64> PostgresStore::lastEntry() {
    Result<qint64> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT coalesce(max(entry), 0) FROM belit_journal"), &result.status);
    if (!query)
        return result;
    result.status = exec(query, {});
    if (result.ok() && query->next())
        result.value = query->value(0).toLongLong();
    query->finish();
    return result;
}

Result<qint64> PostgresStore::recordFloat(double amount) {
    Result<qint64> result;
    if (!(amount >= 0) || !std::isfinite(amount)) {
        result.status = failure(StoreError::BadValue, QStringLiteral("a float of 0 or more"));
        return result;
    }
    result.status = change([&] {
        JournalEntry entry;
        entry.kind = kind::Float;
        entry.after.insert(QStringLiteral("float"), amount);
        const Result<qint64> written = insertEntry(entry);
        result.value = written.value;
        return written.status;
    });
    if (!result.ok())
        result.value = -1;
    return result;
}

Result<qint64> PostgresStore::closeShift(qint64 previousClose, qint64 through,
                                         const QJsonObject& report) {
    Result<qint64> result;
    const QString counter = counterName();
    const QString who = clerk();
    result.status = change([&] {
        StoreResult status = run(kShiftLock, {counter, who});
        if (!status.ok())
            return status;
        const Result<std::optional<JournalEntry>> last = shiftClose(counter, who, -1, Side::Before);
        if (!last.ok())
            return last.status;
        if ((last.value ? last.value->entry : -1) != previousClose)
            return failure(StoreError::Gone, QStringLiteral("the shift is closed already"));
        const Result<QList<JournalEntry>> newer = shiftEntries(counter, who, through, -1);
        if (!newer.ok())
            return newer.status;
        if (!newer.value.isEmpty())
            return failure(StoreError::Busy, QStringLiteral("the shift changed meanwhile"));
        JournalEntry entry;
        entry.kind = kind::Closed;
        entry.after = report;
        const Result<qint64> written = insertEntry(entry);
        result.value = written.value;
        return written.status;
    });
    if (!result.ok())
        result.value = -1;
    return result;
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
            StoreResult status = plain(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE "
                                                      "READ READ ONLY"));
            QSqlQuery present(m_db);
            if (status.ok() &&
                !present.exec(QStringLiteral("SELECT to_regclass('belit_journal') IS NOT NULL")))
                status = failed(present.lastError());
            journal = status.ok() && present.next() && present.value(0).toBool();
            if (!status.ok() || !journal)
                return status;
            const Result<JournalCheck> check = checkJournalWith(
                [&](const QString& sql, const QVariantList& values) {
                    Result<QList<QVariantList>> rows;
                    QSqlQuery query(m_db);
                    query.setForwardOnly(true);
                    if (!query.prepare(sql)) {
                        rows.status = failed(query.lastError());
                        return rows;
                    }
                    for (int i = 0; i < values.size(); ++i)
                        query.bindValue(i, values.at(i));
                    if (!query.exec()) {
                        rows.status = failed(query.lastError());
                        return rows;
                    }
                    const int columns = query.record().count();
                    while (query.next()) {
                        QVariantList row;
                        for (int column = 0; column < columns; ++column)
                            row << query.value(column);
                        rows.value << row;
                    }
                    return rows;
                },
                QStringLiteral("row_id"), QStringLiteral("row_id"), limit);
            result.value = check.value;
            return check.status;
        },
        1);
    if (!result.ok())
        result.value = JournalCheck();
    return result;
}

} // namespace store::postgres
