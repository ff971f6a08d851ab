// A departure's capacity through the store's interface, on each engine: an SQLite file in a
// temporary folder and a database of its own on the test run's PostgreSQL server. A sale, a
// move or a lower capacity that the seats cannot take is refused in the transaction that would
// number them, and leaves nothing behind.

#include "engine_databases.h"
#include "store/ticket_store.h"

#include <QTest>
#include <QUuid>
#include <memory>

using namespace store;
using namespace store_tests;

namespace {

ServiceKey departure(const QString& time = QStringLiteral("08:30")) {
    return {QStringLiteral("1499/05/01"), time, QStringLiteral("تهران"), QStringLiteral("مشهد")};
}

SaleSeats saleOf(const ServiceKey& key, int persons, const QString& name = QStringLiteral("new")) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), key, QStringLiteral("17"), name,
            qMax(0, persons - 1)};
}

TicketRow ownRow(const SaleSeats& sale) {
    TicketRow row;
    row[From] = sale.key.from;
    row[Too] = sale.key.to;
    row[No] = sale.ticketNo;
    row[Name] = sale.name;
    row[Tedad] = double(sale.companions + 1);
    row[Money] = 100.0;
    row[Total] = 100.0 * (sale.companions + 1);
    row[Pay] = row[Total];
    row[Mand] = 0.0;
    row[Datee] = sale.key.date;
    row[Timee] = sale.key.time;
    return row;
}

// The service's seats, by seat, with the names on them.
QMap<double, StoredRow> seatsOf(TicketStore& store, const ServiceKey& key) {
    QMap<double, StoredRow> rows;
    const StoreResult status = store.visitService(
        key, [&](const StoredRow& row) { rows.insert(row.values[Seat].toDouble(), row); });
    if (!status.ok())
        qWarning() << "visitService:" << status.detail;
    return rows;
}

QList<double> seatsNamed(TicketStore& store, const ServiceKey& key, const QString& name) {
    QList<double> seats;
    for (const StoredRow& row : seatsOf(store, key)) {
        if (row.values[Name].toString() == name)
            seats << row.values[Seat].toDouble();
    }
    return seats;
}

// Nothing refunded: the seat is what matters here.
Refund keepNothing(const CancelFacts& facts) {
    Refund refund;
    refund.refunded = facts.paidShare;
    return refund;
}

} // namespace

class TestDepartureCapacity final : public QObject, private EngineDatabases {
    Q_OBJECT

private:
    // A stored sale: its allocation, then its own row.
    static Allocation sell(TicketStore& store, const ServiceKey& key, int persons,
                           const QString& name = QStringLiteral("sold")) {
        const SaleSeats sale = saleOf(key, persons, name);
        const Allocation held = store.allocateSeats(sale);
        if (!held.ok())
            return held;
        return store.storeSale(sale, ownRow(sale));
    }

private slots:
    void initTestCase_data() {
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << kSqlite;
        QTest::newRow("postgres") << kPostgres;
    }
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        readServerPlace();
    }
    void init() {
        setBusyTimeoutMs(5000);
        setDefaultSeats(0);
        if (onServer() && (m_pgHost.isEmpty() || m_pgPort <= 0))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR, TICKET_TEST_PG_PORT)");
    }
    void cleanup() {
        setDefaultSeats(0);
        dropDatabases();
    }

    void seatsWithinTheCapacity_data();
    void seatsWithinTheCapacity();
    void pendingSalesHoldSeats();
    void refusedAgainKeepsTheEarlierSeats();
    void refusedAtTheSaveStoresNothing();
    void moveIntoAFullDeparture();
    void capacityNotBelowTheSeatsHeld();
    void olderDatabaseGainsCapacities();
    void overCapacityFound();
};

