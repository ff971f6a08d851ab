#pragma once

#include <QSqlQuery>
#include <QString>
#include <QVariantList>

namespace bench {

// Runs the prepared `query` with `values` bound in order; false with the driver's words in
// `error` when it fails.
bool runBound(QSqlQuery& query, const QVariantList& values, QString* error);

} // namespace bench
