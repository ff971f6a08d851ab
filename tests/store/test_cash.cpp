// The counter's cash on each engine: a balance paid later, shifts and their X, Z and day
// reports, held against plain sums over the journal written here, independently of the code.

#include "engine_databases.h"
#include "line_process.h"
#include "service/cash_report.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"
#include "ticket_changes_support.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonObject>
#include <QJsonValue>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <memory>
#include <set>
#include <vector>

using namespace store;
using namespace store_tests;

namespace {

// A cash-counter process (tests/store/cash_counter.cpp), read line by line.
class Counter final : public LineProcess {
public:
    // Up to 120000 ms, two minutes, for a line: a random run says nothing between "ready" and
    // "done".
    explicit Counter(const QStringList& arguments)
        : LineProcess(QStringLiteral(CASH_COUNTER_PATH), arguments, 120000) {}
};

// The figures a report must hold, as a test's own sums over the journal work them out.
const QStringList kFigureKeys = {
    QStringLiteral("tickets_sold"), QStringLiteral("sales"),       QStringLiteral("cancelled"),
    QStringLiteral("moved"),        QStringLiteral("fares"),       QStringLiteral("paid_at_sale"),
    QStringLiteral("paid_later"),   QStringLiteral("paid"),        QStringLiteral("refunded"),
    QStringLiteral("kept"),         QStringLiteral("outstanding"), QStringLiteral("float"),
    QStringLiteral("expected_cash")};

} // namespace

// Every test here runs once per engine on a store of its own. Most figures are checked twice,
// against numbers worked out by hand in the data rows and against sqlFigures, which reads the
// journal table without the store's code.
class TestCash final : public QObject, private EngineDatabases {
    Q_OBJECT

private:
    // A stored sale of `persons` at `price` each with `paid` in all: its own row's id.
    static RowId sell(TicketStore& store, int persons, double price, double paid,
                      const ServiceKey& key = departure(), QString* saleId = nullptr) {
        // The last field counts companions, so the buyer is taken off: 3 persons are 2 companions
        // and the own row.
        const SaleSeats sale{QUuid::createUuid().toString(QUuid::WithoutBraces), key,
                             QStringLiteral("17"), QStringLiteral("علی"), persons - 1};
        if (saleId)
            *saleId = sale.saleId;
        TicketRow own;
        own[From] = key.from;
        own[Too] = key.to;
        own[No] = sale.ticketNo;
        own[Name] = sale.name;
        own[Tedad] = double(persons);
        own[Money] = price;
        own[Total] = price * persons;
        own[Pay] = paid;
        // What is still owed for the whole group stands on the own row: 2 at 100 with 50 paid
        // leaves 150.
        own[Mand] = price * persons - paid;
        own[Datee] = key.date;
        own[Timee] = key.time;
        // Seats are allocated before the sale is stored. Either step failing gives -1, which
        // callers catch by asking for an id above 0.
        if (!store.allocateSeats(sale).ok())
            return -1;
        const Allocation stored = store.storeSale(sale, own);
        return stored.ok() ? stored.ownRow : -1;
    }
    // Looks through the default departure alone; an id that is not there gives a default-made row.
    // Tests on other departures read their rows in another way.
    static StoredRow rowOf(TicketStore& store, RowId id) {
        StoredRow found;
        (void)store.visitService(departure(), [&](const StoredRow& row) {
            if (row.id == id)
                found = row;
        });
        return found;
    }
    // The first row that is not `own`, in visiting order, or -1. That is a companion as long as
    // the default departure holds just the one sale.
    static RowId companionOf(TicketStore& store, RowId own) {
        RowId found = -1;
        (void)store.visitService(departure(), [&](const StoredRow& row) {
            if (row.id != own && found < 0)
                found = row.id;
        });
        return found;
    }

