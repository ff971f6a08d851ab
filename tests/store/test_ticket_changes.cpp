// Changes after the sale (cancel, move, correct) and the journal that records them, through
// the store's interface on each engine: an SQLite file in a temporary folder and a database of
// its own on the test run's PostgreSQL server. Every test runs once per engine.

#include "engine_databases.h"
#include "line_process.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"
#include "ticket_changes_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>
#include <set>

using namespace store;
using namespace store_tests;

namespace {

// A rule that asks for more than was paid; the store must hold it to the paid share.
Refund greedy(const CancelFacts&) {
    // Far above anything these tests pay, so the figure can only come out right if the store cuts
    // it. The rule sets no kept amount either, yet the group refund test still expects refunded
    // plus kept to equal the paid share.
    Refund refund;
    refund.refunded = 1e9;
    return refund;
}

// A ticket-changer process (tests/store/ticket_changer.cpp), read line by line.
class Changer final : public LineProcess {
public:
    // The path is a macro that must expand to a string literal, so the build has to define
    // TICKET_CHANGER_PATH for this test to compile.
    explicit Changer(const QStringList& arguments)
        : LineProcess(QStringLiteral(TICKET_CHANGER_PATH), arguments, 60000) {}
};

} // namespace

// Each test takes a new place from freshStore() or emptyPlace(), opens it with openOk() and checks
// the store through its public calls. raw() gives a plain SQL connection to the same place, for
// reading the journal behind the store's back or planting rows in it. No data passes from one test
// to the next, and cleanup() drops the databases after each.
class TestTicketChanges final : public QObject, private EngineDatabases {
    Q_OBJECT

private:
    // A stored sale of `persons` at `price` each, `paid` in all: its own row's id.
    static RowId sell(TicketStore& store, const ServiceKey& key, int persons, double price = 100,
                      std::optional<double> paid = {},
                      const QString& name = QStringLiteral("علی")) {
        // The last field counts the companions without the buyer, hence persons - 1: a sale of 3
        // passes 2. The fresh UUID identifies this one sale, and the same SaleSeats goes to both
        // store calls below so that the second finds the seats taken by the first.
        const SaleSeats sale{QUuid::createUuid().toString(QUuid::WithoutBraces), key,
                             QStringLiteral("17"), name, persons - 1};
        TicketRow own;
        own[From] = key.from;
        own[Too] = key.to;
        own[No] = sale.ticketNo;
        own[Name] = name;
        // The own row carries the whole group's figures. Three persons at 100 with 250 paid give
        // Total 300, Pay 250 and Mand 50; two persons who paid 500 give a Mand of -300.
        own[Tedad] = double(persons);
        own[Money] = price;
        own[Total] = price * persons;
        own[Pay] = paid.value_or(price * persons);
        own[Mand] = price * persons - own[Pay].toDouble();
        own[Datee] = key.date;
        own[Timee] = key.time;
        // Seats are allocated before the sale is stored, and a refused allocation ends here with
        // -1. That is why callers that need the sale check for an id above 0.
        if (!store.allocateSeats(sale).ok())
            return -1;
        const Allocation stored = store.storeSale(sale, own);
        // The failure is only logged, since a static helper that returns an id cannot use QVERIFY;
        // the test then fails on whatever it expected of the sale.
        if (!stored.ok())
            qWarning() << "storeSale:" << stored.status.detail;
        return stored.ownRow;
    }
    // The service's rows, by seat.
    static QMap<double, StoredRow> seatsOf(TicketStore& store, const ServiceKey& key) {
        // The map sorts by seat, so keys() and values() come in seat order with the own ticket of
        // a lone group first. Two rows on one seat would collapse into one entry here, so tests
        // that look for shared seats use seatsHeldTwice() or a plain list instead.
        QMap<double, StoredRow> rows;
        const StoreResult status = store.visitService(
            key, [&](const StoredRow& row) { rows.insert(row.values[Seat].toDouble(), row); });
        if (!status.ok())
            qWarning() << "visitService:" << status.detail;
        return rows;
    }

private slots:
    // Rows added in initTestCase_data() are global data: Qt Test runs every test function once for
    // each of them, and for a function with its own _data table once for each pair of engine and
    // row.
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << kSqlite;
        QTest::newRow("postgres") << kPostgres;
    }
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        readServerPlace();
    }
    // Runs before each test row. A server row without a known host and port is skipped, not
    // failed, so the SQLite half can still be run by hand outside CTest.
    void init() {
        setBusyTimeoutMs(5000);
        if (onServer() && (m_pgHost.isEmpty() || m_pgPort <= 0))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR, TICKET_TEST_PG_PORT)");
    }
    // Qt Test calls this after each test function, also after a failed one.
    // counterRoleMayOnlyAppend() calls it early as well, so dropping must work when there is
    // nothing left to drop.
    void cleanup() { dropDatabases(); }

    // Qt Test finds these slots by name and runs them in this order; a slot ending in _data fills
    // the table for the slot of the same name without the ending.
    void saleEntryNamesItsGroup();
    void cancelLeavesTheRowInTheJournal();
    void groupRefundsNeverExceedWhatWasPaid_data();
    void groupRefundsNeverExceedWhatWasPaid();
    void moveTakesAFreeSeat();
    void seatForMoveIsTheSeatTheMoveTakes_data();
    void seatForMoveIsTheSeatTheMoveTakes();
    void correctNameChangesOneTicket();
    void pendingSaleRowsAreNoTickets();
    void freedSeatsSoldAgain_data();
    void freedSeatsSoldAgain();
    void journalRefusesUpdateAndDelete_data();
    void journalRefusesUpdateAndDelete();
    void counterRoleMayOnlyAppend();
    void oldTicketsAreImported();
    void killedMidChangeLeavesNeither();
    void twoCountersCancelOneTicket();
    void movesAndSalesNeverShareASeat();
    void copyCarriesTheJournal_data();
    void copyCarriesTheJournal();
    void checkFindsPlantedFaults_data();
    void checkFindsPlantedFaults();
    void checkPassesALongHistory();
};

// One sale of several persons writes a single entry, and the history of each ticket in the group
// must lead to that same entry.
void TestTicketChanges::saleEntryNamesItsGroup() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const RowId own = sell(*store, departure(), 3, 100, 250);
    QVERIFY(own > 0);
    const QMap<double, StoredRow> rows = seatsOf(*store, departure());
    QCOMPARE(rows.keys(), (QList<double>{1, 2, 3}));
    // The list is in seat order with the own ticket first. The comparison with sold.tickets below
    // also compares order, so the journal has to keep the tickets in this order, not merely the
    // same set.
    const QList<RowId> group{rows[1].id, rows[2].id, rows[3].id};
    QCOMPARE(rows[1].id, own);
    for (const RowId ticket : group) {
        const Result<QList<JournalEntry>> history = store->history(ticket);
        QVERIFY(history.ok());
        QCOMPARE(history.value.size(), 1);
        const JournalEntry& sold = history.value.first();
        QCOMPARE(sold.kind, kind::Sold);
        QCOMPARE(sold.ticket, own);
        QCOMPARE(sold.tickets, group);
        QCOMPARE(sold.price, 100.0);
        QCOMPARE(sold.paid, 250.0);
        // The row is kept as JSON under its column names; the balance is 3 * 100 - 250 = 50.
        QCOMPARE(sold.after.value(QStringLiteral("mand")).toDouble(), 50.0);
        QVERIFY(sold.utc.isValid());
        // A minute either way allows for a slow machine while still catching a local time stored
        // as UTC in any zone that is not on UTC itself.
        QVERIFY(qAbs(sold.utc.secsTo(QDateTime::currentDateTimeUtc())) < 60);
        QVERIFY(!sold.local.isEmpty());
        QCOMPARE(sold.clerk, clerk());
        // The store runs inside the test process here, so the entry must carry this process's own
        // id.
        QCOMPARE(sold.pid, QCoreApplication::applicationPid());
        QVERIFY(!sold.host.isEmpty());
    }
}

