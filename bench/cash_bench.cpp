// The counter's cash on years of history: a journal of 1,000,000 entries (TICKET_BENCH_ENTRIES:
// another size) written by six counters, each worked by a morning and an evening clerk, day
// after day: sales, cancellations and moves of tickets sold days before, later payments,
// printed tickets, an opening float and a Z at the end of every shift. Built once per run
// through the store's own copy-in (a temporary file; with TICKET_BENCH_PG_URI also a database
// of its own on that server).
//
// Measures the X figures of the one shift still open (a cash window's look) and the day
// report of its day, each beside the bare SQL sum over the same entries in the same run.
//
// Run: build/bench/cash-bench

#include "bench/bench_databases.h"
#include "bench/bench_main.h"
#include "service/cash_report.h"
#include "store/journal.h"
#include "store/ticket_store.h"

#include <QCoreApplication>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimeZone>
#include <QUrl>
#include <QUrlQuery>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

namespace {

constexpr int kCounters = 6;
constexpr int kEntriesPerShift = 300; // a busy terminal's counter: about 200 sales a shift
constexpr int kShiftsPerDay = 2;

// An unset, non-numeric, zero or negative setting gives the default, and so does a number too
// large for an int, which reads as 0.
qint64 entriesWanted() {
    const qint64 entries = qEnvironmentVariableIntValue("TICKET_BENCH_ENTRIES");
    return entries > 0 ? entries : 1000000;
}

QString counterOf(int c) {
    return QStringLiteral("باجه %1").arg(c + 1);
}

QString clerkOf(int c, int half) {
    return QStringLiteral("clerk-%1-%2").arg(c + 1).arg(half == 0 ? "am" : "pm");
}

// Where the measured figures stand: the open shift, and its day.
struct Measured {
    QString counter;
    QString clerk;
    // The number of the clerk's last Z at this counter, or -1 when there is none. Entries are
    // numbered from 1, so `entry > -1` then takes in all of them.
    qint64 previousClose = -1;
    QString day;
};

// A sale that later entries may cancel, move or pay on.
struct Sold {
    // The number of the sale's own journal entry; later changes carry it as their group. The
    // sale's tickets are numbered in a row from firstTicket, one per person, and the price is for
    // one person.
    qint64 entry = 0;
    store::RowId firstTicket = 0;
    int persons = 1;
    double price = 0;
};

// Builds a row whose sums agree: for 2 persons at 300,000 with 300,000 paid, Total is 600,000 and
// Mand 300,000. Seats run from 1 to 44 and start over, so ticket 43 gets seat 44 and ticket 44
// gets seat 1.
store::TicketRow ticketRow(store::RowId ticket, int persons, double price, double paid) {
    store::TicketRow row;
    row[store::From] = QStringLiteral("تهران");
    row[store::Too] = QStringLiteral("مشهد");
    row[store::No] = QStringLiteral("T%1").arg(ticket);
    row[store::Name] = QStringLiteral("مسافر %1").arg(ticket);
    row[store::Tedad] = double(persons);
    row[store::Seat] = double(1 + ticket % 44);
    row[store::Money] = price;
    row[store::Total] = price * persons;
    row[store::Pay] = paid;
    row[store::Mand] = price * persons - paid;
    row[store::Datee] = QStringLiteral("1404/01/15");
    row[store::Timee] = QStringLiteral("08:30");
    return row;
}

// The journal's entries, oldest first, as counters write them: the shifts of a half day run at
// once, so their entries interleave. The last shift of the first counter is left open.
class History final {
public:
    explicit History(qint64 wanted) : m_wanted(wanted) {}

