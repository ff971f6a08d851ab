#pragma once

// A Qt connection to the ticket server: made from the program's address, named uniquely, and
// removed with its driver.

#include "store/connection.h"
#include "store/store_result.h"

#include <QSqlDatabase>

namespace store::postgres {

// A new Qt connection to the server, open. libpq reads a password from its own sources
// (~/.pgpass, PGPASSWORD, a service file) unless the URI holds one. `readsAnywhere`: a store
// that only reads may have a host that takes no writes when none does.
OpenStatus connectServer(const Connection& where, QSqlDatabase* db, bool readsAnywhere);

// Closes `db` and removes its Qt connection.
void removeConnection(QSqlDatabase* db);

} // namespace store::postgres
