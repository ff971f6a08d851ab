#pragma once

#include "store/seat_choice.h"
#include "store/sql/sql_ticket_store.h"
#include "store/sqlite/bulk_insert.h"
#include "store/sqlite/file_guard.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>
#include <unordered_map>

namespace store::sqlite {

class EngineStatement;

// The ticket database as one SQLite file on this PC, shared by its counters (processes).
class SqliteStore final : public sql::SqlTicketStore {
public:
    static std::unique_ptr<SqliteStore> open(const Connection& where, OpenMode mode,
                                             OpenStatus* status);
    ~SqliteStore() override;

    const Connection& connection() const override { return m_connection; }
    Result<qint64> countService(const ServiceKey& key) override;
    StoreResult visitService(const ServiceKey& key,
                             const std::function<void(const StoredRow&)>& visit) override;
    // On the engine's own interface: a navigation bar's moves and a copy's batches.
    Result<std::optional<StoredRow>> rowAt(Step step, RowId from) override;
    Result<QList<StoredRow>> rowsAfter(RowId from, int limit) override;
    using TicketStore::visitTickets;
    Result<qint64>
    visitTickets(const std::function<bool(const StoredRow&)>& visit,
                 const std::function<bool(const JournalEntry&)>& visitEntry) override;
    Result<HeldRows> heldRows() override;
    StoreResult releaseAbandoned() override;
    Allocation allocateSeats(const SaleSeats& sale) override;
    Allocation storeSale(const SaleSeats& sale, const TicketRow& own) override;
    // A commit on a file never loses its answer; a pending sale is withdrawn as cheaply as it
    // was held.
    StoreResult withdrawSale(const QString& saleId, Withdraw which) override;
    Result<QStringList> knownTexts(int column, const QString& prefix, int limit) override;
    Result<DepartureSeats> departureSeats(const ServiceKey& key) override;
    Result<QStringList> damage() override;
    Result<qint64> appendRows(const std::function<bool(const RowSink& add)>& produce) override;
    Result<qint64> appendCopy(const std::function<bool(const CopySink& add)>& produce) override;
    Result<QList<JournalEntry>> history(RowId ticket) override;
    Result<QList<JournalEntry>> groupChanges(const QList<qint64>& sales, qint64 through) override;
    Result<JournalCheck> checkJournal(int limit) override;

private:
    // What the shared store asks of the file (sqlite_dialect.cpp, sqlite_journal.cpp). The
    // file's write lock covers every change: no lock of its own beyond it.
    StoreResult select(const QString& sql, const QVariantList& values,
                       const std::function<void(const QSqlQuery&)>& row) override;
    StoreResult run(const QString& sql, const QVariantList& values) override;
    StoreResult selectOnce(const QString& sql,
                           const std::function<void(const QSqlQuery&)>& row) override;
    QString parameter(QStringView type) const override;
    QString rowIdColumn() const override;
    QString column(int ordinal) const override;
    QString heldRowColumn() const override;
    QString rowLockClause() const override;
    QString inCodePointOrder(const QString& column) const override;
    QString numberOnly(const QString& column) const override;
    Result<bool> hasTable(const QString& name) override;
    QString jsonKeys(const QString& column, const QStringList& keys) const override;
    StoreResult readyToRead() override;
    StoreResult writeTransaction(const std::function<StoreResult()>& body) override;
    StoreResult readTransaction(const std::function<StoreResult()>& body) override;
    StoreResult previewTransaction(const std::function<StoreResult()>& body) override;
    StoreResult lockImportedGroups() override;
    StoreResult lockGroup(qint64 entry) override;
    StoreResult lockShift(const QString& counter, const QString& clerk) override;
    StoreResult lockDeparture(const ServiceKey& key) override;
    Result<qint64> insertEntry(const JournalEntry& entry) override;
    StoreResult freeSeat(const TicketRow& row) override;
    StoreResult releaseGoneHolds() override;
    Result<SeatChoice> takeMoveSeat(const ServiceKey& to) override;
    StoreResult rememberKeyTexts(const TicketRow& row, RowId id) override;
    StoreResult saleRowsOf(const StoredRow& ticket, QList<StoredRow>* rows) override;
    Result<DepartureSeats> readDepartureSeats(const ServiceKey& key) override;