    // Hands every entry to `add`; false when it refused one.
    bool write(const std::function<bool(const store::JournalEntry&)>& add, Measured* measured) {
        const qint64 perHalf = qint64(kCounters) * kEntriesPerShift;
        // Rounded up to whole half days, so slightly more than asked may be written. A half day is
        // 6 × 300 = 1,800 entries; 1,000,000 wanted gives 556 half days and 1,000,800 entries.
        // That even count makes the last day complete, with the open shift belonging to the first
        // counter's evening clerk.
        const qint64 halves = qMax<qint64>(1, (m_wanted + perHalf - 1) / perHalf);
        for (qint64 half = 0; half < halves; ++half) {
            const QDate day = QDate(2024, 3, 20).addDays(half / kShiftsPerDay);
            const int which = int(half % kShiftsPerDay);
            const bool last = half == halves - 1;
            // Taken before any entry of the last half day is written, while m_lastClose still
            // holds the Z this clerk made the day before. The open shift never gets a Z, so this
            // stays the right lower bound for its entries.
            if (last) {
                const auto previous = m_lastClose.find({0, which});
                measured->counter = counterOf(0);
                measured->clerk = clerkOf(0, which);
                measured->day = day.toString(Qt::ISODate);
                measured->previousClose = previous == m_lastClose.end() ? -1 : previous->second;
            }
            const QDateTime start(day, QTime(which == 0 ? 7 : 15, 0), m_zone);
            struct Open {
                int left = kEntriesPerShift;
                QString opened;
            };
            std::vector<Open> open(kCounters);
            qint64 written = 0;
            const qint64 total = perHalf;
            while (written < total) {
                int c = int(m_random() % kCounters);
                // Steps on from a counter whose shift is used up to the next one with entries
                // left. As long as written is below total some shift has entries left, so the
                // search ends.
                while (open[c].left == 0)
                    c = (c + 1) % kCounters;
                Open& shift = open[c];
                // Spreads the entries evenly over eight hours: 28,800,000 ms / 1,800 is one every
                // 16 seconds. The evening starts at 15:00 and its last entry falls at 22:59:44, so
                // no shift runs past midnight and the date of an entry is the date of its shift.
                const QDateTime at = start.addMSecs(written * (8 * 3600 * 1000 / total));
                store::JournalEntry entry;
                // A shift opens with its float and ends with its Z, with 298 changes in between.
                // The first counter's last shift gets a 299th change in place of the Z, which
                // keeps it open while the total stays the same.
                if (shift.left == kEntriesPerShift) {
                    entry = floatEntry();
                } else if (shift.left == 1 && !(last && c == 0)) {
                    entry = closedEntry(c, which, shift.opened);
                } else {
                    entry = changeEntry();
                }
                --shift.left;
                ++written;
                // Numbered only after the entry is built: changeEntry counts on m_entry + 1 being
                // the number given here, and closedEntry on m_entry still being the last entry
                // before the Z.
                entry.entry = ++m_entry;
                entry.host = counterOf(c);
                entry.clerk = clerkOf(c, which);
                entry.utc = at.toUTC();
                // Written with a fixed offset, as in 2024-03-20T07:00:00.000+03:30. The first ten
                // characters are the local date, the same form as Measured::day, which the day's
                // bare sum compares them with.
                entry.local = at.toOffsetFromUtc(at.offsetFromUtc()).toString(Qt::ISODateWithMs);
                entry.pid = 1000 + c;
                if (shift.opened.isEmpty())
                    shift.opened = entry.local;
                // Kept per counter and half day, so a morning clerk's next Z refers to that
                // clerk's own last one and not to the evening's. closedEntry has already read the
                // older value by now.
                if (entry.kind == store::kind::Closed)
                    m_lastClose[{c, which}] = entry.entry;
                if (!add(entry))
                    return false;
            }
        }
        return true;
    }

private:
    store::JournalEntry floatEntry() {
        store::JournalEntry entry;
        entry.kind = store::kind::Float;
        entry.after.insert(QStringLiteral("float"), 5000000.0);
        return entry;
    }

    store::JournalEntry closedEntry(int c, int which, const QString& opened) {
        store::JournalEntry entry;
        entry.kind = store::kind::Closed;
        // The figures are those of a default-constructed CashFigures, not sums over the shift.
        // What ties the Z to its shift are the fields added below: the Z before it (null for a
        // clerk's first), the last entry it covers and the time the shift opened.
        QJsonObject report = service::CashFigures().json();
        const auto previous = m_lastClose.find({c, which});
        report.insert(QStringLiteral("previous_z"), previous == m_lastClose.end()
                                                        ? QJsonValue()
                                                        : QJsonValue(double(previous->second)));
        report.insert(QStringLiteral("through"), double(m_entry));
        report.insert(QStringLiteral("opened"), opened);
        report.insert(QStringLiteral("counted"), 5000000.0);
        entry.after = report;
        return entry;
    }