    // The Z report's figures as plain SQL sums over the journal: its clerk's entries on its
    // counter after the previous Z, what the sales owe as of the entry the report stands at.
    QJsonObject sqlFigures(RawConnection& db, qint64 z) {
        // The two engines differ in how JSON is read and in the name of the two-value maximum; the
        // rest of the SQL is shared.
        const bool pg = onServer();
        // An SQL expression for one number in the JSON of an entry's `after`. PostgreSQL's ->>
        // yields text, hence the cast; json_extract already gives a number.
        const auto field = [pg](const QString& table, const QString& key) {
            return pg ? QStringLiteral("(%1.after::json->>'%2')::float8").arg(table, key)
                      : QStringLiteral("json_extract(%1.after, '$.%2')").arg(table, key);
        };
        // PostgreSQL's max is an aggregate and takes one value, while SQLite's max with two
        // arguments compares them within a row.
        const QString greatest = pg ? QStringLiteral("greatest") : QStringLiteral("max");
        // Counter and clerk come from the Z's own entry rather than the current settings, so this
        // also works for reports that other processes closed.
        const QString host =
            db.value(QStringLiteral("SELECT host FROM belit_journal WHERE entry = %1").arg(z))
                .toString();
        const QString clerk =
            db.value(QStringLiteral("SELECT clerk FROM belit_journal WHERE entry = %1").arg(z))
                .toString();
        // The entry the report stands at, as the Z itself recorded it. It bounds what counts as
        // withdrawn, paid or cancelled when working out sales and debts.
        const qint64 through =
            qint64(db.value(QStringLiteral("SELECT %1 FROM belit_journal j WHERE entry = %2")
                                .arg(field(QStringLiteral("j"), QStringLiteral("through")))
                                .arg(z))
                       .toDouble());
        // Stays 0 when this counter and clerk have no earlier Z, so their first shift reaches back
        // to the start of the journal. Another clerk's Z on the same counter does not end this
        // one's shift.
        const qint64 previous =
            db.value(QStringLiteral("SELECT coalesce(max(entry), 0) FROM belit_journal WHERE "
                                    "kind = 'closed' AND host = ? AND clerk = ? AND entry < %1")
                         .arg(z),
                     {host, clerk})
                .toLongLong();
        // Both ends are left out, so neither Z counts as part of the shift. The two question marks
        // stay in the text: each query built with it must bind host and then clerk.
        const QString shift = QStringLiteral("host = ? AND clerk = ? AND entry > %1 AND entry < %2")
                                  .arg(previous)
                                  .arg(z);
        // A sale withdrawn before the report was never made.
        const QString made =
            QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM belit_journal w WHERE w.grp = "
                           "s.entry AND w.kind = 'withdrawn' AND w.entry <= %1)")
                .arg(through);
        // Sums one kind of entry over the shift. SQL gives null for a sum over no rows, which
        // coalesce turns into 0. The withdrawn test is added for sales alone, and its text, like
        // that of the callers' expressions, relies on the alias s.
        const auto sum = [&](const QString& what, const QString& kind) {
            return db
                .value(
                    QStringLiteral("SELECT coalesce(%1, 0) FROM belit_journal s WHERE %2 AND "
                                   "kind = '%3'%4")
                        .arg(what, shift, kind, kind == QLatin1String("sold") ? made : QString()),
                    {host, clerk})
                .toDouble();
        };
        QJsonObject figures;
        figures.insert(QStringLiteral("sales"),
                       sum(QStringLiteral("count(*)"), QStringLiteral("sold")));
        // Persons, not entries: a sale to 3 adds 3 here and 1 to "sales".
        figures.insert(
            QStringLiteral("tickets_sold"),
            sum(QStringLiteral("sum(%1)").arg(field(QStringLiteral("s"), QStringLiteral("tedad"))),
                QStringLiteral("sold")));
        figures.insert(
            QStringLiteral("fares"),
            sum(QStringLiteral("sum(%1)").arg(field(QStringLiteral("s"), QStringLiteral("total"))),
                QStringLiteral("sold")));
        figures.insert(QStringLiteral("paid_at_sale"),
                       sum(QStringLiteral("sum(paid)"), QStringLiteral("sold")));
        // Counted in the shift where the cancellation was made, whenever its ticket was sold. A
        // refund therefore lowers the cash of the drawer it was paid from.
        figures.insert(QStringLiteral("cancelled"),
                       sum(QStringLiteral("count(*)"), QStringLiteral("cancelled")));
        figures.insert(QStringLiteral("refunded"),
                       sum(QStringLiteral("sum(refunded)"), QStringLiteral("cancelled")));
        figures.insert(QStringLiteral("kept"),
                       sum(QStringLiteral("sum(kept)"), QStringLiteral("cancelled")));
        figures.insert(QStringLiteral("moved"),
                       sum(QStringLiteral("count(*)"), QStringLiteral("moved")));
        // Balances taken in this shift, also for sales of an earlier one; money taken with a sale
        // stays apart in paid_at_sale.
        figures.insert(QStringLiteral("paid_later"),
                       sum(QStringLiteral("sum(paid)"), QStringLiteral("paid")));
        figures.insert(QStringLiteral("paid"),
                       figures.value(QStringLiteral("paid_at_sale")).toDouble() +
                           figures.value(QStringLiteral("paid_later")).toDouble());
        // The newest float entry replaces the earlier ones instead of adding to them: 200 and then
        // 500 gives 500. Without one the query has no row, and the empty value reads as 0.
        figures.insert(
            QStringLiteral("float"),
            db.value(
                  QStringLiteral("SELECT %1 FROM belit_journal s WHERE %2 AND kind = 'float' ORDER "
                                 "BY entry DESC LIMIT 1")
                      .arg(field(QStringLiteral("s"), QStringLiteral("float")), shift),
                  {host, clerk})
                .toDouble());
        // An unfinished fragment: it ends at "c.kind" so that each use below adds its own
        // comparison. It picks changes to the sale by any counter or clerk, also after the shift's
        // sale, as long as they are not past `through`.
        const QString changes =
            QStringLiteral(
                "FROM belit_journal c WHERE c.grp = s.entry AND c.entry <= %1 AND c.kind")
                .arg(through);
        // Debt of one sale: its total less the price of each cancelled ticket, minus the money
        // still held for it. For 3 at 100 with 100 paid and one cancelled, 300 - 100 leaves 200;
        // the cancelled ticket takes its 100 of payments along, so 100 - 100 is held and 200 is
        // owed. Both maxima stop at 0, so an overpaid group does not offset what another owes.
        const QString owed =
            QStringLiteral(
                "%1(0, %1(0, %2 - s.price * (SELECT count(*) %3 = 'cancelled')) - (s.paid + "
                "(SELECT coalesce(sum(c.paid), 0) %3 = 'paid') - (SELECT "
                "coalesce(sum(c.paid), 0) %3 = 'cancelled')))")
                .arg(greatest, field(QStringLiteral("s"), QStringLiteral("total")), changes);
        // Taken over this shift's sales alone; debts on sales from earlier shifts are not carried
        // into it.
        figures.insert(QStringLiteral("outstanding"),
                       sum(QStringLiteral("sum(%1)").arg(owed), QStringLiteral("sold")));
        // Money kept on a cancellation needs no term, being the part of `paid` that was not
        // refunded: 0 + 100 - 90 leaves 10 in the drawer.
        figures.insert(QStringLiteral("expected_cash"),
                       figures.value(QStringLiteral("float")).toDouble() +
                           figures.value(QStringLiteral("paid")).toDouble() -
                           figures.value(QStringLiteral("refunded")).toDouble());
        return figures;
    }
    // Every figure of the report equals the test's own sum.
    static bool sameFigures(const QJsonObject& report, const QJsonObject& expected) {
        bool same = true;
        for (const QString& key : kFigureKeys) {
            // Lets a data row name just the figures that matter to it. sqlFigures fills in all of
            // them, so nothing is skipped when it is the one compared with.
            if (!expected.contains(key))
                continue;
            const double a = report.value(key).toDouble();
            const double b = expected.value(key).toDouble();
            // Sums of doubles taken in a different order may differ in the last digits. The loop
            // goes on after a mismatch so that one run shows every wrong figure.
            if (qAbs(a - b) > 1e-6) {
                qWarning() << key << "report" << a << "expected" << b;
                same = false;
            }
        }
        return same;
    }
    // The local date as yyyy-MM-dd, the form handed to dayReport.
    static QString today() { return QDate::currentDate().toString(Qt::ISODate); }

