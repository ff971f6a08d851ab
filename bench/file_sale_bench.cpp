// A 3-person sale on a ticket file, beside its baseline in the same run: FileSale/store is the
// program's sale through service::Sale (the persons box's hold, then the save); FileSale/
// one_commit the simplest correct way of storing the same three rows on the same kind of file
// (bench/file_baseline.h: same schema, pragmas and busy handler; seats under BEGIN IMMEDIATE,
// one commit); FileSale/same_writes the writes the program's sale makes, the leanest way
// (bench/file_same_writes.h). Each starts on a new file and sells round 30 departures.
//
// The disk syncs of a sale: strace -f -c -e trace=fdatasync,fsync build/bench/file-sale-bench
// --benchmark_filter=store with TICKET_BENCH_SALES=1000, divided by 1000 (docs/performance.md).

#include "bench/bench_databases.h"
#include "bench/file_baseline.h"
#include "bench/file_same_writes.h"
#include "service/sale.h"
#include "store/ticket_store.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int kServices = 30;

store::ServiceKey serviceKey(qint64 index) {
    return {QStringLiteral("1402/08/%1").arg(10 + index % kServices), QStringLiteral("09:15"),
            QStringLiteral("تهران"), QStringLiteral("شيراز")};
}

bench::Databases* databases = nullptr;

store::Connection freshFile(benchmark::State& state, const char* label) {
    QString error;
    const store::Connection where = databases->create(false, QString::fromLatin1(label), &error);
    if (!where.isValid())
        state.SkipWithError(qPrintable(error));
    return where;
}

void StoreSale(benchmark::State& state) {
    const store::Connection where = freshFile(state, "store");
    if (!where.isValid())
        return;
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
    if (!tickets) {
        state.SkipWithError(qPrintable(status.detail));
        return;
    }
    service::SaleTexts texts;
    texts.name = QStringLiteral("علي کريمي");
    texts.persons = QStringLiteral("3");
    texts.price = QStringLiteral("250000");
    texts.total = QStringLiteral("750000");
    texts.paid = QStringLiteral("750000");
    texts.remaining = QStringLiteral("0");
    qint64 count = 0;
    for (auto _ : state) {
        texts.key = serviceKey(count);
        texts.ticketNo = QStringLiteral("S%1").arg(count++);
        service::Sale sale(*tickets);
        const store::Allocation allocated = sale.allocate(texts);
        const store::Allocation stored = allocated.ok() ? sale.store(texts) : allocated;
        if (!stored.ok()) {
            state.SkipWithError(qPrintable(stored.status.detail));
            break;
        }
    }
}

// A bare seller's sales on a file of its own: bench/file_baseline.h's one commit, or
// bench/file_same_writes.h's writes of the program's sale.
template <typename Seller> void BareSale(benchmark::State& state, const char* label) {
    const store::Connection where = freshFile(state, label);
    if (!where.isValid())
        return;
    Seller seller(where.target());
    if (!seller.error().isEmpty()) {
        state.SkipWithError(qPrintable(seller.error()));
        return;
    }
    qint64 count = 0;
    for (auto _ : state) {
        const store::ServiceKey key = serviceKey(count);
        if (seller.sell(key, QStringLiteral("S%1").arg(count++), QStringLiteral("علي کريمي"), 3,
                        250000) <= 0) {
            state.SkipWithError(qPrintable(seller.error()));
            break;
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // TICKET_BENCH_SALES: a fixed number of sales a run, for counting the syncs under strace.
    const int sales = qEnvironmentVariableIntValue("TICKET_BENCH_SALES");
    for (auto* registered :
         {benchmark::RegisterBenchmark("FileSale/store", StoreSale),
          benchmark::RegisterBenchmark("FileSale/one_commit", BareSale<bench::FileBaselineSeller>,
                                       "one_commit"),
          benchmark::RegisterBenchmark("FileSale/same_writes",
                                       BareSale<bench::FileSameWritesSeller>, "same_writes")}) {
        registered->Unit(benchmark::kMicrosecond);
        if (sales > 0)
            registered->Iterations(sales);
    }
    auto files = std::make_unique<bench::Databases>();
    databases = files.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    databases = nullptr;
    return 0;
}