void TestTicketChanges::cancelLeavesTheRowInTheJournal() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    sell(*store, departure(), 2, 100);
    // Read before the cancellation, because the row is gone afterwards and the journal's copy is
    // compared with it.
    const StoredRow companion = seatsOf(*store, departure())[2];

    const Result<CancelFacts> facts = store->cancelFacts(companion.id);
    QVERIFY(facts.ok());
    QCOMPARE(facts.value.price, 100.0);
    // The group paid 200 for two tickets of 100, so the companion's share is its full price
    // although its payment was entered on the own row.
    QCOMPARE(facts.value.paidShare, 100.0);
    QVERIFY(facts.value.soldUtc.isValid());
    QCOMPARE(facts.value.ticket.values, companion.values);

    const CancelOutcome cancelled =
        store->cancelTicket(companion.id, keeping(10), QStringLiteral("plans changed"));
    QVERIFY2(cancelled.ok(), qPrintable(cancelled.status.detail));
    // The rule keeps 10 % of the price of 100, which leaves 90 of the paid share to give back.
    QCOMPARE(cancelled.refund.refunded, 90.0);
    QCOMPARE(cancelled.refund.kept, 10.0);
    QCOMPARE(store->countService(departure()).value, 1);
    // Step::Same asks for exactly this id, and an empty optional means that the row is no longer
    // stored.
    QVERIFY(!store->rowAt(TicketStore::Step::Same, companion.id).value);

    const QList<JournalEntry> history = store->history(companion.id).value;
    QCOMPARE(history.size(), 2);
    // Entries come oldest first: index 0 is the sale, index 1 the cancellation.
    const JournalEntry& entry = history.at(1);
    QCOMPARE(entry.entry, cancelled.entry);
    QCOMPARE(entry.kind, kind::Cancelled);
    // A change points back to the entry that records its group. This is how refunds to several
    // tickets can be held against one payment.
    QCOMPARE(entry.group, history.at(0).entry);
    QCOMPARE(entry.tickets, QList<RowId>{companion.id});
    // The deleted row survives whole in the entry, so the journal alone can still show what the
    // ticket was.
    QCOMPARE(entry.before, rowJson(companion.values));
    QCOMPARE(entry.paid, 100.0);
    QCOMPARE(entry.refunded, 90.0);
    QCOMPARE(entry.kept, 10.0);
    QCOMPARE(entry.keptPercent, 10.0);
    QCOMPARE(entry.keptBy, KeptBy::Policy);
    QCOMPARE(entry.reason, QStringLiteral("plans changed"));

    // Once only; nothing else names the gone ticket either.
    QCOMPARE(store->cancelTicket(companion.id, keeping(10), {}).status.error, StoreError::Gone);
    QCOMPARE(store->cancelFacts(companion.id).status.error, StoreError::Gone);
    QCOMPARE(store->correctName(companion.id, QStringLiteral("x"), {}).status.error,
             StoreError::Gone);
    QCOMPARE(store->moveTicket(companion.id, departure("10:00"), {}).status.error,
             StoreError::Gone);
    // The four refused calls above wrote nothing: still the sale and one cancellation.
    QCOMPARE(store->history(companion.id).value.size(), 2);
    // A new row never takes the number of the ticket that left.
    const RowId next = sell(*store, departure("11:00"), 1);
    // A ticket's history is looked up by its number, so a number given out twice would mix the
    // histories of two tickets.
    QVERIFY(next > companion.id);
}

// The paid share of a ticket is the lower of its price and what remains of the group's payment
// after earlier cancellations. Each row lists the refunds that follow from this.
void TestTicketChanges::groupRefundsNeverExceedWhatWasPaid_data() {
    QTest::addColumn<int>("persons");
    QTest::addColumn<double>("paid");
    QTest::addColumn<bool>("ownFirst");
    QTest::addColumn<bool>("greedyRule");
    QTest::addColumn<QList<double>>("refunds"); // in the order cancelled
    // Price 100 a ticket, 10 % kept by the rule.
    QTest::newRow("paid in full, own first")
        << 3 << 300.0 << true << false << QList<double>{90, 90, 90};
    // The same refunds as with the own ticket first: the share depends on how many left before,
    // not on which ticket holds the payment.
    QTest::newRow("paid in full, companions first")
        << 3 << 300.0 << false << false << QList<double>{90, 90, 90};
    // The 150 paid is used up in the order of cancelling. The first ticket has a share of 100,
    // less 10 kept, and gets 90. The second has the remaining 50, less 10, and gets 40. The third
    // has nothing. The 10 % is taken of the price, not of the share, or the second would get 45.
    QTest::newRow("half paid, own first")
        << 3 << 150.0 << true << false << QList<double>{90, 40, 0};
    QTest::newRow("half paid, companions first")
        << 3 << 150.0 << false << false << QList<double>{90, 40, 0};
    QTest::newRow("nothing paid") << 2 << 0.0 << true << false << QList<double>{0, 0};
    // The share stops at the price, so each of the two tickets counts for 100 and returns 90; the
    // 300 paid above the fare does not come back through cancelling.
    QTest::newRow("paid more than the fare (negative balance)")
        << 2 << 500.0 << false << false << QList<double>{90, 90};
    QTest::newRow("one ticket, paid exactly") << 1 << 100.0 << true << false << QList<double>{90};
    // The share is 60 and the rule still keeps 10 % of the full price: 60 - 10 = 50.
    QTest::newRow("one ticket, paid below the fare")
        << 1 << 60.0 << true << false << QList<double>{50};
    // The store cuts the demand to the share each time: 100, then the remaining 50, then 0.
    QTest::newRow("a rule asking for too much gets the paid share")
        << 3 << 150.0 << false << true << QList<double>{100, 50, 0};
}

// Cancels a whole group ticket by ticket and collects the refunds in that order, since each one
// depends on those before it.
void TestTicketChanges::groupRefundsNeverExceedWhatWasPaid() {
    QFETCH(int, persons);
    QFETCH(double, paid);
    QFETCH(bool, ownFirst);
    QFETCH(bool, greedyRule);
    QFETCH(QList<double>, refunds);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    sell(*store, departure(), persons, 100, paid);
    // In seat order, so the own ticket comes first and reversing the list puts the companions
    // before it.
    QList<StoredRow> order = seatsOf(*store, departure()).values();
    if (!ownFirst)
        std::reverse(order.begin(), order.end());
    QList<double> got;
    double total = 0;
    for (const StoredRow& ticket : std::as_const(order)) {
        const CancelOutcome outcome =
            store->cancelTicket(ticket.id, greedyRule ? RefundRule(greedy) : keeping(10), {});
        QVERIFY2(outcome.ok(), qPrintable(outcome.status.detail));
        // The share is split completely between refund and kept amount, also where it is 0 or the
        // rule asked for too much.
        QCOMPARE(outcome.refund.refunded + outcome.refund.kept, outcome.paidShare);
        QVERIFY(outcome.paidShare <= 100);
        got << outcome.refund.refunded;
        total += outcome.refund.refunded;
    }
    QCOMPARE(got, refunds);
    // The limit for the group as a whole: in the half paid case 90 + 40 + 0 = 130 stays within
    // 150.
    QVERIFY(total <= paid);
}

