// One counter selling 3-person sales on a server (TICKET_BENCH_PG_URI or TICKET_TEST_PG_URI),
// on a day's 24 departures in turn: the program's sale through service::Sale (the seats held
// when the persons box is left, then the sale stored), and beside it the simplest correct ways
// of storing the same sale (bench/server_baselines.h). Per sale, besides its time:
//   round_trips    the process's write system calls (/proc/self/io syscw): libpq sends each
//                  statement, with its values, in one call and then waits for the answer
//   counter_cpu_us the process's CPU time
//   server_cpu_us  the CPU time of the server process serving the connection (/proc/PID/stat;
//                  the server runs on this PC), in 10 ms ticks over the whole run
// Round trips: libpq sends each statement with its values in one sendto and waits for the
// answer, so `strace -f -c -e trace=sendto` over a run, divided by its sales, counts them.

#include "bench/bench_databases.h"
#include "bench/server_baselines.h"
#include "service/sale.h"
#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <benchmark/benchmark.h>
#include <ctime>
#include <memory>

#include <unistd.h>

namespace {

bench::Databases* databases = nullptr;

double processCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// User and system time of a process of this PC, in microseconds.
double processTimeUs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray line = stat.readAll();
    // The fields after the command's name, which may hold blanks, from the third on.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    const double ticks = double(fields.at(11).toLongLong() + fields.at(12).toLongLong());
    return ticks * 1e6 / double(sysconf(_SC_CLK_TCK));
}

store::ServiceKey serviceKey(int index) {
    return {QStringLiteral("1402/07/%1").arg(10 + index), QStringLiteral("14:30"),
            QStringLiteral("تهران"), QStringLiteral("اصفهان")};
}

enum class Way { Program, AdvisoryLock, CounterRow };

void ServerSale(benchmark::State& state, Way way) {
    QString error;
    const store::Connection where = databases->create(true, QStringLiteral("sale"), &error);
    if (!where.isValid() ||
        (way == Way::CounterRow && !bench::BaselineSeller::prepareDatabase(where, &error))) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    // The server process serving the counter is found by the end of its application name.
    QSqlDatabase meter;
    if (!bench::openServer(where, QStringLiteral("bench-meter"), &meter, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString mark = QStringLiteral("/%1").arg(QCoreApplication::applicationPid());
    {
        std::unique_ptr<store::TicketStore> tickets;
        std::unique_ptr<bench::BaselineSeller> seller;
        if (way == Way::Program) {
            store::OpenStatus status;
            tickets = store::openStore(where, &status);
            if (!tickets) {
                state.SkipWithError(qPrintable(store::describeEnglish(status, where)));
                return;
            }
        } else {
            seller = std::make_unique<bench::BaselineSeller>(
                where,
                way == Way::AdvisoryLock ? bench::BaselineSeller::Way::AdvisoryLock
                                         : bench::BaselineSeller::Way::CounterRow,
                QStringLiteral("bench-baseline") + mark);
            if (!seller->error().isEmpty()) {
                state.SkipWithError(qPrintable(seller->error()));
                return;
            }
        }
        QSqlQuery backend(meter);
        backend.prepare(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = "
                                       "current_database() AND pid <> pg_backend_pid() AND "
                                       "application_name LIKE '%' || ?"));
        backend.addBindValue(mark);
        const qint64 server = backend.exec() && backend.next() ? backend.value(0).toLongLong() : 0;
        backend.finish();

        int sale = 0;
        qint64 failed = 0;
        const double cpuBefore = processCpuUs();
        const double serverBefore = processTimeUs(server);
        for (auto _ : state) {
            const store::ServiceKey key = serviceKey(sale % 24);
            const QString ticketNo = QStringLiteral("S%1").arg(sale);
            const QString name = QStringLiteral("مسافر %1").arg(sale);
            ++sale;
            if (tickets) {
                service::SaleTexts texts;
                texts.key = key;
                texts.ticketNo = ticketNo;
                texts.name = name;
                texts.persons = QStringLiteral("3");
                texts.price = QStringLiteral("250000");
                texts.total = QStringLiteral("750000");
                texts.paid = texts.total;
                texts.remaining = QStringLiteral("0");
                service::Sale entry(*tickets);
                if (!entry.allocate(texts).ok() || !entry.store(texts).ok())
                    ++failed;
            } else if (seller->sell(key, ticketNo, name, 3, 250000) <= 0) {
                ++failed;
            }
        }
        const double sales = double(qMax(1, sale));
        state.counters["counter_cpu_us"] = (processCpuUs() - cpuBefore) / sales;
        state.counters["server_cpu_us"] =
            server > 0 ? (processTimeUs(server) - serverBefore) / sales : -1;
        state.counters["failed"] = double(failed);
    }
    const QString name = meter.connectionName();
    meter = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (!bench::Databases::serverGiven()) {
        std::fputs("server-sale-bench: name a server in TICKET_BENCH_PG_URI\n", stderr);
        return 1;
    }
    for (const auto& [name, way] : {std::pair{"ServerSale/program", Way::Program},
                                    std::pair{"ServerSale/advisory_lock", Way::AdvisoryLock},
                                    std::pair{"ServerSale/counter_row", Way::CounterRow}})
        benchmark::RegisterBenchmark(name, ServerSale, way)
            ->MinTime(2)
            ->Unit(benchmark::kMicrosecond);
    auto made = std::make_unique<bench::Databases>();
    databases = made.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    databases = nullptr;
    return 0;
}