// Capacity × seats sold × seats freed × persons: where the sale sits, or that it is refused,
// and how many seats are left.
void TestDepartureCapacity::seatsWithinTheCapacity_data() {
    QTest::addColumn<int>("defaultCapacity");
    QTest::addColumn<int>("ownCapacity");
    QTest::addColumn<int>("sold"); // one person each, seats 1..sold
    QTest::addColumn<QList<double>>("freed");
    QTest::addColumn<int>("persons");
    QTest::addColumn<QList<double>>("seats"); // empty: refused
    QTest::addColumn<qint64>("left");
    const QList<double> none;
    QTest::newRow("no capacity: seats go on")
        << 0 << 0 << 10 << none << 5 << QList<double>{11, 12, 13, 14, 15} << qint64(-1);
    QTest::newRow("the last seats")
        << 0 << 10 << 8 << none << 2 << QList<double>{9, 10} << qint64(0);
    QTest::newRow("one person too many") << 0 << 10 << 8 << none << 3 << none << qint64(2);
    QTest::newRow("full") << 0 << 10 << 10 << none << 1 << none << qint64(0);
    QTest::newRow("full, a freed seat")
        << 0 << 10 << 10 << QList<double>{4} << 1 << QList<double>{4} << qint64(0);
    QTest::newRow("full, a freed run")
        << 0 << 10 << 10 << QList<double>{4, 5} << 2 << QList<double>{4, 5} << qint64(0);
    QTest::newRow("the top seats freed")
        << 0 << 10 << 10 << QList<double>{9, 10} << 2 << QList<double>{9, 10} << qint64(0);
    // Enough free seats, but not side by side: a sale's seats are consecutive.
    QTest::newRow("freed apart") << 0 << 10 << 10 << QList<double>{3, 7} << 2 << none << qint64(2);
    QTest::newRow("a freed seat and the last")
        << 0 << 10 << 9 << QList<double>{3} << 2 << none << qint64(2);
    QTest::newRow("freed apart, one person")
        << 0 << 10 << 10 << QList<double>{3, 7} << 1 << QList<double>{3} << qint64(1);
    QTest::newRow("the office's default") << 10 << 0 << 9 << none << 2 << none << qint64(1);
    QTest::newRow("the default, the last seat")
        << 10 << 0 << 9 << none << 1 << QList<double>{10} << qint64(0);
    QTest::newRow("the departure's own over the default")
        << 10 << 12 << 10 << none << 2 << QList<double>{11, 12} << qint64(0);
}

void TestDepartureCapacity::seatsWithinTheCapacity() {
    QFETCH(int, defaultCapacity);
    QFETCH(int, ownCapacity);
    QFETCH(int, sold);
    QFETCH(QList<double>, freed);
    QFETCH(int, persons);
    QFETCH(QList<double>, seats);
    QFETCH(qint64, left);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    for (int i = 0; i < sold; ++i)
        QVERIFY(sell(*store, departure(), 1).ok());
    const QMap<double, StoredRow> before = seatsOf(*store, departure());
    for (const double seat : freed)
        QVERIFY(store->cancelTicket(before[seat].id, keepNothing, {}).ok());
    if (ownCapacity > 0)
        QVERIFY(store->setCapacity(departure(), ownCapacity).ok());
    setDefaultSeats(defaultCapacity);

    const SaleSeats sale = saleOf(departure(), persons);
    const Allocation held = store->allocateSeats(sale);
    QCOMPARE(held.seatsLeft, left);
    if (seats.isEmpty()) {
        QCOMPARE(held.status.error, StoreError::NoSeats);
        QCOMPARE(seatsOf(*store, departure()).size(), sold - freed.size());
        QVERIFY(seatsNamed(*store, departure(), QStringLiteral("new")).isEmpty());
        // Nothing of it is held either: the seats it was refused are still there to sell.
        if (left > 0)
            QVERIFY(sell(*store, departure(), 1).ok());
        return;
    }
    QVERIFY2(held.ok(), qPrintable(held.status.detail));
    QCOMPARE(held.ownSeat, seats.first());
    const Allocation stored = store->storeSale(sale, ownRow(sale));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QList<double> got = seatsNamed(*store, departure(), QStringLiteral("new"));
    QCOMPARE(got, seats);
    const Result<DepartureSeats> now = store->departureSeats(departure());
    QVERIFY(now.ok());
    QCOMPARE(now.value.left(), left);
    if (left == 0)
        QCOMPARE(sell(*store, departure(), 1).status.error, StoreError::NoSeats);
}

// Seats held by a sale another counter is still entering count as taken.
void TestDepartureCapacity::pendingSalesHoldSeats() {
    const Connection where = freshStore();
    auto store = openOk(where);
    auto other = openOk(where);
    QVERIFY(store && other);
    QVERIFY(store->setCapacity(departure(), 5).ok());
    const SaleSeats pending = saleOf(departure(), 3, QStringLiteral("pending"));
    QCOMPARE(other->allocateSeats(pending).seatsLeft, qint64(2));
    const Allocation refused = store->allocateSeats(saleOf(departure(), 3));
    QCOMPARE(refused.status.error, StoreError::NoSeats);
    QCOMPARE(refused.seatsLeft, qint64(2));
    QCOMPARE(store->departureSeats(departure()).value.held, qint64(3));
    // Dropped, its seats are free again.
    QVERIFY(other->withdrawSale(pending.saleId).ok());
    const Allocation taken = store->allocateSeats(saleOf(departure(), 5));
    QVERIFY2(taken.ok(), qPrintable(taken.status.detail));
    QCOMPARE(taken.seatsLeft, qint64(0));
}

