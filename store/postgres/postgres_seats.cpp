// The server store's departures: seats held and capacity, and the checks of both.

#include "store/postgres/postgres_store.h"

#include "store/postgres/bound_values.h"
#include "store/row_values.h"

#include <QSqlError>

namespace store::postgres {

Result<DepartureSeats> PostgresStore::readDepartureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    // The outer SELECT has no FROM, so it yields one row even for an unknown departure. greatest()
    // ignores a NULL side: seat 12 sold and no holds gives 12, and with neither, coalesce() gives
    // 0.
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
    // The condition appears five times with four texts each, so the key is repeated to fill 20
    // placeholders.
    for (int i = 0; i < 20; ++i)
        values << texts.at(i % 4);
    result.status = exec(query, values);
    if (result.ok() && nextRow(query, &result.status)) {
        // NULL from a missing capacity row becomes 0, which selects the default below.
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

// Connects first if needed. readDepartureSeats() itself never reconnects, so it can also run
// within an open transaction.
Result<DepartureSeats> PostgresStore::departureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    result.status = ensureSession();
    if (result.ok())
        result = readDepartureSeats(key);
    return result;
}

} // namespace store::postgres
