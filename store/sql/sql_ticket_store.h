#pragma once

#include "store/ticket_store.h"

#include <QHash>
#include <QSqlQuery>
#include <QStringView>

namespace store::sql {

// What the file and the server store do alike, written once: row reads, known texts, seats
// held twice (sql_reads.cpp), a departure's capacity (sql_capacity.cpp), the changes after the sale
// with their journal entries, and the cash reads (sql_journal.cpp). Each engine's store gives what
// differs: how its statements run, its transactions and locks, and the names its tables use.
//
// Shared statements name each parameter's type (?bigint, ?int, ?text, ?double); sql() turns them
// into the engine's own placeholders.
class SqlTicketStore : public TicketStore {
public:
    Result<qint64> rowCount() override;
    Result<std::optional<StoredRow>> rowAt(Step step, RowId from) override;
    Result<QList<StoredRow>> rowsAfter(RowId from, int limit) override;
    Result<QStringList> similarTexts(int column, const QString& text) override;
    Result<QList<TwiceSeat>> seatsHeldTwice() override;
    Result<DepartureSeats> setCapacity(const ServiceKey& key, int seats) override;
    Result<QList<OverCapacity>> departuresOverCapacity() override;
    Result<CancelFacts> cancelFacts(RowId ticket) override;
    CancelOutcome cancelTicket(RowId ticket, const RefundRule& rule,
                               const QString& reason) override;
    MoveOutcome moveTicket(RowId ticket, const ServiceKey& to, const QString& reason) override;
    Result<SeatChoice> seatForMove(const ServiceKey& to) override;
    Result<qint64> correctName(RowId ticket, const QString& name, const QString& reason) override;
    Result<qint64> addJournalEntry(const JournalNote& note) override;
    PaymentOutcome payBalance(RowId ticket, double amount, Overpay overpay) override;
    Result<QList<JournalEntry>> shiftEntries(const QString& counter, const QString& clerk,
                                             qint64 after, qint64 through) override;
    Result<QList<JournalEntry>> dayEntries(const QString& day, const QString& counter) override;
    Result<std::optional<JournalEntry>> shiftClose(const QString& counter, const QString& clerk,
                                                   qint64 entry, Side side) override;
    Result<std::optional<JournalEntry>> journalEntry(qint64 entry) override;
    Result<qint64> lastEntry() override;
    Result<qint64> recordFloat(double amount) override;
    Result<qint64> closeShift(qint64 previousClose, qint64 through,
                              const QJsonObject& report) override;

protected:
    SqlTicketStore() = default;

    // What the journal knows of a ticket's group: its sale or import entry, the price of one
    // of its tickets, what it paid, and the paid shares its cancelled tickets used up.
    struct Group {
        qint64 entry = -1;
        double price = 0;
        double paid = 0;
        double used = 0;
        QDateTime soldUtc;
    };
    // A ticket read to be changed is locked against other counters' changes till the end.
    enum class RowLock { None, ForChange };

    // --- What each engine gives ---------------------------------------------------------------

    // The statement (prepared once per connection) run with `values`, each row handed to `row`.
    // A failure anywhere, the end of the rows included, is the status.
    virtual StoreResult select(const QString& sql, const QVariantList& values,
                               const std::function<void(const QSqlQuery&)>& row) = 0;
    virtual StoreResult run(const QString& sql, const QVariantList& values) = 0;
    // A statement without parameters that runs once (at opening): not kept prepared, so that
    // on a server it costs one round trip.
    virtual StoreResult selectOnce(const QString& sql,
                                   const std::function<void(const QSqlQuery&)>& row) = 0;
    // A parameter of the shared statements' `type` (bigint, int, text, double) in the engine's
    // words.
    virtual QString parameter(QStringView type) const = 0;
    // `belit`'s row id, one of its columns (quoted), and the row column of belit_hold_row, as
    // the database names them.
    virtual QString rowIdColumn() const = 0;
    virtual QString column(int ordinal) const = 0;
    virtual QString heldRowColumn() const = 0;
    // What ends a query that reads a row to change it under RowLock::ForChange.
    virtual QString rowLockClause() const = 0;
    // A text column in the order of code points, as lists of services sort.
    virtual QString inCodePointOrder(const QString& column) const = 0;
    // A number column's value where it holds a number, else null.
    virtual QString numberOnly(const QString& column) const = 0;
    // Is there such a table (a database not brought up to date may lack it)?
    virtual Result<bool> hasTable(const QString& name) = 0;
    // As JSON text, the object of only these keys of the JSON object in a text column; a text
    // that is no JSON gives an empty object or none.
    virtual QString jsonKeys(const QString& column, const QStringList& keys) const = 0;