    // Written now, by this counter; or, copying, with the entry's own number and stamp.
    enum class EntryStamp { Now, Kept };
    Result<qint64> insertEntry(const JournalEntry& entry, EntryStamp stamp);
    // One write transaction of appended rows: `fill` appends them through the bulk insert and
    // says whether they came in without a journal (recorded then as one imported lot).
    Result<qint64>
    appendBulk(const std::function<StoreResult(BulkInsert&, qint64* rows, bool* imported)>& fill);
    bool hasJournal();
    // Every entry in order, with its tickets; within a read transaction.
    StoreResult visitJournal(const std::function<bool(const JournalEntry&)>& visit);
    // The first of `seats` consecutive seats a sale or a move takes on the service, with the
    // freed ones it takes struck off.
    Result<SeatChoice> takeSeats(const ServiceKey& key, int seats);
    // Counted: with the seats held (tickets and pending sales); IfLimited: only when a
    // capacity holds, which is the only rule that asks.
    enum class Held { Counted, IfLimited };
    Result<DepartureSeats> readDepartureSeats(const ServiceKey& key, Held held);

    SqliteStore(const Connection& where, const QSqlDatabase& db, OpenMode mode);

    // A prepared statement of this connection on the driver, made on first use: for the
    // shared store's reads, which take their rows as the driver gives them.
    QSqlQuery* statement(const QString& sql, StoreResult* status);
    // A statement of this connection on the engine's own interface, made on first use (again
    // after a failed preparing, which a later schema may mend).
    EngineStatement& prepared(const QString& sql);

    // A content written over the open file shows first as a damaged page or a failed read:
    // such a failure is told as the file's (Moved) when the file's header says so.
    StoreResult told(const StoreResult& status);
    // Durable: the commit is on the disk before it returns (a stored sale). Cheap: it reaches
    // the other counters at once and the disk with the next durable commit (a pending sale's
    // hold).
    enum class Commit { Durable, Cheap };
    StoreResult begin(Commit commit = Commit::Durable);
    // `sold`: the rows of a sale this commit stores, kept for a rescue.
    StoreResult commit(const QList<TicketRow>& sold = {});
    void rollback();
    // Back to durable commits after a cheap one.
    void commitDurably();

    // Within a write transaction: releases the holds of counters that are gone, with their
    // companion rows; withdraws one sale; numbers and stores one sale's seats.
    StoreResult releaseDeadHolds();
    StoreResult removeSale(const QString& saleId);
    // Texts of the row not yet known become known with the row; known ones stay as they are.
    StoreResult makeKeyTextsKnown(const TicketRow& row, RowId id);
    Allocation placeSale(const SaleSeats& sale);
    // The row's key texts are the caller's to remember (once for rows that share them).
    StoreResult insertRow(const TicketRow& row, RowId* id);
    // Outside a transaction: releases dead holds when there are any, for reads to count
    // only what a live counter holds. A busy file is left for the next look.
    void releaseDeadHoldsBeforeReading();
    Result<QStringList> deadHolds();
    bool hasHoldTables();

    Connection m_connection;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    std::unordered_map<QString, std::unique_ptr<EngineStatement>> m_prepared;
    using Prepared = std::pair<const QString, std::unique_ptr<EngineStatement>>;
    // Entries of m_prepared by where their text's characters are (entries never move).
    std::unordered_map<const QChar*, Prepared*> m_preparedAt;
    OpenMode m_mode;
    FileGuard m_guard;
    bool m_inTransaction = false;
    bool m_cheapCommit = false;
};

} // namespace store::sqlite
