// How fast the store and the service rules are on years of history: a ticket table of N rows
// over N / 100 services (100 tickets each), built once per run through the store's own bulk
// append (a temporary file; with TICKET_BENCH_PG_URI also a database of its own on that
// server, postgresql:///DB?host=DIR&port=P&user=U, a role that may create databases).

#include "bench/bare_queries.h"
#include "bench/bench_databases.h"
#include "bench/bench_main.h"
#include "bench/ratio_reporter.h"
#include "service/numbers.h"
#include "service/sale.h"
#include "service/service_scan.h"
#include "store/row_cursor.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"

#include <QCoreApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kRowsPerService = 100;

// Service s: one route, a departure every hour, day after day.
service::ServiceKey serviceKey(qint64 s) {
    const qint64 day = s / 24;
    return {QStringLiteral("%1/%2/%3")
                .arg(1402 + day / 360)
                .arg(1 + (day / 30) % 12, 2, 10, QLatin1Char('0'))
                .arg(1 + day % 30, 2, 10, QLatin1Char('0')),
            QStringLiteral("%1:00").arg(s % 24, 2, 10, QLatin1Char('0')), QStringLiteral("تهران"),
            QStringLiteral("مشهد")};
}

class Filled final {
public:
    // The database of `rows` rows on the file or the server, filled on first use.
    store::Connection where(bool server, qint64 rows) {
        return m_databases.where(server, QStringLiteral("rows%1").arg(rows),
                                 QStringLiteral("%1 rows").arg(rows),
                                 [rows](const store::Connection& where, QString* error) {
                                     return fill(where, rows, error);
                                 });
    }

private:
    bench::FilledDatabases m_databases;

    static bool fill(const store::Connection& where, qint64 rows, QString* error) {
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
        if (!tickets) {
            *error = store::describeEnglish(status, where);
            return false;
        }
        const qint64 services = rows / kRowsPerService;
        const store::Result<qint64> added =
            tickets->appendRows([&](const store::TicketStore::RowSink& add) {
                for (qint64 i = 0; i < rows; ++i) {
                    const qint64 s = i % services;
                    const service::ServiceKey key = serviceKey(s);
                    const store::TicketRow row = {key.from,
                                                  key.to,
                                                  QStringLiteral("T%1").arg(i),
                                                  QStringLiteral("مسافر %1").arg(i),
                                                  1.0,
                                                  double(i / services + 1),
                                                  250000.0,
                                                  250000.0,
                                                  250000.0,
                                                  0.0,
                                                  0.0,
                                                  0.0,
                                                  key.date,
                                                  key.time};
                    if (!add(row).ok())
                        break;
                }
                return true;
            });
        if (!added.ok() || added.value != rows) {
            *error = added.status.detail;
            return false;
        }
        return true;
    }
};

Filled* filled = nullptr;

// The store over the database of `rows` rows, or null and an error on `state`.
std::unique_ptr<store::TicketStore> openTickets(benchmark::State& state, bool server) {
    const store::Connection where = filled->where(server, state.range(0));
    store::OpenStatus status;
    std::unique_ptr<store::TicketStore> tickets;
    if (where.isValid())
        tickets = store::openStore(where, &status);
    if (!tickets)
        state.SkipWithError("cannot build or open the ticket database");
    return tickets;
}

// The same database through the engine's own interface, or null and an error on `state`.
std::unique_ptr<bench::BareQueries> openBare(benchmark::State& state, bool server) {
    const store::Connection where = filled->where(server, state.range(0));
    QString error;
    std::unique_ptr<bench::BareQueries> bare;
    if (where.isValid())
        bare = bench::BareQueries::open(where, &error);
    if (!bare)
        state.SkipWithError(qPrintable(QStringLiteral("cannot open the database: ") + error));
    return bare;
}

service::ServiceKey middleService(benchmark::State& state) {
    return serviceKey(state.range(0) / kRowsPerService / 2);
}

// The sold count of one service, through the index.
void SoldCount(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    const service::ServiceKey key = middleService(state);
    for (auto _ : state) {
        const store::Result<qint64> sold = service::scan(*tickets, key);
        if (!sold.ok() || sold.value != kRowsPerService) {
            state.SkipWithError("wrong sold count");
            break;
        }
        benchmark::DoNotOptimize(sold.value);
    }
}