// The early group of two paid 150 of 200. The later steps use this partial payment to show that a
// share follows the group and not the departure.
void TestTicketChanges::moveTakesAFreeSeat() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey early = departure("08:30");
    const ServiceKey late = departure("14:00");
    sell(*store, early, 2, 100, 150, QStringLiteral("مريم"));
    // Three single sales fill seats 1 to 3 with no gap, so the moved ticket can only get seat 4.
    for (int i = 0; i < 3; ++i)
        sell(*store, late, 1);
    const StoredRow companion = seatsOf(*store, early)[2];

    const MoveOutcome moved = store->moveTicket(companion.id, late, QStringLiteral("later bus"));
    QVERIFY2(moved.ok(), qPrintable(moved.status.detail));
    QCOMPARE(moved.seat, 4.0);
    const StoredRow there = seatsOf(*store, late)[4];
    QCOMPARE(there.id, companion.id); // the same ticket, with its number, name and fares
    // The columns that a move must leave alone. The seat and the four service columns are missing
    // from the list because they are what changes.
    for (const int column : {No, Name, Tedad, Money, Total, Pay, Mand, Spare1, Spare2})
        QCOMPARE(there.values[column], companion.values[column]);
    QCOMPARE(seatsOf(*store, early).keys(), QList<double>{1});

    const JournalEntry entry = store->history(companion.id).value.last();
    QCOMPARE(entry.kind, kind::Moved);
    QCOMPARE(entry.entry, moved.entry);
    QCOMPARE(entry.before, rowJson(companion.values));
    // before and after both hold whole rows, so an entry shows the old and the new place without
    // looking at neighbouring entries.
    QCOMPARE(entry.after, rowJson(there.values));
    QCOMPARE(entry.reason, QStringLiteral("later bus"));

    // Its old seat is sold again; a freed seat on the new departure is taken first.
    QCOMPARE(seatsOf(*store, early).size(), 1);
    // The early departure has only seat 1 taken, so this sale must get seat 2, which the companion
    // left.
    const RowId again = sell(*store, early, 1);
    QCOMPARE(seatsOf(*store, early)[2].id, again);
    // Opens a gap at seat 2 while seats 1, 3 and 4 stay taken; the next move must fill it and not
    // go on to seat 5.
    QVERIFY(store->cancelTicket(seatsOf(*store, late)[2].id, keeping(10), {}).ok());
    const StoredRow own = seatsOf(*store, early)[1];
    QCOMPARE(store->moveTicket(own.id, late, {}).seat, 2.0);

    // The group's payment moved with nothing: the companion, now on the late bus, still has
    // what the group paid beyond the own ticket.
    QCOMPARE(store->cancelFacts(companion.id).value.paidShare, 100.0);
    QVERIFY(store->cancelTicket(own.id, keeping(10), {}).ok());
    // Cancelling the own ticket used up 100 of the 150, so 50 is left for the companion, although
    // the two tickets had been on different departures in between.
    QCOMPARE(store->cancelFacts(companion.id).value.paidShare, 50.0);

    // The companion is already on this departure. Such a move is refused as a bad value and does
    // not shift the ticket to another seat.
    QCOMPARE(store->moveTicket(companion.id, late, {}).status.error, StoreError::BadValue);
}

void TestTicketChanges::seatForMoveIsTheSeatTheMoveTakes_data() {
    QTest::addColumn<bool>("freeOne"); // seat 2 of the three sold on the new departure
    QTest::addColumn<int>("capacity"); // of the new departure; 0: none
    QTest::addColumn<double>("seat");  // 0: refused
    QTest::newRow("nothing freed") << false << 0 << 4.0;
    QTest::newRow("a freed seat") << true << 0 << 2.0;
    // With three sold, one cancelled and a capacity of 3, the freed seat is the only one that may
    // be offered; seat 4 would lie beyond the capacity.
    QTest::newRow("a freed seat, the last within the capacity") << true << 3 << 2.0;
    QTest::newRow("full") << false << 3 << 0.0;
}

// seatForMove() only previews the choice that moveTicket() makes, so both must give the same seat,
// or the same refusal, while nothing else changes in between.
void TestTicketChanges::seatForMoveIsTheSeatTheMoveTakes() {
    QFETCH(bool, freeOne);
    QFETCH(int, capacity);
    QFETCH(double, seat);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey early = departure("08:30");
    const ServiceKey late = departure("14:00");
    const RowId ticket = sell(*store, early, 1);
    for (int i = 0; i < 3; ++i)
        sell(*store, late, 1);
    if (freeOne)
        QVERIFY(store->cancelTicket(seatsOf(*store, late)[2].id, keeping(10), {}).ok());
    // Set after the sales, so it limits only the move. For 0 the call is left out altogether and
    // the departure has no limit.
    if (capacity > 0)
        QVERIFY(store->setCapacity(late, capacity).ok());

    // Asked twice: a preview that struck its seat off would move the ticket elsewhere.
    for (int i = 0; i < 2; ++i) {
        const Result<SeatChoice> preview = store->seatForMove(late);
        if (seat == 0) {
            // A full departure is reported as an error together with the number of seats left, and
            // the move below must report the same two things.
            QCOMPARE(preview.status.error, StoreError::NoSeats);
            QCOMPARE(preview.value.left, 0);
        } else {
            QVERIFY2(preview.ok(), qPrintable(preview.status.detail));
            QCOMPARE(preview.value.first, seat);
        }
    }
    const MoveOutcome moved = store->moveTicket(ticket, late, {});
    if (seat == 0) {
        QCOMPARE(moved.status.error, StoreError::NoSeats);
        QCOMPARE(moved.seatsLeft, 0);
        // The refused move left the ticket in its seat on the old departure.
        QCOMPARE(seatsOf(*store, early).size(), 1);
    } else {
        QVERIFY2(moved.ok(), qPrintable(moved.status.detail));
        QCOMPARE(moved.seat, seat);
    }
}

void TestTicketChanges::correctNameChangesOneTicket() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Both names are written with the Arabic letter yeh and must come back code point for code
    // point. A store that replaced it with the Persian yeh would fail the comparisons below.
    sell(*store, departure(), 2, 100, {}, QStringLiteral("علي رضائي"));
    const QMap<double, StoredRow> before = seatsOf(*store, departure());
    const Result<qint64> corrected = store->correctName(before[2].id, QStringLiteral("زهرا رضائي"),
                                                        QStringLiteral("typed wrong"));
    QVERIFY2(corrected.ok(), qPrintable(corrected.status.detail));
    const QMap<double, StoredRow> after = seatsOf(*store, departure());
    // The other ticket of the group had the same name; its whole row is compared, so a correction
    // that reached the group would show here.
    QCOMPARE(after[1].values, before[1].values);
    QCOMPARE(after[2].values[Name].toString(), QStringLiteral("زهرا رضائي"));
    const JournalEntry entry = store->history(before[2].id).value.last();
    QCOMPARE(entry.entry, corrected.value);
    QCOMPARE(entry.kind, kind::Corrected);
    QCOMPARE(entry.before.value(QStringLiteral("name")).toString(), QStringLiteral("علي رضائي"));
    QCOMPARE(entry.after.value(QStringLiteral("name")).toString(), QStringLiteral("زهرا رضائي"));
    QCOMPARE(entry.reason, QStringLiteral("typed wrong"));

    // Events that change no row can be added to the journal by the caller. The JSON given here
    // comes back as the entry's after value.
    const Result<qint64> printed =
        store->addJournalEntry({kind::Printed, before[1].id, {{"copies", 1}}, {}});
    QVERIFY(printed.ok());
    const JournalEntry note = store->history(before[1].id).value.last();
    QCOMPARE(note.kind, kind::Printed);
    QCOMPARE(note.after.value(QStringLiteral("copies")).toInt(), 1);
}

