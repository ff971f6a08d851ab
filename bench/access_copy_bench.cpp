// Bringing an office's old Access file over: 1,000,000 tickets from a Jet 4 file into a new
// ticket database, through the function behind `ticket-office --copy-database`. The Access file
// is written once per run (tests/access's writer), outside the timing; each copy goes into a
// database made empty for it.
//   CopyAccessToFile    into a new SQLite file
//   CopyAccessToServer  into a new PostgreSQL database: the server of TICKET_TEST_PG_URI, else
//                       one started for the run with pg_server.sh; skipped when there is none

#include "console/database_commands.h"
#include "store/connection.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"
#include "tests/access/jet4_writer.h"
#include "tests/support/raw_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

// Also the count that each finished copy is checked against.
constexpr int kRows = 1'000'000;
// With 100 tickets a service, the million tickets spread over 10,000 services.
constexpr int kRowsPerService = 100;

// Years of an office's tickets: a service an hour, day after day, Persian and Latin texts, a
// few values left empty as old files have them.
QVariantList ticket(int n) {
    // Everything follows from n, so each run writes the same rows. Ticket 12345 falls in service
    // 123, on day 5, in seat 46. It goes from Tabriz to تهران at 3:30 on 1395/01/06 and costs
    // 250000 + 5000 * 4 = 270000, fully paid.
    const int service = n / kRowsPerService;
    // The dates further down use years of twelve 30-day months: day 400 becomes 1396/02/11.
    const int day = service / 24;
    const int seat = n % kRowsPerService + 1;
    static const QStringList names{QStringLiteral("کیوان یزدی"), QStringLiteral("علي كريمي"),
                                   QStringLiteral("مریم شکوهی"), QStringLiteral("John Smith")};
    static const QStringList places{QStringLiteral("تهران"), QStringLiteral("مشهد"),
                                    QStringLiteral("شیراز"), QStringLiteral("Tabriz")};
    const double price = 250000.0 + 5000.0 * (service % 7);
    // Tickets whose n divides by 13 leave 50000 unpaid, which the list below repeats as price -
    // paid.
    const double paid = n % 13 == 0 ? price - 50000.0 : price;
    // The values carry no names, so their order has to match the columns given to the writer.
    return {places[service % 4],
            places[(service + 1) % 4],
            QString::number(100000 + n),
            QStringLiteral("%1 %2").arg(names[n % 4]).arg(n % 1000),
            1.0,
            double(seat),
            price,
            price,
            paid,
            price - paid,
            n % 17 == 0 ? QVariant(0.0) : QVariant(),
            QVariant(),
            QStringLiteral("%1/%2/%3")
                .arg(1395 + day / 360)
                .arg(1 + (day / 30) % 12, 2, 10, QLatin1Char('0'))
                .arg(1 + day % 30, 2, 10, QLatin1Char('0')),
            n % 101 == 0 ? QVariant() : QVariant(QStringLiteral("%1:30").arg(service % 24))};
}

// Keeps what the benchmarks share: the Access file and the server. Each is prepared on first
// request and remembered, failure included, so a second request neither repeats the work nor tries
// again. The temporary directory holds the Access file and the SQLite copies.
class Workspace final {
public:
    // m_serverDir is set only when the script was run here, so a server named by the environment
    // is left running.
    ~Workspace() {
        if (!m_serverDir.isEmpty())
            QProcess::execute(QStringLiteral(TICKET_PG_SCRIPT),
                              {QStringLiteral("stop"), m_serverDir});
    }

    // The Access file with kRows tickets; empty when it could not be written.
    const QString& accessFile() {
        // A path or an error means the writing was already tried.
        if (!m_accessFile.isEmpty() || !m_error.isEmpty())
            return m_accessFile;
        const QString path = m_dir.filePath(QStringLiteral("old-tickets.mdb"));
        jet4::Writer writer(path, jet4::belitColumns());
        for (int n = 0; n < kRows; ++n)
            writer.addRow(ticket(n));
        if (writer.finish())
            m_accessFile = path;
        else
            m_error = writer.error();
        return m_accessFile;
    }
    QString error() const { return m_error; }

