#pragma once

#include "store/connection.h"
#include "store/journal.h"
#include "store/journal_check.h"
#include "store/seat_choice.h"
#include "store/service_key.h"
#include "store/store_result.h"
#include "store/ticket_row.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace store {

// What the store needs of a pending sale to number its seats and store its companion rows.
struct SaleSeats {
    QString saleId; // unique per sale, made by the sale
    ServiceKey key;
    QString ticketNo;
    QString name;
    int companions = 0; // persons - 1, never negative

    bool operator==(const SaleSeats&) const = default;
};

struct [[nodiscard]] Allocation {
    StoreResult status;
    double ownSeat = 0; // the seat of the sale's own row
    RowId ownRow = -1;  // the own row, once stored
    // With a capacity: the departure's free seats after this sale, or, refused with NoSeats,
    // before it. -1 without a capacity.
    qint64 seatsLeft = -1;
    bool ok() const { return status.ok(); }
};

// A service's seat that two stored rows hold.
struct TwiceSeat {
    ServiceKey key;
    double seat = 0;
    qint64 rows = 0;
};

// Companion rows of sales not yet stored, which no copy may take for tickets.
struct HeldRows {
    qint64 pending = 0;   // of sales that a live counter is entering
    qint64 abandoned = 0; // left behind by counters that are gone, until someone releases them
};

// A departure holding more tickets than its capacity, or a seat above it.
struct OverCapacity {
    ServiceKey key;
    int capacity = 0;
    qint64 tickets = 0;
    double highestSeat = 0;
};

// A departure's seats as they stand: its capacity and what holds them.
struct DepartureSeats {
    int ownCapacity = 0; // set for this departure; 0: none, the office's default holds
    int capacity = 0;    // the one that holds: own, else the default; 0: no limit
    qint64 held = 0;     // tickets, and seats of sales being entered
    double highestSeat = 0;
    // Free seats; -1 without a capacity.
    qint64 left() const { return capacity > 0 ? qMax<qint64>(0, capacity - held) : -1; }
};

enum class OpenMode {
    ReadWrite, // counters: the file is brought up to date (hold table, unique rule) when opened
    ReadOnly,  // checks and copies: nothing is ever written
};

// The ticket database as the program uses it. One object is one connection; a window opens
// its own when it loads and closes it when it unloads. A store is used on the thread that
// opened it; stores may be opened on several threads (the printing thread has its own). Every
// counter (process, or PC on a server) sees at once what another has committed.
//
// Seats: a sale of n persons takes the lowest run of n consecutive seats that cancelled or
// moved tickets freed on its service (own seat first, companions after it), else the seats
// after the highest that its stored rows and the holds of pending sales carry; while no seat
// of a service was ever freed, that is 1 + the highest. It is decided in the one write transaction
// that stores a sale's companion rows and holds its own seat where every counter sees it; the hold
// ends in the transaction that stores the own row or withdraws the companions. A hold whose counter
// is gone is released, with its companion rows, by the next counter that looks.
//
// Capacity: a departure with a capacity C (its own, else the office's default) never holds more
// than C seats, nor a seat above C. A sale or a move that does not fit is refused (NoSeats) in
// that same transaction, so that counters racing for the last seats cannot oversell: the run
// it would take must lie within 1..C, and the persons within the free seats.
class TicketStore {
public:
    virtual ~TicketStore();
    TicketStore(const TicketStore&) = delete;
    TicketStore& operator=(const TicketStore&) = delete;

    virtual const Connection& connection() const = 0;

    // Stored rows of the service (holds are not tickets).
    virtual Result<qint64> countService(const ServiceKey& key) = 0;
    // The service's stored rows in stored order.
    virtual StoreResult visitService(const ServiceKey& key,
                                     const std::function<void(const StoredRow&)>& visit) = 0;
    // Rows of the whole table.
    virtual Result<qint64> rowCount() = 0;

    // Stored order, for the navigation bars: the first / last row, the row after / before
    // `from`, or the row itself. No row: an empty optional.
    enum class Step { First, Last, Next, Previous, Same };
    virtual Result<std::optional<StoredRow>> rowAt(Step step, RowId from = -1) = 0;

    // Up to `limit` rows after `from` (-1: from the start), in stored order, held rows too.
    virtual Result<QList<StoredRow>> rowsAfter(RowId from, int limit) = 0;

    // For copying: every stored ticket in stored order, read from one snapshot, so that a sale
    // stored meanwhile is either wholly in it or not at all. The companion rows of sales not yet
    // stored are left out; the value is how many. `visit` returning false stops the walk.
    Result<qint64> visitTickets(const std::function<bool(const StoredRow&)>& visit) {
        return visitTickets(visit, {});
    }
    // The same, then, from the same snapshot, every journal entry in order (with the tickets
    // it names), while `visitEntry` returns true; none when empty.
    virtual Result<qint64>
    visitTickets(const std::function<bool(const StoredRow&)>& visit,
                 const std::function<bool(const JournalEntry&)>& visitEntry) = 0;
    // What visitTickets would leave out, and whose it is. Writes nothing.
    virtual Result<HeldRows> heldRows() = 0;
    // Releases the holds of counters that are gone, with their companion rows.
    virtual StoreResult releaseAbandoned() = 0;