// A sale that has allocated its seats but not yet been stored holds rows on the departure. They
// must block the seats without passing for tickets that could be cancelled or moved.
void TestTicketChanges::pendingSaleRowsAreNoTickets() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Two companions and no storeSale() call, which leaves the sale pending.
    const SaleSeats pending{QStringLiteral("pending"), departure(), QStringLiteral("1"),
                            QStringLiteral("x"), 2};
    QVERIFY(store->allocateSeats(pending).ok());
    for (const StoredRow& row : seatsOf(*store, departure())) {
        QCOMPARE(store->cancelTicket(row.id, keeping(10), {}).status.error, StoreError::Gone);
        QCOMPARE(store->moveTicket(row.id, departure("09:00"), {}).status.error, StoreError::Gone);
    }
    // The two held rows are still there, so the refused calls removed nothing. The count also
    // proves that the loop above had rows to try.
    QCOMPARE(store->countService(departure()).value, 2);
}

// The expected choice is the lowest run of free neighbouring seats that holds the whole sale. If
// no gap is long enough, the sale goes to the end of the taken seats.
void TestTicketChanges::freedSeatsSoldAgain_data() {
    QTest::addColumn<QList<double>>("freed"); // of seats 1..8, each sold alone
    QTest::addColumn<int>("persons");
    QTest::addColumn<QList<double>>("seats"); // own seat first
    for (int gap = 1; gap <= 3; ++gap) {
        QList<double> freed;
        for (int i = 0; i < gap; ++i)
            freed << 3 + i;
        for (int persons = 1; persons <= 4; ++persons) {
            QList<double> seats;
            // Seats from 3 on are free for the length of the gap and seat 8 stays taken. With a
            // gap of 2, two persons get 3 and 4, while three persons do not fit and get 9, 10 and
            // 11.
            const double first = persons <= gap ? 3 : 9;
            for (int i = 0; i < persons; ++i)
                seats << first + i;
            QTest::addRow("gap of %d, %d persons", gap, persons) << freed << persons << seats;
        }
    }
    // Seat 2 alone is too short for two persons, so the first two seats of the run 5 to 7 are
    // taken.
    QTest::newRow("the lowest run long enough")
        << QList<double>{2, 5, 6, 7} << 2 << QList<double>{5, 6};
    QTest::newRow("the lowest run") << QList<double>{2, 5, 6, 7} << 1 << QList<double>{2};
    // With 7 and 8 freed the highest taken seat is 6, so the run is open at its end and a sale of
    // three may continue into seat 9.
    QTest::newRow("the highest seat freed, a longer sale")
        << QList<double>{7, 8} << 3 << QList<double>{7, 8, 9};
    QTest::newRow("nothing freed") << QList<double>{} << 3 << QList<double>{9, 10, 11};
}

void TestTicketChanges::freedSeatsSoldAgain() {
    QFETCH(QList<double>, freed);
    QFETCH(int, persons);
    QFETCH(QList<double>, seats);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    for (int i = 0; i < 8; ++i)
        sell(*store, departure(), 1);
    // Taken before the cancellations, because it is needed to find the ids of the tickets by seat.
    const QMap<double, StoredRow> sold = seatsOf(*store, departure());
    for (const double seat : freed)
        QVERIFY(store->cancelTicket(sold[seat].id, keeping(10), {}).ok());
    const RowId own = sell(*store, departure(), persons, 100, {}, QStringLiteral("new"));
    QVERIFY(own > 0);
    QList<double> got;
    // The buyer's name is what tells the new sale's rows from the eight old ones.
    for (const StoredRow& row : seatsOf(*store, departure())) {
        if (row.values[Name].toString() == QLatin1String("new"))
            got << row.values[Seat].toDouble();
    }
    QCOMPARE(got.size(), persons);
    std::sort(got.begin(), got.end());
    QCOMPARE(got, seats);
    // The buyer gets the lowest seat of the run and the companions the seats after it.
    QCOMPARE(seatsOf(*store, departure()).value(seats.first()).id, own);
    // Freed seats it took are taken: the next sale and move find seats nobody holds.
    QVERIFY(sell(*store, departure(), 1) > 0);
    // The ticket is sold on another departure first and then moved in, so both ways of taking a
    // seat are tried after the gap was filled.
    QVERIFY(store->moveTicket(sell(*store, departure("23:00"), 1), departure(), {}).ok());
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
}

// The statements an outside program could send straight to the two journal tables, without going
// through the store.
void TestTicketChanges::journalRefusesUpdateAndDelete_data() {
    QTest::addColumn<QString>("sql");
    QTest::newRow("update an entry") << "UPDATE belit_journal SET refunded = 0";
    QTest::newRow("delete an entry") << "DELETE FROM belit_journal";
    QTest::newRow("update a ticket link") << "UPDATE belit_journal_ticket SET ticket = 0";
    QTest::newRow("delete a ticket link") << "DELETE FROM belit_journal_ticket";
    // Needs a row of its own: in PostgreSQL a TRUNCATE does not fire the row triggers that see
    // UPDATE and DELETE.
    QTest::newRow("truncate") << "TRUNCATE belit_journal";
}

void TestTicketChanges::journalRefusesUpdateAndDelete() {
    QFETCH(QString, sql);
    if (!onServer() && sql.startsWith(QLatin1String("TRUNCATE")))
        QSKIP("a file has no TRUNCATE");
    const Connection where = freshStore();
    {
        // The inner block closes the store before the raw connection is opened. The cancellation
        // gives the journal an entry with a refund of 90, which the UPDATE would turn into 0.
        auto store = openOk(where);
        QVERIFY(store);
        sell(*store, departure(), 2);
        QVERIFY(store->cancelTicket(seatsOf(*store, departure())[2].id, keeping(10), {}).ok());
    }
    auto db = raw(where);
    const QVariant entries = db->value(QStringLiteral("SELECT count(*) FROM belit_journal"));
    const QVariant links = db->value(QStringLiteral("SELECT count(*) FROM belit_journal_ticket"));
    // Even the tables' owner is refused.
    const QString error = db->tryExec(sql);
    // This text shows that the journal's own guard refused the statement. A missing privilege or a
    // mistyped table name would also give an error, but not this one.
    QVERIFY2(error.contains(QLatin1String("only appended to")), qPrintable(error));
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_journal")), entries);
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_journal_ticket")), links);
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_journal WHERE refunded = 0")),
             QVariant(onServer() ? QVariant(qlonglong(0)) : QVariant(0)));
}