    // Gives the path of a new, empty ticket file, or an empty string when the store could not be
    // created.
    QString newFile() {
        const QString path = m_dir.filePath(QStringLiteral("copy-%1.sqlite").arg(++m_serial));
        return store::createStore(store::Connection::file(path)).ok() ? path : QString();
    }
    void remove(const QString& path) {
        // SQLite can leave a write-ahead log, its shared memory file or a rollback journal beside
        // a database. Removing one that is not there just returns false.
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")})
            QFile::remove(path + suffix);
    }

    // A URI of the maintenance database of a server; empty when there is none, `why` says.
    QString server(QString* why) {
        // The optional separates "not tried yet" from "tried and found none", which is an empty
        // string; later callers then get the recorded reason.
        if (m_serverUri) {
            if (m_serverUri->isEmpty())
                *why = m_serverError;
            return *m_serverUri;
        }
        m_serverUri = QString();
        const QString given = qEnvironmentVariable("TICKET_TEST_PG_URI");
        if (!given.isEmpty()) {
            *m_serverUri = given;
            return given;
        }
        // Short: the socket path has to fit in a Unix socket address.
        const QString dir =
            QStringLiteral("/tmp/tkbench-%1").arg(QCoreApplication::applicationPid());
        // Gives a port from 5433 to 25432, so that runs with different process ids seldom meet on
        // one.
        const QString port = QString::number(5433 + QCoreApplication::applicationPid() % 20000);
        QProcess start;
        start.start(QStringLiteral(TICKET_PG_SCRIPT), {QStringLiteral("start"), dir, port});
        // Running past two minutes, a crash and a non-zero exit code all count as a failed start.
        const bool started = start.waitForFinished(120000) &&
                             start.exitStatus() == QProcess::NormalExit && start.exitCode() == 0;
        // Recorded before the result is looked at, so the destructor also runs the stop command
        // after a start that failed part way.
        m_serverDir = dir;
        if (!started) {
            m_serverError = QString::fromLocal8Bit(start.readAllStandardError()).trimmed();
            *why = m_serverError;
            return {};
        }
        QFile uri(dir + QStringLiteral("/uri"));
        if (uri.open(QIODevice::ReadOnly))
            *m_serverUri = QString::fromUtf8(uri.readAll()).trimmed();
        return *m_serverUri;
    }
    QString serverError() const { return m_serverError; }

    // A new empty database on the server; its URI, or empty with `why` said.
    QString newServerDatabase(const QString& maintenance, QString* why) {
        // Files and databases draw on the same counter, so no number is used twice in a run.
        const QString name = QStringLiteral("access_copy_%1").arg(++m_serial);
        if (!runTool(QStringLiteral("createdb"), maintenance, name, why))
            return {};
        return test_support::withDatabase(maintenance, name);
    }
    void dropServerDatabase(const QString& maintenance, const QString& uri) {
        // The copy has been measured or given up by now, so a failed drop changes no result and
        // its message is discarded.
        QString ignored;
        runTool(QStringLiteral("dropdb"), maintenance, test_support::databaseOf(uri), &ignored);
    }

private:
    QTemporaryDir m_dir;
    QString m_accessFile;
    QString m_error;
    int m_serial = 0;
    std::optional<QString> m_serverUri;
    QString m_serverDir; // started here, stopped at the end
    QString m_serverError;

