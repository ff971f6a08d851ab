#pragma once

// A service's rows read straight from the result the driver took from the server. The driver
// turns a value's text into a variant anew at every read of it, and a list reads fourteen
// values a row: that cost five times the query on the server.

#include "store/ticket_row.h"

#include <QList>
#include <QSqlQuery>

namespace store::postgres {

// The rows of `query`, just run (not forward-only): the row id, then every ticket column, then
// the dead-hold probe (`*dead`: true on any row). False, and nothing read, where the driver
// keeps no result of its own or a column is of a type other than bigint, text, double
// precision and boolean: the caller then reads through the driver.
bool readResultRows(const QSqlQuery& query, QList<StoredRow>* rows, bool* dead);

} // namespace store::postgres
