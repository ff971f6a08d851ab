// Several counters selling on one ticket database as fast as they can: 1, 4 and 8 counter
// processes on one file (and on a server when TICKET_BENCH_PG_URI or TICKET_TEST_PG_URI names
// one), each selling sales of 1 to 4 persons on three services (and 8 counters on 24, a
// terminal's departures of a day) without a pause for TICKET_BENCH_SECONDS (3 by default). Reported
// per run: sales per second of all counters together, the median and 99th percentile of one
// allocation (leaving the persons box), the longest single wait of a clerk (an allocation or a
// save), how many allocations or saves came back busy or failed, and the seats that two stored rows
// hold.
//
// Counters/pair: 8 counters on a primary and its synchronous standby, which the benchmark starts
// on this PC (tests/postgres/pg_pair.sh, fsync on), through an address naming both; beside it,
// in the same run, the same primary waiting for no standby ("alone"). synchronous=1: each save
// waits until the standby has it on disk.
//
// Counters/file_one_commit: the same counters selling the same sales on a file the simplest
// correct way (bench/file_baseline.h: the same pragmas and busy handler, each sale one write
// transaction); its "allocation" is the whole sale.
//
// Counters/server_advisory and Counters/server_counter_row: the same counters selling the same
// sales on the same server the simplest correct ways (bench/server_baselines.h), each sale one
// transaction; their "allocation" is the whole sale.
//
// The counters are this program again, started with --counter.

#include "bench/bench_databases.h"
#include "bench/file_baseline.h"
#include "bench/server_baselines.h"
#include "service/sale.h"
#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTextStream>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// The parent compares stamps taken by different processes (the earliest start against the latest
// end), so they must come from one clock that does not jump when the time of day is set.
qint64 nowUs() {
    // CLOCK_MONOTONIC: one clock for every process of the PC.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes whatever follows the name. A missing name, or one standing last, gives an empty string,
// which toInt() turns into 0 and which, for --way, means the program's own sale.
QString argValue(const QStringList& args, const QString& name) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
}

// The date alone tells the departures apart: index 0 gives 1402/07/10, index 2 gives 1402/07/12.
// Two counters drawing the same index therefore compete for the same seats.
store::ServiceKey serviceKey(int index) {
    return {QStringLiteral("1402/07/%1").arg(10 + index), QStringLiteral("14:30"),
            QStringLiteral("تهران"), QStringLiteral("اصفهان")};
}

// Tells the benchmark that this counter is ready, and waits for its word to start: all
// counters start selling together.
bool readyThenGo() {
    // stdout is a pipe here and so fully buffered. Without the flush the word would stay in this
    // process, and the parent would wait out its 60 seconds.
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char line[16];
    // What the line says is not looked at; its arrival is the signal. End of input, as when the
    // parent has gone, gives false, and the counter leaves with code 4 without selling.
    return std::fgets(line, sizeof line, stdin) != nullptr;
}

