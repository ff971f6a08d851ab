// Counters racing on one ticket database: 2, 4 and 8 processes selling on three services at
// once, persons 1 to 4, some sales dropped after the persons box, some passing it twice, some
// corrected to another service before the save, and some counters killed between the persons
// box and the save (each followed by a counter started in its place, as a clerk starts the
// program again). Afterwards no seat of a service is on two rows, every sale a counter reported
// is stored once with all its rows on its service, and nothing of a killed counter's sale is
// left once another counter has allocated.

#include "tests/faults/driver_process.h"
#include "tests/faults/sale_plan.h"

#include "store/ticket_store.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

using SaleIds = QSet<QPair<int, int>>;

namespace {

int envOr(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

// One counter process and what it said.
struct Counter {
    int run = 0;
    int killAfter = -1; // the sale after whose allocation it kills itself
    std::unique_ptr<QProcess> process;
    QByteArray partial;
    QStringList lines;
    bool finished = false;
};

// The counters of one race, read as they run: a killed counter is reaped at once (a dead
// process left unreaped still looks alive to the holds) and its replacement started.
class Fleet final {
public:
    explicit Fleet(QString driver) : m_driver(std::move(driver)) {}
    ~Fleet() {
        for (const auto& counter : m_counters) {
            if (counter->process->state() != QProcess::NotRunning) {
                counter->process->kill();
                counter->process->waitForFinished(30000);
            }
        }
    }

    // `replacement`: what to start once this counter has died, if it is meant to.
    Counter* start(int run, const QStringList& args, int killAfter,
                   std::function<void()> replacement = {}) {
        auto counter = std::make_unique<Counter>();
        counter->run = run;
        counter->killAfter = killAfter;
        counter->process = std::make_unique<QProcess>();
        Counter* raw = counter.get();
        QProcess* process = raw->process.get();
        QObject::connect(process, &QProcess::readyReadStandardOutput, process, [raw] {
            raw->partial += raw->process->readAllStandardOutput();
            qsizetype end;
            while ((end = raw->partial.indexOf('\n')) >= 0) {
                raw->lines << QString::fromUtf8(raw->partial.left(end)).trimmed();
                raw->partial.remove(0, end + 1);
            }
        });
        QObject::connect(process, &QProcess::finished, process,
                         [raw, replacement = std::move(replacement)] {
                             raw->partial += raw->process->readAllStandardOutput();
                             if (!raw->partial.trimmed().isEmpty())
                                 raw->lines << QString::fromUtf8(raw->partial).trimmed();
                             raw->partial.clear();
                             raw->finished = true;
                             if (replacement)
                                 replacement();
                         });
        process->start(m_driver, args);
        m_counters.push_back(std::move(counter));
        return raw;
    }

    bool allFinished() const {
        for (const auto& counter : m_counters) {
            if (!counter->finished)
                return false;
        }
        return true;
    }
    const std::vector<std::unique_ptr<Counter>>& counters() const { return m_counters; }

private:
    QString m_driver;
    std::vector<std::unique_ptr<Counter>> m_counters;
};

QString testServerUri() {
    return qEnvironmentVariable("TICKET_TEST_PG_URI");
}

// A new ticket database for one race: a file in `dir`, or a database of its own on the test
// run's server that goes again with this. `error` says why it could not be made.
struct RaceDatabase final {
    RaceDatabase(bool onServer, const QTemporaryDir& dir) : server(onServer) {
        if (server) {
            target = faults::createServerDatabase(testServerUri(), &error);
            if (target.isEmpty())
                return;
        } else {
            target = dir.filePath(QStringLiteral("tickets.sqlite"));
        }
        where = store::Connection::parse(target);
        const store::OpenStatus created = store::createStore(where);
        if (!created.ok())
            error = store::describeEnglish(created, where);
    }
    ~RaceDatabase() {
        if (server && !target.isEmpty())
            faults::dropServerDatabase(testServerUri(), target);
    }
    RaceDatabase(const RaceDatabase&) = delete;
    RaceDatabase& operator=(const RaceDatabase&) = delete;

    bool server;
    QString target;
    store::Connection where;
    QString error;
};

} // namespace

class CountersRace final : public QObject {
    Q_OBJECT
private slots:
    void raceOnOneDatabase_data();
    void raceOnOneDatabase();
    void raceForTheLastSeats_data();
    void raceForTheLastSeats();
};

void CountersRace::raceOnOneDatabase_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("counters");
    QTest::addColumn<int>("killed");
    QTest::newRow("file, 2 counters") << false << 2 << 1;
    QTest::newRow("file, 4 counters") << false << 4 << 1;
    QTest::newRow("file, 8 counters") << false << 8 << 2;
    QTest::newRow("server, 8 counters") << true << 8 << 2;
}

