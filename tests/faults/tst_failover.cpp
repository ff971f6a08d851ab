// Counters selling on a primary and its synchronous standby, through one address that names
// both, when the primary fails: killed in the middle of selling, killed while sales' commits
// wait for the standby, or taken out of service (read-only) for a planned switch. The standby
// is promoted each time. Every sale a counter was told is stored is then on the new primary,
// once, no seat is on two rows, the counters sell on there by themselves, and an old primary
// that comes back read-only (or stays up read-only) takes no write.

#include "tests/faults/driver_process.h"
#include "tests/faults/sale_plan.h"

#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <algorithm>
#include <memory>
#include <vector>

using SaleIds = QSet<QPair<int, int>>;

namespace {

QString pairDir() {
    return qEnvironmentVariable("TICKET_TEST_PAIR_DIR");
}

bool pairScript(const QStringList& args, QString* output) {
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(qEnvironmentVariable("TICKET_TEST_PAIR_SCRIPT"), args);
    // The counters' lines are read, and timed, while the script runs.
    const bool done =
        QTest::qWaitFor([&] { return script.state() == QProcess::NotRunning; }, 180000);
    *output = QString::fromLocal8Bit(script.readAll());
    return done && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// Both servers' port, each on its own socket folder.
int pairPort() {
    QFile file(pairDir() + QStringLiteral("/port"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
}

// One value from one of the pair's servers (`side` "p" or "s"), on a connection of its own:
// the servers come and go under the test. Invalid when the server does not answer.
QVariant valueOn(const QString& side, const QString& sql) {
    const QString name = QUuid::createUuid().toString();
    QVariant value;
    {
        QSqlDatabase db = test_support::openRawDatabase(
            store::Connection::parse(test_support::serverUri(
                pairDir() + QLatin1Char('/') + side, pairPort(), QStringLiteral("postgres"))),
            name, {{QStringLiteral("connect_timeout"), QStringLiteral("3")}});
        if (db.isOpen()) {
            QSqlQuery query(db);
            if (query.exec(sql) && query.next())
                value = query.value(0);
        }
    }
    QSqlDatabase::removeDatabase(name);
    return value;
}

// The rows of the ticket table on one server; -1 when it does not answer.
qint64 rowsOn(const QString& side) {
    const QVariant rows = valueOn(side, QStringLiteral("SELECT count(*) FROM belit"));
    return rows.isValid() ? rows.toLongLong() : -1;
}

// One counter process and what it said, each line with the moment it arrived.
struct Counter {
    int run = 0;
    std::unique_ptr<QProcess> process;
    QByteArray partial;
    QStringList lines;
    QList<qint64> arrived; // ms on the test's clock
    bool finished = false;
};

enum class Failure { Killed, DuringCommit, TakenOutOfService };

} // namespace

Q_DECLARE_METATYPE(Failure)

class Failover final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void primaryFails_data();
    void primaryFails();

private:
    bool m_pairFresh = true; // the fixture's pair, not yet failed over
};

void Failover::initTestCase() {
    if (pairDir().isEmpty())
        QSKIP("no primary and standby: run through CTest (TICKET_TEST_PAIR_DIR)");
}

void Failover::primaryFails_data() {
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("oldBackReadOnly");
    QTest::newRow("killed mid-selling, back read-only") << Failure::Killed << true;
    QTest::newRow("killed during commits, left down") << Failure::DuringCommit << false;
    QTest::newRow("taken out of service, stays up read-only")
        << Failure::TakenOutOfService << false;
}

void Failover::primaryFails() {
    QFETCH(Failure, failure);
    QFETCH(bool, oldBackReadOnly);
    const int counters = 6;
    const int salesEach = 200;
    QRandomGenerator random(faults::runSeed());

    QString out;
    if (!m_pairFresh)
        QVERIFY2(pairScript({QStringLiteral("start"), pairDir()}, &out), qPrintable(out));
    m_pairFresh = false;
    QFile uriFile(pairDir() + QStringLiteral("/uri"));
    QVERIFY(uriFile.open(QIODevice::ReadOnly));
    const QString uri = QString::fromUtf8(uriFile.readAll().trimmed());
    const store::Connection where = store::Connection::parse(uri);
    const store::OpenStatus created = store::createStore(where);
    QVERIFY2(created.ok(), qPrintable(store::describeEnglish(created, where)));

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Counter>> fleet;
    const auto stopFleet = qScopeGuard([&] {
        for (const auto& counter : fleet) {
            if (counter->process->state() != QProcess::NotRunning) {
                counter->process->kill();
                counter->process->waitForFinished(30000);
            }
        }
    });
    for (int run = 0; run < counters; ++run) {
        auto counter = std::make_unique<Counter>();
        counter->run = run;
        counter->process = std::make_unique<QProcess>();
        Counter* raw = counter.get();
        const auto read = [raw, &clock] {
            raw->partial += raw->process->readAllStandardOutput();
            qsizetype end;
            while ((end = raw->partial.indexOf('\n')) >= 0) {
                raw->lines << QString::fromUtf8(raw->partial.left(end)).trimmed();
                raw->arrived << clock.elapsed();
                raw->partial.remove(0, end + 1);
            }
        };
        connect(raw->process.get(), &QProcess::readyReadStandardOutput, raw->process.get(), read);
        connect(raw->process.get(), &QProcess::finished, raw->process.get(), [raw, read] {
            read();
            raw->finished = true;
        });
        // A clerk tries again after the message until the standby has taken over.
        raw->process->start(
            faults::driverPath(),
            {QStringLiteral("--database"), uri, QStringLiteral("--run"), QString::number(run),
             QStringLiteral("--sales"), QString::number(salesEach), QStringLiteral("--services"),
             QStringLiteral("3"), QStringLiteral("--seed"), QString::number(random.generate()),
             QStringLiteral("--think-us"), QStringLiteral("3000"), QStringLiteral("--again-pct"),
             QStringLiteral("10"), QStringLiteral("--retry-ms"), QStringLiteral("90000"),
             QStringLiteral("--wait-go")});
        fleet.push_back(std::move(counter));
    }
    const auto soldSoFar = [&] {
        int sold = 0;
        for (const auto& counter : fleet)
            sold +=
                int(std::count_if(counter->lines.cbegin(), counter->lines.cend(),
                                  [](const QString& line) { return line.startsWith("sold "); }));
        return sold;
    };
    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(fleet.cbegin(), fleet.cend(),
                    [](const auto& c) { return !c->lines.isEmpty() || c->finished; }),
        60000);
    for (const auto& counter : fleet) {
        QCOMPARE(counter->lines.value(0), QStringLiteral("ready"));
        counter->process->write("go\n");
    }
    QTRY_VERIFY_WITH_TIMEOUT(soldSoFar() >= counters * salesEach / 4, 120000);

    qint64 failedAt = -1;
    qint64 oldRows = -1; // the old primary's rows once it takes no writes
    switch (failure) {
    case Failure::Killed:
        failedAt = clock.elapsed();
        QVERIFY2(pairScript({QStringLiteral("kill-primary"), pairDir()}, &out), qPrintable(out));
        break;
    case Failure::DuringCommit: {
        // Commits wait until the standby has applied them, and it applies nothing: each
        // counter's next store is done on the primary, on the standby's disk, and unanswered.
        QVERIFY(
            valueOn(QStringLiteral("s"), QStringLiteral("SELECT pg_wal_replay_pause()")).isValid());
        QVERIFY(valueOn(QStringLiteral("p"),
                        QStringLiteral("ALTER SYSTEM SET synchronous_commit = remote_apply"))
                    .isNull());
        QVERIFY(valueOn(QStringLiteral("p"), QStringLiteral("SELECT pg_reload_conf()")).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(
            valueOn(QStringLiteral("p"), QStringLiteral("SELECT count(*) FROM pg_stat_activity "
                                                        "WHERE wait_event = 'SyncRep'"))
                    .toInt() >= 2,
            60000);
        const QString flushed =
            valueOn(QStringLiteral("p"), QStringLiteral("SELECT pg_current_wal_flush_lsn()"))
                .toString();
        QVERIFY(!flushed.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(
            valueOn(QStringLiteral("s"),
                    QStringLiteral("SELECT pg_last_wal_receive_lsn() >= '%1'::pg_lsn").arg(flushed))
                .toBool(),
            30000);
        failedAt = clock.elapsed();
        QVERIFY2(pairScript({QStringLiteral("kill-primary"), pairDir()}, &out), qPrintable(out));
        break;
    }
    case Failure::TakenOutOfService:
        // As an office switches on purpose: no new writes on the primary, the writes under way
        // done (they reach the standby, which is synchronous), then the standby takes over.
        failedAt = clock.elapsed();
        QVERIFY(valueOn(QStringLiteral("p"),
                        QStringLiteral("ALTER SYSTEM SET default_transaction_read_only = on"))
                    .isNull());
        QVERIFY(valueOn(QStringLiteral("p"), QStringLiteral("SELECT pg_reload_conf()")).toBool());
        QTRY_VERIFY_WITH_TIMEOUT(
            valueOn(QStringLiteral("p"), QStringLiteral("SELECT count(*) = 0 FROM pg_stat_activity "
                                                        "WHERE backend_xid IS NOT NULL AND "
                                                        "backend_type = 'client backend'"))
                .toBool(),
            30000);
        oldRows = rowsOn(QStringLiteral("p"));
        QVERIFY(oldRows > 0);
        break;
    }
    QVERIFY2(pairScript({QStringLiteral("promote"), pairDir()}, &out), qPrintable(out));
    const qint64 promotedAt = clock.elapsed();
    if (oldBackReadOnly) {
        QVERIFY2(pairScript({QStringLiteral("old-read-only"), pairDir()}, &out), qPrintable(out));
        oldRows = rowsOn(QStringLiteral("p"));
        QVERIFY(oldRows > 0);
    }

    QTRY_VERIFY_WITH_TIMEOUT(
        std::all_of(fleet.cbegin(), fleet.cend(), [](const auto& c) { return c->finished; }),
        300000);

    // What the counters said, and when.
    SaleIds reportedSold;
    qint64 personsSold = 0;
    int soldBeforeFailure = 0;
    int retries = 0;
    int readOnlyTold = 0;
    int storesCutOff = 0;
    qint64 firstAfter = -1; // the first sale stored by a counter that the failure had stopped
    for (const auto& counter : fleet) {
        const QString errors = QString::fromUtf8(counter->process->readAllStandardError());
        QCOMPARE(counter->process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(counter->process->exitCode() == 0,
                 qPrintable(
                     QStringLiteral("exit %1: %2\n%3")
                         .arg(counter->process->exitCode())
                         .arg(counter->lines.mid(counter->lines.size() - 6).join(QLatin1Char('\n')),
                              errors)));
        QVERIFY(counter->lines.last().startsWith(QLatin1String("done ")));
        bool stopped = false;
        for (int i = 0; i < counter->lines.size(); ++i) {
            const QString& line = counter->lines.at(i);
            QVERIFY2(!line.startsWith(QLatin1String("error")), qPrintable(line + errors));
            if (line.startsWith(QLatin1String("retry "))) {
                ++retries;
                stopped = true;
                readOnlyTold += line.endsWith(QLatin1String(" ReadOnlyServer"));
                storesCutOff += line.startsWith(QLatin1String("retry store")) &&
                                line.endsWith(QLatin1String(" Disconnected"));
            } else if (line.startsWith(QLatin1String("sold "))) {
                reportedSold.insert({counter->run, line.section(QLatin1Char(' '), 1, 1).toInt()});
                personsSold += line.section(QLatin1Char(' '), 2, 2).toInt();
                soldBeforeFailure += counter->arrived.at(i) < failedAt;
                if (stopped && (firstAfter < 0 || counter->arrived.at(i) < firstAfter))
                    firstAfter = counter->arrived.at(i);
                stopped = false;
            }
        }
    }
    QVERIFY(retries > 0);
    QVERIFY(firstAfter >= 0);
    if (failure == Failure::TakenOutOfService)
        QVERIFY(readOnlyTold > 0);
    if (failure == Failure::DuringCommit)
        QVERIFY(storesCutOff > 0);

    // What the new primary holds, read on it alone.
    const store::Connection promoted = store::Connection::parse(
        QStringLiteral("postgresql:///postgres?host=%1/s&port=%2&user=postgres")
            .arg(pairDir())
            .arg(pairPort()));
    const faults::TableCheck check = faults::checkTable(promoted);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    qInfo("| %d counters | %d acknowledged before the failure | %d acknowledged in all | %d "
          "found on the new primary | %lld seats twice | %lld ms from failure to the first "
          "sale on the new primary (promoted after %lld ms) |",
          counters, soldBeforeFailure, int(reportedSold.size()), check.complete,
          check.seatsTwiceSql, firstAfter - failedAt, promotedAt - failedAt);
    QCOMPARE(check.seatsTwiceSql, 0);
    QCOMPARE(check.twiceSeatsTotal(), 0);
    const SaleIds complete(check.completeSales.cbegin(), check.completeSales.cend());
    QCOMPARE(check.completeSales.size(), complete.size());
    QCOMPARE(complete, reportedSold);
    QCOMPARE(check.ownMissing, 0);
    QCOMPARE(check.rows, personsSold);

    // The old primary took nothing once it stopped taking writes.
    if (oldRows >= 0)
        QCOMPARE(rowsOn(QStringLiteral("p")), oldRows);
}

QTEST_GUILESS_MAIN(Failover)
#include "tst_failover.moc"