// A baseline counter: as counterMain, each sale one call of `seller`.
template <typename Seller>
int sellFlatOut(Seller& seller, int run, qint64 seconds, int services, QFile* out) {
    // Opening the output comes before "ready", so a counter that cannot write its result drops out
    // before the others start, and the opening is not timed. Seller needs error() and a sell()
    // that returns the first seat, or 0 on failure.
    if (!seller.error().isEmpty() || !out->open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "counter %d: %s\n", run, qPrintable(seller.error()));
        return 3;
    }
    if (!readyThenGo())
        return 4;
    // The seed depends on the run number alone: run 0 gets 1, run 1 gets 7920. counterMain seeds
    // the same way and draws in the same order (persons, then service), so counter n is offered
    // the same sequence of sales in the baseline as in the program's run. Keep the two in step.
    QRandomGenerator random(quint32(run) * 7919u + 1);
    std::vector<qint32> waits;
    waits.reserve(100000);
    int sold = 0;
    int failed = 0;
    const qint64 start = nowUs();
    const qint64 end = start + seconds * 1000000;
    qint64 last = start;
    // The test looks at the end of the previous sale, so a sale begun just before the end is still
    // finished and counted, and `last` may lie beyond `end`.
    for (int sale = 0; last < end; ++sale) {
        // The upper bound is exclusive: 1 to 4 persons.
        const int persons = random.bounded(1, 5);
        const qint64 t0 = nowUs();
        const double first = seller.sell(
            serviceKey(random.bounded(services)), QStringLiteral("C%1-%2").arg(run).arg(sale),
            QStringLiteral("مسافر %1-%2").arg(run).arg(sale), persons, 250000);
        last = nowUs();
        if (first > 0) {
            ++sold;
        } else if (++failed <= 5) {
            std::fprintf(stderr, "counter %d: %s\n", run, qPrintable(seller.error()));
        }
        waits.push_back(qint32(last - t0));
    }
    QTextStream text(out);
    // Same layout as counterMain writes, because one reader in CountersOn parses both. Busy is
    // written as 0: here a sale that met a lock counts as failed.
    text << start << ' ' << last << ' ' << sold << ' ' << 0 << ' ' << failed << '\n';
    // The second column is 0 and not -1, so the parent takes it as a save of 0 microseconds, and
    // the save percentiles of a baseline come out as 0.
    for (const qint32 saleUs : waits)
        text << saleUs << ' ' << 0 << '\n';
    return 0;
}

int baselineCounterMain(const store::Connection& where, const QString& way, int run, qint64 seconds,
                        int services, QFile* out) {
    if (way == QLatin1String("one-commit")) {
        bench::FileBaselineSeller seller(where.target());
        return sellFlatOut(seller, run, seconds, services, out);
    }
    // Any way other than "one-commit" and "advisory" ends up as CounterRow, so a new way needs its
    // own branch here.
    bench::BaselineSeller seller(where,
                                 way == QLatin1String("advisory")
                                     ? bench::BaselineSeller::Way::AdvisoryLock
                                     : bench::BaselineSeller::Way::CounterRow,
                                 QStringLiteral("bench-baseline %1").arg(run));
    return sellFlatOut(seller, run, seconds, services, out);
}

// One counter: sells until its time is up and writes, one line per sale, the microseconds of
// the allocation and of the save (-1: not reached), after a first line "start end sold busy
// failed".
int counterMain(const QStringList& args) {
    const store::Connection where = store::Connection::parse(argValue(args, "--database"));
    const int run = argValue(args, "--run").toInt();
    const qint64 seconds = argValue(args, "--seconds").toLongLong();
    // bounded() needs a positive bound; a missing or unreadable number would arrive here as 0.
    const int services = qMax(1, argValue(args, "--services").toInt());
    QFile out(argValue(args, "--out"));
    const QString way = argValue(args, "--way");
    // Branches off before the store is opened, so a baseline run holds no connection of the
    // program's store beside its own. `out` is handed over unopened, and sellFlatOut opens it.
    if (!way.isEmpty())
        return baselineCounterMain(where, way, run, seconds, services, &out);
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
    // Leaving with 3 before "ready" closes the pipe, which the parent sees as a counter that did
    // not start. The reason reaches the user through stderr, which the parent forwards.
    if (!tickets || !out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "counter %d: %s\n", run,
                     qPrintable(store::describeEnglish(status, where)));
        return 3;
    }
    if (!readyThenGo())
        return 4;

    // Same seed and same order of draws as in sellFlatOut, so that the two can be compared sale by
    // sale.
    QRandomGenerator random(quint32(run) * 7919u + 1);
    std::vector<std::pair<qint32, qint32>> waits;
    waits.reserve(100000);
    int sold = 0;
    int busy = 0;
    int failed = 0;
    const qint64 start = nowUs();
    const qint64 end = start + seconds * 1000000;
    qint64 last = start;
    for (int sale = 0; last < end; ++sale) {
        const int persons = random.bounded(1, 5);
        // The sale is handed over as text, with sums that agree: 3 persons at 250000 make a total
        // of 750000, all of it paid, so 0 remains. The texts are built before t0 and stay out of
        // the measured time.
        service::SaleTexts texts;
        texts.key = serviceKey(random.bounded(services));
        texts.ticketNo = QStringLiteral("C%1-%2").arg(run).arg(sale);
        texts.name = QStringLiteral("مسافر %1-%2").arg(run).arg(sale);
        texts.persons = QString::number(persons);
        texts.price = QStringLiteral("250000");
        texts.total = QString::number(250000 * persons);
        texts.paid = texts.total;
        texts.remaining = QStringLiteral("0");
        // A new Sale for each round, so no seats or state of the previous sale carry over in the
        // object. allocate() must succeed before store() is called on it.
        service::Sale entry(*tickets);
        const qint64 t0 = nowUs();
        const store::Allocation allocated = entry.allocate(texts);
        const qint64 t1 = nowUs();
        qint32 storeUs = -1;
        const auto count = [&](const store::StoreResult& result) {
            // The conditional yields the variable itself, so ++ raises either `busy` or `failed`.
            // The limit of five messages below is for both together.
            ++(result.error == store::StoreError::Busy ? busy : failed);
            if (failed + busy <= 5)
                std::fprintf(stderr, "counter %d: %s\n", run, qPrintable(result.detail));
        };
        if (allocated.ok()) {
            const store::Allocation stored = entry.store(texts);
            last = nowUs();
            // The save is timed from t1, the end of the allocation, so the two waits add up to the
            // whole sale. When the allocation fails, storeUs stays -1 and the parent leaves it out
            // of the save times.
            storeUs = qint32(last - t1);
            if (stored.ok())
                ++sold;
            else
                count(stored.status);
        } else {
            last = t1;
            count(allocated.status);
        }
        waits.emplace_back(qint32(t1 - t0), storeUs);
    }
    QTextStream text(&out);
    text << start << ' ' << last << ' ' << sold << ' ' << busy << ' ' << failed << '\n';
    for (const auto& [allocUs, storeUs] : waits)
        text << allocUs << ' ' << storeUs << '\n';
    return 0;
}