    // A sale most of the time; else a change of a ticket sold in the days before, or a print.
    store::JournalEntry changeEntry() {
        // The roll from 0 to 99 sets the mix: 70% sales, 8% cancellations, 5% moves, 7% later
        // payments and 10% prints. With nothing sold yet there is no ticket to change, so the
        // entry is a sale whatever the roll.
        const unsigned roll = m_random() % 100;
        store::JournalEntry entry;
        if (roll < 70 || m_sold.empty()) {
            Sold sale;
            sale.entry = m_entry + 1;
            sale.persons = 1 + int(m_random() % 4);
            sale.price = 250000.0 + 50000.0 * double(m_random() % 5);
            sale.firstTicket = m_ticket + 1;
            // Reserves one ticket number per person: with m_ticket at 10, a sale for 3 takes 11,
            // 12 and 13, and the next sale starts at 14.
            m_ticket += sale.persons;
            const double fare = sale.price * sale.persons;
            // One sale in five is half paid, which leaves sums owing for the day report to find.
            const double paid = m_random() % 5 == 0 ? fare / 2 : fare;
            entry.kind = store::kind::Sold;
            entry.ticket = sale.firstTicket;
            for (int i = 0; i < sale.persons; ++i)
                entry.tickets << sale.firstTicket + i;
            entry.after =
                store::rowJson(ticketRow(sale.firstTicket, sale.persons, sale.price, paid));
            entry.price = sale.price;
            entry.paid = paid;
            // A ring of the latest sales: once full, each new sale overwrites the oldest, starting
            // at index 0. This bounds the memory however long the history grows.
            if (m_sold.size() < kRecentSales)
                m_sold.push_back(sale);
            else
                m_sold[m_nextSold++ % kRecentSales] = sale;
            return entry;
        }
        // Each sale in the ring is equally likely, and then one of its tickets. Nothing is taken
        // out of the ring, so the same ticket can come up again in later entries.
        const Sold& sale = m_sold[m_random() % m_sold.size()];
        const store::RowId ticket = sale.firstTicket + store::RowId(m_random() % sale.persons);
        const store::TicketRow row = ticketRow(ticket, sale.persons, sale.price, 0);
        entry.ticket = ticket;
        entry.tickets = {ticket};
        entry.group = sale.entry;
        if (roll < 78) {
            entry.kind = store::kind::Cancelled;
            entry.before = store::rowJson(row);
            entry.price = sale.price;
            entry.paid = sale.price;
            // Refund and kept part together make up what was paid: of 250,000, 225,000 goes back
            // and 25,000, the 10 percent recorded below, is kept.
            entry.refunded = sale.price * 0.9;
            entry.kept = sale.price * 0.1;
            entry.keptPercent = 10;
            entry.keptBy = store::KeptBy::Policy;
        } else if (roll < 83) {
            entry.kind = store::kind::Moved;
            entry.before = store::rowJson(row);
            entry.after = store::rowJson(row);
        } else if (roll < 90) {
            entry.kind = store::kind::Paid;
            entry.before = store::rowJson(row);
            entry.after = store::rowJson(row);
            entry.paid = sale.price / 2;
        } else {
            entry.kind = store::kind::Printed;
        }
        return entry;
    }

    // Changes concern the last few days' sales (about four days of the office's).
    static constexpr size_t kRecentSales = 20000;

    qint64 m_wanted;
    // The seed is fixed and the generator's output is defined by the C++ standard, so each fill of
    // the same size writes the same history and both engines are measured on equal data. Adding or
    // reordering draws changes every entry after them.
    std::mt19937 m_random{20240320};
    QTimeZone m_zone{12600}; // +03:30
    qint64 m_entry = 0;
    store::RowId m_ticket = 0;
    std::vector<Sold> m_sold;
    size_t m_nextSold = 0;
    std::map<std::pair<int, int>, qint64> m_lastClose; // by counter and half: its clerk's
};

// A plain connection of the benchmark's own, for the bare SQL sums.
class Raw final {
public:
    // The connection name is fixed, so only one Raw may exist at a time; a second one would
    // replace the first one's connection.
    explicit Raw(const store::Connection& where) : m_name(QStringLiteral("raw-cash-bench")) {
        const bool server = where.target().startsWith(QLatin1String("postgres"));
        QSqlDatabase db = QSqlDatabase::addDatabase(
            server ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), m_name);
        if (server) {
            // Qt's driver takes the parts of a server address, never a URI.
            const QUrl url(where.target());
            const QUrlQuery items(url);
            db.setDatabaseName(url.path().mid(1));
            db.setHostName(items.queryItemValue(QStringLiteral("host")));
            db.setPort(items.queryItemValue(QStringLiteral("port")).toInt());
            db.setUserName(items.queryItemValue(QStringLiteral("user")));
        } else {
            db.setDatabaseName(where.target());
        }
        // A failed open is only printed here; bareSum then fails to prepare its statement and
        // skips the benchmark.
        if (!db.open())
            std::fprintf(stderr, "raw: %s\n", qPrintable(db.lastError().text()));
        m_server = server;
    }
    // Queries on this connection must be gone by now. bareSum declares its query after its Raw, so
    // the query is destroyed first.
    ~Raw() { QSqlDatabase::removeDatabase(m_name); }
    // The false keeps Qt from trying to open the connection again when it is closed.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    bool server() const { return m_server; }

private:
    QString m_name;
    bool m_server = false;
};

