// How fast the store and the service rules are on years of history: a ticket table of N rows
// over N / 100 services (100 tickets each), built once per run in a temporary folder.

#include "service/numeric_text.h"
#include "service/seat_allocation.h"
#include "service/service_scan.h"
#include "store/database.h"
#include "store/recordset.h"
#include "store/ticket_table.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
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

class Databases final {
public:
    // The file with `rows` rows, filled on first use.
    QString path(qint64 rows) {
        auto found = m_paths.find(rows);
        if (found != m_paths.end())
            return found->second;
        const QString path = m_dir.filePath(QStringLiteral("tickets-%1.sqlite").arg(rows));
        if (!fill(path, rows))
            return {};
        m_paths[rows] = path;
        return path;
    }

private:
    QTemporaryDir m_dir;
    std::map<qint64, QString> m_paths;

    static bool fill(const QString& path, qint64 rows) {
        if (!store::createDatabase(path).ok())
            return false;
        const QString name = QStringLiteral("bench-fill");
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            ok = db.open();
            QSqlQuery query(db);
            const auto run = [&](const QString& sql) {
                if (ok && !query.exec(sql)) {
                    std::fprintf(stderr, "fill: %s\n", qPrintable(query.lastError().text()));
                    ok = false;
                }
                query.finish();
            };
            // Setting up only: no journal, and the index built once at the end.
            run(QStringLiteral("PRAGMA journal_mode=DELETE"));
            run(QStringLiteral("PRAGMA synchronous=OFF"));
            run(QStringLiteral("DROP INDEX belit_service"));
            run(QStringLiteral("BEGIN"));
            QSqlQuery insert(db);
            ok = ok && insert.prepare(QStringLiteral(
                           "INSERT INTO belit VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const qint64 services = rows / kRowsPerService;
            for (qint64 i = 0; ok && i < rows; ++i) {
                const qint64 s = i % services;
                const service::ServiceKey key = serviceKey(s);
                const QVariant values[] = {key.from,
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
                for (int c = 0; c < store::kColumnCount; ++c)
                    insert.bindValue(c, values[c]);
                ok = insert.exec();
            }
            insert.finish();
            run(QStringLiteral("COMMIT"));
            run(store::schemaStatements().at(1));
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }
};

Databases* databases = nullptr;

// An open cursor over the file of `rows` rows, or an error on `state`.
bool openCursor(benchmark::State& state, store::Recordset& cursor) {
    const QString path = databases->path(state.range(0));
    if (path.isEmpty() || !cursor.open(path).ok()) {
        state.SkipWithError("cannot build or open the ticket database");
        return false;
    }
    return true;
}

service::ServiceKey middleService(benchmark::State& state) {
    return serviceKey(state.range(0) / kRowsPerService / 2);
}

// The sold count of one service, through the index.
void SoldCount(benchmark::State& state) {
    store::Recordset cursor;
    if (!openCursor(state, cursor))
        return;
    const service::ServiceKey key = middleService(state);
    for (auto _ : state) {
        const qint64 sold = service::scan(cursor, key);
        if (sold != kRowsPerService) {
            state.SkipWithError("wrong sold count");
            break;
        }
        benchmark::DoNotOptimize(sold);
    }
}

// The same count as a plain walk over every row (first, next, count): the reference.
void SoldCountWalk(benchmark::State& state) {
    store::Recordset cursor;
    if (!openCursor(state, cursor))
        return;
    const service::ServiceKey key = middleService(state);
    for (auto _ : state) {
        const qint64 sold = service::scanWalk(cursor, key);
        if (sold != kRowsPerService) {
            state.SkipWithError("wrong sold count");
            break;
        }
        benchmark::DoNotOptimize(sold);
    }
}

// Name and balance of every row of one service, in stored order, as the passenger list shows.
void ListService(benchmark::State& state) {
    store::Recordset cursor;
    if (!openCursor(state, cursor))
        return;
    const service::ServiceKey key = middleService(state);
    QStringList names;
    QStringList balances;
    for (auto _ : state) {
        names.clear();
        balances.clear();
        service::scan(cursor, key, [&] {
            names << cursor.field(QStringLiteral("Name")).toString();
            balances << service::writeNumber(cursor.field(QStringLiteral("mand")).toDouble());
        });
        if (names.size() != kRowsPerService) {
            state.SkipWithError("wrong list");
            break;
        }
        benchmark::DoNotOptimize(names.data());
    }
}

// A sale of 3 persons: two companion rows in one transaction, then the own row, each commit
// durable (WAL, synchronous FULL).
void StoreSale(benchmark::State& state) {
    store::Recordset data1;
    store::Recordset data2;
    if (!openCursor(state, data1) || !openCursor(state, data2))
        return;
    // Sales go round the first half of the services, so each stays near its 100 tickets and
    // the service the other benchmarks read is never touched.
    const qint64 services = state.range(0) / kRowsPerService / 2;
    qint64 sale = 0;
    service::SaleEntry entry;
    entry.ticketNo = QStringLiteral("B-1");
    entry.name = QStringLiteral("علي کريمي");
    entry.persons = QStringLiteral("3");
    for (auto _ : state) {
        entry.key = serviceKey(sale++ % services);
        data1.addNew();
        const service::Allocation allocation = service::allocateSeats(data2, entry, {});
        const std::pair<int, QVariant> boxes[] = {
            {store::Datee, entry.key.date},
            {store::Timee, entry.key.time},
            {store::From, entry.key.from},
            {store::Too, entry.key.to},
            {store::No, entry.ticketNo},
            {store::Name, entry.name},
            {store::Tedad, entry.persons},
            {store::Seat, allocation.ownSeat},
            {store::Money, QStringLiteral(" 250000")},
            {store::Total, QStringLiteral(" 750000")},
            {store::Pay, QStringLiteral(" 800000")},
            {store::Mand, QStringLiteral("-50000")},
        };
        bool ok = allocation.result.ok() && allocation.companionRowIds.size() == 2;
        for (const auto& [ordinal, value] : boxes)
            ok = ok && data1.setField(ordinal, value).ok();
        if (!ok || !data1.update().ok()) {
            state.SkipWithError("the sale was not stored");
            break;
        }
    }
}

// Opening a cursor (all checks of the file included) and moving to its last row.
void OpenLast(benchmark::State& state) {
    const QString path = databases->path(state.range(0));
    if (path.isEmpty()) {
        state.SkipWithError("cannot build the ticket database");
        return;
    }
    for (auto _ : state) {
        store::Recordset cursor;
        if (!cursor.open(path).ok()) {
            state.SkipWithError("cannot open the ticket database");
            break;
        }
        cursor.moveLast();
        benchmark::DoNotOptimize(cursor.currentRowId());
        state.PauseTiming();
        cursor.close();
        state.ResumeTiming();
    }
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(10000)->Arg(1000000);
}

// StoreSale comes last: it adds rows (to services no other benchmark reads).
BENCHMARK(SoldCount)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(SoldCountWalk)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(ListService)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(OpenLast)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(StoreSale)->Apply(sizes)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Five repetitions with their median unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char aggregates[] = "--benchmark_display_aggregates_only=true";
    args.insert(args.begin() + 1, {repetitions, aggregates});
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    auto files = std::make_unique<Databases>();
    databases = files.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    databases = nullptr;
    return 0;
}