// The clerk raises the persons past what is free: refused, and the seats the sale held before
// stay its own; lowered again, it is numbered at once.
void TestDepartureCapacity::refusedAgainKeepsTheEarlierSeats() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(store->setCapacity(departure(), 4).ok());
    QVERIFY(sell(*store, departure(), 1).ok());
    SaleSeats sale = saleOf(departure(), 2);
    QVERIFY(store->allocateSeats(sale).ok());
    sale.companions = 3; // 4 persons, 3 seats left counting its own 2
    const Allocation refused = store->allocateSeats(sale);
    QCOMPARE(refused.status.error, StoreError::NoSeats);
    QCOMPARE(refused.seatsLeft, qint64(3));
    QCOMPARE(store->departureSeats(departure()).value.held, qint64(3));
    sale.companions = 2;
    const Allocation again = store->allocateSeats(sale);
    QVERIFY2(again.ok(), qPrintable(again.status.detail));
    QCOMPARE(again.ownSeat, 2.0);
    QCOMPARE(again.seatsLeft, qint64(0));
    QVERIFY(store->storeSale(sale, ownRow(sale)).ok());
    QCOMPARE(seatsOf(*store, departure()).keys(), (QList<double>{1, 2, 3, 4}));
}

// A sale whose hold was lost (its counter looked dead) is numbered again at the save: with the
// seats gone meanwhile, it is refused there and stores nothing.
void TestDepartureCapacity::refusedAtTheSaveStoresNothing() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(store->setCapacity(departure(), 3).ok());
    SaleSeats sale = saleOf(departure(), 2);
    QVERIFY(store->allocateSeats(sale).ok());
    QVERIFY(sell(*store, departure(), 1).ok());
    sale.name = QStringLiteral("corrected"); // the hold no longer matches: numbered again
    TicketRow own = ownRow(sale);
    const Allocation refused = store->storeSale(sale, own);
    QCOMPARE(refused.status.error, StoreError::NoSeats);
    QCOMPARE(refused.seatsLeft, qint64(2));
    QVERIFY(seatsNamed(*store, departure(), QStringLiteral("corrected")).isEmpty());
    QCOMPARE(store->departureSeats(departure()).value.held, qint64(3));
}

// A move into a full departure is refused and leaves the ticket where it was; with a seat
// free, it takes it, never one above the capacity.
void TestDepartureCapacity::moveIntoAFullDeparture() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey early = departure(QStringLiteral("08:30"));
    const ServiceKey late = departure(QStringLiteral("14:00"));
    QVERIFY(sell(*store, early, 1, QStringLiteral("moving")).ok());
    QVERIFY(store->setCapacity(late, 2).ok());
    QVERIFY(sell(*store, late, 2).ok());
    const StoredRow ticket = seatsOf(*store, early)[1];

    const MoveOutcome refused = store->moveTicket(ticket.id, late, {});
    QCOMPARE(refused.status.error, StoreError::NoSeats);
    QCOMPARE(refused.seatsLeft, qint64(0));
    QCOMPARE(seatsOf(*store, early)[1].id, ticket.id);
    QCOMPARE(seatsOf(*store, late).size(), 2);
    QCOMPARE(store->history(ticket.id).value.size(), 1); // its sale only

    QVERIFY(store->cancelTicket(seatsOf(*store, late)[1].id, keepNothing, {}).ok());
    const MoveOutcome moved = store->moveTicket(ticket.id, late, {});
    QVERIFY2(moved.ok(), qPrintable(moved.status.detail));
    QCOMPARE(moved.seat, 1.0);
    QCOMPARE(seatsOf(*store, late).keys(), (QList<double>{1, 2}));
}

