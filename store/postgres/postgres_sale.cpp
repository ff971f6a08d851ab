// The server store's sale: seats held, then the sale stored; a hold withdrawn or released.

#include "store/postgres/postgres_store.h"

#include "store/folded_text.h"
#include "store/postgres/array_literal.h"
#include "store/postgres/bound_values.h"
#include "store/row_values.h"

#include <QSqlError>

namespace store::postgres {

StoreResult PostgresStore::releaseHolds(const QString& saleId) {
    // A hold is dead when nobody holds its counter's lock: the probe then takes it until the
    // transaction ends, so two counters never release the same hold at once. Our own key
    // always answers yes to us, hence the counter test.
    return run(
        QStringLiteral("WITH gone AS (SELECT sale FROM belit_hold WHERE sale = ?::text OR (counter "
                       "<> ?::bigint AND pg_try_advisory_xact_lock((counter >> 31)::int4, (counter "
                       "& 2147483647)::int4))), rows AS (DELETE FROM belit_hold_row WHERE sale IN "
                       "(SELECT sale FROM gone) OR sale = ?::text RETURNING row_id), holds AS "
                       "(DELETE FROM belit_hold WHERE sale IN (SELECT sale FROM gone)) DELETE FROM "
                       "belit WHERE row_id IN (SELECT row_id FROM rows)"),
        {text(saleId), m_counter, text(saleId)});
}

StoreResult PostgresStore::releaseAndLock(const SaleSeats& sale, Allocation* stored, bool* found) {
    // As releaseHolds, and in the same round trip the service's lock and the sale's record of
    // an earlier store. The lock comes before the statement that reads the highest seat, whose
    // snapshot then holds every seat that the counter before us committed.
    StoreResult status;
    QSqlQuery* query = statement(
        QStringLiteral(
            "WITH gone AS (SELECT sale FROM belit_hold WHERE sale = ?::text OR (counter <> "
            "?::bigint AND pg_try_advisory_xact_lock((counter >> 31)::int4, (counter & "
            "2147483647)::int4))), rows AS (DELETE FROM belit_hold_row WHERE sale IN (SELECT "
            "sale FROM gone) OR sale = ?::text RETURNING row_id), holds AS (DELETE FROM "
            "belit_hold WHERE sale IN (SELECT sale FROM gone)), removed AS (DELETE FROM belit "
            "WHERE row_id IN (SELECT row_id FROM rows)) SELECT s.row_id, s.seat, "
            "pg_advisory_xact_lock(hashtextextended(?::text, 0))::text FROM (SELECT 1) AS one "
            "LEFT JOIN belit_stored_sale s ON s.sale = ?::text"),
        &status);
    if (!query)
        return status;
    const QString saleId = text(sale.saleId);
    status = exec(query, {saleId, m_counter, saleId, serviceLockText(sale.key), saleId});
    *found = false;
    if (status.ok() && query->next() && !query->isNull(0)) {
        *found = true;
        stored->ownRow = query->value(0).toLongLong();
        stored->ownSeat = query->value(1).toDouble();
    }
    query->finish();
    return status;
}

Result<SeatChoice> PostgresStore::takeSeats(const ServiceKey& key, int seats) {
    // Under the departure's lock: what the statement reads holds every seat committed before.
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
                       "belit_freed WHERE \"datee\" = ?::text AND \"timee\" = ?::text AND "
                       "\"from\" = ?::text AND \"too\" = ?::text) AS f GROUP BY island) AS r WHERE "
                       "length >= ?::int"),
        &result.status);
    if (!run)
        return result;
    const QStringList texts = keyTexts(key);
    result.status = exec(run, {texts.at(0), texts.at(1), texts.at(2), texts.at(3), seats});
    SeatFacts facts;
    if (result.ok() && nextRow(run, &result.status))
        facts.freedRun = run->isNull(0) ? 0 : run->value(0).toDouble();
    run->finish();
    if (!result.ok())
        return result;
    facts.capacity = departure.value.capacity;
    facts.held = departure.value.held;
    facts.highest = departure.value.highestSeat;
    result.value = chooseSeats(facts, seats);
    if (!result.value.ok()) {
        result.status =
            failure(StoreError::NoSeats,
                    QStringLiteral("%1 seats left, %2 asked").arg(result.value.left).arg(seats));
        return result;
    }
    // Freed seats the sale takes are free no more.
    result.status = this->run(
        QStringLiteral("DELETE FROM belit_freed WHERE \"datee\" = ?::text AND \"timee\" = ?::text "
                       "AND \"from\" = ?::text AND \"too\" = ?::text AND seat >= ?::double "
                       "precision AND seat < ?::double precision"),
        {texts.at(0), texts.at(1), texts.at(2), texts.at(3), result.value.first,
         result.value.first + seats});
    return result;
}

