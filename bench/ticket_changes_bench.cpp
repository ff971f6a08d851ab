// Changes after the sale on years of history: a ticket table of 1,000,000 tickets over 10,000
// departures with a journal of 1,000,000 entries (each ticket's sale), built once per run
// through the store's own copy-in (a temporary file; with TICKET_BENCH_PG_URI also a database
// of its own on that server). Measures a cancellation, a move and a name correction, each one
// write transaction with its entry; the sold count, the list and a sale beside the journal;
// and the journal's check over the whole database.
//
// Run: build/bench/ticket-changes-bench   (TICKET_BENCH_ROWS: another size)

#include "bench/bench_databases.h"
#include "bench/bench_main.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"

#include <QCoreApplication>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>

namespace {

constexpr int kRowsPerService = 100;

// An unset or non-numeric variable reads as 0, and 0 or less falls back to the 1,000,000 default.
// The size is read afresh on each call, so the fill, the ticket walk and the service keys agree
// only while the variable stays unchanged during the run.
qint64 rowsWanted() {
    const qint64 rows = qEnvironmentVariableIntValue("TICKET_BENCH_ROWS");
    return rows > 0 ? rows : 1000000;
}

// Maps a service number to its departure: 24 a day on the hour, in months of 30 days and years of
// 360, so different numbers give different keys. Service 5000 is day 208 and hour 8, which gives
// 1402/07/29 at 08:00.
store::ServiceKey serviceKey(qint64 s) {
    const qint64 day = s / 24;
    return {QStringLiteral("%1/%2/%3")
                .arg(1402 + day / 360)
                .arg(1 + (day / 30) % 12, 2, 10, QLatin1Char('0'))
                .arg(1 + day % 30, 2, 10, QLatin1Char('0')),
            QStringLiteral("%1:00").arg(s % 24, 2, 10, QLatin1Char('0')), QStringLiteral("تهران"),
            QStringLiteral("مشهد")};
}

// Gives the benchmarks of an engine one shared database: the name passed on is the same each time,
// so the changes one benchmark makes are still there for the next.
class Filled final {
public:
    store::Connection where(bool server) {
        return m_databases.where(server, QStringLiteral("changes"),
                                 QStringLiteral("%1 tickets and entries").arg(rowsWanted()), fill);
    }

private:
    bench::FilledDatabases m_databases;

