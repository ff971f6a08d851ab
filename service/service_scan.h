#pragma once

#include "store/recordset.h"

#include <QString>
#include <functional>

namespace service {

// A departure: date, time, origin, destination, compared as texts.
struct ServiceKey {
    QString date;
    QString time;
    QString from;
    QString to;
};

// Does the cursor's current row belong to the service? Exact code-unit comparison;
// a column with no value never matches.
bool matches(const store::Recordset& cursor, const ServiceKey& key);

// Number of rows of the service; `onMatch` runs for each, in stored order, while the cursor
// stands on it. Afterwards the cursor is at its end. Uses the index; -1 on an engine error.
qint64 scan(store::Recordset& cursor, const ServiceKey& key,
            const std::function<void()>& onMatch = {});

// The same result by a plain walk over every row (first, next, count). Reference only.
qint64 scanWalk(store::Recordset& cursor, const ServiceKey& key,
                const std::function<void()>& onMatch = {});

} // namespace service