Allocation PostgresStore::placeSale(const SaleSeats& sale) {
    Allocation allocation;
    const Result<SeatChoice> first = takeSeats(sale.key, sale.companions + 1);
    allocation.seatsLeft = first.value.left;
    if (!first.ok()) {
        allocation.status = first.status;
        return allocation;
    }
    QSqlQuery* place = statement(
        QStringLiteral(
            "WITH first AS (SELECT ?::double precision AS seat), companions AS (INSERT INTO belit "
            "(%1) SELECT ?::text, ?::text, ?::text, ?::text, 1, first.seat + g, 0, 0, 0, 0, 0, 0, "
            "?::text, ?::text FROM first, generate_series(1, ?::int) AS g ORDER BY g RETURNING "
            "row_id), held AS (INSERT INTO belit_hold_row (sale, row_id) SELECT ?::text, row_id "
            "FROM companions), hold AS (INSERT INTO belit_hold (sale, \"datee\", \"timee\", "
            "\"from\", \"too\", \"no\", \"name\", companions, seat, counter) SELECT ?::text, "
            "?::text, ?::text, ?::text, ?::text, ?::text, ?::text, ?::int, seat, ?::bigint FROM "
            "first), %2 SELECT seat FROM first")
            .arg(columnList(),
                 knownTextsCte(QStringLiteral("SELECT max(row_id) AS row_id FROM companions "
                                              "HAVING count(*) > 0"),
                               4)),
        &allocation.status);
    if (!place)
        return allocation;
    const QStringList key = keyTexts(sale.key);
    QVariantList values;
    values << first.value.first;
    values << key.at(2) << key.at(3) << text(sale.ticketNo) << text(sale.name) << key.at(0)
           << key.at(1) << sale.companions << text(sale.saleId) << text(sale.saleId) << key.at(0)
           << key.at(1) << key.at(2) << key.at(3) << text(sale.ticketNo) << text(sale.name)
           << sale.companions << m_counter;
    TicketRow companion;
    companion[Datee] = key.at(0);
    companion[Timee] = key.at(1);
    companion[From] = key.at(2);
    companion[Too] = key.at(3);
    values << knownTextValues(companion);
    allocation.status = exec(place, values);
    if (allocation.ok() && nextRow(place, &allocation.status))
        allocation.ownSeat = place->value(0).toDouble();
    else if (allocation.ok())
        allocation.status = failure(StoreError::Failed, QStringLiteral("no seat numbered"));
    place->finish();
    return allocation;
}

QVariantList PostgresStore::knownTextValues(const TicketRow& row) {
    QVariantList values;
    for (const int column : {Datee, Timee, From, Too}) {
        const QVariant& value = row[column];
        if (value.typeId() != QMetaType::QString)
            continue;
        const QString known = text(value.toString());
        values << column << known << foldedText(known);
    }
    return values;
}

QString PostgresStore::knownTextsCte(const QString& rowSource, int texts) {
    // In the same statement as the rows. The text rows are locked column by column in one
    // order, so two counters selling the same day may wait for each other there but never
    // deadlock.
    QStringList tuples;
    for (int i = 0; i < texts; ++i)
        tuples << QStringLiteral("(?::int, ?::text, ?::text)");
    // A text that is its column's most recent already stays first without a write: selling
    // one day's services all day then never queues the counters on that day's row.
    return QStringLiteral("known AS (INSERT INTO belit_text (col, text, folded, last_row) SELECT "
                          "v.col, v.text, v.folded, r.row_id FROM (%1) AS r, (VALUES %2) AS v "
                          "(col, text, folded) WHERE NOT EXISTS (SELECT 1 FROM belit_text t "
                          "WHERE t.col = v.col AND t.text = v.text AND t.last_row = (SELECT "
                          "max(m.last_row) FROM belit_text m WHERE m.col = v.col)) ON CONFLICT "
                          "(col, text) DO UPDATE SET last_row = greatest(belit_text.last_row, "
                          "excluded.last_row))")
        .arg(rowSource, tuples.join(QStringLiteral(", ")));
}