void CountersRace::raceOnOneDatabase() {
    QFETCH(bool, server);
    QFETCH(int, counters);
    QFETCH(int, killed);
    // FAULTS_RACE_SALES and FAULTS_SEED make other runs by hand.
    const int salesEach = envOr("FAULTS_RACE_SALES", 300);
    QRandomGenerator random(faults::runSeed());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (server && testServerUri().isEmpty())
        QSKIP("no test server: run through CTest (TICKET_TEST_PG_URI)");
    const RaceDatabase database(server, dir);
    QVERIFY2(database.error.isEmpty(), qPrintable(database.error));
    const QString& target = database.target;
    const store::Connection& where = database.where;

    const auto arguments = [&](int run, int sales) {
        // A clerk's pause after the persons box and between sales lets sales interleave.
        return QStringList{QStringLiteral("--database"),    target,
                           QStringLiteral("--run"),         QString::number(run),
                           QStringLiteral("--sales"),       QString::number(sales),
                           QStringLiteral("--services"),    QStringLiteral("3"),
                           QStringLiteral("--seed"),        QString::number(random.generate()),
                           QStringLiteral("--think-us"),    QStringLiteral("2000"),
                           QStringLiteral("--discard-pct"), QStringLiteral("10"),
                           QStringLiteral("--again-pct"),   QStringLiteral("10"),
                           QStringLiteral("--changed-pct"), QStringLiteral("10")};
    };

    Fleet fleet(faults::driverPath());
    std::vector<Counter*> first;
    for (int run = 0; run < counters; ++run) {
        QStringList args = arguments(run, salesEach);
        args << QStringLiteral("--wait-go");
        int killAfter = -1;
        std::function<void()> replacement;
        if (run < killed) {
            killAfter = random.bounded(salesEach / 4, 3 * salesEach / 4);
            args << QStringLiteral("--kill-after-alloc") << QString::number(killAfter);
            const int replacementRun = counters + run;
            replacement = [&fleet, replacementRun,
                           args = arguments(replacementRun, salesEach - killAfter)] {
                fleet.start(replacementRun, args, -1);
            };
        }
        first.push_back(fleet.start(run, args, killAfter, std::move(replacement)));
    }
    // Every counter open, then all sell from the same moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(first.cbegin(), first.cend(),
                    [](const Counter* c) { return !c->lines.isEmpty() || c->finished; }),
        60000);
    for (Counter* counter : first) {
        QCOMPARE(counter->lines.value(0), QStringLiteral("ready"));
        counter->process->write("go\n");
    }
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(fleet.allFinished(), 300000);
    const qint64 raceMs = clock.elapsed();

    SaleIds reportedSold;
    SaleIds discarded;
    qint64 personsSold = 0;
    int kills = 0;
    for (const auto& counter : fleet.counters()) {
        const QString errors = QString::fromUtf8(counter->process->readAllStandardError());
        const QStringList& lines = counter->lines;
        QVERIFY2(!lines.isEmpty(), qPrintable(errors));
        for (const QString& line : lines) {
            QVERIFY2(!line.startsWith(QLatin1String("error")), qPrintable(line + errors));
            const int sale = line.section(QLatin1Char(' '), 1, 1).toInt();
            if (line.startsWith(QLatin1String("sold "))) {
                reportedSold.insert({counter->run, sale});
                personsSold += line.section(QLatin1Char(' '), 2, 2).toInt();
            } else if (line.startsWith(QLatin1String("discarded "))) {
                discarded.insert({counter->run, sale});
            }
        }
        if (counter->killAfter >= 0) {
            // Killed with its last sale's seats allocated, not stored.
            QCOMPARE(counter->process->exitStatus(), QProcess::CrashExit);
            QCOMPARE(lines.last(), QStringLiteral("alloc %1").arg(counter->killAfter));
            ++kills;
        } else {
            QCOMPARE(counter->process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(counter->process->exitCode(), 0);
            QVERIFY2(lines.last().startsWith(QLatin1String("done ")), qPrintable(lines.last()));
        }
    }
    QCOMPARE(kills, killed);

    const faults::TableCheck check = faults::checkTable(where);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    qInfo("%d counters (%d killed mid-sale, each replaced) in %lld ms: %d sales stored, %d "
          "discarded, %lld rows; seats on two rows: %lld",
          counters, kills, raceMs, check.complete, int(discarded.size()), check.rows,
          check.seatsTwiceSql);
    QCOMPARE(check.seatsTwiceSql, 0);
    QCOMPARE(check.twiceSeatsTotal(), 0);
    // Stored once each (a second own row is a problem above), and nothing stored unreported.
    const SaleIds complete(check.completeSales.cbegin(), check.completeSales.cend());
    QCOMPARE(check.completeSales.size(), complete.size());
    QCOMPARE(complete, reportedSold);
    for (const QPair<int, int>& sale : check.allSales)
        QVERIFY2(!discarded.contains(sale),
                 qPrintable(QStringLiteral("sale %1 of run %2 discarded, rows stay")
                                .arg(sale.second)
                                .arg(sale.first)));
    // The replacements allocated after the kills: the killed counters' holds went, with their
    // companion rows.
    QCOMPARE(check.ownMissing, 0);
    QCOMPARE(check.holds, 0);
    QCOMPARE(check.holdRows, 0);
    QCOMPARE(check.rows, personsSold);
}

