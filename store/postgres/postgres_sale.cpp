// The server store's sale: seats held, then the sale stored; a hold withdrawn or released.
// Each of the sale's steps is one call of a server function (sale_functions.cpp), a
// transaction of its own.

#include "store/postgres/postgres_store.h"

#include "store/folded_text.h"
#include "store/journal.h"
#include "store/postgres/array_literal.h"
#include "store/postgres/bound_values.h"
#include "store/postgres/sale_functions.h"
#include "store/row_values.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSqlError>

namespace store::postgres {

namespace {

// The seats left that a refusal names; -1 for any other failure.
qint64 seatsLeftOf(const StoreResult& status) {
    if (status.error != StoreError::NoSeats)
        return -1;
    static const QRegularExpression left(QStringLiteral("(\\d+) seats left"));
    const QRegularExpressionMatch match = left.match(status.detail);
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

// An entry's text with the seat left out: the server puts in the seat the sale gets, which
// is only known there. A number of its own marks the place; a string value cannot hold the
// key and its colon unescaped.
constexpr double kSeatMark = -918273.5;

std::optional<std::pair<QString, QString>> splitAtSeat(TicketRow row) {
    row[Seat] = kSeatMark;
    const QString json = jsonText(rowJson(row));
    const QString key = QStringLiteral("\"%1\":").arg(columnNames().at(Seat));
    const QString mark = key + QString::number(kSeatMark, 'g', QLocale::FloatingPointShortest);
    const qsizetype at = json.indexOf(mark);
    if (at < 0)
        return std::nullopt;
    return std::pair{json.left(at + key.size()), json.mid(at + mark.size())};
}

QString intArray(const QList<int>& values) {
    QStringList numbers;
    for (const int value : values)
        numbers << QString::number(value);
    return QLatin1Char('{') + numbers.join(u',') + QLatin1Char('}');
}

} // namespace

QVariantList PostgresStore::saleValues(const SaleSeats& sale) const {
    const QStringList key = keyTexts(sale.key);
    QStringList folded;
    for (const QString& text : key)
        folded << foldedText(text);
    return {text(sale.saleId), m_counter,      key.at(0),           key.at(1),
            key.at(2),         key.at(3),      text(sale.ticketNo), text(sale.name),
            sale.companions,   defaultSeats(), textArray(folded)};
}

StoreResult PostgresStore::releaseHolds(const QString& saleId) {
    // A hold is dead when nobody holds its counter's lock: the probe then takes it until the
    // transaction ends, so two counters never release the same hold at once.
    return run(QStringLiteral("SELECT belit_release(?::text, ?::bigint)"),
               {text(saleId), m_counter});
}

Result<SeatChoice> PostgresStore::takeSeats(const ServiceKey& key, int seats) {
    // Under the departure's lock, which the caller took.
    Result<SeatChoice> result;
    QSqlQuery* take = statement(QStringLiteral("SELECT o_first, o_left FROM belit_take_seats("
                                               "?::text, ?::text, ?::text, ?::text, ?::int, "
                                               "?::int)"),
                                &result.status);
    if (!take)
        return result;
    const QStringList texts = keyTexts(key);
    result.status =
        exec(take, {texts.at(0), texts.at(1), texts.at(2), texts.at(3), seats, defaultSeats()});
    if (result.ok() && nextRow(take, &result.status)) {
        result.value.first = take->value(0).toDouble();
        result.value.left = take->value(1).toLongLong();
    } else if (result.ok()) {
        result.status = failure(StoreError::Failed, QStringLiteral("no seat numbered"));
    } else {
        result.value.left = seatsLeftOf(result.status);
    }
    take->finish();
    return result;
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
    QStringList tuples;
    for (int i = 0; i < texts; ++i)
        tuples << QStringLiteral("(?::int, ?::text, ?::text)");
    return QStringLiteral("known AS (%1)")
        .arg(knownTextsInsert(
            rowSource, QStringLiteral("(VALUES %1)").arg(tuples.join(QStringLiteral(", ")))));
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

Allocation PostgresStore::allocateSeats(const SaleSeats& sale) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    // A sale stored by a commit whose answer was lost holds its seats for good already: its
    // own row comes back.
    allocation.status =
        call(QStringLiteral("SELECT o_seat, o_row, o_left FROM belit_allocate(?::text, ?::bigint, "
                            "?::text, ?::text, ?::text, ?::text, ?::text, ?::text, ?::int, ?::int, "
                            "?::text[])"),
             saleValues(sale), [&](const QSqlQuery& answer) {
                 allocation.ownSeat = answer.value(0).toDouble();
                 allocation.ownRow = answer.isNull(1) ? -1 : answer.value(1).toLongLong();
                 allocation.seatsLeft = answer.isNull(2) ? -1 : answer.value(2).toLongLong();
             });
    if (!allocation.ok()) {
        allocation.ownSeat = 0;
        allocation.ownRow = -1;
        allocation.seatsLeft = seatsLeftOf(allocation.status);
    }
    return allocation;
}

Allocation PostgresStore::storeSale(const SaleSeats& sale, const TicketRow& own) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    QVariantList values = saleValues(sale);
    // The seat is the hold's, or the one the server numbers when the hold is gone.
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        if (ordinal == Seat) {
            values << QVariant(QMetaType(QMetaType::Double));
            continue;
        }
        const std::optional<QVariant> value = bindableValue(ordinal, own[ordinal]);
        if (!value) {
            allocation.status = failure(StoreError::BadValue, own[ordinal].toString(), ordinal);
            return allocation;
        }
        values << *value;
    }
    const std::optional<std::pair<QString, QString>> after = splitAtSeat(own);
    if (!after) {
        allocation.status = failure(StoreError::Failed, QStringLiteral("no seat in the entry"));
        return allocation;
    }
    const JournalStamp stamp = journalStamp();
    const auto amount = [&](int column) {
        return own[column].typeId() == QMetaType::Double ? own[column].toDouble() : 0.0;
    };
    const QVariantList known = knownTextValues(own);
    QList<int> knownColumns;
    QStringList knownTexts;
    QStringList knownFolded;
    for (qsizetype i = 0; i + 2 < known.size(); i += 3) {
        knownColumns << known.at(i).toInt();
        knownTexts << known.at(i + 1).toString();
        knownFolded << known.at(i + 2).toString();
    }
    values << textArray(m_confirmed) << stamp.utc << stamp.local << stamp.clerk << stamp.host
           << stamp.pid << after->first << after->second << amount(Money) << amount(Pay)
           << intArray(knownColumns) << textArray(knownTexts) << textArray(knownFolded);
    QStringList marks;
    for (int i = 0; i < kColumnCount; ++i)
        marks << (isNumberColumn(i) ? QStringLiteral("?::double precision")
                                    : QStringLiteral("?::text"));
    bool recorded = false;
    // The row, its known texts, the end of the hold, the journal's entry and the sale's record:
    // one statement, one commit.
    allocation.status = call(
        QStringLiteral("SELECT o_seat, o_row, o_left, o_recorded FROM belit_store(?::text, "
                       "?::bigint, ?::text, ?::text, ?::text, ?::text, ?::text, ?::text, ?::int, "
                       "?::int, ?::text[], %1, ?::text[], ?::text, ?::text, ?::text, ?::text, "
                       "?::bigint, ?::text, ?::text, ?::double precision, ?::double precision, "
                       "?::int[], ?::text[], ?::text[])")
            .arg(marks.join(QStringLiteral(", "))),
        values, [&](const QSqlQuery& answer) {
            allocation.ownSeat = answer.value(0).toDouble();
            allocation.ownRow = answer.value(1).toLongLong();
            if (!answer.isNull(2))
                allocation.seatsLeft = answer.value(2).toLongLong();
            recorded = answer.value(3).toBool();
        });
    if (allocation.ok()) {
        // The record of this sale goes with the next one, the records before it now.
        if (!recorded)
            m_confirmed.clear();
        m_confirmed << text(sale.saleId);
    } else {
        allocation.ownSeat = 0;
        allocation.ownRow = -1;
        allocation.seatsLeft = seatsLeftOf(allocation.status);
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