private slots:
    void initTestCase_data() {
        // A global column: Qt Test repeats each test function for both rows, and engine() reads
        // the current one.
        QTest::addColumn<QString>("engine");
        QTest::newRow("sqlite") << kSqlite;
        QTest::newRow("postgres") << kPostgres;
    }
    void initTestCase() {
        // The SQLite files are made in this folder, so without it no file test could start.
        QVERIFY(m_dir.isValid());
        readServerPlace();
    }
    void init() {
        // Set again before every test, because lastEntryWaitsForOneStillCommitting lowers it to
        // 300 ms.
        setBusyTimeoutMs(5000);
        // Counter and clerk decide which shift an entry belongs to. payBalance looks for these two
        // in the journal, and shiftEdges asks for the open shift under them.
        setCounterName(QStringLiteral("باجه ۱"));
        setClerk(QStringLiteral("clerk-a"));
        if (onServer() && (m_pgHost.isEmpty() || m_pgPort <= 0))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR, TICKET_TEST_PG_PORT)");
    }
    // Does nothing on SQLite, where no database name is ever noted.
    void cleanup() { dropDatabases(); }

    void payBalance_data();
    void payBalance();
    void shiftEdges_data();
    void shiftEdges();
    void zCannotBeChangedOrClosedTwice();
    void twoCountersPayOneBalance();
    void randomHistoriesAddUp();
    void lastEntryWaitsForOneStillCommitting();
};

// `pay` is what the own row holds afterwards, so a refused payment leaves it at 50. `error` is an
// int to be printed and compared without help from Qt's meta types.
void TestCash::payBalance_data() {
    QTest::addColumn<bool>("onCompanion");
    QTest::addColumn<bool>("cancelFirst");
    QTest::addColumn<double>("amount");
    QTest::addColumn<bool>("confirmed");
    QTest::addColumn<int>("error");
    QTest::addColumn<double>("pay");
    QTest::addColumn<double>("overpaid");
    // A sale of 2 at 100 with 50 paid: 150 owed on its own row.
    QTest::newRow("part") << false << false << 100.0 << false << int(StoreError::None) << 150.0
                          << 0.0;
    // Paid through the companion, yet booked on the own row: 50 + 150 = 200, and nothing is owed.
    QTest::newRow("all, from a companion")
        << true << false << 150.0 << false << int(StoreError::None) << 200.0 << 0.0;
    // One more than the 150 owed is enough to be refused when nobody confirmed it.
    QTest::newRow("more than owed")
        << false << false << 151.0 << false << int(StoreError::BadValue) << 50.0 << 0.0;
    // 50 + 200 makes 250 on a group that costs 200, so 50 is recorded as overpaid.
    QTest::newRow("more, confirmed")
        << false << false << 200.0 << true << int(StoreError::None) << 250.0 << 50.0;
    QTest::newRow("nothing") << false << false << 0.0 << false << int(StoreError::BadValue) << 50.0
                             << 0.0;
    // Confirming allows too much, not a negative amount; the refusal has to come from the amount
    // itself.
    QTest::newRow("below zero") << false << false << -10.0 << true << int(StoreError::BadValue)
                                << 50.0 << 0.0;
    // The companion is cancelled first and then chosen for the payment, which must find it gone
    // and leave the group's 50 alone.
    QTest::newRow("a ticket cancelled meanwhile")
        << true << true << 10.0 << false << int(StoreError::Gone) << 50.0 << 0.0;
}