StoreResult PostgresStore::insertOwnRow(const SaleSeats& sale, const TicketRow& row, RowId* id) {
    StoreResult status;
    QVariantList values;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const std::optional<QVariant> value = bindableValue(ordinal, row[ordinal]);
        if (!value)
            return failure(StoreError::BadValue, row[ordinal].toString(), ordinal);
        values << *value;
    }
    const QVariantList known = knownTextValues(row);
    // The row, its known texts, the end of the hold and the sale's record: one statement, one
    // commit.
    QSqlQuery* store = statement(
        QStringLiteral("WITH own AS (INSERT INTO belit (%1) VALUES (?%2) RETURNING row_id), held "
                       "AS (DELETE FROM belit_hold_row WHERE sale = ?::text RETURNING row_id), "
                       "hold AS (DELETE FROM belit_hold WHERE sale = ?::text), done AS (DELETE "
                       "FROM belit_stored_sale WHERE sale = ANY (?::text[])), record AS (INSERT "
                       "INTO belit_stored_sale (sale, row_id, seat) SELECT ?::text, row_id, "
                       "?::double precision FROM own), entry AS (INSERT INTO belit_journal (kind, "
                       "ticket, at_utc, at_local, clerk, host, pid, after, price, paid) SELECT "
                       "'sold', row_id, ?::text, ?::text, ?::text, ?::text, ?::bigint, ?::text, "
                       "?::double precision, ?::double precision FROM own RETURNING entry, "
                       "ticket), links AS (INSERT INTO belit_journal_ticket (entry, ticket, place) "
                       "SELECT entry.entry, t.row_id, t.place FROM entry, (SELECT ticket AS "
                       "row_id, 1 AS place FROM entry UNION ALL SELECT h.row_id, 1 + row_number() "
                       "OVER (ORDER BY b.%4, h.row_id) FROM held h JOIN belit b USING (row_id)) "
                       "AS t)%3 SELECT row_id FROM own")
            .arg(columnList(), QStringLiteral(", ?").repeated(kColumnCount - 1),
                 known.isEmpty() ? QString()
                                 : QStringLiteral(", ") +
                                       knownTextsCte(QStringLiteral("SELECT row_id FROM own"),
                                                     int(known.size() / 3)),
                 m_columns.at(Seat)),
        &status);
    if (!store)
        return status;
    const JournalStamp stamp = journalStamp();
    const auto amount = [&](int column) {
        return row[column].typeId() == QMetaType::Double ? row[column].toDouble() : 0.0;
    };
    values << text(sale.saleId) << text(sale.saleId) << textArray(m_confirmed) << text(sale.saleId)
           << values.at(Seat) << stamp.utc << stamp.local << stamp.clerk << stamp.host << stamp.pid
           << jsonText(rowJson(row)) << amount(Money) << amount(Pay) << known;
    status = exec(store, values);
    if (status.ok() && nextRow(store, &status))
        *id = store->value(0).toLongLong();
    else if (status.ok())
        status = failure(StoreError::Failed, QStringLiteral("no row stored"));
    store->finish();
    return status;
}

StoreResult PostgresStore::releaseAbandoned() {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact([&] {
        const StoreResult released = releaseHolds(QString());
        if (!released.ok())
            return released;
        return run(QStringLiteral("WITH rows AS (DELETE FROM belit_hold_row WHERE sale NOT IN "
                                  "(SELECT sale FROM belit_hold) RETURNING row_id) DELETE FROM "
                                  "belit WHERE row_id IN (SELECT row_id FROM rows)"),
                   {});
    });
}

StoreResult PostgresStore::findStoredSale(const QString& saleId, Allocation* allocation,
                                          bool* found) {
    *found = false;
    StoreResult status;
    QSqlQuery* record = statement(
        QStringLiteral("SELECT row_id, seat FROM belit_stored_sale WHERE sale = ?::text"), &status);
    if (!record)
        return status;
    status = exec(record, {text(saleId)});
    if (status.ok() && nextRow(record, &status)) {
        *found = true;
        allocation->ownRow = record->value(0).toLongLong();
        allocation->ownSeat = record->value(1).toDouble();
    }
    record->finish();
    return status;
}

Allocation PostgresStore::allocateSeats(const SaleSeats& sale) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    allocation.status = transact(
        [&] {
            allocation = Allocation();
            // A sale stored by a commit whose answer was lost holds its seats for good already.
            bool stored = false;
            const StoreResult status = releaseAndLock(sale, &allocation, &stored);
            if (!status.ok() || stored)
                return status;
            allocation = placeSale(sale);
            return allocation.status;
        },
        5, Commit::Quick);
    if (!allocation.ok())
        allocation.ownSeat = 0;
    return allocation;
}

