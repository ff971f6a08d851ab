#pragma once

#include "store/postgres/postgres_schema.h"
#include "store/seat_choice.h"
#include "store/sql/sql_ticket_store.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <memory>

namespace store::postgres {

// The ticket database on a PostgreSQL server that the counters of a terminal share.
//
// Seats: a service's seats are numbered under a transaction-level advisory lock on a hash of
// its key, so two counters never read the same highest seat; the unique rule on (service,
// seat) is the backstop. A deadlock or serialization failure is tried again inside the call;
// a lock held past lock_timeout is Busy.
// A sale's two steps, holding its seats and storing it, are each one call of a server function
// (sale_functions.h) and a transaction of its own: one round trip each.
//
// A dead counter's hold: each store object is one counter, whose session holds an advisory
// lock on a random key of its own for as long as it is connected, and its holds carry that
// key. A hold whose key nobody holds belongs to a counter whose session ended (killed, power
// cut, cut off by the server). The next counter that allocates seats (on any service, or
// again at a store whose hold is gone) takes that key for its own transaction and releases
// the hold with its companion rows there; a count or list that finds such a hold releases it
// in a transaction of its own and reads again. A counter that connects again takes its old
// key back when nobody has it, so its holds outlive a server restart unless released
// meanwhile.
//
// A lost connection is reported once (Disconnected); the next call connects again and
// prepares its statements anew. A commit whose answer was lost: the storing transaction also
// records the sale's id with its own row and seat, so a later try of the same sale (store or
// allocate) finds it stored and writes nothing more; the record goes once this counter has
// stored its next sale, or after a week.
//
// A primary and its standby: a counter's session is only ever on a host that takes writes
// (libpq's target_session_attrs=read-write over the address's hosts). A host that stops taking
// them under the session (25006) is ReadOnlyServer, and the next call connects again, to
// whichever host took over. A sale's store commits durably, so with synchronous replication it
// is on the standby before the clerk is told; a hold whose quick commit the standby never got
// is numbered again at the store, as after a restart.
class PostgresStore final : public sql::SqlTicketStore {
public:
    static std::unique_ptr<PostgresStore> open(const Connection& where, OpenMode mode,
                                               OpenStatus* status);
    ~PostgresStore() override;

    const Connection& connection() const override { return m_connection; }
    Result<qint64> countService(const ServiceKey& key) override;
    StoreResult visitService(const ServiceKey& key,
                             const std::function<void(const StoredRow&)>& visit) override;
    using TicketStore::visitTickets;
    Result<qint64>
    visitTickets(const std::function<bool(const StoredRow&)>& visit,
                 const std::function<bool(const JournalEntry&)>& visitEntry) override;
    Result<HeldRows> heldRows() override;
    StoreResult releaseAbandoned() override;
    Allocation allocateSeats(const SaleSeats& sale) override;
    Allocation storeSale(const SaleSeats& sale, const TicketRow& own) override;
    StoreResult withdrawSale(const QString& saleId, Withdraw which) override;
    Result<QStringList> knownTexts(int column, const QString& prefix, int limit) override;
    Result<DepartureSeats> departureSeats(const ServiceKey& key) override;
    // The server checks its own pages as it reads them; there is nothing more to ask it here.
    Result<QStringList> damage() override { return {}; }
    Result<qint64> appendRows(const std::function<bool(const RowSink& add)>& produce) override;
    Result<qint64> appendCopy(const std::function<bool(const CopySink& add)>& produce) override;
    Result<QList<JournalEntry>> history(RowId ticket) override;
    Result<QList<JournalEntry>> groupChanges(const QList<qint64>& sales, qint64 through) override;
    Result<JournalCheck> checkJournal(int limit) override;
    // Only once no entry below it can still commit: an entry takes its number before its
    // transaction commits, so a shift's figures "through" the newest one could miss one that
    // commits afterwards under a lower number (another counter's payment, say).
    Result<qint64> lastEntry() override;

private:
    // What the shared store asks of the server (postgres_dialect.cpp, postgres_journal.cpp).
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
    // appendRows and appendCopy: rows keep the ids they come with when `keepIds`.
    Result<qint64> appendBulk(bool keepIds,
                              const std::function<bool(const CopySink& add)>& produce);
    // An entry as a JSON record of belit_journal, with its own number and stamp.
    static QJsonObject entryRecord(const JournalEntry& entry);
    // Every entry in order with its tickets, within the caller's transaction; none when the
    // database has no journal yet.
    StoreResult visitJournal(const std::function<bool(const JournalEntry&)>& visit);

