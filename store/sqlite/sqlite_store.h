#pragma once

#include "store/sqlite/file_guard.h"
#include "store/ticket_store.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

namespace store::sqlite {

// The ticket database as one SQLite file on this PC, shared by its counters (processes).
class SqliteStore final : public TicketStore {
public:
    static std::unique_ptr<SqliteStore> open(const Connection& where, OpenMode mode,
                                             OpenStatus* status);
    ~SqliteStore() override;

    const Connection& connection() const override { return m_connection; }
    Result<qint64> countService(const ServiceKey& key) override;
    StoreResult visitService(const ServiceKey& key,
                             const std::function<void(const StoredRow&)>& visit) override;
    Result<qint64> rowCount() override;
    Result<std::optional<StoredRow>> rowAt(Step step, RowId from) override;
    Result<QList<StoredRow>> rowsAfter(RowId from, int limit) override;
    Result<qint64> visitTickets(const std::function<bool(const StoredRow&)>& visit) override;
    Result<HeldRows> heldRows() override;
    StoreResult releaseAbandoned() override;
    Allocation allocateSeats(const SaleSeats& sale) override;
    Allocation storeSale(const SaleSeats& sale, const TicketRow& own) override;
    // A commit on a file never loses its answer: `which` changes nothing here.
    StoreResult withdrawSale(const QString& saleId, Withdraw which) override;
    Result<QStringList> knownTexts(int column, const QString& prefix, int limit) override;
    Result<QStringList> similarTexts(int column, const QString& text) override;
    Result<QList<TwiceSeat>> seatsHeldTwice() override;
    Result<qint64> appendRows(const std::function<bool(const RowSink& add)>& produce) override;

private:
    SqliteStore(const Connection& where, const QSqlDatabase& db, OpenMode mode);

    // A prepared statement of this connection, made on first use.
    QSqlQuery* statement(const QString& sql, StoreResult* status);
    StoreResult run(const QString& sql, const QVariantList& values);

    StoreResult begin();
    StoreResult commit();
    void rollback();

    // Within a write transaction: releases the holds of counters that are gone, with their
    // companion rows; withdraws one sale; numbers and stores one sale's seats.
    StoreResult releaseDeadHolds();
    StoreResult removeSale(const QString& saleId);
    Allocation placeSale(const SaleSeats& sale);
    StoreResult insertRow(const TicketRow& row, RowId* id);
    // Outside a transaction: releases dead holds when there are any, for reads to count
    // only what a live counter holds. A busy file is left for the next look.
    void releaseDeadHoldsBeforeReading();
    Result<QStringList> deadHolds();
    bool hasHoldTables();
    Result<QStringList> texts(const QString& sql, const QVariantList& values);

    Connection m_connection;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    OpenMode m_mode;
    FileGuard m_guard;
    bool m_inTransaction = false;
};

} // namespace store::sqlite