    // Before a read outside a transaction: a connection to read on.
    virtual StoreResult readyToRead() = 0;
    // The body in one write transaction: its status, else the commit's; on a failure nothing
    // it wrote stays. A body may run more than once.
    virtual StoreResult writeTransaction(const std::function<StoreResult()>& body) = 0;
    // The body's reads in one transaction, writing nothing.
    virtual StoreResult readTransaction(const std::function<StoreResult()>& body) = 0;
    // The body in a write transaction that is then rolled back: what a change would do.
    virtual StoreResult previewTransaction(const std::function<StoreResult()>& body) = 0;
    // Within a write transaction, the turns counters take beyond the engine's own write lock:
    // recording a group from before the journal, a group's paid shares, closing a shift.
    virtual StoreResult lockImportedGroups() = 0;
    virtual StoreResult lockGroup(qint64 entry) = 0;
    virtual StoreResult lockShift(const QString& counter, const QString& clerk) = 0;
    // The departure's seats, as a sale numbers them: none is taken meanwhile.
    virtual StoreResult lockDeparture(const ServiceKey& key) = 0;

    // Within a write transaction: the entry written now, by this counter; the freed seat; the
    // holds of counters that are gone released; the seat a move to `to` takes, struck off the
    // freed ones; the row's key texts as known texts.
    virtual Result<qint64> insertEntry(const JournalEntry& entry) = 0;
    virtual StoreResult freeSeat(const TicketRow& row) = 0;
    virtual StoreResult releaseGoneHolds() = 0;
    virtual Result<SeatChoice> takeMoveSeat(const ServiceKey& to) = 0;
    virtual StoreResult rememberKeyTexts(const TicketRow& row, RowId id) = 0;
    // The rows of the ticket's service with its ticket number and name, in stored order: the
    // rows its sale may have stored before the journal.
    virtual StoreResult saleRowsOf(const StoredRow& ticket, QList<StoredRow>* rows) = 0;
    // The departure's capacity and the seats held on it, as this moment of the database has
    // them.
    virtual Result<DepartureSeats> readDepartureSeats(const ServiceKey& key) = 0;

    // --- Shared -------------------------------------------------------------------------------

    // A shared statement in the engine's words.
    QString sql(const QString& shared);
    // The journal's columns as the cash reads take a day's thousands of entries: neither the
    // time in UTC nor the values before a change, and of a sale's values after it only its
    // persons and fare; the rest would only cost its parsing.
    QString cashColumns() const;
    // `belit`'s columns as the select lists name them; a select of its rows (their id, then
    // every column) ending in `tail`, and a row read from it; the rows of one service, its key
    // bound in key order (keyTexts).
    QString columnList() const;
    QString selectRows(const QString& tail) const;
    static StoredRow readRow(const QSqlQuery& query);
    QString serviceWhere() const;
    // Every row of a query, each column's value in order.
    Result<QList<QVariantList>> allRows(const QString& sql, const QVariantList& values);
    // The first column of each row.
    Result<QStringList> texts(const QString& sql, const QVariantList& values);
    // Known texts whose stored folding is not foldedText's any more get it anew, and `record`
    // (a statement noting that) runs in the same transaction; a failure leaves them for the
    // next counter.
    void refoldKnownTexts(const QString& record = {});

    // Within a transaction: the ticket's row; Gone when it is not a stored ticket.
    StoreResult readTicket(RowId id, RowLock lock, StoredRow* row);
    // The ticket's group; one from before the journal is found by its rows and, when `record`,
    // recorded as imported. `lockGroup`: the group's paid shares stay as read until the end.
    StoreResult ticketGroup(const StoredRow& ticket, bool record, bool lockGroup, Group* group);
    // Entries of a query whose columns are the journal's (entryColumns()), none on a failure.
    Result<QList<JournalEntry>> readEntries(const QString& sql, const QVariantList& values);

private:
    // One write transaction of a change and the entry that records it: `change` makes the
    // change and fills in the entry. The entry's number; -1 when nothing was written.
    Result<qint64> recordChange(const std::function<StoreResult(JournalEntry*)>& change);

    QHash<QString, QString> m_engineSql;
};

// The journal's columns in the order journalEntryFrom reads them.
const QString& entryColumns();
// The same for the changes the cash reads take of a day's sales: without the time in UTC and
// the values before and after a change (never part of a figure), which would only cost their
// parsing.
const QString& changeColumns();
// A journal entry read from a query whose first columns are entryColumns().
JournalEntry journalEntryFrom(const QSqlQuery& query);

} // namespace store::sql
