// A counter without a window: sells sale after sale on one ticket database the way the sale
// window does (a service::Sale per passenger: the seats at leaving the persons box, the own
// row at leaving the remaining box), and says on stdout how far it got, so that a test can
// kill it at any moment or run several of it at once and check what the file holds.
//
//   sale-driver --database PATH|URI --run R --sales N [--first-sale I] [--services K]
//               [--seed S] [--busy-ms MS] [--think-us US] [--wait-go]
//               [--discard-pct P] [--again-pct P] [--changed-pct P] [--bench]
//               [--kill-after-alloc I] [--retry-ms MS] [--until-full]
//
// --think-us: a random pause of up to US microseconds after the persons box and after each
// sale, where a clerk types the fare or greets the next passenger; it lets counters' sales
// interleave as at a real office instead of one counter holding the file in a loop.
// --discard-pct: that share of sales is dropped after the persons box (new passenger, No).
// --again-pct: that share passes the persons box twice, first with another persons count.
// --changed-pct: that share leaves the persons box with another service and persons count,
// then is corrected and stored without passing the persons box again.
// --bench: each allocation and each store line carries its duration in microseconds.
// --kill-after-alloc: once sale I has its seats (and said so), the driver kills itself with
// SIGKILL, as a power cut between the persons box and the save: its hold and companion rows
// stay behind for another counter to release.
// --retry-ms: a step that fails because the server is gone, takes no writes or is busy is
// tried again, as a clerk presses again after the message, for up to MS milliseconds (a
// server failing over to its standby); each failed try says so.
// --until-full: a sale the departure's capacity refuses is told and the next one tried; the
// counter stops when a refusal leaves no free seat, or after N sales.
//
// Lines written (each flushed at once):
//   ready                         the store is open
//   alloc <sale> [us]             the seats of the sale are committed (its last allocation)
//   sold <sale> <persons> [us]    the sale's own row is committed
//   discarded <sale>              the sale's companion rows and hold are withdrawn
//   refused <sale> <persons> <left>  the capacity refused the sale (--until-full)
//   retry <phase> <sale> <code>   the step failed and is tried again (--retry-ms)
//   error <phase> <sale> <code> <detail>
//   done <sold> <persons>
//
// Every row carries a ticket number "R<run>-S<sale>-N<persons>-K<service>", so that a checker
// knows, from the file alone, how many rows each sale must have and what they must hold.

#include "service/sale.h"
#include "store/ticket_store.h"
#include "tests/faults/sale_plan.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void sayError(const char* phase, int sale, const store::StoreResult& result) {
    QString detail = result.detail;
    detail.replace(QLatin1Char('\n'), QLatin1Char(' '));
    say(QStringLiteral("error %1 %2 %3 %4")
            .arg(QLatin1String(phase))
            .arg(sale)
            .arg(store::errorName(result.error), detail));
}

QString argValue(const QStringList& args, const QString& name, const QString& fallback = {}) {
    const int at = args.indexOf(name);
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
}

int intArg(const QStringList& args, const char* name, int fallback) {
    return argValue(args, QLatin1String(name), QString::number(fallback)).toInt();
}

// The boxes' texts of a planned sale, as the sale window hands them over.
service::SaleTexts saleTexts(const faults::PlannedSale& plan) {
    const QStringList boxes = plan.boxTexts();
    return {faults::serviceKey(plan.service),
            plan.ticketNo(),
            plan.passengerName(),
            boxes.at(store::Tedad),
            boxes.at(store::Money),
            boxes.at(store::Total),
            boxes.at(store::Pay),
            boxes.at(store::Mand)};
}

// What a clerk tries again after the message: the server failing over or busy.
bool worthRetrying(const store::StoreResult& result) {
    return result.error == store::StoreError::Disconnected ||
           result.error == store::StoreError::ReadOnlyServer ||
           result.error == store::StoreError::Busy;
}