// A counter's role as the deployment guide grants it: it sells and changes tickets, and may
// only add to the journal.
void TestTicketChanges::counterRoleMayOnlyAppend() {
    if (!onServer())
        QSKIP("a file has no roles");
    const Connection where = freshStore();
    // Roles belong to the whole PostgreSQL server and not to one database, so the name must be
    // unique and the role has to be dropped separately.
    const QString role = uniqueName(QStringLiteral("counter_"));
    auto admin = raw(where);
    QVERIFY(admin->exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)));
    // Runs on each way out, also when a QVERIFY returns early. The databases go first, because
    // PostgreSQL refuses to drop a role that still has privileges in one; the role is then dropped
    // from a connection to the postgres database.
    const auto dropRole = qScopeGuard([&] {
        cleanup();
        RawConnection server(Connection::parse(serverUri(QStringLiteral("postgres"))));
        server.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    });
    // The order matters: the first grant covers all tables, the journal's included, and the REVOKE
    // then takes the changing rights away again. USAGE on the sequences is what lets an insert
    // draw its next number.
    for (const QString& grant :
         {QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO "
                         "%1"),
          QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1"),
          QStringLiteral("REVOKE UPDATE, DELETE, TRUNCATE ON belit_journal, belit_journal_ticket "
                         "FROM %1")})
        QVERIFY(admin->exec(grant.arg(role)));

    // The same database opened as the restricted role. A sale, a cancellation and a move must all
    // work without the right to change the journal.
    auto store = openOk(Connection::parse(serverUri(databaseOf(where), {}, role)));
    QVERIFY(store);
    sell(*store, departure(), 2);
    QVERIFY(store->cancelTicket(seatsOf(*store, departure())[2].id, keeping(10), {}).ok());
    QVERIFY(store->moveTicket(seatsOf(*store, departure())[1].id, departure("09:00"), {}).ok());
    store.reset();

    // Here the server's own privilege check must answer, not the journal's guard as in
    // journalRefusesUpdateAndDelete(), hence the different text.
    RawConnection counter(Connection::parse(serverUri(databaseOf(where), {}, role)));
    for (const QString& sql :
         {QStringLiteral("UPDATE belit_journal SET refunded = 0"),
          QStringLiteral("DELETE FROM belit_journal"), QStringLiteral("TRUNCATE belit_journal"),
          QStringLiteral("DELETE FROM belit_journal_ticket")}) {
        const QString error = counter.tryExec(sql);
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(sql + error));
    }
    // One entry each for the sale, the cancellation and the move; the refused statements removed
    // none.
    QCOMPARE(admin->value(QStringLiteral("SELECT count(*) FROM belit_journal")).toInt(), 3);
}

void TestTicketChanges::oldTicketsAreImported() {
    // `belit` alone, as the first releases left it: a sale of three (own row first, then its
    // companions) and a single ticket.
    const Connection where = emptyPlace();
    {
        auto db = raw(where);
        // The table is built from the store's own column list, so it keeps step with it. The names
        // are quoted because one of them, from, is an SQL keyword.
        QStringList columns;
        for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
            columns << QStringLiteral("\"%1\" %2")
                           .arg(columnNames().at(ordinal),
                                isNumberColumn(ordinal) ? (onServer() ? "double precision" : "REAL")
                                                        : "TEXT");
        QVERIFY(db->exec(QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(", "))));
        const ServiceKey key = departure();
        const QString insert = QStringLiteral(
            "INSERT INTO belit (\"no\", name, tedad, seat, money, total, pay, mand, datee, timee, "
            "\"from\", too) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Total and balance are worked out as in sell(): 3 persons at 100 with 150 paid give 300
        // and 150.
        const auto row = [&](const QString& no, const QString& name, double persons, double seat,
                             double money, double pay) {
            return db->exec(insert, {no, name, persons, seat, money, money * persons, pay,
                                     money * persons - pay, key.date, key.time, key.from, key.to});
        };
        QVERIFY(row("5", "a", 3, 1, 100, 150));
        // Companions carry no price and no payment of their own. What they are worth has to be
        // found through the own row before them.
        QVERIFY(row("5", "a", 1, 2, 0, 0));
        QVERIFY(row("5", "a", 1, 3, 0, 0));
        QVERIFY(row("6", "b", 1, 4, 100, 100));
    }
    // Opening the store is what brings the old table up to date and writes the import entry;
    // nothing else is called for it.
    auto store = openOk(where);
    QVERIFY(store);
    const QMap<double, StoredRow> rows = seatsOf(*store, departure());
    QCOMPARE(rows.size(), 4);
    // One entry covers the range from its ticket to its lastTicket. The ticket in seat 3 is
    // neither end and must still be found through it.
    const QList<JournalEntry> lot = store->history(rows[3].id).value;
    QCOMPARE(lot.size(), 1);
    QCOMPARE(lot.first().kind, kind::Imported);
    QCOMPARE(lot.first().ticket, rows[1].id);
    QCOMPARE(lot.first().lastTicket, rows[4].id);
    QCOMPARE(lot.first().after.value(QStringLiteral("tickets")).toInt(), 4);

    // A companion from before is worth its group's price, out of what its group paid.
    const Result<CancelFacts> facts = store->cancelFacts(rows[3].id);
    QCOMPARE(facts.value.price, 100.0);
    QCOMPARE(facts.value.paidShare, 100.0);
    // The old table does not say when a ticket was sold, so the time stays invalid and is not
    // replaced by the time of the import.
    QVERIFY(!facts.value.soldUtc.isValid());
    // The group's 150 is used up in the order of cancelling: shares of 100, 50 and 0, less the 10
    // kept, give 90, 40 and 0.
    QCOMPARE(store->cancelTicket(rows[3].id, keeping(10), {}).refund.refunded, 90.0);
    QCOMPARE(store->cancelTicket(rows[1].id, keeping(10), {}).refund.refunded, 40.0);
    QCOMPARE(store->cancelTicket(rows[2].id, keeping(10), {}).refund.refunded, 0.0);
    const QList<JournalEntry> history = store->history(rows[2].id).value;
    QCOMPARE(history.size(), 3); // the lot, the group found at the first change, the cancel
    QCOMPARE(history.at(1).kind, kind::Imported);
    QCOMPARE(history.at(1).tickets, (QList<RowId>{rows[1].id, rows[2].id, rows[3].id}));
    // The cancellation refers to the group's own entry and not to the lot, which also covers the
    // unrelated fourth ticket.
    QCOMPARE(history.at(2).group, history.at(1).entry);
    // The single ticket is a group of its own.
    QCOMPARE(store->cancelFacts(rows[4].id).value.paidShare, 100.0);

    // Opened again: no second lot.
    store.reset();
    store = openOk(where);
    // Counted by last_ticket and not by kind, because the entry for the group found above is of
    // the imported kind too.
    QCOMPARE(raw(where)
                 ->value(QStringLiteral("SELECT count(*) FROM belit_journal WHERE last_ticket IS "
                                        "NOT NULL"))
                 .toInt(),
             1);
}

