#pragma once

// The read queries of the one-counter benchmarks run straight through each engine's own C
// interface (SQLite's, libpq), with nothing of the store around them: what the store's reads
// are held against, on the same database in the same run.

#include "store/connection.h"
#include "store/service_key.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace bench {

class BareQueries {
public:
    virtual ~BareQueries() = default;

    // Connects as the simplest correct program would (for a file: the durability the store
    // needs too); null and `error` on failure. Statements are prepared on first use.
    static std::unique_ptr<BareQueries> open(const store::Connection& where, QString* error);

    // -1 on failure.
    virtual qint64 countService(const store::ServiceKey& key) = 0;
    // Name and balance of every row, in stored order, as the passenger list shows them.
    virtual qint64 listService(const store::ServiceKey& key, QStringList* names,
                               QStringList* balances) = 0;
    virtual QStringList knownTexts(int column, const QString& prefix, int limit) = 0;
    // The last row's id, -1 on failure.
    virtual qint64 lastRow() = 0;
};

} // namespace bench