    PostgresStore(const Connection& where, OpenMode mode);

    // A new session: connection, settings and, for a counter, its lock.
    OpenStatus startSession();
    void endSession();
    // At the start of every call: a session lost before is started again.
    StoreResult ensureSession();
    // What a failed statement means; a lost connection marks the session for a new start.
    StoreResult failed(const QSqlError& error);
    // The next row of a query; false at the end, with `status` set when the end is a failure.
    bool nextRow(QSqlQuery* query, StoreResult* status);

    QSqlQuery* statement(const QString& sql, StoreResult* status);
    StoreResult exec(QSqlQuery* query, const QVariantList& values);
    StoreResult plain(const QString& sql);
    // BEGIN, body, COMMIT; a deadlock or serialization failure is tried again, up to
    // `attempts` times in all. RolledBack: nothing the body wrote stays (a preview).
    enum class Commit { Durable, RolledBack };
    StoreResult transact(const std::function<StoreResult()>& body, int attempts = 5,
                         Commit commit = Commit::Durable);
    // One statement that is a transaction of its own, with no BEGIN: `read` takes its one row.
    // A deadlock or serialization failure is tried again, up to five times in all; a
    // connection lost on the way leaves its outcome unknown (Disconnected).
    StoreResult call(const QString& sql, const QVariantList& values,
                     const std::function<void(const QSqlQuery&)>& read);

    // Releases the holds of counters that are gone, with their companion rows, and the sale
    // `saleId` (none when empty).
    StoreResult releaseHolds(const QString& saleId);
    // For reads: a column that is true when a dead counter's hold is there to release (never
    // for a store that only reads), and the release itself, in a transaction of its own.
    QString deadProbe() const;
    void releaseDeadHolds();
    // A sale's values as the sale functions take them first: sale, counter, key, ticket
    // number, name, companions, default seats, the key's folded texts.
    QVariantList saleValues(const SaleSeats& sale) const;
    // Under the departure's lock: the first of `seats` consecutive seats within its capacity,
    // the freed ones among them struck off; NoSeats when they do not fit.
    Result<SeatChoice> takeSeats(const ServiceKey& key, int seats);
    // The row's key texts as known texts, in the statement that stores the row: a CTE that
    // records `texts` of them with the row of `rowSource`, and its values (column, text,
    // folded text each).
    static QString knownTextsCte(const QString& rowSource, int texts);
    static QVariantList knownTextValues(const TicketRow& row);
    // Nothing is written by a store opened for reading.
    StoreResult writable() const;

    Connection m_connection;
    OpenMode m_mode;
    QSqlDatabase m_db;
    TicketColumns m_columns;
    QHash<QString, QSqlQuery> m_statements;
    qint64 m_counter = 0; // this counter's key: its session lock keeps its holds alive
    bool m_lost = false;
    QString m_lastState; // SQLSTATE of the last failed statement
    // Sales whose stored commit this counter saw arrive: their records can go.
    QStringList m_confirmed;
};

// Makes the ticket tables in an existing server database, and grants `counterRole` (empty:
// the address's user) what a counter needs of them; refuses when `belit` is there, and
// beside other tables unless `into` is NonEmpty.
OpenStatus createTicketTables(const Connection& where, CreateInto into,
                              const QString& counterRole = {});

} // namespace store::postgres