// A counter killed in the middle of a cancellation leaves the ticket as it was and no entry.
void TestTicketChanges::killedMidChangeLeavesNeither() {
    const Connection where = freshStore();
    RowId ticket = -1;
    {
        auto store = openOk(where);
        QVERIFY(store);
        ticket = sell(*store, departure(), 1);
    }
    auto db = raw(where);
    // The entry's insert takes long enough to be killed in, once the ticket's row is deleted.
    if (onServer()) {
        // The sleep of 120 seconds is far longer than the 30 seconds this test waits, so the
        // insert cannot finish before the kill.
        QVERIFY(db->exec(QStringLiteral("CREATE FUNCTION slow_entry() RETURNS trigger LANGUAGE "
                                        "plpgsql AS $$ BEGIN PERFORM pg_sleep(120); RETURN NEW; "
                                        "END $$")));
        QVERIFY(db->exec(QStringLiteral("CREATE TRIGGER slow BEFORE INSERT ON belit_journal FOR "
                                        "EACH ROW EXECUTE FUNCTION slow_entry()")));
    } else {
        // SQLite has no sleep in SQL, so the trigger counts a threefold join of this table
        // instead: 2000 * 2000 * 2000 is 8 billion combinations.
        QVERIFY(db->exec(QStringLiteral("CREATE TABLE slow (x)")));
        QVERIFY(
            db->exec(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                                    "FROM n WHERE x < 2000) INSERT INTO slow SELECT x FROM n")));
        QVERIFY(db->exec(QStringLiteral(
            "CREATE TRIGGER slow BEFORE INSERT ON belit_journal BEGIN SELECT count(*) FROM slow "
            "a, slow b, slow c; END")));
    }
    Changer changer({where.target(), QStringLiteral("cancel"), QString::number(ticket)});
    // The changer reports when it is up and then waits for go(), so its start does not count
    // against the wait below.
    QCOMPARE(changer.nextLine(), QStringLiteral("ready"));
    changer.go();
    // Inside its transaction: the file's write lock is taken, or the server sleeps in the
    // entry's insert.
    QDeadlineTimer deadline(30000);
    bool inside = false;
    while (!inside && !deadline.hasExpired()) {
        if (onServer()) {
            // Limited to the current database, so that a sleeping session elsewhere on the server
            // is not taken for this one.
            inside = db->value(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                              "wait_event = 'PgSleep' AND datname = "
                                              "current_database()"))
                         .toInt() > 0;
        } else {
            // An error here means that another connection holds the write lock, which is the
            // changer in its transaction. If the statement succeeds, the changer has not begun,
            // and the lock must be given back at once or this probe would block it.
            inside = !db->tryExec(QStringLiteral("BEGIN IMMEDIATE")).isEmpty();
            if (!inside)
                db->exec(QStringLiteral("ROLLBACK"));
        }
        QTest::qWait(10);
    }
    QVERIFY(inside);
    // The lock only shows that the transaction has begun. The server case needs no such pause,
    // since its sleep is already inside the insert.
    if (!onServer())
        QTest::qWait(200); // past the delete, into the entry's insert
    changer.kill();
    // A sleeping server process does not notice that its client has died. Until it ends, its open
    // transaction keeps its locks, and the DROP TRIGGER below would have to wait for it.
    if (onServer())
        QVERIFY(db->exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                        "WHERE wait_event = 'PgSleep'")));
    // PostgreSQL wants the table named when a trigger is dropped, SQLite does not accept it. The
    // trigger must go before the cancellation at the end, which would otherwise run into it.
    QVERIFY(db->exec(QStringLiteral("DROP TRIGGER slow") +
                     (onServer() ? QStringLiteral(" ON belit_journal") : QString())));

    auto store = openOk(where);
    QVERIFY(store);
    QCOMPARE(store->countService(departure()).value, 1);
    // Only the sale's entry: the deletion and the half-written entry were undone together.
    QCOMPARE(store->history(ticket).value.size(), 1);
    // The ticket can still be cancelled normally, so the killed process left no lock behind and no
    // trace that counts as a cancellation.
    QVERIFY(store->cancelTicket(ticket, keeping(10), {}).ok());
    QCOMPARE(store->history(ticket).value.size(), 2);
}

// Two processes race for the same ticket. Exactly one may win, and the other must be told that the
// ticket is gone, not fail on a lock.
void TestTicketChanges::twoCountersCancelOneTicket() {
    const Connection where = freshStore();
    RowId ticket = -1;
    {
        auto store = openOk(where);
        QVERIFY(store);
        ticket = sell(*store, departure(), 1);
    }
    for (int round = 0; round < 3; ++round) {
        // The first round uses the ticket sold above; later rounds need a new one because the last
        // was cancelled. The store is closed again before the processes start.
        if (round > 0) {
            auto store = openOk(where);
            ticket = sell(*store, departure(), 1);
        }
        Changer first({where.target(), QStringLiteral("cancel"), QString::number(ticket)});
        Changer second({where.target(), QStringLiteral("cancel"), QString::number(ticket)});
        // Both processes must be waiting before either is released; otherwise the first could
        // finish before the second has started.
        QCOMPARE(first.nextLine(), QStringLiteral("ready"));
        QCOMPARE(second.nextLine(), QStringLiteral("ready"));
        first.go();
        second.go();
        // Either process may win, so the answers are counted by their form and not by who gave
        // them.
        const QStringList answers = {first.nextLine(), second.nextLine()};
        QCOMPARE(answers.filter(QRegularExpression(QStringLiteral("^cancelled \\d+ 90$"))).size(),
                 1);
        QCOMPARE(answers.filter(QRegularExpression(QStringLiteral("^error Gone "))).size(), 1);
    }
    auto db = raw(where);
    // One entry for each of the three rounds, which also rules out a loser that reported an error
    // but left an entry.
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_journal WHERE kind = "
                                      "'cancelled'"))
                 .toInt(),
             3);
}

// Four processes move and sell onto one departure at the same time. If two of them chose a seat
// from the same view of the departure, it would end up with two holders.
void TestTicketChanges::movesAndSalesNeverShareASeat() {
    const Connection where = freshStore();
    constexpr int kCounters = 4;
    constexpr int kMoves = 6;
    const ServiceKey target = departure("20:00");
    QList<QStringList> moving;
    {
        auto store = openOk(where);
        QVERIFY(store);
        for (int i = 0; i < 5; ++i)
            sell(*store, target, 1);
        // Freed seats among them, which the first moves and sales take.
        const QMap<double, StoredRow> there = seatsOf(*store, target);
        QVERIFY(store->cancelTicket(there[2].id, keeping(10), {}).ok());
        QVERIFY(store->cancelTicket(there[3].id, keeping(10), {}).ok());
        // Each counter gets six tickets on a departure of its own, so the processes compete only
        // for seats on the target and never for a ticket.
        for (int c = 0; c < kCounters; ++c) {
            QStringList ids;
            for (int i = 0; i < kMoves; ++i)
                ids << QString::number(sell(*store, departure(QStringLiteral("0%1:00").arg(c)), 1));
            moving << ids;
        }
    }
    std::vector<std::unique_ptr<Changer>> counters;
    for (int c = 0; c < kCounters; ++c) {
        // The arguments are the target departure, the ids to move joined by commas, and a count.
        // All processes are started and ready before the first is released, so that their work
        // overlaps.
        counters.push_back(std::make_unique<Changer>(
            QStringList{where.target(), QStringLiteral("busy"), target.date, target.time,
                        target.from, target.to, moving.at(c).join(u','), QStringLiteral("3")}));
        QCOMPARE(counters.back()->nextLine(), QStringLiteral("ready"));
    }
    for (auto& counter : counters)
        counter->go();
    for (auto& counter : counters) {
        // Reads each process to its end; a line that reports neither a move nor a sale, such as an
        // error, fails the test with its text.
        for (QString line = counter->nextLine(); line != QLatin1String("done");
             line = counter->nextLine())
            QVERIFY2(line.startsWith(QLatin1String("moved")) ||
                         line.startsWith(QLatin1String("sold")),
                     qPrintable(line));
    }
    auto store = openOk(where);
    QVERIFY(store);
    // A plain list, since the map from seatsOf() would hide two rows on the same seat.
    QList<double> seats;
    QVERIFY(store
                ->visitService(target,
                               [&](const StoredRow& row) { seats << row.values[Seat].toDouble(); })
                .ok());
    // 3 left of the first 5, each counter's moves, and 2 persons a sale.
    QCOMPARE(seats.size(), 3 + kCounters * (kMoves + 2 * (kMoves + 3)));
    // The count above is 3 + 4 * (6 + 2 * 9) = 99. Once sorted, the seats must be exactly 1 to 99:
    // a seat held twice or a freed seat left empty would shift the rest and fail.
    std::sort(seats.begin(), seats.end());
    for (int i = 0; i < seats.size(); ++i)
        QCOMPARE(seats.at(i), double(i + 1)); // none twice, the freed ones taken again
}

void TestTicketChanges::copyCarriesTheJournal_data() {
    QTest::addColumn<bool>("toOtherEngine");
    QTest::newRow("same engine") << false;
    QTest::newRow("other engine") << true;
}

