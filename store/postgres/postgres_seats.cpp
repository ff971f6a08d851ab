// The server store's departures: seats held and capacity, and the checks of both.

#include "store/postgres/postgres_store.h"

#include "store/postgres/bound_values.h"
#include "store/row_values.h"

#include <QSqlError>

namespace store::postgres {

Result<DepartureSeats> PostgresStore::readDepartureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT (SELECT seats FROM belit_capacity WHERE %1), (SELECT count(*) FROM "
                       "belit WHERE %2) + (SELECT count(*) FROM belit_hold WHERE %1), "
                       "coalesce(floor(greatest((SELECT max(%3) FROM belit WHERE %2), (SELECT "
                       "max(seat) FROM belit_hold WHERE %1))), 0)")
            .arg(QStringLiteral("\"datee\" = ?::text AND \"timee\" = ?::text AND \"from\" = "
                                "?::text AND \"too\" = ?::text"),
                 serviceWhere(), m_columns.at(Seat)),
        &result.status);
    if (!query)
        return result;
    const QStringList texts = keyTexts(key);
    QVariantList values;
    for (int i = 0; i < 20; ++i)
        values << texts.at(i % 4);
    result.status = exec(query, values);
    if (result.ok() && nextRow(query, &result.status)) {
        result.value.ownCapacity = query->value(0).toInt();
        result.value.capacity =
            result.value.ownCapacity > 0 ? result.value.ownCapacity : defaultSeats();
        result.value.held = query->value(1).toLongLong();
        result.value.highestSeat = query->value(2).toDouble();
    } else if (result.ok()) {
        result.status = failure(StoreError::Failed, QStringLiteral("no seats read"));
    }
    query->finish();
    return result;
}

Result<DepartureSeats> PostgresStore::departureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    result.status = ensureSession();
    if (result.ok())
        result = readDepartureSeats(key);
    return result;
}

Result<QList<OverCapacity>> PostgresStore::departuresOverCapacity() {
    Result<QList<OverCapacity>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // Tables no counter has brought up to date since capacities came have none of their own.
    const Result<QStringList> table =
        texts(QStringLiteral("SELECT coalesce(to_regclass('belit_capacity')::text, '')"), {});
    if (!table.ok()) {
        result.status = table.status;
        return result;
    }
    const TicketColumns& c = m_columns;
    const QString own =
        table.value.value(0).isEmpty()
            ? QStringLiteral("NULL::int")
            : QStringLiteral("(SELECT k.seats FROM belit_capacity k WHERE k.\"datee\" = b.%1 AND "
                             "k.\"timee\" = b.%2 AND k.\"from\" = b.%3 AND k.\"too\" = b.%4)")
                  .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too));
    QSqlQuery* query = statement(
        QStringLiteral("SELECT * FROM (SELECT b.%1 AS d, b.%2 AS t, b.%3 AS f, b.%4 AS k, "
                       "coalesce(%6, ?::int) AS capacity, count(*) AS tickets, max(b.%5) AS top "
                       "FROM belit b WHERE b.%1 IS NOT NULL AND b.%2 IS NOT NULL AND b.%3 IS NOT "
                       "NULL AND b.%4 IS NOT NULL GROUP BY b.%1, b.%2, b.%3, b.%4) AS s WHERE "
                       "capacity > 0 AND (tickets > capacity OR top > capacity) ORDER BY d "
                       "COLLATE \"C\", t COLLATE \"C\", f COLLATE \"C\", k COLLATE \"C\"")
            .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too), c.at(Seat), own),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {defaultSeats()});
    while (result.ok() && query->next()) {
        result.value << OverCapacity{{query->value(0).toString(), query->value(1).toString(),
                                      query->value(2).toString(), query->value(3).toString()},
                                     query->value(4).toInt(),
                                     query->value(5).toLongLong(),
                                     query->value(6).toDouble()};
    }
    query->finish();
    return result;
}

} // namespace store::postgres
