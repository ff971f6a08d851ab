#pragma once

// What a failed statement's SQLSTATE means to a caller of the store.

#include "store/store_result.h"

#include <QString>

namespace store::postgres {

struct StateMeaning {
    StoreError error = StoreError::Failed;
    bool sessionLost = false; // the next call connects again
};

// `open`: the driver still calls the connection open.
StateMeaning stateMeaning(const QString& state, bool open);

// A deadlock or serialization failure: the transaction may be tried again.
bool retryable(const QString& state);

} // namespace store::postgres