void TestCash::payBalance() {
    QFETCH(bool, onCompanion);
    QFETCH(bool, cancelFirst);
    QFETCH(double, amount);
    QFETCH(bool, confirmed);
    QFETCH(int, error);
    QFETCH(double, pay);
    QFETCH(double, overpaid);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const RowId own = sell(*store, 2, 100, 50);
    QVERIFY(own > 0);
    const RowId companion = companionOf(*store, own);
    // Done before the journal's end is noted below, so that the cancellation's own entry is not
    // taken for one made by a refused payment.
    if (cancelFirst)
        QVERIFY(store->cancelTicket(companion, keeping(10), {}).ok());
    const RowId chosen = onCompanion ? companion : own;
    // Mark for the refused cases, which must add no entry at all.
    const qint64 before = store->lastEntry().value;

    const PaymentOutcome paid = store->payBalance(
        chosen, amount, confirmed ? TicketStore::Overpay::Confirmed : TicketStore::Overpay::Refuse);
    QCOMPARE(int(paid.status.error), error);
    const StoredRow row = rowOf(*store, own);
    QCOMPARE(row.values[Pay].toDouble(), pay);
    // Holds on each path: 150 still owed after a refusal, and -50 after the confirmed overpayment
    // of 200.
    QCOMPARE(row.values[Mand].toDouble(), 200 - pay);
    if (!paid.ok()) {
        QCOMPARE(store->lastEntry().value, before);
        // Told that it was too much, the clerk also learns what is owed. Of the rows, just the one
        // paying 151 gets here; 0 and -10 are refused without a check on `remaining`.
        if (error == int(StoreError::BadValue) && amount > 0)
            QCOMPARE(paid.remaining, 150.0);
        return;
    }
    const Result<std::optional<JournalEntry>> entry = store->journalEntry(paid.entry);
    QVERIFY(entry.ok() && entry.value);
    QCOMPARE(entry.value->kind, kind::Paid);
    // The entry names the own row even when the companion was chosen, since the balance is the
    // group's.
    QCOMPARE(entry.value->ticket, own);
    // The whole amount handed over, including any part beyond the debt; that part is given once
    // more as "overpaid" in `after`.
    QCOMPARE(entry.value->paid, amount);
    QCOMPARE(entry.value->clerk, QStringLiteral("clerk-a"));
    QCOMPARE(entry.value->host, QStringLiteral("باجه ۱"));
    QCOMPARE(entry.value->after.value(QStringLiteral("overpaid")).toDouble(), overpaid);
    QCOMPARE(entry.value->before.value(QStringLiteral("mand")).toDouble(), 150.0);
    // The group's payments as a cancellation sees them.
    const Result<CancelFacts> facts = store->cancelFacts(companion);
    QVERIFY(facts.ok());
    // One ticket's price, whether the group has paid 150, 200 or 250 by now: a ticket's share goes
    // no higher than what it cost.
    QCOMPARE(facts.value.paidShare, 100.0);
    // A payment booked on the own row has to show in the companion's history too.
    QCOMPARE(store->history(chosen).value.last().kind, kind::Paid);
}

