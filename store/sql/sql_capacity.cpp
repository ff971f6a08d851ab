// A departure's own capacity, as both engines set it.

#include "store/sql/sql_ticket_store.h"

#include "store/row_values.h"

namespace store::sql {

Result<DepartureSeats> SqlTicketStore::setCapacity(const ServiceKey& key, int seats) {
    Result<DepartureSeats> result;
    const QStringList texts = keyTexts(key);
    result.status = writeTransaction([&] {
        result.value = DepartureSeats();
        StoreResult status = releaseGoneHolds();
        if (status.ok())
            status = lockDeparture(key);
        if (!status.ok())
            return status;
        const Result<DepartureSeats> now = readDepartureSeats(key);
        result.value = now.value;
        if (!now.ok())
            return now.status;
        if (seats > 0 && (now.value.held > seats || now.value.highestSeat > seats))
            return failure(StoreError::NoSeats, QStringLiteral("%1 seats held, the highest %2")
                                                    .arg(now.value.held)
                                                    .arg(now.value.highestSeat));
        status = seats > 0
                     ? run(sql(QStringLiteral("INSERT INTO belit_capacity (\"datee\", \"timee\", "
                                              "\"from\", \"too\", seats) VALUES (?text, ?text, "
                                              "?text, ?text, ?int) ON CONFLICT (\"datee\", "
                                              "\"timee\", \"from\", \"too\") DO UPDATE SET "
                                              "seats = excluded.seats")),
                           {texts.at(0), texts.at(1), texts.at(2), texts.at(3), seats})
                     : run(sql(QStringLiteral("DELETE FROM belit_capacity WHERE \"datee\" = ?text "
                                              "AND \"timee\" = ?text AND \"from\" = ?text AND "
                                              "\"too\" = ?text")),
                           {texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        result.value.ownCapacity = qMax(0, seats);
        result.value.capacity = seats > 0 ? seats : defaultSeats();
        return status;
    });
    return result;
}

} // namespace store::sql