    // Withdraws what an earlier allocation of the same sale stored, then gives the sale its
    // seats: the own seat is held, `companions` companion rows are stored. All or none.
    virtual Allocation allocateSeats(const SaleSeats& sale) = 0;
    // Stores the sale's own row (`own` without its seat) and ends its hold. A sale whose hold
    // is gone or no longer matches `sale` (service, ticket number, name or persons corrected
    // since) is allocated again in the same transaction, so that all its rows agree.
    virtual Allocation storeSale(const SaleSeats& sale, const TicketRow& own) = 0;
    // Removes the sale's companion rows and its hold. A sale without a hold is fine, and a
    // stored sale stays stored: unless `lostAnswer`, when the last store of this sale lost its
    // answer with the connection and the clerk, told it was not stored, drops it.
    enum class Withdraw { Pending, LostAnswer };
    virtual StoreResult withdrawSale(const QString& saleId, Withdraw which = Withdraw::Pending) = 0;

    // Suggestions for a key column (Datee, Timee, From, Too): its stored texts that begin with
    // `prefix`, most recently sold first. Kept in a small table of known texts, in the same
    // transactions as the rows, so that no call walks the tickets.
    virtual Result<QStringList> knownTexts(int column, const QString& prefix, int limit) = 0;
    // The stored texts of a key column that fold (foldedText) as `text` does.
    virtual Result<QStringList> similarTexts(int column, const QString& text) = 0;

    // The departure's capacity and the seats held on it. Reads only.
    virtual Result<DepartureSeats> departureSeats(const ServiceKey& key) = 0;
    // Sets the departure's own capacity (0: none, the office's default holds again). A capacity
    // below the seats it holds, or below its highest seat, is refused with NoSeats and changes
    // nothing; the value then says how the departure stands.
    virtual Result<DepartureSeats> setCapacity(const ServiceKey& key, int seats) = 0;

    // Departures, with a capacity of their own or the office's default, that hold more tickets
    // than it or a seat above it. Reads only.
    virtual Result<QList<OverCapacity>> departuresOverCapacity() = 0;

    // Seats of a service that more than one stored row holds.
    virtual Result<QList<TwiceSeat>> seatsHeldTwice() = 0;
    // The engine's own check of the database's structure: what it finds damaged, none when
    // sound. Reads only.
    virtual Result<QStringList> damage() = 0;

    // Appends rows in one transaction, in the order `produce` hands them to `add`. `produce`
    // stops when `add` fails, and returns false when its own source failed; either way nothing
    // is appended. Meant for an empty table (copying a database in).
    // The rows appended are recorded in the journal as one imported lot.
    using RowSink = std::function<StoreResult(const TicketRow&)>;
    virtual Result<qint64> appendRows(const std::function<bool(const RowSink& add)>& produce) = 0;
    // A whole ticket database copied in, as appendRows does: its tickets keep their row ids and
    // then its journal entries their numbers, so that every entry names the same tickets in
    // the copy. A source without a journal hands no entries: its tickets are then recorded as
    // one imported lot. Gives the tickets appended.
    struct CopySink {
        std::function<StoreResult(const StoredRow&)> ticket;
        std::function<StoreResult(const JournalEntry&)> entry;
    };
    virtual Result<qint64> appendCopy(const std::function<bool(const CopySink& add)>& produce) = 0;

    // --- After the sale -----------------------------------------------------------------------
    // Each change below is one write transaction holding the change and its journal entry
    // (journal.h): both or neither. A ticket is named by its stored row id (StoredRow::id,
    // as visitService gives it). A ticket that is no longer stored (cancelled by another
    // counter meanwhile), or a pending sale's companion row, gives Gone and changes nothing.
    // Each ticket of a group is worth the group's price of one ticket; the group's fare and
    // payment stand on its own row.