// Each step of a scenario; the shifts close as the steps say, and the Z reports are compared
// with the figures given.
void TestCash::shiftEdges_data() {
    QTest::addColumn<QString>("scenario");
    // One object per Z, in the order the scenario closes them.
    QTest::addColumn<QList<QJsonObject>>("reports");
    // Figures left out of the list are not compared for that Z, though sqlFigures still checks
    // them.
    const auto figures = [](std::initializer_list<std::pair<const char*, double>> values) {
        QJsonObject object;
        for (const auto& [key, value] : values)
            object.insert(QLatin1String(key), value);
        return object;
    };
    // The first Z stays as it was. The second starts from nothing, pays out 90 of the earlier 100,
    // and so expects -90 in cash; its fares stay 0 because the sale is not counted again or taken
    // back.
    QTest::newRow("refund in a later shift than its sale")
        << QStringLiteral("refundLater")
        << QList<QJsonObject>{figures({{"tickets_sold", 1},
                                       {"fares", 100},
                                       {"paid_at_sale", 100},
                                       {"refunded", 0},
                                       {"expected_cash", 100},
                                       {"outstanding", 0}}),
                              figures({{"tickets_sold", 0},
                                       {"cancelled", 1},
                                       {"refunded", 90},
                                       {"kept", 10},
                                       {"expected_cash", -90},
                                       {"fares", 0}})};
    // Sold unpaid, then 100 taken and 90 given back in the same shift: 10 stays in the drawer.
    // With its only ticket cancelled the sale owes nothing.
    QTest::newRow("payment on a ticket later cancelled")
        << QStringLiteral("payThenCancel")
        << QList<QJsonObject>{figures({{"tickets_sold", 1},
                                       {"paid_at_sale", 0},
                                       {"paid_later", 100},
                                       {"cancelled", 1},
                                       {"refunded", 90},
                                       {"kept", 10},
                                       {"outstanding", 0},
                                       {"expected_cash", 10}})};
    // A move is counted but brings no money, so the second shift expects 0. The sale of 2 stays
    // with the first as one sale and two tickets.
    QTest::newRow("move between shifts")
        << QStringLiteral("moveLater")
        << QList<QJsonObject>{
               figures({{"tickets_sold", 2}, {"sales", 1}, {"moved", 0}, {"expected_cash", 200}}),
               figures({{"tickets_sold", 0}, {"moved", 1}, {"expected_cash", 0}, {"paid", 0}})};
    // Keeping all 100 is still a cancellation; the cash stays at 100 and no debt comes back.
    QTest::newRow("cancelled with a refund of 0")
        << QStringLiteral("refundZero")
        << QList<QJsonObject>{figures({{"cancelled", 1},
                                       {"refunded", 0},
                                       {"kept", 100},
                                       {"expected_cash", 100},
                                       {"outstanding", 0}})};
    // 50 + 80 is 30 over the price. The drawer holds all 130, while the debt stops at 0 rather
    // than going to -30.
    QTest::newRow("overpayment confirmed") << QStringLiteral("overpay")
                                           << QList<QJsonObject>{figures({{"paid_at_sale", 50},
                                                                          {"paid_later", 80},
                                                                          {"paid", 130},
                                                                          {"outstanding", 0},
                                                                          {"expected_cash", 130}})};
    // The float is recorded twice, 200 and then 500, and 500 is the one expected.
    QTest::newRow("a shift with nothing in it but its float")
        << QStringLiteral("empty")
        << QList<QJsonObject>{figures({{"tickets_sold", 0},
                                       {"sales", 0},
                                       {"cancelled", 0},
                                       {"fares", 0},
                                       {"paid", 0},
                                       {"float", 500},
                                       {"expected_cash", 500},
                                       {"outstanding", 0}})};
    // A second sale, of 2 with 150 paid, is stored and withdrawn in this shift. None of its
    // figures may show, or 3 tickets and 250 would be reported.
    QTest::newRow("a sale withdrawn after its answer was lost")
        << QStringLiteral("withdrawn")
        << QList<QJsonObject>{figures({{"tickets_sold", 1},
                                       {"sales", 1},
                                       {"fares", 100},
                                       {"paid_at_sale", 100},
                                       {"paid", 100},
                                       {"outstanding", 0},
                                       {"expected_cash", 100}})};
    // Tickets sold and fares keep the cancelled person, 3 and 300, as the cancellation is reported
    // beside them. The two who remain owe 200, and 100 - 90 leaves 10 in cash.
    QTest::newRow("a group owing, one of it cancelled")
        << QStringLiteral("groupOwing")
        << QList<QJsonObject>{figures({{"tickets_sold", 3},
                                       {"fares", 300},
                                       {"paid_at_sale", 100},
                                       {"refunded", 90},
                                       {"kept", 10},
                                       {"outstanding", 200},
                                       {"expected_cash", 10}})};
}