// The same count as a plain walk over every row (first, next, count): the reference.
void SoldCountWalk(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    const service::ServiceKey key = middleService(state);
    for (auto _ : state) {
        const store::Result<qint64> sold = service::scanWalk(*tickets, key);
        if (!sold.ok() || sold.value != kRowsPerService) {
            state.SkipWithError("wrong sold count");
            break;
        }
        benchmark::DoNotOptimize(sold.value);
    }
}

// Name and balance of every row of one service, in stored order, as the passenger list shows.
void ListService(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    const service::ServiceKey key = middleService(state);
    QStringList names;
    QStringList balances;
    for (auto _ : state) {
        names.clear();
        balances.clear();
        const store::Result<qint64> listed =
            service::scan(*tickets, key, [&](const store::StoredRow& row) {
                names << row.values[store::Name].toString();
                balances << service::writeNumber(row.values[store::Mand].toDouble());
            });
        if (!listed.ok() || names.size() != kRowsPerService) {
            state.SkipWithError("wrong list");
            break;
        }
        benchmark::DoNotOptimize(names.data());
    }
}

// The baselines: the same queries straight through the engine, on the same database.
void BareSoldCount(benchmark::State& state, bool server) {
    const std::unique_ptr<bench::BareQueries> bare = openBare(state, server);
    if (!bare)
        return;
    const service::ServiceKey key = middleService(state);
    for (auto _ : state) {
        const qint64 sold = bare->countService(key);
        if (sold != kRowsPerService) {
            state.SkipWithError("wrong sold count");
            break;
        }
        benchmark::DoNotOptimize(sold);
    }
}

void BareListService(benchmark::State& state, bool server) {
    const std::unique_ptr<bench::BareQueries> bare = openBare(state, server);
    if (!bare)
        return;
    const service::ServiceKey key = middleService(state);
    QStringList names;
    QStringList balances;
    for (auto _ : state) {
        names.clear();
        balances.clear();
        if (bare->listService(key, &names, &balances) != kRowsPerService) {
            state.SkipWithError("wrong list");
            break;
        }
        benchmark::DoNotOptimize(names.data());
    }
}

// A sale of 3 persons as the sale window makes it: leaving the persons box stores two companion
// rows and the hold, leaving the remaining box the own row; each commit durable.
void StoreSale(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    // Sales go round the first half of the services, so each stays near its 100 tickets and
    // the service the other benchmarks read is never touched.
    const qint64 services = state.range(0) / kRowsPerService / 2;
    qint64 count = 0;
    service::SaleTexts texts;
    texts.ticketNo = QStringLiteral("B-1");
    texts.name = QStringLiteral("علي کريمي");
    texts.persons = QStringLiteral("3");
    texts.price = QStringLiteral(" 250000");
    texts.total = QStringLiteral(" 750000");
    texts.paid = QStringLiteral(" 800000");
    texts.remaining = QStringLiteral("-50000");
    for (auto _ : state) {
        texts.key = serviceKey(count++ % services);
        service::Sale sale(*tickets);
        const store::Allocation allocated = sale.allocate(texts);
        const store::Allocation stored = allocated.ok() ? sale.store(texts) : allocated;
        if (!stored.ok() || stored.ownSeat != allocated.ownSeat) {
            state.SkipWithError("the sale was not stored");
            break;
        }
    }
}

// Suggestions for a key box: the known dates that begin with one letter (every date of the
// table does), and the one destination that does, most recently sold first.
void Suggestions(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    constexpr int kShown = 10;
    for (auto _ : state) {
        const store::Result<QStringList> dates =
            tickets->knownTexts(store::Datee, QStringLiteral("1"), kShown);
        const store::Result<QStringList> places =
            tickets->knownTexts(store::Too, QStringLiteral("م"), kShown);
        const bool datesRight =
            dates.ok() && !dates.value.isEmpty() && dates.value.size() <= kShown &&
            std::all_of(dates.value.cbegin(), dates.value.cend(),
                        [](const QString& date) { return date.startsWith(QLatin1Char('1')); });
        if (!datesRight || !places.ok() || places.value != QStringList{QStringLiteral("مشهد")}) {
            state.SkipWithError("wrong suggestions");
            break;
        }
        benchmark::DoNotOptimize(dates.value.data());
    }
}