qint64 microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString path = argValue(args, QStringLiteral("--database"));
    const int run = intArg(args, "--run", 0);
    const int sales = intArg(args, "--sales", 100);
    const int firstSale = intArg(args, "--first-sale", 0);
    const int services = intArg(args, "--services", 3);
    const quint32 seed = argValue(args, QStringLiteral("--seed"), QStringLiteral("1")).toUInt();
    const QString busyMs = argValue(args, QStringLiteral("--busy-ms"));
    const int thinkUs = intArg(args, "--think-us", 0);
    const int discardPct = intArg(args, "--discard-pct", 0);
    const int againPct = intArg(args, "--again-pct", 0);
    const int changedPct = intArg(args, "--changed-pct", 0);
    const bool bench = args.contains(QStringLiteral("--bench"));
    const int killAfter = intArg(args, "--kill-after-alloc", -1);
    const int retryMs = intArg(args, "--retry-ms", 0);
    const bool untilFull = args.contains(QStringLiteral("--until-full"));
    if (path.isEmpty() || services < 1) {
        std::fputs("usage: sale-driver --database PATH|URI --run R --sales N ...\n", stderr);
        return 64;
    }
    if (!busyMs.isEmpty())
        store::setBusyTimeoutMs(busyMs.toInt());
    const store::Connection where = store::Connection::parse(path);
    store::setDatabase(where);

    // One connection, as one sale window holds.
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
    if (!tickets) {
        say(QStringLiteral("error open 0 %1 %2")
                .arg(int(status.error))
                .arg(store::describeEnglish(status, where)));
        return 3;
    }
    say(QStringLiteral("ready"));
    if (args.contains(QStringLiteral("--wait-go"))) {
        // The counters of a test start selling at the same moment.
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 4;
    }

    QRandomGenerator random(seed);
    const auto think = [&] {
        if (thinkUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(thinkUs + 1)));
    };
    const auto chance = [&](int pct) { return pct > 0 && int(random.bounded(100)) < pct; };
    const auto suffix = [&](qint64 micros) {
        return bench ? QStringLiteral(" %1").arg(micros) : QString();
    };
    // One step of a sale, tried again while it fails for a reason that passes.
    const auto attempt = [&](const char* phase, int sale, const auto& step) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const store::Allocation result = step();
            if (result.ok() || !worthRetrying(result.status) ||
                microsSince(start) >= qint64(retryMs) * 1000)
                return result;
            say(QStringLiteral("retry %1 %2 %3")
                    .arg(QLatin1String(phase))
                    .arg(sale)
                    .arg(store::errorName(result.status.error)));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    int sold = 0;
    qint64 persons = 0;
    for (int sale = firstSale; sale < firstSale + sales; ++sale) {
        faults::PlannedSale plan;
        plan.run = run;
        plan.sale = sale;
        plan.persons = random.bounded(1, 5);
        plan.service = random.bounded(services);
        plan.price = 100 + 10 * random.bounded(40);
        plan.paid = plan.price * plan.persons + 50 * random.bounded(-2, 3);
        const bool discard = chance(discardPct);
        const bool again = chance(againPct);
        const bool changed = !again && chance(changedPct);

        // New passenger, then the clerk types up to the persons box and leaves it; a clerk
        // who corrects a slip passes it again, or corrects the boxes before the save.
        service::Sale entry(*tickets);
        qint64 allocUs = 0;
        qint64 refusedLeft = -1;
        const auto allocate = [&](const faults::PlannedSale& typed) {
            const auto start = std::chrono::steady_clock::now();
            const store::Allocation allocation =
                attempt("alloc", sale, [&] { return entry.allocate(saleTexts(typed)); });
            allocUs = microsSince(start);
            if (untilFull && allocation.status.error == store::StoreError::NoSeats) {
                refusedLeft = allocation.seatsLeft;
                return false;
            }
            if (!allocation.ok())
                sayError("alloc", sale, allocation.status);
            return allocation.ok();
        };
        const auto refused = [&] {
            say(QStringLiteral("refused %1 %2 %3").arg(sale).arg(plan.persons).arg(refusedLeft));
            return refusedLeft == 0;
        };
        if (again || changed) {
            faults::PlannedSale slip = plan;
            slip.persons = random.bounded(1, 5);
            if (changed)
                slip.service = random.bounded(services);
            if (!allocate(slip))
                return 2;
        }
        if (!changed && !allocate(plan)) {
            if (refusedLeft < 0)
                return 2;
            if (refused())
                break;
            think();
            continue;
        }
        say(QStringLiteral("alloc %1").arg(sale) + suffix(allocUs));
        if (sale == killAfter)
            ::kill(::getpid(), SIGKILL);
        think();

        if (discard) {
            const store::StoreResult withdrawn = entry.discard();
            if (!withdrawn.ok()) {
                sayError("discard", sale, withdrawn);
                return 2;
            }
            say(QStringLiteral("discarded %1").arg(sale));
            think();
            continue;
        }

        // Leaving the remaining box: the own row.
        const auto start = std::chrono::steady_clock::now();
        const store::Allocation stored =
            attempt("store", sale, [&] { return entry.store(saleTexts(plan)); });
        const qint64 storeUs = microsSince(start);
        if (!stored.ok()) {
            sayError("store", sale, stored.status);
            return 2;
        }
        ++sold;
        persons += plan.persons;
        say(QStringLiteral("sold %1 %2").arg(sale).arg(plan.persons) + suffix(storeUs));
        think();
    }
    say(QStringLiteral("done %1 %2").arg(sold).arg(persons));
    return 0;
}