void CountersRace::raceForTheLastSeats_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("counters");
    QTest::newRow("file, 4 counters") << false << 4;
    QTest::newRow("file, 8 counters") << false << 8;
    QTest::newRow("server, 8 counters") << true << 8;
}

// Counters selling 1 to 4 persons at once on a departure of 40 seats until it is full: exactly
// 40 tickets, seats 1 to 40 once each, and a refused sale leaves nothing behind.
void CountersRace::raceForTheLastSeats() {
    QFETCH(bool, server);
    QFETCH(int, counters);
    constexpr int kCapacity = 40;
    QRandomGenerator random(faults::runSeed());

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (server && testServerUri().isEmpty())
        QSKIP("no test server: run through CTest (TICKET_TEST_PG_URI)");
    const RaceDatabase database(server, dir);
    QVERIFY2(database.error.isEmpty(), qPrintable(database.error));
    const QString& target = database.target;
    const store::Connection& where = database.where;
    const store::ServiceKey departure = faults::serviceKey(0);
    {
        store::OpenStatus status;
        const auto office = store::openStore(where, &status);
        QVERIFY(office);
        QVERIFY(office->setCapacity(departure, kCapacity).ok());
    }

    Fleet fleet(faults::driverPath());
    std::vector<Counter*> all;
    for (int run = 0; run < counters; ++run) {
        all.push_back(fleet.start(
            run,
            {QStringLiteral("--database"), target, QStringLiteral("--run"), QString::number(run),
             QStringLiteral("--sales"), QStringLiteral("1000"), QStringLiteral("--services"),
             QStringLiteral("1"), QStringLiteral("--seed"), QString::number(random.generate()),
             QStringLiteral("--think-us"), QStringLiteral("500"), QStringLiteral("--until-full"),
             QStringLiteral("--wait-go")},
            -1));
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(all.cbegin(), all.cend(),
                    [](const Counter* c) { return !c->lines.isEmpty() || c->finished; }),
        60000);
    for (Counter* counter : all) {
        QCOMPARE(counter->lines.value(0), QStringLiteral("ready"));
        counter->process->write("go\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(fleet.allFinished(), 300000);

    SaleIds reportedSold;
    SaleIds refused;
    qint64 personsSold = 0;
    for (const auto& counter : fleet.counters()) {
        const QString errors = QString::fromUtf8(counter->process->readAllStandardError());
        QCOMPARE(counter->process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(counter->process->exitCode() == 0,
                 qPrintable(counter->lines.join(u'\n') + errors));
        for (const QString& line : std::as_const(counter->lines)) {
            const QStringList parts = line.split(QLatin1Char(' '));
            if (parts.at(0) == QLatin1String("sold")) {
                reportedSold.insert({counter->run, parts.at(1).toInt()});
                personsSold += parts.at(2).toInt();
            } else if (parts.at(0) == QLatin1String("refused")) {
                refused.insert({counter->run, parts.at(1).toInt()});
                // Refused only when the persons did not fit the seats left.
                QVERIFY2(parts.at(3).toInt() < parts.at(2).toInt(), qPrintable(line));
            }
        }
        // Each stops at a refusal that left no seat.
        QVERIFY2(counter->lines.last().startsWith(QLatin1String("done ")),
                 qPrintable(counter->lines.last()));
        QVERIFY2(counter->lines.value(counter->lines.size() - 2).endsWith(QLatin1String(" 0")),
                 qPrintable(counter->lines.join(u'\n')));
    }
    QVERIFY(!refused.isEmpty());
    QCOMPARE(personsSold, qint64(kCapacity));

    const faults::TableCheck check = faults::checkTable(where);
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    QCOMPARE(check.rows, qint64(kCapacity));
    QCOMPARE(check.seatsTwiceSql, 0);
    QCOMPARE(check.holds, 0);
    QCOMPARE(check.holdRows, 0);
    const SaleIds complete(check.completeSales.cbegin(), check.completeSales.cend());
    QCOMPARE(complete, reportedSold);
    for (const QPair<int, int>& sale : check.allSales)
        QVERIFY2(!refused.contains(sale), qPrintable(QStringLiteral("refused sale %1 of run %2 "
                                                                    "left rows")
                                                         .arg(sale.second)
                                                         .arg(sale.first)));
    // Seats 1 to 40, each once.
    store::OpenStatus status;
    const auto reader = store::openStore(where, &status, store::OpenMode::ReadOnly);
    QVERIFY(reader);
    QList<double> seats;
    QVERIFY(reader
                ->visitService(departure,
                               [&](const store::StoredRow& row) {
                                   seats << row.values[store::Seat].toDouble();
                               })
                .ok());
    std::sort(seats.begin(), seats.end());
    QList<double> expected;
    for (int seat = 1; seat <= kCapacity; ++seat)
        expected << seat;
    QCOMPARE(seats, expected);
    qInfo("%d counters: %d sales stored, %d refused", counters, int(reportedSold.size()),
          int(refused.size()));
}

QTEST_GUILESS_MAIN(CountersRace)
#include "tst_counters_race.moc"