void TestTicketChanges::copyCarriesTheJournal() {
    QFETCH(bool, toOtherEngine);
    // Checked again for the SQLite runs, which init() lets through without a server. Both rows of
    // the table are then skipped, the copy from file to file included.
    if (m_pgHost.isEmpty())
        QSKIP("no test server");
    const Connection source = freshStore();
    auto from = openOk(source);
    QVERIFY(from);
    sell(*from, departure(), 3, 100, 250);
    sell(*from, departure("10:00"), 2);
    // The ids read here stay valid through the changes that follow, as a move or a correction
    // keeps a ticket's number.
    QMap<double, StoredRow> rows = seatsOf(*from, departure());
    QVERIFY(from->cancelTicket(rows[3].id, keeping(10), QStringLiteral("ill")).ok());
    QVERIFY(from->moveTicket(rows[2].id, departure("10:00"), {}).ok());
    QVERIFY(from->correctName(rows[1].id, QStringLiteral("علی اکبر"), {}).ok());
    // The highest ticket leaves: the copy must not give its number again.
    const RowId last = sell(*from, departure("12:00"), 1);
    QVERIFY(from->cancelTicket(last, keeping(50), {}).ok());

    // Into an empty database of this engine, or of the other.
    Connection target;
    // The copy goes to a file when the two flags agree: from the server to the other engine, or
    // from a file to the same one. In the other two cases it needs a server database.
    if (toOtherEngine == onServer()) {
        target = Connection::file(m_dir.filePath(QStringLiteral("copy%1.sqlite").arg(++m_serial)));
    } else {
        const QString name = uniqueName(QStringLiteral("tk_"));
        RawConnection admin(Connection::parse(serverUri(QStringLiteral("postgres"))));
        QVERIFY(admin.exec(QStringLiteral("CREATE DATABASE ") + name));
        // Added to the same list as the fixture's databases, so that cleanup() drops this one with
        // them.
        m_databases << name;
        target = Connection::parse(serverUri(name));
    }
    QVERIFY(createStore(target).ok());
    auto to = openOk(target);
    QVERIFY(to);
    // appendCopy() hands out a sink, and the source is read straight into it, tickets and entries
    // alike. A refused row or entry makes the visitor return false, and the source's status
    // becomes the result of the whole copy.
    const Result<qint64> copied = to->appendCopy([&](const TicketStore::CopySink& add) {
        return from
            ->visitTickets([&](const StoredRow& row) { return add.ticket(row).ok(); },
                           [&](const JournalEntry& entry) { return add.entry(entry).ok(); })
            .ok();
    });
    QVERIFY2(copied.ok(), qPrintable(copied.status.detail));
    // The result counts tickets, not journal entries: the copy must report as many as the source
    // still stores.
    QCOMPARE(copied.value, from->rowCount().value);

    // Compares field by field, so that a field added to JournalEntry is checked only once it is
    // named here as well.
    const auto same = [](const QList<JournalEntry>& a, const QList<JournalEntry>& b) {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            const JournalEntry& x = a.at(i);
            const JournalEntry& y = b.at(i);
            if (x.entry != y.entry || x.kind != y.kind || x.ticket != y.ticket ||
                x.group != y.group || x.tickets != y.tickets || x.utc != y.utc ||
                x.local != y.local || x.clerk != y.clerk || x.pid != y.pid ||
                x.before != y.before || x.after != y.after || x.price != y.price ||
                x.paid != y.paid || x.refunded != y.refunded || x.kept != y.kept ||
                x.keptPercent != y.keptPercent || x.keptBy != y.keptBy || x.reason != y.reason)
                return false;
        }
        return true;
    };
    // Numbers in a new store start at 1, so this covers every ticket ever sold in the source, also
    // the cancelled ones that are left only in the journal.
    for (RowId ticket = 1; ticket <= last; ++ticket) {
        QVERIFY2(same(to->history(ticket).value, from->history(ticket).value),
                 qPrintable(QString::number(ticket)));
        // A ticket that had left must not come back as a row, and a stored one must not get lost.
        QCOMPARE(to->rowAt(TicketStore::Step::Same, ticket).value.has_value(),
                 from->rowAt(TicketStore::Step::Same, ticket).value.has_value());
    }
    const Result<JournalCheck> check = to->checkJournal(10);
    QVERIFY(check.ok());
    QCOMPARE(check.value.faults.size(), 0);
    // The seats the cancel and the move freed are sold again first in the copy too.
    const RowId again = sell(*to, departure(), 2);
    // Seat 2 was left by the move and seat 3 by the cancellation, so a sale of two fits there with
    // the buyer in seat 2. With the first ticket that makes three rows.
    QCOMPARE(seatsOf(*to, departure()).value(2).id, again);
    QCOMPARE(seatsOf(*to, departure()).size(), 3);
    // The group's payment goes on as before, and numbers after every one copied.
    QCOMPARE(to->cancelTicket(rows[2].id, keeping(10), {}).paidShare, 100.0);
    // The group paid 250. The cancellation before the copy used 100 and the one just made another
    // 100, which leaves 50 for the last ticket.
    QCOMPARE(to->cancelFacts(rows[1].id).value.paidShare, 50.0);
    const RowId next = sell(*to, departure("12:00"), 1);
    // The highest ticket was cancelled before the copy and has no row in it, so the next number
    // cannot be taken from the stored rows alone.
    QVERIFY(next > last);
    QVERIFY(to->history(next).value.constFirst().entry >
            from->history(last).value.constLast().entry);
}

// Each row names a kind of damage done outside the store and the one fault that checkJournal()
// must report for it.
void TestTicketChanges::checkFindsPlantedFaults_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<JournalFault::Kind>("kind");
    QTest::newRow("a ticket stored without its sale") << "no entry" << JournalFault::Kind::NoEntry;
    QTest::newRow("a ticket cancelled twice") << "twice" << JournalFault::Kind::CancelledTwice;
    QTest::newRow("a cancelled ticket still stored")
        << "still stored" << JournalFault::Kind::CancelledStillStored;
    QTest::newRow("a refund above the ticket's share")
        << "refund" << JournalFault::Kind::RefundAbovePaid;
    QTest::newRow("a group refunded above its payment")
        << "group refund" << JournalFault::Kind::RefundAbovePaid;
    QTest::newRow("a ticket gone without an entry")
        << "gone" << JournalFault::Kind::LeftWithoutEntry;
    QTest::newRow("an imported ticket gone without an entry")
        << "imported gone" << JournalFault::Kind::LeftWithoutEntry;
}