class Filled final {
public:
    struct Place {
        store::Connection where;
        Measured measured;
    };

    Place where(bool server) {
        // Kept between calls because the fill runs only on the first request for an engine, and
        // only the fill learns the measured shift. Later requests reuse those figures with the
        // remembered connection. References into a std::map stay valid when the other engine's
        // place is added, so the lambda may hold one.
        Place& place = m_places[server];
        place.where = m_databases.where(
            server, QStringLiteral("cash"),
            QStringLiteral("%1 journal entries").arg(entriesWanted()),
            [&place](const store::Connection& where, QString* error) {
                if (!fill(where, &place.measured, error))
                    return false;
                std::fprintf(stderr, "measured: %s, %s after Z %lld, day %s\n",
                             qPrintable(place.measured.counter), qPrintable(place.measured.clerk),
                             place.measured.previousClose, qPrintable(place.measured.day));
                return true;
            });
        return place;
    }

private:
    bench::FilledDatabases m_databases;
    std::map<bool, Place> m_places;

    static bool fill(const store::Connection& where, Measured* measured, QString* error) {
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> tickets = store::openStore(where, &status);
        if (!tickets) {
            *error = store::describeEnglish(status, where);
            return false;
        }
        History history(entriesWanted());
        const store::Result<qint64> added =
            tickets->appendCopy([&](const store::TicketStore::CopySink& add) {
                // Stops at the first entry the store refuses and reports that to appendCopy as
                // false.
                return history.write(
                    [&](const store::JournalEntry& entry) { return add.entry(entry).ok(); },
                    measured);
            });
        if (!added.ok()) {
            *error = added.status.detail;
            return false;
        }
        return true;
    }
};

// Benchmarks are registered as plain functions, so they reach main's object through this pointer.
// It has to be set before the run starts.
Filled* filled = nullptr;

struct Opened {
    std::unique_ptr<store::TicketStore> tickets;
    Measured measured;
    store::Connection where;
};

// Gets a benchmark its database before its timed loop, so neither the fill nor opening the store
// counts in the results. Google Benchmark may call a function several times for one result; each
// call opens the store anew, but the fill happens once. When tickets is null the benchmark is
// already marked as skipped and the caller must return.
Opened openTickets(benchmark::State& state, bool server) {
    const Filled::Place place = filled->where(server);
    Opened opened{nullptr, place.measured, place.where};
    store::OpenStatus status;
    if (place.where.isValid())
        opened.tickets = store::openStore(place.where, &status);
    if (!opened.tickets)
        state.SkipWithError("cannot build or open the ticket database");
    return opened;
}

// What the cash window shows: the open shift's figures as they stand.
void ShiftX(benchmark::State& state, bool server) {
    const Opened opened = openTickets(state, server);
    if (!opened.tickets)
        return;
    for (auto _ : state) {
        const store::Result<service::Shift> shift =
            service::openShift(*opened.tickets, opened.measured.counter, opened.measured.clerk);
        // Guards against timing the wrong work: a shift without sales, or one starting from
        // another Z, would give a figure that cannot be compared with the bare sum. SkipWithError
        // does not leave the loop by itself, hence the break.
        if (!shift.ok() || shift.value.figures.sales == 0 ||
            shift.value.previousClose != opened.measured.previousClose) {
            state.SkipWithError(shift.ok() ? "not the shift meant"
                                           : qPrintable(shift.status.detail));
            break;
        }
        benchmark::DoNotOptimize(shift.value.figures.expectedCash());
    }
}

