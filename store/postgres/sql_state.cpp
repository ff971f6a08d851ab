#include "store/postgres/sql_state.h"

#include "store/postgres/sale_functions.h"

namespace store::postgres {

StateMeaning stateMeaning(const QString& state, bool open) {
    // The server gives every error of its own a SQLSTATE: none is libpq losing the
    // connection, which the driver may still call open when a write failed first (a server
    // killed outright). A session that was sound after all is only started again.
    if (!open || state.isEmpty() || state.startsWith(QLatin1String("08")) ||
        state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03"))
        return {StoreError::Disconnected, true};
    if (state == QLatin1String("23505"))
        return {StoreError::SeatTaken};
    if (state == QLatin1String("55P03") || state == QLatin1String("57014") || retryable(state))
        return {StoreError::Busy};
    if (state.startsWith(QLatin1String("53")))
        return {StoreError::Full};
    // The host stopped taking writes under this session (its standby took over): the next
    // call connects again, to the host that takes them now.
    if (state == QLatin1String("25006"))
        return {StoreError::ReadOnlyServer, true};
    if (state == QLatin1String(kNoSeatsState))
        return {StoreError::NoSeats};
    if (state == QLatin1String("42501"))
        return {StoreError::ReadOnly};
    return {};
}

bool retryable(const QString& state) {
    return state == QLatin1String("40001") || state == QLatin1String("40P01");
}

} // namespace store::postgres