// Set by main for the length of the benchmark runs, and owned there; the benchmark functions are
// plain functions and reach it through this pointer.
bench::Databases* databases = nullptr;

// Reorders `values`, so use it once their order no longer matters; further calls on the same
// vector are fine.
double percentile(std::vector<qint32>& values, double p) {
    if (values.empty())
        return 0;
    // Of 4 values, p = 0.5 gives index 2, the third smallest, and p = 0.99 gives 3 (3.96 cut off),
    // the largest. The min() keeps p = 1 inside the vector.
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    std::nth_element(values.begin(), values.begin() + qsizetype(at), values.end());
    return values[at];
}

// `way`: empty for the program's sale, else a baseline's (baselineCounterMain).
void CountersOn(benchmark::State& state, bool server, bench::Databases* made,
                const QString& way = {}) {
    const int counters = int(state.range(0));
    const int services = int(state.range(1));
    // Unset, unreadable, zero or negative all give the 3 seconds.
    const qint64 seconds = qMax(1, qEnvironmentVariableIntValue("TICKET_BENCH_SECONDS") > 0
                                       ? qEnvironmentVariableIntValue("TICKET_BENCH_SECONDS")
                                       : 3);
    for (auto _ : state) {
        QString error;
        const store::Connection where = made->create(
            server, QStringLiteral("counters%1_%2").arg(counters).arg(services), &error);
        // The counter-row way needs its preparation once, before any counter starts; the counters
        // themselves do not do it.
        if (!where.isValid() || (way == QLatin1String("counter-row") &&
                                 !bench::BaselineSeller::prepareDatabase(where, &error))) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        // Removed with the result files when the iteration ends, so they have to be read before
        // that.
        QTemporaryDir outs;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int run = 0; run < counters; ++run) {
            auto process = std::make_unique<QProcess>();
            // The counters' messages go straight to this program's stderr, while stdout stays
            // readable here for the "ready" line.
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QStringList args = {QStringLiteral("--counter"),
                                QStringLiteral("--database"),
                                where.target(),
                                QStringLiteral("--run"),
                                QString::number(run),
                                QStringLiteral("--seconds"),
                                QString::number(seconds),
                                QStringLiteral("--services"),
                                QString::number(services),
                                QStringLiteral("--out"),
                                outs.filePath(QStringLiteral("counter-%1").arg(run))};
            if (!way.isEmpty())
                args << QStringLiteral("--way") << way;
            // --counter makes main turn to counterMain before it touches the benchmark library, so
            // the child does not start benchmarks of its own.
            process->start(QCoreApplication::applicationFilePath(), args);
            processes.push_back(std::move(process));
        }
        // Wait for every counter before starting the first: opening a store takes time, and a
        // counter let go early would sell without competition. On an early return the QProcess
        // destructors kill the counters already running.
        for (auto& process : processes) {
            if (!process->waitForReadyRead(60000) ||
                process->readLine().trimmed() != QByteArrayLiteral("ready")) {
                state.SkipWithError("a counter did not start");
                return;
            }
        }
        for (auto& process : processes) {
            process->write("go\n");
            // No event loop runs here, so write() alone would leave the word in QProcess's buffer.
            process->waitForBytesWritten(10000);
        }
        qint64 first = std::numeric_limits<qint64>::max();
        qint64 last = 0;
        qint64 sold = 0;
        qint64 busy = 0;
        qint64 failed = 0;
        std::vector<qint32> allocations;
        std::vector<qint32> stores;
        qint32 longest = 0;
        for (int run = 0; run < counters; ++run) {
            QProcess& process = *processes[size_t(run)];
            // The counters sell side by side, so waiting for them one after another costs no more
            // than the slowest. With 3 seconds the limit is 123 seconds, which leaves room for a
            // last sale that hangs on a lock and for writing the file.
            process.waitForFinished(int(seconds) * 1000 + 120000);
            QFile file(outs.filePath(QStringLiteral("counter-%1").arg(run)));
            if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 ||
                !file.open(QIODevice::ReadOnly)) {
                state.SkipWithError("a counter failed");
                return;
            }
            QTextStream text(&file);
            qint64 start = 0;
            qint64 end = 0;
            qint64 counterSold = 0;
            qint64 counterBusy = 0;
            qint64 counterFailed = 0;
            text >> start >> end >> counterSold >> counterBusy >> counterFailed;
            // The window reaches from the earliest start to the latest end of all counters, so a
            // counter held up in its last sale lengthens it for all.
            first = qMin(first, start);
            last = qMax(last, end);
            sold += counterSold;
            busy += counterBusy;
            failed += counterFailed;
            qint32 allocUs = 0;
            qint32 storeUs = 0;
            for (;;) {
                text >> allocUs >> storeUs;
                // The status turns bad only after a read past the last pair, so it is tested
                // between reading and storing; otherwise the end of the file would add a false
                // sale.
                if (text.status() != QTextStream::Ok)
                    break;
                allocations.push_back(allocUs);
                if (storeUs >= 0)
                    stores.push_back(storeUs);
                // An unreached save (-1) cannot win here, as the allocation's time is never below
                // it.
                longest = qMax(longest, qMax(allocUs, storeUs));
            }
        }
        // Microseconds to seconds: a start at 1000000 and an end at 4200000 give 3.2, and 6400
        // sales in them 2000 per second.
        const double window = double(last - first) / 1e6;
        // The registrations ask for manual time, so this window is what gets reported, without the
        // starting of processes and the check below.
        state.SetIterationTime(window);

        // Looked at after the last counter has ended, through a read-only store of its own, so the
        // check neither competes with the sales nor changes the rows it judges.
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> tickets =
            store::openStore(where, &status, store::OpenMode::ReadOnly);
        const store::Result<QList<store::TwiceSeat>> twice =
            tickets ? tickets->seatsHeldTwice() : store::Result<QList<store::TwiceSeat>>{};
        if (!tickets || !twice.ok()) {
            state.SkipWithError("cannot look for seats held twice");
            return;
        }
        // Rates count completed sales, while the waits below include those of attempts that came
        // back busy or failed.
        state.counters["sales_per_s"] = double(sold) / window;
        state.counters["sales"] = double(sold);
        state.counters["alloc_p50_ms"] = percentile(allocations, 0.50) / 1000.0;
        state.counters["alloc_p99_ms"] = percentile(allocations, 0.99) / 1000.0;
        state.counters["store_p50_ms"] = percentile(stores, 0.50) / 1000.0;
        state.counters["store_p99_ms"] = percentile(stores, 0.99) / 1000.0;
        state.counters["longest_ms"] = longest / 1000.0;
        state.counters["busy"] = double(busy);
        state.counters["failed"] = double(failed);
        state.counters["seats_twice"] = double(twice.value.size());
    }
}