void TestTicketChanges::checkFindsPlantedFaults() {
    QFETCH(QString, fault);
    QFETCH(JournalFault::Kind, kind);
    const Connection where = freshStore();
    RowId own = -1;
    QMap<double, StoredRow> rows;
    {
        auto store = openOk(where);
        QVERIFY(store);
        own = sell(*store, departure(), 3, 100, 150);
        rows = seatsOf(*store, departure());
        QVERIFY(store->cancelTicket(rows[3].id, keeping(10), {}).ok());
        // Checked before anything is planted, so that a fault found later can only come from the
        // planted change.
        const Result<JournalCheck> clean = store->checkJournal(10);
        QVERIFY(clean.ok());
        QVERIFY(clean.value.present);
        QCOMPARE(clean.value.faults.size(), 0);
    }
    auto db = raw(where);
    // The sale wrote the first entry, so the lowest number is the group that planted cancellations
    // refer to.
    const qint64 sold =
        db->value(QStringLiteral("SELECT min(entry) FROM belit_journal")).toLongLong();
    // Another program's doing, as it would write it.
    const auto plant = [&](const QString& kind, RowId ticket, double paid, double refunded) {
        // Writes an entry and then its link to the ticket, taking the highest entry number as the
        // one just written. Adding rows is allowed, so the journal's guard lets this through. The
        // kept amount is paid less refunded: 50 paid and 60 refunded give -10.
        return db->exec(QStringLiteral("INSERT INTO belit_journal (kind, ticket, grp, at_utc, "
                                       "at_local, price, paid, refunded, kept) VALUES (?, ?, ?, "
                                       "'', '', 100, ?, ?, ?)"),
                        {kind, ticket, sold, paid, refunded, paid - refunded}) &&
               db->exec(onServer() ? QStringLiteral("INSERT INTO belit_journal_ticket (entry, "
                                                    "ticket, place) SELECT max(entry), ?, 1 FROM "
                                                    "belit_journal")
                                   : QStringLiteral("INSERT INTO belit_journal_ticket (entry, "
                                                    "ticket) SELECT max(entry), ? FROM "
                                                    "belit_journal"),
                        {ticket});
    };
    const QString rowId = onServer() ? QStringLiteral("row_id") : QStringLiteral("rowid");
    if (fault == QLatin1String("no entry")) {
        QVERIFY(db->exec(QStringLiteral("INSERT INTO belit (name, seat, datee, timee, \"from\", "
                                        "too) VALUES ('x', 9, 'd', 't', 'a', 'b')")));
    } else if (fault == QLatin1String("twice")) {
        // Seat 3 was already cancelled through the store. Its second entry has zero amounts, so
        // that no refund fault is reported as well.
        QVERIFY(plant(kind::Cancelled, rows[3].id, 0, 0));
    } else if (fault == QLatin1String("still stored")) {
        // The ticket's row stays in place. The amounts are sound, since 50 was left for it and 90
        // + 40 stays within 150, so only the stored row is wrong.
        QVERIFY(plant(kind::Cancelled, rows[2].id, 50, 40));
    } else if (fault == QLatin1String("refund")) {
        // The row is deleted first, or the ticket would also count as cancelled but still stored.
        // The refund of 60 is above the ticket's share of 50, while the group's total of 90 + 60
        // just reaches the 150 paid.
        QVERIFY(
            db->exec(QStringLiteral("DELETE FROM belit WHERE %1 = ?").arg(rowId), {rows[2].id}));
        QVERIFY(plant(kind::Cancelled, rows[2].id, 50, 60));
    } else if (fault == QLatin1String("group refund")) {
        // Here the single refund is within its stated share, 90 of 100, and only the sum of 90 +
        // 90 = 180 is above the group's 150.
        QVERIFY(db->exec(QStringLiteral("DELETE FROM belit WHERE %1 = ?").arg(rowId), {own}));
        QVERIFY(plant(kind::Cancelled, own, 100, 90)); // the group paid 150, 90 went back before
    } else if (fault == QLatin1String("gone")) {
        // The row vanishes with only the sale in its history, and no cancellation accounts for it.
        QVERIFY(db->exec(QStringLiteral("DELETE FROM belit WHERE %1 = ?").arg(rowId), {own}));
    } else if (fault == QLatin1String("imported gone")) {
        // Tickets that came in as a lot; one of them then taken out by hand.
        QVERIFY(db->exec(QStringLiteral("INSERT INTO belit (name, seat, datee, timee, \"from\", "
                                        "too) VALUES ('y', 1, 'd', 't', 'a', 'b')")));
        QVERIFY(db->exec(QStringLiteral("INSERT INTO belit (name, seat, datee, timee, \"from\", "
                                        "too) VALUES ('z', 2, 'd', 't', 'a', 'b')")));
        // Covers both new rows with one range, as an import does, so they do not count as tickets
        // without an entry. Deleting the second then leaves the range one ticket short.
        QVERIFY(db->exec(QStringLiteral("INSERT INTO belit_journal (kind, ticket, last_ticket, "
                                        "at_utc, at_local, after) SELECT 'imported', min(%1), "
                                        "max(%1), '', '', '{\"tickets\": 2}' FROM belit WHERE "
                                        "name IN ('y', 'z')")
                             .arg(rowId)));
        QVERIFY(db->exec(QStringLiteral("DELETE FROM belit WHERE name = 'z'")));
    }
    auto store = openOk(where);
    QVERIFY(store);
    const Result<JournalCheck> check = store->checkJournal(10);
    QVERIFY2(check.ok(), qPrintable(check.status.detail));
    QStringList found;
    for (const JournalFault& one : check.value.faults)
        found << one.detail;
    // Exactly one: the planted change must be found and must not set off a second kind of fault
    // beside it.
    QCOMPARE(check.value.faults.size(), 1);
    QCOMPARE(check.value.faults.first().kind, kind);
    QVERIFY(!check.value.faults.first().detail.isEmpty());
}

// Months of a busy office: sales, cancellations, moves and corrections on a dozen departures.
void TestTicketChanges::checkPassesALongHistory() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // A fixed seed gives the same run of steps each time and on both engines, so a failure can be
    // repeated.
    QRandomGenerator random(17);
    QList<RowId> tickets;
    int changes = 0;
    for (int step = 0; step < 400; ++step) {
        // Twelve departures, from 6:00 to 17:00, few enough that sales and moves keep meeting each
        // other's freed seats.
        const ServiceKey key = departure(QStringLiteral("%1:00").arg(6 + random.bounded(12)));
        // Of ten outcomes five are sales, two cancellations, two moves and one a correction. With
        // no tickets left, only a sale is possible.
        const int what = tickets.isEmpty() ? 0 : random.bounded(10);
        if (what < 5) {
            const int persons = 1 + random.bounded(4);
            // The payment runs from 0 to 49 above the full fare, so groups that paid nothing, a
            // part or too much all occur.
            QVERIFY(sell(*store, key, persons, 100, random.bounded(persons * 100 + 50)) > 0);
            // Read again from the store, because sell() returns only the own ticket's id and the
            // companions have to be open to changes too.
            tickets.clear();
            QVERIFY(store
                        ->visitTickets([&](const StoredRow& row) {
                            tickets << row.id;
                            return true;
                        })
                        .ok());
            continue;
        }
        // The ticket is taken out of the list; a cancelled one stays out, while a moved or
        // corrected one is put back.
        const RowId ticket = tickets.takeAt(random.bounded(int(tickets.size())));
        if (what < 7) {
            QVERIFY(store->cancelTicket(ticket, keeping(random.bounded(2) ? 10 : 50), {}).ok());
        } else if (what < 9) {
            // The random departure may be the one the ticket is already on. That move is refused
            // as a bad value and is accepted here; any other error fails the test.
            const MoveOutcome moved = store->moveTicket(ticket, key, {});
            QVERIFY2(moved.ok() || moved.status.error == StoreError::BadValue,
                     qPrintable(errorName(moved.status.error) + moved.status.detail));
            tickets << ticket;
        } else {
            QVERIFY(store->correctName(ticket, QStringLiteral("n%1").arg(step), {}).ok());
            tickets << ticket;
        }
        ++changes;
    }
    // About half of the 400 steps should be changes. The limit keeps the test from passing on a
    // run that did little more than sell.
    QVERIFY(changes > 100);
    const Result<JournalCheck> check = store->checkJournal(10);
    QVERIFY(check.ok());
    // Sales count here too, one entry each however many persons they have, so 400 steps give
    // nearly 400 entries less the refused moves.
    QVERIFY(check.value.entries > 300);
    QStringList faults;
    for (const JournalFault& fault : check.value.faults)
        faults << fault.detail;
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
}

// Makes a main() with a QCoreApplication only, so the test runs without a display. The moc include
// below is needed because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestTicketChanges)
#include "test_ticket_changes.moc"