void BareSuggestions(benchmark::State& state, bool server) {
    const std::unique_ptr<bench::BareQueries> bare = openBare(state, server);
    if (!bare)
        return;
    constexpr int kShown = 10;
    for (auto _ : state) {
        const QStringList dates = bare->knownTexts(store::Datee, QStringLiteral("1"), kShown);
        const QStringList places = bare->knownTexts(store::Too, QStringLiteral("م"), kShown);
        const bool datesRight = !dates.isEmpty() && dates.size() <= kShown &&
                                std::all_of(dates.cbegin(), dates.cend(), [](const QString& date) {
                                    return date.startsWith(QLatin1Char('1'));
                                });
        if (!datesRight || places != QStringList{QStringLiteral("مشهد")}) {
            state.SkipWithError("wrong suggestions");
            break;
        }
        benchmark::DoNotOptimize(dates.data());
    }
}

// Opening the store (all checks of the database included) and reading its last row.
void OpenLast(benchmark::State& state, bool server) {
    const store::Connection where = filled->where(server, state.range(0));
    if (!where.isValid()) {
        state.SkipWithError("cannot build the ticket database");
        return;
    }
    for (auto _ : state) {
        store::OpenStatus status;
        std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
        if (!tickets) {
            state.SkipWithError("cannot open the ticket database");
            break;
        }
        store::RowCursor cursor(*tickets);
        if (!cursor.moveLast().ok() || !cursor.current()) {
            state.SkipWithError("no last row");
            break;
        }
        benchmark::DoNotOptimize(cursor.current()->id);
        state.PauseTiming();
        tickets.reset();
        state.ResumeTiming();
    }
}

// Connecting as a plain program would and reading the last row.
void BareOpenLast(benchmark::State& state, bool server) {
    const store::Connection where = filled->where(server, state.range(0));
    if (!where.isValid()) {
        state.SkipWithError("cannot build the ticket database");
        return;
    }
    for (auto _ : state) {
        QString error;
        std::unique_ptr<bench::BareQueries> bare = bench::BareQueries::open(where, &error);
        const qint64 last = bare ? bare->lastRow() : -1;
        if (last < 0) {
            state.SkipWithError(qPrintable(QStringLiteral("no last row: ") + error));
            break;
        }
        benchmark::DoNotOptimize(last);
        state.PauseTiming();
        bare.reset();
        state.ResumeTiming();
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(1000000);
}

// StoreSale comes last on each engine: it adds rows (to services no other benchmark reads).
// The walk row by row is the file's reference only: on a server it is a million round trips.
void registerBenchmarks(bool server) {
    using Function = void (*)(benchmark::State&, bool);
    struct Entry {
        const char* name;
        Function function;
        benchmark::TimeUnit unit;
        bool onServer;
    };
    const Entry entries[] = {
        {"SoldCount", SoldCount, benchmark::kMicrosecond, true},
        {"BareSoldCount", BareSoldCount, benchmark::kMicrosecond, true},
        {"SoldCountWalk", SoldCountWalk, benchmark::kMillisecond, false},
        {"ListService", ListService, benchmark::kMicrosecond, true},
        {"BareListService", BareListService, benchmark::kMicrosecond, true},
        {"Suggestions", Suggestions, benchmark::kMicrosecond, true},
        {"BareSuggestions", BareSuggestions, benchmark::kMicrosecond, true},
        {"OpenLast", OpenLast, benchmark::kMicrosecond, true},
        {"BareOpenLast", BareOpenLast, benchmark::kMicrosecond, true},
        {"StoreSale", StoreSale, benchmark::kMillisecond, true},
    };
    for (const Entry& entry : entries) {
        if (server && !entry.onServer)
            continue;
        const std::string name = bench::onEngine(entry.name, server);
        benchmark::RegisterBenchmark(name.c_str(), entry.function, server)
            ->Apply(sizes)
            ->Unit(entry.unit);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Filled databases; // a server's dropped while the application still runs
    filled = &databases;
    bench::RatioReporter reporter;
    for (const char* read : {"SoldCount", "ListService", "Suggestions", "OpenLast"})
        reporter.compare(read, std::string("Bare") + read);
    // Five repetitions with their median unless the command line says otherwise.
    return bench::runOnEachEngine(argc, argv, 5, registerBenchmarks, &reporter);
}
