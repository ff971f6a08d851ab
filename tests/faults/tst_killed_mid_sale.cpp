// A counter killed (SIGKILL, as by a power cut of the process) at random moments while it sells
// sale after sale: after every kill the file is sound, no row is half written, every seat
// allocation is all there or not there at all, and every sale the counter had finished is
// stored. The sale's own row is stored after its companion rows, in a second step, so a kill
// between the two leaves the companion rows of that one sale without their own row.

#include "tests/faults/driver_process.h"
#include "tests/faults/sale_plan.h"

#include "store/database.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using faults::DriverProcess;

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
    const quint32 seed = qEnvironmentVariableIsSet("FAULTS_SEED")
                             ? quint32(qEnvironmentVariableIntValue("FAULTS_SEED"))
                             : QRandomGenerator::global()->generate();
    qInfo("seed %u (FAULTS_SEED repeats it)", seed);
    QRandomGenerator random(seed);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(store::createDatabase(path).ok());

    QSet<QPair<int, int>> reportedSold;
    double meanGapUs = 3000; // between two progress lines, learnt as the test runs
    int kills = 0;
    int killedBeforeFirstLine = 0;
    QElapsedTimer clock;
    clock.start();
    for (int run = 0; kills < wantedKills && clock.elapsed() < budgetMs; ++run) {
        DriverProcess driver({QStringLiteral("--database"), path, QStringLiteral("--run"),
                              QString::number(run), QStringLiteral("--sales"),
                              QStringLiteral("100000"), QStringLiteral("--seed"),
                              QString::number(random.generate())});
        QVERIFY(driver.started());
        QCOMPARE(driver.nextLine(), QStringLiteral("ready"));

        // Let it get a few steps into its work, then kill it somewhere inside the next ones.
        const int linesBeforeKill = random.bounded(0, 6);
        QElapsedTimer gap;
        gap.start();
        for (int line = 0; line < linesBeforeKill; ++line) {
            const QString text = driver.nextLine();
            QVERIFY2(text.startsWith(QLatin1String("alloc ")) ||
                         text.startsWith(QLatin1String("sold ")),
                     qPrintable(text + driver.standardError()));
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
        }
        // Lines read before the kill count as well: ask the file about every one of them.
        const faults::TableCheck check = faults::checkTable(path);
        QCOMPARE(check.integrity, QStringLiteral("ok"));
        QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
        const QSet<QPair<int, int>> complete(check.completeSales.cbegin(),
                                             check.completeSales.cend());
        for (const QPair<int, int>& sold : std::as_const(reportedSold))
            QVERIFY2(complete.contains(sold),
                     qPrintable(QStringLiteral("sale %1 of run %2 reported sold, not stored")
                                    .arg(sold.second)
                                    .arg(sold.first)));
        // Only the sale in hand at a kill may lack its own row: the last one of its run.
        QSet<int> runsWithMissingOwn;
        for (const QPair<int, int>& missing : std::as_const(check.ownMissingSales)) {
            QVERIFY2(!runsWithMissingOwn.contains(missing.first), "two pending sales in one run");
            runsWithMissingOwn.insert(missing.first);
            for (const QPair<int, int>& done : std::as_const(check.completeSales))
                QVERIFY2(done.first != missing.first || done.second < missing.second,
                         "a sale without its own row before a later complete one");
        }
    }
    const faults::TableCheck last = faults::checkTable(path);
    qInfo("%d kills in %lld ms (%d before the first step of a run); %d sales stored whole, "
          "%d allocations left without their own row, %lld rows, mean step %.0f us",
          kills, clock.elapsed(), killedBeforeFirstLine, last.complete, last.ownMissing, last.rows,
          meanGapUs);
    QVERIFY2(kills >= minimumKills, "the time budget ran out before enough kills");
}

QTEST_GUILESS_MAIN(KilledMidSale)
#include "tst_killed_mid_sale.moc"