// A capacity below the seats held, or below the highest seat, is refused; none again lets the
// office's default hold.
void TestDepartureCapacity::capacityNotBelowTheSeatsHeld() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(sell(*store, departure(), 5).ok());
    Result<DepartureSeats> set = store->setCapacity(departure(), 4);
    QCOMPARE(set.status.error, StoreError::NoSeats);
    QCOMPARE(set.value.held, qint64(5));
    QCOMPARE(store->departureSeats(departure()).value.ownCapacity, 0);
    QVERIFY(store->setCapacity(departure(), 5).ok());
    QCOMPARE(store->departureSeats(departure()).value.left(), qint64(0));

    // Seat 2 freed: 4 held, but seat 5 is still there.
    QVERIFY(store->cancelTicket(seatsOf(*store, departure())[2].id, keepNothing, {}).ok());
    set = store->setCapacity(departure(), 4);
    QCOMPARE(set.status.error, StoreError::NoSeats);
    QCOMPARE(set.value.held, qint64(4));
    QCOMPARE(set.value.highestSeat, 5.0);
    QCOMPARE(store->departureSeats(departure()).value.capacity, 5);

    // Raised, then none: the default holds.
    QVERIFY(store->setCapacity(departure(), 40).ok());
    QCOMPARE(store->departureSeats(departure()).value.left(), qint64(36));
    setDefaultSeats(44);
    set = store->setCapacity(departure(), 0);
    QVERIFY(set.ok());
    QCOMPARE(set.value.capacity, 44);
    const Result<DepartureSeats> now = store->departureSeats(departure());
    QCOMPARE(now.value.ownCapacity, 0);
    QCOMPARE(now.value.capacity, 44);
    // Another departure is not touched by this one's capacity.
    QCOMPARE(store->departureSeats(departure(QStringLiteral("14:00"))).value.capacity, 44);
}

// A database from before capacities opens, gains the table, and takes a capacity.
void TestDepartureCapacity::olderDatabaseGainsCapacities() {
    const Connection where = freshStore();
    {
        auto store = openOk(where);
        QVERIFY(store);
        QVERIFY(sell(*store, departure(), 2).ok());
    }
    // Back to the version before capacities: 4 on a file, 2 on a server.
    {
        const auto db = raw(where);
        QVERIFY(db->exec(QStringLiteral("DROP TABLE belit_capacity")));
        QVERIFY(db->exec(
            QStringLiteral("UPDATE belit_schema SET version = %1").arg(onServer() ? 2 : 4)));
    }
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(store->setCapacity(departure(), 3).ok());
    QCOMPARE(sell(*store, departure(), 2).status.error, StoreError::NoSeats);
    QVERIFY(sell(*store, departure(), 1).ok());
}

// Tickets copied in, or sold before the office set a capacity, may hold more than it: found,
// with the departure's own capacity or the office's default.
void TestDepartureCapacity::overCapacityFound() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey own = departure(QStringLiteral("08:30"));
    const ServiceKey byDefault = departure(QStringLiteral("10:00"));
    const ServiceKey highSeat = departure(QStringLiteral("12:00"));
    const ServiceKey fine = departure(QStringLiteral("14:00"));
    QVERIFY(store->setCapacity(own, 2).ok());
    QVERIFY(store->setCapacity(highSeat, 3).ok());
    QVERIFY(store->setCapacity(fine, 40).ok());
    QList<TicketRow> rows;
    const auto add = [&](const ServiceKey& key, double seat) {
        TicketRow row = ownRow(saleOf(key, 1));
        row[Seat] = seat;
        rows << row;
    };
    for (const double seat : {1, 2, 3})
        add(own, seat);
    for (const double seat : {1, 2, 3, 4, 5})
        add(byDefault, seat);
    add(highSeat, 7);
    for (const double seat : {1, 2, 3})
        add(fine, seat);
    QVERIFY(store
                ->appendRows([&](const TicketStore::RowSink& sink) {
                    for (const TicketRow& row : std::as_const(rows)) {
                        if (!sink(row).ok())
                            return false;
                    }
                    return true;
                })
                .ok());

    Result<QList<OverCapacity>> over = store->departuresOverCapacity();
    QVERIFY2(over.ok(), qPrintable(over.status.detail));
    QCOMPARE(over.value.size(), 2); // no default: 10:00 has no limit
    QCOMPARE(over.value[0].key, own);
    QCOMPARE(over.value[0].capacity, 2);
    QCOMPARE(over.value[0].tickets, qint64(3));
    QCOMPARE(over.value[1].key, highSeat);
    QCOMPARE(over.value[1].tickets, qint64(1));
    QCOMPARE(over.value[1].highestSeat, 7.0);

    setDefaultSeats(4);
    over = store->departuresOverCapacity();
    QCOMPARE(over.value.size(), 3);
    QCOMPARE(over.value[1].key, byDefault);
    QCOMPARE(over.value[1].capacity, 4);
    QCOMPARE(over.value[1].tickets, qint64(5));
}

QTEST_GUILESS_MAIN(TestDepartureCapacity)
#include "test_departure_capacity.moc"