    // The facts a cancellation of `ticket` would work its refund out from, as they stand now:
    // for showing the clerk what will happen. Reads only.
    virtual Result<CancelFacts> cancelFacts(RowId ticket) = 0;
    // Cancels the ticket: its row leaves belit (its seat is free again), and the entry keeps
    // its values with the paid share, the refund and what is kept. `rule` works the refund out
    // from the facts read inside the transaction; the store holds it to [0, paid share]. Of two
    // counters cancelling one ticket at once, one succeeds and the other gets Gone.
    virtual CancelOutcome cancelTicket(RowId ticket, const RefundRule& rule,
                                       const QString& reason) = 0;
    // Moves the ticket to a free seat of departure `to`, numbered as a sale of one person is
    // (the lowest freed seat, else the one after the highest); it keeps its ticket number,
    // name and fares, and its old seat is free again. The same departure: BadValue.
    virtual MoveOutcome moveTicket(RowId ticket, const ServiceKey& to, const QString& reason) = 0;
    // The seat a move to `to` would take now, worked out as moveTicket does, for showing the
    // clerk before confirming; a full departure gives NoSeats with the seats left. Writes
    // nothing: another counter may take that seat before the move.
    virtual Result<SeatChoice> seatForMove(const ServiceKey& to) = 0;
    // Corrects the name on this one ticket (its group's other tickets keep theirs). Gives the
    // entry's number.
    virtual Result<qint64> correctName(RowId ticket, const QString& name,
                                       const QString& reason) = 0;
    // Appends an entry that changes no ticket (a ticket printed). Gives its number.
    virtual Result<qint64> addJournalEntry(const JournalNote& note) = 0;
    // The ticket's entries, oldest first: its sale (or import), then every change; also for a
    // ticket cancelled since.
    virtual Result<QList<JournalEntry>> history(RowId ticket) = 0;
    // Holds the journal against belit (journal_check.h): at most `limit` faults of each kind.
    // Reads only.
    virtual Result<JournalCheck> checkJournal(int limit) = 0;

    // --- The counter's cash ----------------------------------------------------------------
    // A counter is the host name its entries carry (journal.h: counterName()); a shift is one
    // clerk's entries on one counter after that clerk's previous close there.

    // Pays `amount` (above 0) of the outstanding balance of the ticket's group: the group's own
    // row gets it on `pay` and off `mand`, and a `paid` entry records it, in one transaction.
    // More than `mand` is refused (BadValue, the value's `remaining` says how much is owed)
    // unless `overpay` is Confirmed; the entry then marks the excess as `overpaid`.
    enum class Overpay { Refuse, Confirmed };
    virtual PaymentOutcome payBalance(RowId ticket, double amount, Overpay overpay) = 0;

    // The entries that carry money or tickets (sold, cancelled, moved, paid, float, closed) of
    // one clerk on one counter numbered in (after, through] (through -1: to the end), oldest first.
    // These cash reads leave out what no figure needs: an entry's `utc` and `before` (and, of
    // groupChanges, `after`) are empty.
    virtual Result<QList<JournalEntry>> shiftEntries(const QString& counter, const QString& clerk,
                                                     qint64 after, qint64 through) = 0;
    // The same entries written on a local day (yyyy-mm-dd), of one counter or (empty) of all.
    virtual Result<QList<JournalEntry>> dayEntries(const QString& day, const QString& counter) = 0;
    // The paid, cancelled and withdrawn entries of the groups of these sale entries, up to
    // `through`.
    virtual Result<QList<JournalEntry>> groupChanges(const QList<qint64>& sales,
                                                     qint64 through) = 0;
    // The clerk's close on the counter: the last one numbered before `entry` (-1: the last of
    // all), or with After the first one after it. None: an empty optional.
    enum class Side { Before, After };
    virtual Result<std::optional<JournalEntry>>
    shiftClose(const QString& counter, const QString& clerk, qint64 entry, Side side) = 0;
    // One entry by its number.
    virtual Result<std::optional<JournalEntry>> journalEntry(qint64 entry) = 0;
    // The newest entry's number (0 on an empty journal).
    virtual Result<qint64> lastEntry() = 0;
    // The opening float of this process's clerk's shift on this counter, as a `float` entry.
    virtual Result<qint64> recordFloat(double amount) = 0;
    // Closes this process's clerk's shift on this counter with `report` as a `closed` entry.
    // Refused with Gone when its last close is no longer `previousClose` (another counter closed
    // it meanwhile), and with Busy when it has entries after `through` (figures to work out
    // again). Gives the entry's number, the report's number.
    virtual Result<qint64> closeShift(qint64 previousClose, qint64 through,
                                      const QJsonObject& report) = 0;

protected:
    TicketStore() = default;
};

// Opens the ticket database; never creates one. On failure: null, and `status` says why.
std::unique_ptr<TicketStore> openStore(const Connection& where, OpenStatus* status,
                                       OpenMode mode = OpenMode::ReadWrite);
// Where a server database's ticket tables may be made: only in a database without tables, or
// beside the tables it holds (a database an office shares with another program).
enum class CreateInto { Empty, NonEmpty };
// Creates an empty ticket database: a new file, or the tables in an existing server database.
// Refuses when a ticket table is there already, and (Exists, naming them in the detail) when
// a server database holds other tables unless `into` is NonEmpty.
// On a server, `counterRole` (empty: the address's user) is granted what a counter needs.
OpenStatus createStore(const Connection& where, CreateInto into = CreateInto::Empty,
                       const QString& counterRole = {});
// Opens and closes again: can the program work on it?
OpenStatus checkStore(const Connection& where);

// The program's one setting: which ticket database every window opens.
void setDatabase(const Connection& where);
const Connection& database();

// The office's capacity of a departure that has none of its own; 0: no limit.
void setDefaultSeats(int seats);
int defaultSeats();

// How long a write waits for another counter's lock before it reports "busy".
void setBusyTimeoutMs(int ms);
int busyTimeoutMs();

} // namespace store