    // Serves createdb and dropdb alike, since both take the maintenance database as an option and
    // then the name. On failure `why` gets the tool's name and its error output.
    static bool runTool(const QString& tool, const QString& maintenance, const QString& name,
                        QString* why) {
        QProcess p;
        p.start(tool, {QStringLiteral("--maintenance-db=") + maintenance, name});
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        *why = tool + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
};

// The benchmark functions receive only their State, so they reach the shared workspace here.
// main() sets it before they run and clears it afterwards.
Workspace* workspace = nullptr;

// Copies into targets made by `make`, checking that every ticket arrived.
void copyInto(benchmark::State& state, const std::function<QString(QString*)>& make,
              const std::function<void(const QString&)>& drop) {
    // Asked for ahead of the loop, where the timer starts, so writing the Access file is not
    // measured.
    const QString source = workspace->accessFile();
    if (source.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no Access file: ") + workspace->error()));
        return;
    }
    for (auto _ : state) {
        // Making, checking and dropping the target all happen with the timer paused; only
        // copyDatabaseCommand() is measured.
        state.PauseTiming();
        QString why;
        const QString target = make(&why);
        if (target.isEmpty()) {
            state.SkipWithError(qPrintable(why));
            break;
        }
        state.ResumeTiming();
        const int code = console::copyDatabaseCommand(source, target);
        state.PauseTiming();
        // Stays -1 when the copy cannot be opened, which never equals kRows and so fails the check
        // below.
        qint64 rows = -1;
        {
            // The inner scope lets go of the store before drop() runs; PostgreSQL refuses to drop
            // a database that still has connections.
            store::OpenStatus status;
            const auto copied = store::openStore(store::Connection::parse(target), &status,
                                                 store::OpenMode::ReadOnly);
            if (copied)
                rows = copied->rowCount().value;
        }
        if (code != 0 || rows != kRows) {
            state.SkipWithError(
                qPrintable(QStringLiteral("copy failed: exit %1, %2 rows").arg(code).arg(rows)));
            break;
        }
        drop(target);
        // The benchmark library expects a running timer when the loop takes its next turn or ends
        // normally.
        state.ResumeTiming();
    }
    state.counters["rows"] = kRows;
    // This flag treats kRows as the work of one iteration and divides by the time: a copy that
    // takes 50 seconds shows 20,000 rows a second.
    state.counters["rows/s"] =
        benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate);
}

void CopyAccessToFile(benchmark::State& state) {
    copyInto(
        state,
        [](QString* why) {
            const QString path = workspace->newFile();
            if (path.isEmpty())
                *why = QStringLiteral("the new ticket file could not be created");
            return path;
        },
        [](const QString& path) { workspace->remove(path); });
}

void CopyAccessToServer(benchmark::State& state) {
    QString why;
    const QString maintenance = workspace->server(&why);
    if (maintenance.isEmpty()) {
        state.SkipWithError(qPrintable(QStringLiteral("no PostgreSQL server: ") + why));
        return;
    }
    copyInto(
        state,
        [&](QString* problem) {
            const QString uri = workspace->newServerDatabase(maintenance, problem);
            if (uri.isEmpty())
                return uri;
            const store::OpenStatus created = store::createStore(store::Connection::parse(uri));
            if (!created.ok()) {
                *problem = QStringLiteral("the ticket tables could not be made: ") + created.detail;
                // copyInto() calls its drop function only for a target it was given, so a database
                // left without tables has to be removed here.
                workspace->dropServerDatabase(maintenance, uri);
                return QString();
            }
            return uri;
        },
        [&](const QString& uri) { workspace->dropServerDatabase(maintenance, uri); });
}

// UseRealTime() reports wall-clock time, which includes waiting for the disk or the server; CPU
// time would leave that out.
BENCHMARK(CopyAccessToFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(CopyAccessToServer)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Initialize() takes the benchmark library's own options out of argv, so anything left over is
    // a mistake and ends the run.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Declared after `app` and so destroyed before it: the server is stopped and the temporary
    // files removed while the application object still exists.
    auto space = std::make_unique<Workspace>();
    workspace = space.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    workspace = nullptr;
    return 0;
}
