#pragma once

// Why libpq refused a connection, told apart by its words: it gives no SQLSTATE for one.

#include "store/store_result.h"

#include <QString>

namespace store::postgres {

// `why`: libpq's message. The status names the database as `shown`; its `fix` says what to
// run where the program knows.
OpenStatus connectFailure(const QString& why, const QString& shown);

// The password file libpq reads: PGPASSFILE, else ~/.pgpass.
QString passwordFilePath();

} // namespace store::postgres
