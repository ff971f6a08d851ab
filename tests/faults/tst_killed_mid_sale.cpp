// A counter killed (SIGKILL, as by a power cut of the process) at random moments while it sells
// sale after sale: after every kill the file is sound, no row is half written, every seat
// allocation is all there or not there at all, no seat is held twice, and every sale the
// counter had finished is stored. The sale's own row is stored after its companion rows, in a
// second step, so a kill between the two leaves the companion rows of that one sale without
// their own row, held for a counter that is gone: the next counter that allocates, or the next
// one that counts a service, releases them.

#include "tests/faults/driver_process.h"
#include "tests/faults/sale_plan.h"

#include "service/service_scan.h"
#include "store/ticket_store.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using faults::DriverProcess;
using SaleIds = QSet<QPair<int, int>>;

namespace {

// What every look at the file after a kill must find, pending sales or not.
faults::TableCheck checkAfterKill(const QString& path, const SaleIds& reportedSold,
                                  const SaleIds& discarded) {
    const faults::TableCheck check = faults::checkTable(path);
    [&] {
        QCOMPARE(check.integrity, QStringLiteral("ok"));
        QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
        QCOMPARE(check.seatsTwiceSql, 0);
        QCOMPARE(check.twiceSeatsTotal(), 0);
        const SaleIds complete(check.completeSales.cbegin(), check.completeSales.cend());
        for (const QPair<int, int>& sold : reportedSold)
            QVERIFY2(complete.contains(sold),
                     qPrintable(QStringLiteral("sale %1 of run %2 reported sold, not stored")
                                    .arg(sold.second)
                                    .arg(sold.first)));
        for (const QPair<int, int>& sale : check.allSales)
            QVERIFY2(!discarded.contains(sale),
                     qPrintable(QStringLiteral("sale %1 of run %2 discarded, rows stay")
                                    .arg(sale.second)
                                    .arg(sale.first)));
    }();
    return check;
}

} // namespace

class KilledMidSale final : public QObject {
    Q_OBJECT
private slots:
    void killedAtRandomMoments();
};