void TestCash::shiftEdges() {
    QFETCH(QString, scenario);
    QFETCH(QList<QJsonObject>, reports);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QList<qint64> closes;
    // Closes the shift that follows the last Z of this scenario, or the first shift, for which the
    // previous close is given as -1.
    const auto close = [&](double counted) {
        const qint64 previous = closes.isEmpty() ? -1 : closes.last();
        const Result<service::Shift> z = service::closeShift(*store, counted, previous);
        if (!z.ok())
            qWarning() << "close:" << z.status.detail;
        // Kept both for the next close, which must name its predecessor, and for reading the
        // reports back below.
        closes << z.value.close;
        return z.ok();
    };
    if (scenario == QLatin1String("refundLater")) {
        const RowId own = sell(*store, 1, 100, 100);
        QVERIFY(close(100));
        QVERIFY(store->cancelTicket(own, keeping(10), {}).ok());
        // More was paid out than taken in, so the counted cash is below zero, and that has to be
        // accepted.
        QVERIFY(close(-90));
    } else if (scenario == QLatin1String("payThenCancel")) {
        const RowId own = sell(*store, 1, 100, 0);
        QVERIFY(store->payBalance(own, 100, TicketStore::Overpay::Refuse).ok());
        QVERIFY(store->cancelTicket(own, keeping(10), {}).ok());
        QVERIFY(close(10));
    } else if (scenario == QLatin1String("moveLater")) {
        const RowId own = sell(*store, 2, 100, 200);
        QVERIFY(close(200));
        // The 10:00 departure differs from the default one just in its time, which is enough to
        // make this a move to another service.
        QVERIFY(store->moveTicket(companionOf(*store, own), departure(QStringLiteral("10:00")), {})
                    .ok());
        QVERIFY(close(0));
    } else if (scenario == QLatin1String("refundZero")) {
        const RowId own = sell(*store, 1, 100, 100);
        QVERIFY(store->cancelTicket(own, keeping(100), {}).ok());
        QVERIFY(close(100));
    } else if (scenario == QLatin1String("overpay")) {
        const RowId own = sell(*store, 1, 100, 50);
        QVERIFY(store->payBalance(own, 80, TicketStore::Overpay::Confirmed).ok());
        QVERIFY(close(130));
    } else if (scenario == QLatin1String("empty")) {
        QVERIFY(store->recordFloat(200).ok());
        QVERIFY(store->recordFloat(500).ok()); // typed again: the newest holds
        QVERIFY(close(500));
    } else if (scenario == QLatin1String("withdrawn")) {
        if (!onServer())
            QSKIP("a file's commit always answers: a stored sale is never withdrawn there");
        QVERIFY(sell(*store, 1, 100, 100) > 0);
        // Stored, but the clerk was told it was not and dropped it.
        QString dropped;
        // Keeps the sale's id, by which the sale is withdrawn; the row id alone would not do.
        QVERIFY(sell(*store, 2, 100, 150, departure(), &dropped) > 0);
        QVERIFY(store->withdrawSale(dropped, TicketStore::Withdraw::LostAnswer).ok());
        // The shift still open already leaves out the withdrawn sale: 1 ticket, not 3.
        QCOMPARE(service::openShift(*store, counterName(), clerk()).value.figures.ticketsSold, 1);
        QVERIFY(close(100));
    } else if (scenario == QLatin1String("groupOwing")) {
        const RowId own = sell(*store, 3, 100, 100);
        QVERIFY(store->cancelTicket(companionOf(*store, own), keeping(10), {}).ok());
        // Counted 0 although 10 is expected. That changes the difference alone, which is not among
        // the figures compared below.
        QVERIFY(close(0));
    }
    // Also makes the reports.at(i) below stay in range, and fails for a scenario name no branch
    // above knows.
    QCOMPARE(closes.size(), reports.size());
    auto db = raw(where);
    for (int i = 0; i < closes.size(); ++i) {
        // Read back from the store by its entry number, so it is the stored report that is checked
        // and not what closeShift returned.
        const Result<service::Shift> z = service::zReport(*store, closes.at(i));
        QVERIFY(z.ok());
        const QJsonObject stored = z.value.json();
        QVERIFY2(sameFigures(stored, reports.at(i)), qPrintable(QStringLiteral("Z %1").arg(i)));
        // The hand-made figures cover what the scenario is about; this second comparison covers
        // every figure, from the journal itself.
        QVERIFY2(sameFigures(stored, sqlFigures(*db, closes.at(i))),
                 qPrintable(QStringLiteral("Z %1").arg(i)));
    }
    // Nothing is open after the last Z.
    const Result<service::Shift> open = service::openShift(*store, counterName(), clerk());
    // The next shift begins at the last Z with all figures at their defaults. After the "empty"
    // scenario this also shows that the float of 500 is not carried over.
    QVERIFY(open.ok());
    QCOMPARE(open.value.previousClose, closes.last());
    QCOMPARE(open.value.figures.json(), service::CashFigures().json());
}