void Counters(benchmark::State& state, bool server) {
    CountersOn(state, server, databases);
}

void Baseline(benchmark::State& state, const char* way) {
    CountersOn(state, true, databases, QString::fromLatin1(way));
}

void FileBaseline(benchmark::State& state) {
    CountersOn(state, false, databases, QStringLiteral("one-commit"));
}

// The primary and standby of the pair runs, started once for them and stopped at the end.
class Pair final {
public:
    // The process number in the path keeps two benchmark programs running at once from sharing a
    // directory. Nothing is started yet: databases() does that when a pair run first asks.
    Pair() : m_dir(QStringLiteral("/tmp/tkbp-%1").arg(QCoreApplication::applicationPid())) {}
    ~Pair() {
        if (m_started)
            script({QStringLiteral("stop"), m_dir});
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    // Started, or already; empty with `error` set when it cannot be.
    bench::Databases* databases(QString* error) {
        if (!m_databases) {
            // Set before the attempt, so that the destructor also stops a pair that came up
            // halfway.
            m_started = true;
            if (!script({QStringLiteral("start"), m_dir,
                         QString::number(20000 + QCoreApplication::applicationPid() % 20000)},
                        error))
                return nullptr;
            QFile uri(m_dir + QStringLiteral("/uri"));
            if (!uri.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("the pair wrote no address");
                return nullptr;
            }
            // Set only once the script has succeeded and the address is read, so after a failure
            // the next pair run tries the start again.
            m_databases =
                std::make_unique<bench::Databases>(QString::fromUtf8(uri.readAll().trimmed()));
        }
        return m_databases.get();
    }
    // The primary waits for the standby at each durable commit, or for nobody.
    bool waitForStandby(bool wait, QString* error) {
        const QString names = wait ? QStringLiteral("standby") : QString();
        // A host that is an absolute path makes psql connect through the Unix socket in that
        // directory.
        const QString primary = m_dir + QStringLiteral("/p");
        // Three steps in this order: ALTER SYSTEM just writes the setting and may not run in a
        // transaction block, hence a call of its own; the reload is asynchronous, hence the poll.
        // It waits for the new value and for a standby listed as sync or async to match, or the
        // run could start under the previous mode. `error` may hold psql output even on success,
        // so go by the result.
        return psql(primary,
                    QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = '%1'").arg(names),
                    error) &&
               psql(primary, QStringLiteral("SELECT pg_reload_conf()"), error) &&
               pollUntil(
                   primary,
                   QStringLiteral("SELECT current_setting('synchronous_standby_names') = '%1' "
                                  "AND EXISTS (SELECT 1 FROM pg_stat_replication WHERE "
                                  "sync_state = '%2')")
                       .arg(names, wait ? QStringLiteral("sync") : QStringLiteral("async")),
                   error);
    }

private:
    static bool run(const QString& program, const QStringList& args, QString* output) {
        QProcess process;
        // Merged, so that on failure `output` carries what the program wrote to stderr.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        // False as well when the program cannot be started or takes more than three minutes; in
        // the latter case QProcess's destructor kills it on return.
        const bool done = process.waitForFinished(180000) &&
                          process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
        return done;
    }
    bool script(const QStringList& args, QString* error) {
        QString output;
        const bool done = run(QStringLiteral(TICKET_PAIR_SCRIPT), args, &output);
        // Written on failure only, and `error` may be null: the destructor has nobody to tell.
        if (!done && error)
            *error = output;
        return done;
    }
    void script(const QStringList& args) { script(args, nullptr); }
    bool psql(const QString& host, const QString& sql, QString* output) {
        // Read anew at each call, as the file belongs to the started pair. If it cannot be opened,
        // the port is empty.
        QFile portFile(m_dir + QStringLiteral("/port"));
        const QString port = portFile.open(QIODevice::ReadOnly)
                                 ? QString::fromLatin1(portFile.readAll().trimmed())
                                 : QString();
        // Without the user's psqlrc, alignment, headers or notices, a boolean arrives as a bare
        // "t", which pollUntil compares with.
        return run(QStringLiteral("psql"),
                   {QStringLiteral("-h"), host, QStringLiteral("-p"), port, QStringLiteral("-U"),
                    QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("postgres"),
                    QStringLiteral("-XAtqc"), sql},
                   output);
    }
    bool pollUntil(const QString& host, const QString& sql, QString* error) {
        QString answer;
        // 600 tries with 100 ms between them: a minute at least, plus the time psql takes. A psql
        // that fails counts as "not yet", and its last output goes into the error.
        for (int attempt = 0; attempt < 600; ++attempt) {
            if (psql(host, sql, &answer) && answer == QLatin1String("t"))
                return true;
            QThread::msleep(100);
        }
        *error = QStringLiteral("the standby did not take the setting: ") + answer;
        return false;
    }

    QString m_dir;
    bool m_started = false;
    std::unique_ptr<bench::Databases> m_databases;
};

Pair* pair = nullptr;

void PairCounters(benchmark::State& state) {
    QString error;
    bench::Databases* made = pair->databases(&error);
    // Set before every pair run, because ALTER SYSTEM outlasts the run before it. A pair that
    // cannot start skips the run with the script's message instead of ending the program.
    if (!made || !pair->waitForStandby(state.range(2) != 0, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    CountersOn(state, true, made);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Must come before the library sees the arguments: it would report --database and the others
    // as unrecognized and end the counter.
    if (args.contains(QStringLiteral("--counter")))
        return counterMain(args);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const bool server : {false, true}) {
        if (server && !bench::Databases::serverGiven())
            continue;
        // The order in Args is the order of state.range() in CountersOn: counters, then services.
        // Iterations(1) because one iteration is already a whole run of several seconds, which the
        // library would otherwise repeat to reach its minimum time.
        benchmark::RegisterBenchmark(server ? "Counters/server" : "Counters/file", Counters, server)
            ->ArgNames({"counters", "services"})
            ->Args({1, 3})
            ->Args({4, 3})
            ->Args({8, 3})
            ->Args({8, 24})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("Counters/file_one_commit", FileBaseline)
        ->ArgNames({"counters", "services"})
        ->Args({1, 3})
        ->Args({4, 3})
        ->Args({8, 3})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (bench::Databases::serverGiven()) {
        // The names go on to the counters as --way, so they must match what baselineCounterMain
        // and CountersOn compare with.
        for (const char* way : {"advisory", "counter-row"}) {
            benchmark::RegisterBenchmark(std::strcmp(way, "advisory") == 0
                                             ? "Counters/server_advisory"
                                             : "Counters/server_counter_row",
                                         Baseline, way)
                ->ArgNames({"counters", "services"})
                ->Args({1, 3})
                ->Args({4, 3})
                ->Args({8, 3})
                ->Args({8, 24})
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    // Registered without asking for a server address, since the pair brings its own; the third
    // argument is state.range(2) in PairCounters.
    benchmark::RegisterBenchmark("Counters/pair", PairCounters)
        ->ArgNames({"counters", "services", "synchronous"})
        ->Args({8, 24, 0})
        ->Args({8, 24, 1})
        ->Args({8, 3, 0})
        ->Args({8, 3, 1})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    auto files = std::make_unique<bench::Databases>();
    databases = files.get();
    auto servers = std::make_unique<Pair>();
    pair = servers.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The pointers are cleared before their owners let go. servers.reset() runs ~Pair, which stops
    // the primary and standby if a pair run started them.
    pair = nullptr;
    servers.reset();
    databases = nullptr;
    return 0;
}