void KilledMidSale::killedAtRandomMoments() {
    // FAULTS_KILLS and FAULTS_SECONDS make longer runs by hand.
    const int wantedKills = qEnvironmentVariableIntValue("FAULTS_KILLS") > 0
                                ? qEnvironmentVariableIntValue("FAULTS_KILLS")
                                : 500;
    // A slow machine may stop at the time budget, but never before this many kills.
    const int minimumKills = qMin(wantedKills, 200);
    const qint64 budgetMs = 1000LL * (qEnvironmentVariableIntValue("FAULTS_SECONDS") > 0
                                          ? qEnvironmentVariableIntValue("FAULTS_SECONDS")
                                          : 150);
    QRandomGenerator random(faults::runSeed());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    const store::Connection where = store::Connection::file(path);
    QVERIFY(store::createStore(where).ok());

    QSet<QPair<int, int>> reportedSold;
    QSet<QPair<int, int>> discarded;
    int releasedByCount = 0;
    int releasedByAllocation = 0;
    bool holdLeft = false;   // the last look found a hold of a killed run
    double meanGapUs = 3000; // between two progress lines, learnt as the test runs
    int kills = 0;
    int killedBeforeFirstLine = 0;
    QElapsedTimer clock;
    clock.start();
    for (int run = 0; kills < wantedKills && clock.elapsed() < budgetMs; ++run) {
        // Some sales dropped, passed twice or corrected before the save: a kill finds them at
        // every step of a sale.
        DriverProcess driver(
            {QStringLiteral("--database"), path, QStringLiteral("--run"), QString::number(run),
             QStringLiteral("--sales"), QStringLiteral("100000"), QStringLiteral("--seed"),
             QString::number(random.generate()), QStringLiteral("--discard-pct"),
             QStringLiteral("10"), QStringLiteral("--again-pct"), QStringLiteral("10"),
             QStringLiteral("--changed-pct"), QStringLiteral("10")});
        QVERIFY(driver.started());
        QCOMPARE(driver.nextLine(), QStringLiteral("ready"));

        // Let it get a few steps into its work, then kill it somewhere inside the next ones.
        const int linesBeforeKill = random.bounded(0, 6);
        bool allocated = false; // this run allocated: earlier runs' holds are released
        QElapsedTimer gap;
        gap.start();
        for (int line = 0; line < linesBeforeKill; ++line) {
            const QString text = driver.nextLine();
            QVERIFY2(text.startsWith(QLatin1String("alloc ")) ||
                         text.startsWith(QLatin1String("sold ")) ||
                         text.startsWith(QLatin1String("discarded ")),
                     qPrintable(text + driver.standardError()));
            allocated = allocated || text.startsWith(QLatin1String("alloc "));
            if (text.startsWith(QLatin1String("discarded ")))
                discarded.insert({run, text.section(QLatin1Char(' '), 1, 1).toInt()});
            meanGapUs = 0.9 * meanGapUs + 0.1 * double(gap.nsecsElapsed()) / 1000.0;
            gap.restart();
        }
        if (linesBeforeKill == 0)
            ++killedBeforeFirstLine;
        const auto delay = std::chrono::microseconds(random.bounded(int(3 * meanGapUs) + 1));
        std::this_thread::sleep_for(delay);
        driver.kill();
        ++kills;

        for (const QString& line : driver.remainingLines()) {
            QVERIFY2(!line.startsWith(QLatin1String("error")), qPrintable(line));
            if (line.startsWith(QLatin1String("sold ")))
                reportedSold.insert({run, line.section(QLatin1Char(' '), 1, 1).toInt()});
            if (line.startsWith(QLatin1String("discarded ")))
                discarded.insert({run, line.section(QLatin1Char(' '), 1, 1).toInt()});
            allocated = allocated || line.startsWith(QLatin1String("alloc "));
        }
        // Lines read before the kill count as well: ask the file about every one of them.
        const faults::TableCheck check = checkAfterKill(path, reportedSold, discarded);
        if (QTest::currentTestFailed())
            return;
        // Only the sale in hand at a kill may lack its own row: the last one of its run, and
        // of this run alone once it allocated.
        QSet<int> runsWithMissingOwn;
        for (const QPair<int, int>& missing : std::as_const(check.ownMissingSales)) {
            QVERIFY2(!runsWithMissingOwn.contains(missing.first), "two pending sales in one run");
            runsWithMissingOwn.insert(missing.first);
            QVERIFY2(missing.first == run || !allocated,
                     qPrintable(QStringLiteral("run %1 allocated, sale %2 of the killed run %3 "
                                               "still holds its companion rows")
                                    .arg(run)
                                    .arg(missing.second)
                                    .arg(missing.first)));
            for (const QPair<int, int>& done : std::as_const(check.completeSales))
                QVERIFY2(done.first != missing.first || done.second < missing.second,
                         "a sale without its own row before a later complete one");
        }
        QVERIFY2(runsWithMissingOwn.size() <= 2, "more than the last two runs left holds");
        if (allocated && holdLeft)
            ++releasedByAllocation;
        holdLeft = check.holds > 0;

        // Now and then a counter opens the file and counts a service (the sale window at its
        // destination box): that alone releases the dead counter's hold.
        if (random.bounded(2) == 0) {
            store::OpenStatus status;
            {
                const std::unique_ptr<store::TicketStore> looker = store::openStore(where, &status);
                QVERIFY2(looker, qPrintable(store::describeEnglish(status, where)));
                QVERIFY(service::scan(*looker, faults::serviceKey(0)).ok());
            }
            const faults::TableCheck looked = checkAfterKill(path, reportedSold, discarded);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(looked.ownMissing, 0);
            QCOMPARE(looked.holds, 0);
            QCOMPARE(looked.holdRows, 0);
            releasedByCount += check.holds > 0 ? 1 : 0;
            holdLeft = false;
        }
    }
    const faults::TableCheck last = faults::checkTable(path);
    qInfo("%d kills in %lld ms (%d before the first step of a run); %d sales stored whole, "
          "%d discarded, %d allocations without their own row at the end, %lld rows, mean step "
          "%.0f us; holds released by a count %d times, by the next run's allocation %d times",
          kills, clock.elapsed(), killedBeforeFirstLine, last.complete, int(discarded.size()),
          last.ownMissing, last.rows, meanGapUs, releasedByCount, releasedByAllocation);
    QVERIFY2(kills >= minimumKills, "the time budget ran out before enough kills");
}

QTEST_GUILESS_MAIN(KilledMidSale)
#include "tst_killed_mid_sale.moc"