// Every counter's shifts of the day, with what their sales still owe.
void DayReport(benchmark::State& state, bool server) {
    const Opened opened = openTickets(state, server);
    if (!opened.tickets)
        return;
    for (auto _ : state) {
        const store::Result<service::DayReport> day =
            service::dayReport(*opened.tickets, opened.measured.day);
        // Six counters with two shifts each make 12. The history must therefore end on a full day,
        // with an even number of half days, as the default size does.
        if (!day.ok() || day.value.shifts.size() != kCounters * kShiftsPerDay) {
            state.SkipWithError(day.ok() ? "not every shift of the day"
                                         : qPrintable(day.status.detail));
            break;
        }
        benchmark::DoNotOptimize(day.value.total.expectedCash());
    }
}

// The baselines: one SQL statement summing the same entries' money, and nothing else.
void bareSum(benchmark::State& state, bool server, const QString& sqliteSql,
             const QString& serverSql, const QVariantList& values) {
    const Opened opened = openTickets(state, server);
    if (!opened.tickets)
        return;
    const Raw raw(opened.where);
    QSqlQuery query(raw.db());
    // Rows are read once and in order, so Qt need not cache the result.
    query.setForwardOnly(true);
    // Prepared once outside the loop, so the timing covers binding, executing and reading but not
    // parsing the SQL.
    if (!query.prepare(raw.server() ? serverSql : sqliteSql)) {
        state.SkipWithError(qPrintable(query.lastError().text()));
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < values.size(); ++i)
            query.bindValue(i, values.at(i));
        // An aggregate without GROUP BY returns one row even when no entry matches, so a missing
        // row means an error.
        if (!query.exec() || !query.next()) {
            state.SkipWithError(qPrintable(query.lastError().text()));
            break;
        }
        // Column 1 is the paid sum of kSums; the database computes the other two columns all the
        // same.
        benchmark::DoNotOptimize(query.value(1).toDouble());
        // Releases the result but keeps the statement prepared for the next round.
        query.finish();
    }
}

const QString kSums =
    QStringLiteral("count(*), coalesce(sum(paid), 0), coalesce(sum(refunded), 0)");
// Prints are left out; changeEntry sets no money on them.
const QString kKinds =
    QStringLiteral("kind IN ('sold', 'cancelled', 'moved', 'paid', 'float', 'closed')");

void ShiftXBareSum(benchmark::State& state, bool server) {
    // Asking for the place first makes sure the fill has run and measured is set. If it failed,
    // the bound values mean nothing, but bareSum then skips before using them.
    const Measured measured = filled->where(server).measured;
    bareSum(
        state, server,
        QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ? AND clerk = ? AND entry > ? "
                       "AND %2")
            .arg(kSums, kKinds),
        QStringLiteral("SELECT %1 FROM belit_journal WHERE host = ?::text AND clerk = ?::text "
                       "AND entry > ?::bigint AND %2")
            .arg(kSums, kKinds),
        {measured.counter, measured.clerk, measured.previousClose});
}

void DayReportBareSum(benchmark::State& state, bool server) {
    const Measured measured = filled->where(server).measured;
    bareSum(state, server,
            QStringLiteral("SELECT %1 FROM belit_journal WHERE substr(at_local, 1, 10) = ? AND %2")
                .arg(kSums, kKinds),
            QStringLiteral(
                "SELECT %1 FROM belit_journal WHERE substr(at_local, 1, 10) = ?::text AND %2")
                .arg(kSums, kKinds),
            {measured.day});
}

void registerBenchmarks(bool server) {
    struct Entry {
        const char* name;
        void (*function)(benchmark::State&, bool);
    };
    // Google Benchmark runs these in the order registered, so each report is followed by its own
    // baseline in the output.
    const Entry entries[] = {
        {"ShiftX", ShiftX},
        {"ShiftXBareSum", ShiftXBareSum},
        {"DayReport", DayReport},
        {"DayReportBareSum", DayReportBareSum},
    };
    for (const Entry& entry : entries) {
        const std::string name = bench::onEngine(entry.name, server);
        benchmark::RegisterBenchmark(name.c_str(), entry.function, server)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Filled databases; // a server's dropped while the application still runs
    filled = &databases;
    return bench::runOnEachEngine(argc, argv, 3, registerBenchmarks);
}
