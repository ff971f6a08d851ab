#pragma once

#include "store/seat_choice.h"
#include "store/sqlite/bulk_insert.h"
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
    Result<QStringList> similarTexts(int column, const QString& text) override;
    Result<DepartureSeats> departureSeats(const ServiceKey& key) override;
    Result<DepartureSeats> setCapacity(const ServiceKey& key, int seats) override;
    Result<QList<OverCapacity>> departuresOverCapacity() override;
    Result<QList<TwiceSeat>> seatsHeldTwice() override;
    Result<QStringList> damage() override;
    Result<qint64> appendRows(const std::function<bool(const RowSink& add)>& produce) override;
    Result<qint64> appendCopy(const std::function<bool(const CopySink& add)>& produce) override;
    Result<CancelFacts> cancelFacts(RowId ticket) override;
    CancelOutcome cancelTicket(RowId ticket, const RefundRule& rule,
                               const QString& reason) override;
    MoveOutcome moveTicket(RowId ticket, const ServiceKey& to, const QString& reason) override;
    Result<SeatChoice> seatForMove(const ServiceKey& to) override;
    Result<qint64> correctName(RowId ticket, const QString& name, const QString& reason) override;
    Result<qint64> addJournalEntry(const JournalNote& note) override;
    Result<QList<JournalEntry>> history(RowId ticket) override;
    PaymentOutcome payBalance(RowId ticket, double amount, Overpay overpay) override;
    Result<QList<JournalEntry>> shiftEntries(const QString& counter, const QString& clerk,
                                             qint64 after, qint64 through) override;
    Result<QList<JournalEntry>> dayEntries(const QString& day, const QString& counter) override;
    Result<QList<JournalEntry>> groupChanges(const QList<qint64>& sales, qint64 through) override;
    Result<std::optional<JournalEntry>> shiftClose(const QString& counter, const QString& clerk,
                                                   qint64 entry, Side side) override;
    Result<std::optional<JournalEntry>> journalEntry(qint64 entry) override;
    Result<qint64> lastEntry() override;
    Result<qint64> recordFloat(double amount) override;
    Result<qint64> closeShift(qint64 previousClose, qint64 through,
                              const QJsonObject& report) override;
    Result<JournalCheck> checkJournal(int limit) override;

private:
    // What the journal knows of a ticket's group: its sale or import entry, the price of one
    // of its tickets, what it paid, and the paid shares its cancelled tickets used up.
    struct Group {
        qint64 entry = -1;
        double price = 0;
        double paid = 0;
        double used = 0;
        QDateTime soldUtc;
    };
    // Within a write transaction (sqlite_journal.cpp).
    StoreResult readTicket(RowId id, StoredRow* row);
    // The ticket's group; one from before the journal is found by its rows and, when `record`,
    // recorded as imported.
    StoreResult ticketGroup(const StoredRow& ticket, bool record, Group* group);
    // Entries of a query whose columns are the journal's, in the cash files.
    Result<QList<JournalEntry>> readEntries(const QString& sql, const QVariantList& values);
    // Written now, by this counter; or, copying, with the entry's own number and stamp.
    enum class EntryStamp { Now, Kept };
    Result<qint64> insertEntry(const JournalEntry& entry, EntryStamp stamp = EntryStamp::Now);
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
    // Within a write transaction: the seat a move to `to` takes, struck off the freed ones.
    Result<SeatChoice> takeMoveSeat(const ServiceKey& to);
    Result<DepartureSeats> readDepartureSeats(const ServiceKey& key);
    StoreResult freeSeat(const TicketRow& row);
    StoreResult rememberKeyTexts(const TicketRow& row, RowId id);

    SqliteStore(const Connection& where, const QSqlDatabase& db, OpenMode mode);

    // A prepared statement of this connection, made on first use.
    QSqlQuery* statement(const QString& sql, StoreResult* status);
    StoreResult run(const QString& sql, const QVariantList& values);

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
    Allocation placeSale(const SaleSeats& sale);
    StoreResult insertRow(const TicketRow& row, RowId* id);
    // Outside a transaction: releases dead holds when there are any, for reads to count
    // only what a live counter holds. A busy file is left for the next look.
    void releaseDeadHoldsBeforeReading();
    Result<QStringList> deadHolds();
    bool hasHoldTables();
    // Known texts whose stored folding is not foldedText's any more get it anew.
    void refoldKnownTexts();
    Result<QStringList> texts(const QString& sql, const QVariantList& values);

    Connection m_connection;
    QSqlDatabase m_db;
    QHash<QString, QSqlQuery> m_statements;
    OpenMode m_mode;
    FileGuard m_guard;
    bool m_inTransaction = false;
    bool m_cheapCommit = false;
};

} // namespace store::sqlite
