#pragma once

// The sale's steps as functions on the server: each step is one statement, so one round trip
// and, outside a transaction of the caller's, one commit of its own.

#include "store/postgres/postgres_schema.h"

#include <QStringList>

namespace store::postgres {

// Refused by belit_take_seats: the seats do not fit. The message begins with the seats left.
inline constexpr char kNoSeatsState[] = "BL001";

// The known-texts upsert of the row of `rowSource` (a query of one column, row_id) with the
// texts of `values` (a row source of col, text, folded): a text keeps its latest row.
QString knownTextsInsert(const QString& rowSource, const QString& values);

// The functions' signatures, as GRANT and has_function_privilege name them.
QStringList saleFunctionSignatures();

// Statements that make (or replace) the functions for a `belit` with these columns.
QStringList saleFunctions(const TicketColumns& columns);

} // namespace store::postgres