Allocation PostgresStore::storeSale(const SaleSeats& sale, const TicketRow& own) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    bool recorded = false;
    allocation.status = transact([&] {
        allocation = Allocation();
        recorded = false;
        StoreResult status;
        // FOR UPDATE: a hold that another counter is releasing is waited for, and then gone.
        QSqlQuery* hold = statement(
            QStringLiteral("SELECT \"datee\", \"timee\", \"from\", \"too\", \"no\", \"name\", "
                           "companions, seat FROM belit_hold WHERE sale = ?::text FOR UPDATE"),
            &status);
        if (!hold)
            return status;
        status = exec(hold, {text(sale.saleId)});
        if (!status.ok())
            return status;
        std::optional<double> heldSeat;
        const bool held = hold->next();
        if (held) {
            const SaleSeats found{sale.saleId,
                                  {hold->value(0).toString(), hold->value(1).toString(),
                                   hold->value(2).toString(), hold->value(3).toString()},
                                  hold->value(4).toString(),
                                  hold->value(5).toString(),
                                  hold->value(6).toInt()};
            const QStringList key = keyTexts(sale.key);
            SaleSeats asked = sale;
            asked.key = {key.at(0), key.at(1), key.at(2), key.at(3)};
            if (found == asked)
                heldSeat = hold->value(7).toDouble();
        }
        hold->finish();

        if (!held) {
            // No hold: perhaps this very sale was stored by a commit whose answer was lost.
            status = findStoredSale(sale.saleId, &allocation, &recorded);
            if (!status.ok() || recorded)
                return status;
        }
        if (!heldSeat) {
            // Allocated again, as allocateSeats does; dead holds go here too.
            Allocation unused;
            bool stored = false;
            status = releaseAndLock(sale, &unused, &stored);
            if (!status.ok())
                return status;
            const Allocation again = placeSale(sale);
            allocation.seatsLeft = again.seatsLeft;
            if (!again.ok())
                return again.status;
            heldSeat = again.ownSeat;
        }
        TicketRow row = own;
        row[Seat] = *heldSeat;
        RowId stored = -1;
        status = insertOwnRow(sale, row, &stored);
        if (status.ok()) {
            allocation.ownSeat = *heldSeat;
            allocation.ownRow = stored;
        }
        return status;
    });
    if (allocation.ok()) {
        // The record of this sale goes with the next one, the records before it now.
        if (!recorded)
            m_confirmed.clear();
        m_confirmed << text(sale.saleId);
    } else {
        allocation.ownSeat = 0;
        allocation.ownRow = -1;
    }
    return allocation;
}

StoreResult PostgresStore::withdrawSale(const QString& saleId, Withdraw which) {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact([&] {
        const StoreResult released = releaseHolds(saleId);
        if (!released.ok() || which != Withdraw::LostAnswer)
            return released;
        // A sale stored by a commit whose answer was lost: the clerk was told it was not
        // stored, so dropping it takes back its own row and its companions, as its sale entry
        // names them; an entry says they left.
        const JournalStamp stamp = journalStamp();
        const QString sql = QStringLiteral(
            "WITH record AS (DELETE FROM belit_stored_sale WHERE sale = ?::text RETURNING row_id), "
            "sold AS (SELECT j.entry FROM belit_journal j JOIN record r ON j.ticket = r.row_id "
            "WHERE j.kind = 'sold'), gone AS (DELETE FROM belit b WHERE b.row_id IN (SELECT row_id "
            "FROM record UNION SELECT t.ticket FROM belit_journal_ticket t JOIN sold USING "
            "(entry)) RETURNING b.row_id), entry AS (INSERT INTO belit_journal (kind, ticket, grp, "
            "at_utc, at_local, clerk, host, pid, reason) SELECT 'withdrawn', (SELECT row_id FROM "
            "record), (SELECT entry FROM sold), ?::text, ?::text, ?::text, ?::text, ?::bigint, "
            "'told the clerk it was not stored' FROM gone HAVING count(*) > 0 RETURNING entry) "
            "INSERT INTO belit_journal_ticket (entry, ticket, place) SELECT entry.entry, "
            "gone.row_id, row_number() OVER (ORDER BY gone.row_id) FROM entry, gone");
        return run(sql, {text(saleId), stamp.utc, stamp.local, stamp.clerk, stamp.host, stamp.pid});
    });
}

} // namespace store::postgres
