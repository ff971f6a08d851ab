#pragma once

// The journal: every sale and every later change of a ticket is one entry, written in the
// transaction of the change and never updated or deleted. `belit` holds the tickets as they
// stand; the journal holds how they came to be so.

#include "store/service_key.h"
#include "store/store_result.h"
#include "store/ticket_row.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace store {

// What an entry records. A text, so that later kinds ("paid", shift reports) need no new
// schema: every reader must take a kind it does not know and show it as it is.
namespace kind {
inline const QString Sold = QStringLiteral("sold");           // a sale stored: its group
inline const QString Imported = QStringLiteral("imported");   // tickets that came in from before
inline const QString Cancelled = QStringLiteral("cancelled"); // the ticket left belit
inline const QString Moved = QStringLiteral("moved");         // to another departure's seat
inline const QString Corrected = QStringLiteral("corrected"); // its name
inline const QString Printed = QStringLiteral("printed");
// A sale whose commit's answer was lost and which the clerk, told it was not stored, dropped:
// its rows left belit.
inline const QString Withdrawn = QStringLiteral("withdrawn");
inline const QString Paid = QStringLiteral("paid");     // a later payment on a group
inline const QString Float = QStringLiteral("float");   // a shift's opening float, typed
inline const QString Closed = QStringLiteral("closed"); // a shift closed: its Z report
} // namespace kind

// Who set the share kept on a cancellation: the office's policy, or the clerk where the
// policy could not read the departure's date and time.
enum class KeptBy { None, Policy, Clerk };
QString keptByText(KeptBy by);
KeptBy keptByFromText(const QString& text);

struct JournalEntry {
    qint64 entry = -1; // its number: entries only grow
    QString kind;
    RowId ticket = -1;     // the ticket concerned; a sale's own row; the first of an imported lot
    RowId lastTicket = -1; // an imported lot: every ticket from `ticket` to this one
    // The sale or import entry of the ticket's group, for every entry about one ticket; -1 on a
    // sale or import entry itself (it is its own group).
    qint64 group = -1;
    QList<RowId> tickets; // the tickets it names: a sale's group, the one ticket of a change
    QDateTime utc;
    QString local; // the counter's local time, ISO 8601 with its offset
    QString clerk;
    QString host;
    qint64 pid = 0;
    QJsonObject before; // the ticket's values before (column name -> value), or other facts
    QJsonObject after;
    std::optional<double> price; // a group's price of one ticket
    std::optional<double> paid;  // a sale: what the group paid; a cancel: this ticket's share
    std::optional<double> refunded;
    std::optional<double> kept;
    std::optional<double> keptPercent;
    KeptBy keptBy = KeptBy::None;
    QString reason;
};

// An entry that changes no ticket (a ticket printed, and kinds to come).
struct JournalNote {
    QString kind;
    RowId ticket = -1;
    QJsonObject after;
    QString reason;
};

// What a refund is worked out from, read in the cancelling transaction.
struct CancelFacts {
    StoredRow ticket;
    QDateTime soldUtc; // invalid when not known (a ticket imported from before the journal)
    double price = 0;  // one ticket of its group: what each ticket of the group is worth
    // What was paid for this ticket and is not yet refunded or kept on another ticket of its
    // group: min(price, group's payments - shares of its tickets cancelled before), never
    // below 0.
    double paidShare = 0;
};

struct Refund {
    double keptPercent = 0; // of the price
    KeptBy keptBy = KeptBy::Policy;
    double refunded = 0;
    double kept = 0; // refunded + kept = the paid share
};

// The office's rule, run inside the transaction on what it read there.
using RefundRule = std::function<Refund(const CancelFacts&)>;

struct CancelOutcome {
    StoreResult status;
    double paidShare = 0;
    Refund refund;
    qint64 entry = -1;
    bool ok() const { return status.ok(); }
};

struct MoveOutcome {
    StoreResult status;
    double seat = 0;       // on the new departure
    qint64 seatsLeft = -1; // refused with NoSeats: the new departure's free seats
    qint64 entry = -1;
    bool ok() const { return status.ok(); }
};

struct PaymentOutcome {
    StoreResult status;
    double remaining = 0; // the group's balance before; refused as too much: what is owed
    double overpaid = 0;  // above the balance, confirmed by the clerk
    qint64 entry = -1;
    bool ok() const { return status.ok(); }
};

// The counter named on every entry this process writes (its `host`): a name set in the
// counter's settings, else the PC's host name.
void setCounterName(const QString& name);
QString counterName();

// The clerk named on every entry this process writes: a name set in the counter's settings,
// else the operating-system user.
void setClerk(const QString& name);
QString clerk();

// --- shared by the engines -----------------------------------------------------------------

// When, where and who, for an entry written now.
struct JournalStamp {
    QString utc;   // ISO 8601, milliseconds, Z
    QString local; // ISO 8601 with the offset
    QString clerk;
    QString host;
    qint64 pid = 0;
};
JournalStamp journalStamp();
// The same for an entry written at `utcMSecs` (milliseconds since 1970 UTC).
JournalStamp journalStampAt(qint64 utcMSecs);

// A row's values as JSON (column name -> text, number or null), and back.
QJsonObject rowJson(const TicketRow& row);
QString jsonText(const QJsonObject& object);
QJsonObject jsonObject(const QString& text);

// A service key's texts as a change records them.
QJsonObject keyJson(const ServiceKey& key);

// The paid share and the refund as the store holds every rule to: refunded within
// [0, paid share], kept what is left of it.
double paidShareOf(double price, double groupPaid, double usedByGroup);
Refund boundedRefund(Refund refund, double paidShare);

// The group of a ticket from before the journal: the rows of its service with its ticket
// number and name whose seats the own row's persons cover (own seat, then the seats after
// it). `candidates` are those rows. The ticket alone when no own row covers it. `own` is the
// group's own row (the ticket itself when alone).
QList<RowId> derivedGroup(const StoredRow& ticket, const QList<StoredRow>& candidates,
                          const StoredRow** own);

// Does the seat fit the freed-seats table (a whole positive number, on a service whose four
// key columns hold texts)?
bool freeableSeat(const TicketRow& row);

} // namespace store