void TestCash::zCannotBeChangedOrClosedTwice() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(sell(*store, 1, 100, 100) > 0);
    // The counter and clerk have no Z yet, hence -1. Counted 95 against 100 expected gives a
    // difference of -5.
    const Result<service::Shift> z = service::closeShift(*store, 95, -1);
    QVERIFY(z.ok());
    QCOMPARE(z.value.difference(), -5.0);
    // The same call again still names -1 as the previous close, but a Z now stands there, so it is
    // refused rather than making a second report.
    QCOMPARE(service::closeShift(*store, 95, -1).status.error, StoreError::Gone);

    auto db = raw(where);
    const QString before =
        db->value(
              QStringLiteral("SELECT after FROM belit_journal WHERE entry = %1").arg(z.value.close))
            .toString();
    // Sent past the store on a plain connection, so the refusal has to come from the database. A
    // text that is not empty means that the statement failed.
    QVERIFY(!db->tryExec(QStringLiteral("UPDATE belit_journal SET after = '{}' WHERE entry = %1")
                             .arg(z.value.close))
                 .isEmpty());
    QVERIFY(!db->tryExec(
                   QStringLiteral("DELETE FROM belit_journal WHERE entry = %1").arg(z.value.close))
                 .isEmpty());
    // The stored text is compared as well, to show that neither statement left a trace.
    QCOMPARE(
        db->value(
              QStringLiteral("SELECT after FROM belit_journal WHERE entry = %1").arg(z.value.close))
            .toString(),
        before);

    // Two windows of one counter and clerk close the next shift at once: one report.
    QVERIFY(sell(*store, 2, 100, 150) > 0);
    // Processes of their own, because the counter name and clerk are settings of a whole program
    // and two real connections have to compete.
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < 2; ++i) {
        counters.push_back(std::make_unique<Counter>(
            QStringList{where.target(), counterName(), clerk(), QStringLiteral("close"),
                        QString::number(z.value.close), QStringLiteral("150")}));
        // Both are waited for before either gets its "go"; otherwise the first could be finished
        // before the second has opened the database.
        QCOMPARE(counters.back()->nextLine(), QStringLiteral("ready"));
    }
    for (auto& counter : counters)
        counter->go();
    QStringList said;
    // The answers are read after both were released, since waiting for one in between would make
    // them take turns.
    for (auto& counter : counters)
        said << counter->nextLine();
    // Either may win. Sorted, "closed ..." comes before "gone", so the checks need not know which
    // one did.
    said.sort();
    QCOMPARE(said.size(), 2);
    QVERIFY2(said.at(0).startsWith(QLatin1String("closed ")), qPrintable(said.join(u'|')));
    QCOMPARE(said.at(1), QStringLiteral("gone"));
    // The Z closed at the start and one from the pair.
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_journal WHERE kind = 'closed'"))
                 .toInt(),
             2);
}

void TestCash::twoCountersPayOneBalance() {
    // Two counters pay 100 each of a group's 150 at once, one on each of its tickets: the second
    // must see the first's payment and be refused, never both taken. A few groups, for the two
    // to meet.
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    for (int group = 0; group < 3; ++group) {
        // 07:00, 08:00 and 09:00: a departure for each group, so the visit below meets this
        // group's rows and no others.
        const ServiceKey key = departure(QStringLiteral("0%1:00").arg(group + 7));
        const RowId own = sell(*store, 2, 100, 50, key);
        QVERIFY(own > 0);
        // companionOf looks at the default departure alone, so the search is repeated here for
        // `key`.
        RowId companion = -1;
        QVERIFY(store
                    ->visitService(key,
                                   [&](const StoredRow& row) {
                                       if (row.id != own)
                                           companion = row.id;
                                   })
                    .ok());
        QVERIFY(companion > 0);
        std::vector<std::unique_ptr<Counter>> counters;
        for (const RowId ticket : {own, companion}) {
            // Counter names c1 and c2: these are two different counters, so nothing but the shared
            // balance brings them into conflict.
            counters.push_back(std::make_unique<Counter>(QStringList{
                where.target(), QStringLiteral("c%1").arg(counters.size() + 1), clerk(),
                QStringLiteral("pay"), QString::number(ticket), QStringLiteral("100")}));
            QCOMPARE(counters.back()->nextLine(), QStringLiteral("ready"));
        }
        for (auto& counter : counters)
            counter->go();
        QStringList said;
        for (auto& counter : counters)
            said << counter->nextLine();
        said.sort();
        // Of the 150 owed, the first 100 leaves 50, and the other's 100 is then more than is owed.
        // Sorting puts "paid" before "refused" whoever came first.
        QVERIFY2(said.at(0).startsWith(QLatin1String("paid ")) &&
                     said.at(1) == QLatin1String("refused"),
                 qPrintable(said.join(u'|')));
        // Read by its id, as rowOf would look for it on the default departure.
        const Result<std::optional<StoredRow>> row = store->rowAt(TicketStore::Step::Same, own);
        QVERIFY(row.ok() && row.value);
        // 50 at the sale and one payment of 100; had both been taken it would be 250.
        QCOMPARE(row.value->values[Pay].toDouble(), 150.0);
        QCOMPARE(row.value->values[Mand].toDouble(), 50.0);
    }
}

