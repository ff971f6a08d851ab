// Ticket tables made in an existing server database.

#include "store/postgres/postgres_store.h"

#include "store/postgres/counter_rights.h"
#include "store/postgres/server_address.h"
#include "store/postgres/server_connection.h"

#include <QSqlError>

namespace store::postgres {

namespace {

OpenStatus openFailure(const QSqlQuery& query) {
    return {OpenError::Failed, query.lastError().text()};
}

} // namespace

// Makes the tables, and the role's grants where needed, in one transaction: either all of it is
// committed or nothing is left behind. The first failure sets the status, and the steps after it
// fall through to the rollback.
OpenStatus createTicketTables(const Connection& where, CreateInto into,
                              const QString& counterRole) {
    QSqlDatabase db;
    OpenStatus status = connectServer(where, &db, false);
    if (!status.ok())
        return status;
    {
        QSqlQuery query(db);
        // Does nothing once the status has failed, which lets the steps below follow each other
        // without a check after each and keeps the first error as the one reported.
        const auto exec = [&](const QString& sql) {
            if (!status.ok())
                return false;
            if (!query.exec(sql))
                status = openFailure(query);
            return status.ok();
        };
        // The counters' role: the one named, else the address's user; the tables' maker needs
        // no grants of its own.
        QString role = counterRole;
        if (role.isEmpty()) {
            QString ignored;
            role = parseServerUri(where.target(), &ignored).value_or(ServerAddress()).user;
        }
        QString maker;
        if (exec(QStringLiteral("SELECT current_user")) && query.next())
            maker = query.value(0).toString();
        query.finish();
        const bool grants = !role.isEmpty() && role != maker;
        exec(QStringLiteral("BEGIN"));
        // Taken before looking for existing tables and held until the transaction ends. A second
        // creator waits here, then finds belit and reports that it exists rather than colliding
        // halfway.
        exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock));
        if (exec(QStringLiteral("SELECT to_regclass('belit') IS NOT NULL")) && query.next() &&
            query.value(0).toBool())
            status = {OpenError::Exists,
                      {},
                      grants ? grantStatements(counterRights(), role).join(QLatin1Char('\n'))
                             : QString()};
        query.finish();
        // Another program's tables: a wrong database named, most likely.
        if (into == CreateInto::Empty &&
            exec(QStringLiteral("SELECT string_agg(quote_ident(n.nspname) || '.' || "
                                "quote_ident(c.relname), ', ' ORDER BY n.nspname, c.relname), "
                                "count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                "c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND "
                                "n.nspname NOT IN ('pg_catalog', 'information_schema') AND "
                                "n.nspname NOT LIKE 'pg\\_toast%'")) &&
            query.next() && query.value(1).toLongLong() > 0) {
            // The count is zero when nothing matches, so this is reached only with something
            // there. Views and foreign tables count as well as plain ones.
            const qlonglong tables = query.value(1).toLongLong();
            QString names = query.value(0).toString();
            // Keeps the message readable in a crowded database; the count before the names still
            // covers them all.
            if (names.size() > 200)
                names = names.left(200) + QStringLiteral("…");
            status = {OpenError::Exists,
                      QStringLiteral("holds %1 other %2 (%3)")
                          .arg(tables)
                          .arg(tables == 1 ? QStringLiteral("table") : QStringLiteral("tables"))
                          .arg(names)};
        }
        // After a failure or a refusal above, this loop runs through without sending anything.
        for (const QString& statement : createStatements())
            exec(statement);
        if (status.ok() && grants) {
            status = grantCounterRights(db, role);
            // The status stays a success; the detail is only a message for the caller, so the
            // commit below still goes ahead.
            if (status.ok())
                status.detail =
                    QStringLiteral("The role %1 may use the tables as a counter does.").arg(role);
        }
        // Reached both when an earlier step failed, so COMMIT was never sent, and when COMMIT
        // itself failed. The rollback goes straight to the query because the helper would refuse
        // to run it now.
        if (!exec(QStringLiteral("COMMIT")))
            query.exec(QStringLiteral("ROLLBACK"));
    }
    // The query went out of scope with the block above; Qt wants no query alive on a connection
    // that is being removed.
    removeConnection(&db);
    return status;
}

} // namespace store::postgres
