#pragma once

// What the counters' role may do with each ticket table: the one list that the grants made
// by --create-database and the check made at every opening follow. A new table adds its line.

#include "store/store_result.h"
#include "store/ticket_store.h"

#include <QList>
#include <QSqlDatabase>
#include <QStringList>

namespace store::postgres {

struct TableRights {
    enum class Kind { Table, Sequence, Function };
    QString table;          // a function by its signature
    QStringList privileges; // SELECT, INSERT, UPDATE, DELETE; USAGE of a sequence; EXECUTE
    Kind kind = Kind::Table;
};

// Every ticket table and what a counter does with it; reading alone needs SELECT on each.
const QList<TableRights>& counterRights();

// The GRANT statements that give `role` `rights`, the role's name quoted.
QStringList grantStatements(const QList<TableRights>& rights, const QString& role);

// The rights on the existing ticket tables that the session's role lacks for `mode`, as the
// GRANT statements that would give them; an empty list when it has them all. `status` tells
// a failed look.
QStringList missingRights(QSqlDatabase& db, OpenMode mode, OpenStatus* status);

// Within the creating transaction: gives `role` every counter right. Refuses a role that
// does not exist.
OpenStatus grantCounterRights(QSqlDatabase& db, const QString& role);

// A role's name as SQL writes an identifier.
QString quotedRole(const QString& role);

} // namespace store::postgres