void TestCash::randomHistoriesAddUp() {
    const Connection where = freshStore();
    // Three counters, one of them worked by two clerks one after the other's shift.
    const QList<QStringList> who = {{QStringLiteral("c1"), QStringLiteral("sara")},
                                    {QStringLiteral("c2"), QStringLiteral("reza")},
                                    {QStringLiteral("c3"), QStringLiteral("mina")},
                                    {QStringLiteral("c1"), QStringLiteral("ali")}};
    // All are started and ready before the first is let go, so that their sales, payments and
    // closes mix in one journal.
    std::vector<std::unique_ptr<Counter>> counters;
    for (int i = 0; i < who.size(); ++i) {
        counters.push_back(std::make_unique<Counter>(
            QStringList{where.target(), who.at(i).at(0), who.at(i).at(1), QStringLiteral("random"),
                        QString::number(1000 + i), QStringLiteral("80")}));
        QCOMPARE(counters.back()->nextLine(), QStringLiteral("ready"));
    }
    for (auto& counter : counters)
        counter->go();
    // Each process must have finished before the journal is read, or entries could still be added
    // between the sums and the reports.
    for (auto& counter : counters)
        QCOMPARE(counter->nextLine(), QStringLiteral("done"));

    auto store = openOk(where);
    QVERIFY(store);
    auto db = raw(where);
    const QVariantList closes = db->column(
        QStringLiteral("SELECT entry FROM belit_journal WHERE kind = 'closed' ORDER BY entry"));
    // At least one shift for each pair of counter and clerk, so the comparisons below cannot pass
    // on an empty list.
    QVERIFY(closes.size() >= who.size());
    // Collects the Z figures for the day report further down.
    service::CashFigures sum;
    for (const QVariant& close : closes) {
        const Result<service::Shift> z = service::zReport(*store, close.toLongLong());
        QVERIFY(z.ok());
        const QJsonObject report = z.value.json();
        QVERIFY2(sameFigures(report, sqlFigures(*db, close.toLongLong())),
                 qPrintable(QStringLiteral("Z %1").arg(close.toLongLong())));
        // Short cash is negative, as in 95 counted against 100 expected. These two figures lie
        // outside sameFigures, so they are compared here.
        QCOMPARE(report.value(QStringLiteral("difference")).toDouble(),
                 report.value(QStringLiteral("counted")).toDouble() -
                     report.value(QStringLiteral("expected_cash")).toDouble());
        sum.add(z.value.figures);
    }
    // Every shift is closed and of today: the day report is the sum of the Z reports.
    const Result<service::DayReport> day = service::dayReport(*store, today());
    QVERIFY(day.ok());
    // Checked before the totals, so that a shift left out is seen as such and not just as a wrong
    // sum.
    QCOMPARE(day.value.shifts.size(), closes.size());
    QVERIFY(sameFigures(day.value.total.json(), sum.json()));
    // The day's cash, to the rial, from the journal's own sums.
    const double payments =
        db->value(QStringLiteral("SELECT coalesce(sum(paid), 0) FROM belit_journal WHERE kind IN "
                                 "('sold', 'paid')"))
            .toDouble();
    // Like the payments, taken over the whole journal without regard to shifts, so money that fell
    // between two shifts would show up as a difference.
    const double refunds =
        db->value(
              QStringLiteral("SELECT coalesce(sum(refunded), 0) FROM belit_journal WHERE kind = "
                             "'cancelled'"))
            .toDouble();
    // The floats come from the report's own total; what is tested is that the day's payments and
    // refunds add up across all counters.
    QCOMPARE(day.value.total.expectedCash(), day.value.total.openingFloat + payments - refunds);
    // One counter's report holds only its shifts.
    const Result<service::DayReport> one =
        service::dayReport(*store, today(), QStringLiteral("c1"));
    QVERIFY(one.ok());
    // c1 was worked by both sara and ali, so the report is narrowed by counter and not by clerk.
    for (const service::Shift& shift : one.value.shifts)
        QCOMPARE(shift.counter, QStringLiteral("c1"));
}

void TestCash::lastEntryWaitsForOneStillCommitting() {
    if (!onServer())
        QSKIP("a file's writes take turns: an entry is numbered and committed in one turn");
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Another counter's change: its entry numbered, its transaction not committed yet.
    auto other = raw(where);
    // Holds the transaction open over several calls; without it the insert would be committed at
    // once.
    QVERIFY(other->exec(QStringLiteral("BEGIN")));
    QVERIFY(other->exec(QStringLiteral("INSERT INTO belit_journal (kind, at_utc, at_local, paid) "
                                       "VALUES ('paid', '', '', 169)")));
    // Goes through although the other entry is pending, and takes the later number. The journal
    // now has a gap that may still be filled.
    const Result<qint64> later = store->recordFloat(100);
    QVERIFY(later.ok());
    // Figures "through" the float would leave the payment out for good.
    setBusyTimeoutMs(300);
    // With a lower number still uncommitted the last entry cannot be told, so the call gives up as
    // Busy once the 300 ms have passed.
    QCOMPARE(store->lastEntry().status.error, StoreError::Busy);
    QVERIFY(other->exec(QStringLiteral("COMMIT")));
    const Result<qint64> last = store->lastEntry();
    QVERIFY(last.ok());
    // The float's number, not the payment's, although the payment was committed last: the order is
    // that of the numbers, and every entry up to this one can now be read.
    QCOMPARE(last.value, later.value);
}

// A core application is enough: the tests need Qt's processes and SQL drivers, but no display.
QTEST_GUILESS_MAIN(TestCash)
#include "test_cash.moc"
