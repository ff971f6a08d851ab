// Opening the server store: the tables checked, brought up to date and tidied.

#include "store/postgres/postgres_store.h"

#include "store/folded_text.h"
#include "store/postgres/counter_rights.h"

#include <QSqlError>

namespace store::postgres {

std::unique_ptr<PostgresStore> PostgresStore::open(const Connection& where, OpenMode mode,
                                                   OpenStatus* status) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(where, mode));
    *status = store->startSession();
    bool ordered = false;
    if (status->ok())
        *status = checkTicketTable(store->m_db, &store->m_columns, &ordered);
    // A role without its rights would fail at the first sale; it is told now, with the grants
    // that mend it.
    if (status->ok()) {
        const QStringList grants = missingRights(store->m_db, mode, status);
        if (status->ok() && !grants.isEmpty())
            *status = {OpenError::NoRights,
                       QStringLiteral("%1: the role may not use every ticket table")
                           .arg(where.displayName()),
                       grants.join(QLatin1Char('\n'))};
    }
    // A counter's upgrade refuses a newer schema itself, from the same reads.
    if (status->ok() && mode == OpenMode::ReadOnly)
        *status = checkSchemaVersion(store->m_db);
    // Stored order comes with the first upgrade, which only a counter makes.
    if (status->ok() && !ordered && mode == OpenMode::ReadOnly)
        *status = {OpenError::Failed,
                   QStringLiteral("%1: the ticket tables must first be opened by a counter")
                       .arg(where.displayName())};
    if (status->ok() && mode == OpenMode::ReadWrite) {
        *status = upgradeSchema(store->m_db, store->m_columns);
        // Only the tables' owner brings them up to date.
        if (status->error == OpenError::Failed &&
            (status->detail.contains(QLatin1String("must be owner")) ||
             status->detail.contains(QLatin1String("permission denied"))))
            *status = {OpenError::NoRights, status->detail,
                       QStringLiteral("the tables' owner opens them once (ticket-office "
                                      "--database URI), which brings them up to date")};
        // Records of sales whose counters never came back to confirm them.
        if (status->ok() &&
            !store
                 ->plain(QStringLiteral("DELETE FROM belit_stored_sale WHERE stored < now() - "
                                        "interval '7 days'"))
                 .ok())
            *status = {OpenError::Failed, QStringLiteral("cannot tidy the stored-sale records")};
    }
    if (!status->ok())
        return nullptr;
    if (mode == OpenMode::ReadWrite)
        store->refoldKnownTexts();
    return store;
}

StoreResult PostgresStore::writable() const {
    if (m_mode == OpenMode::ReadOnly)
        return failure(StoreError::ReadOnly, QStringLiteral("opened for reading only"));
    return {};
}

} // namespace store::postgres
