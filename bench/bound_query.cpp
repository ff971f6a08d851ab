/*
 * Binds values to a prepared query by position, counting from 0, and executes it.
 */
#include "bench/bound_query.h"

#include <QSqlError>

namespace bench {

bool runBound(QSqlQuery& query, const QVariantList& values, QString* error) {
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (query.exec())
        return true;
    *error = query.lastError().text();
    return false;
}

} // namespace bench