    // Ticket i is row i + 1, on service i % services; its sale is entry i + 1.
    static bool fill(const store::Connection& where, QString* error) {
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
        if (!tickets) {
            *error = store::describeEnglish(status, where);
            return false;
        }
        // At the default size this is 10,000 services, and the row loop deals tickets out to them
        // in turn.
        const qint64 rows = rowsWanted();
        const qint64 services = rows / kRowsPerService;
        const QDateTime sold = QDateTime::currentDateTimeUtc().addDays(-30);
        const store::Result<qint64> added =
            tickets->appendCopy([&](const store::TicketStore::CopySink& add) {
                for (qint64 i = 0; i < rows; ++i) {
                    const store::ServiceKey key = serviceKey(i % services);
                    // The sixth value numbers the tickets within their service from 1. With 10,000
                    // services, i = 25,003 falls on service 5003 as its number 3. Neighbouring
                    // tickets of one service are 10,000 rows apart, so reading a service gathers
                    // rows from all over the table.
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
                    // A refused row ends the copy early but still returns true; fill learns of the
                    // failure from the result it checks afterwards.
                    if (!add.ticket({i + 1, row}).ok())
                        return true;
                }
                // Entries follow once all the tickets are in, one per ticket, with the same price
                // and payment as its row, so that the journal agrees with the table when
                // CheckDatabase compares them.
                for (qint64 i = 0; i < rows; ++i) {
                    store::JournalEntry entry;
                    entry.entry = i + 1;
                    entry.kind = store::kind::Sold;
                    entry.ticket = i + 1;
                    entry.tickets = {i + 1};
                    entry.utc = sold;
                    entry.local = sold.toString(Qt::ISODate);
                    entry.clerk = QStringLiteral("bench");
                    entry.host = QStringLiteral("bench");
                    entry.price = 250000.0;
                    entry.paid = 250000.0;
                    if (!add.entry(entry).ok())
                        return true;
                }
                return true;
            });
        // A good status is not enough: a copy that stopped short of the wanted rows also fails, so
        // no benchmark runs on a partly filled table.
        if (!added.ok() || added.value != rows) {
            *error = added.status.detail;
            return false;
        }
        return true;
    }
};

// The registered functions take only a state and an engine flag, so they reach the databases
// through this pointer. main owns the object and sets the pointer before any benchmark runs.
Filled* filled = nullptr;

// Callers run this before their timing loop, so opening the store, and building the database when
// that is still to be done, stay out of the measured time. On null the error is already on the
// state and the caller just returns.
std::unique_ptr<store::TicketStore> openTickets(benchmark::State& state, bool server) {
    const store::Connection where = filled->where(server);
    store::OpenStatus status;
    std::unique_ptr<store::TicketStore> tickets;
    if (where.isValid())
        tickets = store::openStore(where, &status);
    // An invalid connection leaves the pointer null too, so this one test covers a failed build
    // and a failed open.
    if (!tickets)
        state.SkipWithError("cannot build or open the ticket database");
    return tickets;
}

// Tickets spread over the table, a different one each time, none twice in a run.
store::RowId nextTicket() {
    // Cancel, Move and Correct share this counter, and it is not reset between repetitions or
    // engines. At the default size the first ticket is 7920, and step 127 wraps round to 5714. As
    // 7919 shares no factor with 1,000,000, a ticket comes up again only after 1,000,000 steps.
    static store::RowId step = 0;
    step += 7919; // a prime: the walk visits services all over the table
    return 1 + step % rowsWanted();
}

// Handed to cancelTicket, which calls it with the ticket's figures. A ticket of 250,000 paid in
// full gives back 225,000. The percentage and the division by 10 state the same share and must be
// changed together.
store::Refund tenPercent(const store::CancelFacts& facts) {
    store::Refund refund;
    refund.keptPercent = 10;
    refund.refunded = facts.paidShare - facts.price / 10;
    return refund;
}

void Cancel(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    for (auto _ : state) {
        const store::CancelOutcome outcome =
            tickets->cancelTicket(nextTicket(), tenPercent, QStringLiteral("bench"));
        // A ticket that an earlier repetition took is gone: that costs the same reads.
        if (!outcome.ok() && outcome.status.error != store::StoreError::Gone) {
            // SkipWithError only records the failure, so the loop has to be left by hand here and
            // in the other benchmarks.
            state.SkipWithError(qPrintable(outcome.status.detail));
            break;
        }
    }
}

void Move(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    // Targets go round services 0 to 49, starting again with each repetition, so 200 moves bring
    // each of them at most four tickets. At the default size that is well away from service 5000,
    // which SoldCount and ListService read.
    qint64 later = 0;
    for (auto _ : state) {
        const store::MoveOutcome outcome =
            tickets->moveTicket(nextTicket(), serviceKey(later++ % 50), QStringLiteral("bench"));
        // A BadValue refusal counts as a timed pass, as Gone does; other errors end the benchmark.
        if (!outcome.ok() && outcome.status.error != store::StoreError::Gone &&
            outcome.status.error != store::StoreError::BadValue) {
            state.SkipWithError(qPrintable(outcome.status.detail));
            break;
        }
    }
}

void Correct(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    for (auto _ : state) {
        const store::Result<qint64> entry =
            tickets->correctName(nextTicket(), QStringLiteral("نام درست"), QStringLiteral("bench"));
        if (!entry.ok() && entry.status.error != store::StoreError::Gone) {
            state.SkipWithError(qPrintable(entry.status.detail));
            break;
        }
    }
}

void SoldCount(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    // The middle service, number 5000 at the default size. Cancel and Move run earlier on the same
    // database and may have taken tickets from it, so its count need not be exactly 100.
    const store::ServiceKey key = serviceKey(rowsWanted() / kRowsPerService / 2);
    for (auto _ : state)
        benchmark::DoNotOptimize(tickets->countService(key).value);
}

void ListService(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    const store::ServiceKey key = serviceKey(rowsWanted() / kRowsPerService / 2);
    for (auto _ : state) {
        qint64 rows = 0;
        // The callback only counts, so the time is that of finding the rows and handing them over,
        // not of using their values.
        const store::StoreResult read =
            tickets->visitService(key, [&](const store::StoredRow&) { ++rows; });
        if (!read.ok()) {
            state.SkipWithError(qPrintable(read.detail));
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
}

// A 3-person sale: its seats, then its own row with the sale's entry.
void StoreSale(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    qint64 s = 0;
    for (auto _ : state) {
        // Numbers from rows / 100 upwards lie just past the filled services: 10,000 to 10,099 by
        // default, the first being 1403/02/27 at 16:00. The sales therefore leave the service that
        // the reading benchmarks use alone, though later repetitions return to the same hundred
        // departures.
        const store::ServiceKey key = serviceKey(rowsWanted() / kRowsPerService + s++ % 100);
        // Each sale gets a fresh identifier, and both store calls below receive this same object.
        // The 2 counts the companions; with the buyer's own row that makes the 3 persons in Tedad,
        // and 3 times 250,000 is the 750,000 in Pay.
        const store::SaleSeats sale{QUuid::createUuid().toString(QUuid::WithoutBraces), key,
                                    QStringLiteral("B"), QStringLiteral("مسافر"), 2};
        store::TicketRow own;
        own[store::From] = key.from;
        own[store::Too] = key.to;
        own[store::No] = sale.ticketNo;
        own[store::Name] = sale.name;
        own[store::Tedad] = 3.0;
        own[store::Money] = 250000.0;
        own[store::Pay] = 750000.0;
        // Seats come first, and the own row is stored only if they were allocated. Reusing one
        // variable lets a single test report whichever step failed.
        store::Allocation stored = tickets->allocateSeats(sale);
        if (stored.ok())
            stored = tickets->storeSale(sale, own);
        if (!stored.ok()) {
            state.SkipWithError(qPrintable(stored.status.detail));
            break;
        }
    }
}

// What --check-database does: seats held twice, then the journal against the tickets.
void CheckDatabase(benchmark::State& state, bool server) {
    const std::unique_ptr<store::TicketStore> tickets = openTickets(state, server);
    if (!tickets)
        return;
    for (auto _ : state) {
        const store::Result<QList<store::TwiceSeat>> twice = tickets->seatsHeldTwice();
        const store::Result<store::JournalCheck> check = tickets->checkJournal(20);
        // A fault in the journal fails the benchmark even when the check itself ran well, so this
        // also verifies what the earlier benchmarks wrote.
        if (!twice.ok() || !check.ok() || !check.value.faults.isEmpty()) {
            state.SkipWithError(check.value.faults.isEmpty()
                                    ? qPrintable(check.status.detail)
                                    : qPrintable(check.value.faults.first().detail));
            break;
        }
    }
}

void registerBenchmarks(bool server) {
    struct Entry {
        const char* name;
        void (*function)(benchmark::State&, bool);
        benchmark::TimeUnit unit;
        int iterations; // 0: as many as the library wants
    };
    // The library runs benchmarks in the order they are registered, so CheckDatabase comes after
    // all the changes. The writing ones have fixed counts, which bounds how far they alter the
    // shared tables.
    const Entry entries[] = {
        {"Cancel", Cancel, benchmark::kMillisecond, 200},
        {"Move", Move, benchmark::kMillisecond, 200},
        {"Correct", Correct, benchmark::kMillisecond, 200},
        {"SoldCount", SoldCount, benchmark::kMicrosecond, 0},
        {"ListService", ListService, benchmark::kMillisecond, 0},
        {"StoreSale", StoreSale, benchmark::kMillisecond, 100},
        {"CheckDatabase", CheckDatabase, benchmark::kSecond, 1},
    };
    for (const Entry& entry : entries) {
        const std::string name = bench::onEngine(entry.name, server);
        benchmark::internal::Benchmark* registered =
            benchmark::RegisterBenchmark(name.c_str(), entry.function, server)->Unit(entry.unit);
        if (entry.iterations > 0)
            registered->Iterations(entry.iterations);
        // Overrides the run's default of several repetitions for an entry that asks for a single
        // pass, here the check of the whole database.
        if (entry.iterations == 1)
            registered->Repetitions(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Filled databases; // a server's dropped while the application still runs
    filled = &databases;
    // The 3 is the default number of repetitions, and registerBenchmarks is called with the flag
    // of the engine to register for.
    return bench::runOnEachEngine(argc, argv, 3, registerBenchmarks);
}
