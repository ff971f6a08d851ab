// `ticket-office --copy-database OLD.mdb TARGET` run as the real program, without a display:
// an office's old Access file comes over whole and exact, or not at all.

#include "store/connection.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"
#include "tests/access/jet4_writer.h"
#include "tests/support/raw_database.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// What came of one run of the program. Run::code keeps its -1 unless run() sees a normal exit, so
// a test that expects a refusal asks for code > 0, and a crash or a timeout never passes for one.
struct Run {
    int code = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

// The plain mapping, where file column i holds ticket ordinal i. It is the default of
// Fixture::ordinals, and a fixture that moves its columns about replaces it.
QList<int> inOrder() {
    QList<int> ordinals;
    for (int c = 0; c < store::kColumnCount; ++c)
        ordinals << c;
    return ordinals;
}

// A source file as the test means it: its columns, its rows in file-column order, and the
// ticket ordinal each file column should land in.
struct Fixture {
    // columns, ordinals and each row run in parallel: columns[i], ordinals[i] and row[i] speak of
    // the same file column. Whoever adds, drops or moves a column has to change the rows with it,
    // and the ordinals too if expectedRow() will be asked about the fixture.
    QList<jet4::Column> columns = jet4::belitColumns();
    QList<int> ordinals = inOrder();
    QList<QVariantList> rows;
    jet4::Options options;
    QString suffix = QStringLiteral(".mdb");
};

// One plausible sale, with its values in ordinal order so that store::Name and its like can index
// it. The seat stays within 1 to 44: n = 43 gives 44 and n = 44 starts again at 1. The two amounts
// after the equal pair, 200000 and 50000, add up to it, and both spares have no value.
QVariantList ticket(int n) {
    return {QStringLiteral("تهران"),
            QStringLiteral("Mashhad"),
            QString::number(1000 + n),
            QStringLiteral("کیوان یزدی"),
            1.0,
            double(n % 44 + 1),
            250000.0,
            250000.0,
            200000.0,
            50000.0,
            QVariant(),
            QVariant(),
            QStringLiteral("1402/07/15"),
            QStringLiteral("08:30")};
}

// Tickets 0 to count - 1, so the numbers run from 1000 upward and a row that is lost or out of
// place shows in the comparison.
QList<QVariantList> tickets(int count) {
    QList<QVariantList> rows;
    for (int n = 0; n < count; ++n)
        rows << ticket(n);
    return rows;
}

// Compares the stored bytes instead of using ==, which takes 0.0 and -0.0 for equal. A copy that
// went through decimal text and lost the last bit fails here as well.
bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Words a value for a failure message. Seventeen significant digits tell any two different doubles
// apart, and text is cut at 60 characters so that a memo of thousands does not flood the log.
QString describe(const QVariant& v) {
    if (v.isNull())
        return QStringLiteral("<no value>");
    if (v.typeId() == QMetaType::Double)
        return QString::number(v.toDouble(), 'g', 17);
    return QStringLiteral("\"%1\"").arg(v.toString().left(60));
}

// The fixtures that come over whole. Every one is also read by mdb-export.
Fixture goodFixture(const QString& kind) {
    // Each branch changes only what its kind is about and leaves the rest at the Fixture defaults.
    // A kind that matches no branch comes back as the default columns without rows, which is also
    // what "empty table" means, so the names here and in copiesEveryRowExactly_data() must be
    // spelled alike.
    Fixture f;
    if (kind == QLatin1String("persian and latin")) {
        const QStringList names{
            QStringLiteral("کیوان یزدی"),
            QStringLiteral("علي كريمي"),     // Arabic yeh and kaf, kept as stored
            QStringLiteral("می‌رود"), // zero-width non-joiner
            QStringLiteral("John Smith"),
            QStringLiteral("Bus 12 اتوبوس ۱۲ VIP"),
            QStringLiteral("«نقل‌قول» ؛ ، ؟"),
            QStringLiteral("a\u0600b"), // a character that Unicode compression cannot hold
        };
        // Name walks the list forward and From walks it backward, so each text is stored in two
        // different columns. Row 0 pairs names[0] with names[6], and row 3 has names[3] in both.
        for (int n = 0; n < names.size(); ++n) {
            QVariantList row = ticket(n);
            row[store::Name] = names[n];
            row[store::From] = names[names.size() - 1 - n];
            row[store::Too] = n % 2 ? QStringLiteral("Shiraz") : QStringLiteral("شیراز");
            // Persian digits in the year and month and Latin ones in the day, 10 to 16, must both
            // come through without being made alike.
            row[store::Datee] = QStringLiteral("۱۴۰۲/۰۷/%1").arg(10 + n);
            f.rows << row;
        }
    } else if (kind == QLatin1String("persian and latin, uncompressed")) {
        // The same rows as the compressed kind, built by calling this function again. The two
        // differ only in how the writer stores the text, so a failure of just one of them points
        // at the compression.
        f = goodFixture(QStringLiteral("persian and latin"));
        f.options.compressText = false;
    } else if (kind == QLatin1String("long texts")) {
        // The name becomes a memo because the texts below are far longer than a text column takes.
        // The repeated phrases are 14 characters long, which makes 840, 7000 and 12600 characters,
        // and the last two cannot fit in one page of 4096 bytes.
        f.columns[store::Name] = {QStringLiteral("name"), jet4::Type::Memo, 0, 0};
        f.columns[store::From].length = 255;
        const QString persian = QStringLiteral("یک بلیت کاشان ");
        const QList<QString> names{
            persian.repeated(60),                           // one long-value page
            persian.repeated(500),                          // chained long-value pages
            QStringLiteral("Kashan ticket ").repeated(900), // chained, Latin
            QStringLiteral("کوتاه"),                        // a memo short enough for the row
        };
        for (int n = 0; n < names.size(); ++n) {
            QVariantList row = ticket(n);
            row[store::Name] = names[n];
            // Fills the 255 characters of the widened text column to the last one, in turn with a
            // Persian and a Latin letter, so that a cut at the end shows in either script.
            row[store::From] = (n % 2 ? QStringLiteral("x") : QStringLiteral("ک")).repeated(255);
            f.rows << row;
        }
    } else if (kind == QLatin1String("no values and empty texts")) {
        // One row without any value beside one of zeros and empty texts. The copy must keep the
        // two apart, since the test compares isNull() before it looks at the values.
        QVariantList none;
        QVariantList empty;
        for (int c = 0; c < store::kColumnCount; ++c) {
            none << QVariant();
            empty << (store::isNumberColumn(c) ? QVariant(0.0) : QVariant(QStringLiteral("")));
        }
        // Values and gaps side by side in one row: the first spare is 0 while the second has no
        // value, and the name is empty while the number is missing.
        QVariantList mixed = ticket(3);
        mixed[store::Name] = QStringLiteral("");
        mixed[store::No] = QVariant();
        mixed[store::Pay] = QVariant();
        mixed[store::Spare1] = 0.0;
        f.rows << none << empty << mixed << ticket(4);
        // With the name as a memo, the missing and the empty text are tried in a long-value column
        // as well as in the plain text columns.
        f.columns[store::Name] = {QStringLiteral("name"), jet4::Type::Memo, 0, 0};
    } else if (kind == QLatin1String("numbers")) {
        // Fractions with no exact binary form, the largest and smallest magnitudes, a denormal and
        // zero. The literal 9007199254740993 is 2^53 + 1, which a double cannot hold, so it is
        // already rounded to 9007199254740992 here, and that is the value the copy must match.
        const QList<double> values{0.1,
                                   1.0 / 3.0,
                                   -250000.5,
                                   123456789012.345,
                                   9007199254740993.0,
                                   1e300,
                                   -1e-300,
                                   DBL_MAX,
                                   -DBL_MAX,
                                   DBL_MIN,
                                   std::numeric_limits<double>::denorm_min(),
                                   0.0,
                                   -7.0};
        for (int n = 0; n < values.size(); ++n) {
            QVariantList row = ticket(n);
            int k = n;
            // Row n starts at values[n] and wraps round, so over the 13 rows every number column
            // meets every value. Row 12 has -7 in tedad, then goes back to 0.1 in seat.
            for (int c = store::Tedad; c <= store::Spare2; ++c)
                row[c] = values[k++ % values.size()];
            f.rows << row;
        }
    } else if (kind == QLatin1String("many rows in order")) {
        // Number, seat and name all carry n, so a row that is out of order, doubled or left out
        // shows at its index. 5000 rows also make rowsOf() read the copy in several batches.
        for (int n = 0; n < 5000; ++n) {
            QVariantList row = ticket(n);
            row[store::No] = QString::number(n);
            row[store::Seat] = double(n);
            row[store::Name] = QStringLiteral("مسافر %1").arg(n);
            f.rows << row;
        }
    } else if (kind == QLatin1String("columns in another case and order")) {
        // names[i] belongs to the ordinal at the same place in the list below. "x9" and "komision"
        // are not names of ticket columns: they stand for the two spares, ordinals 10 and 11, in
        // the order in which the file has them.
        const QStringList names{"x9",  "timee", "Money", "komision", "NAME", "From",  "SEAT",
                                "too", "No",    "mand",  "DateE",    "pay",  "Total", "tedad"};
        f.ordinals.clear();
        for (int ordinal : {10, 13, 6, 11, 3, 0, 5, 1, 2, 9, 12, 8, 7, 4})
            f.ordinals << ordinal;
        f.columns.clear();
        QVariantList row;
        for (int i = 0; i < names.size(); ++i) {
            // The type follows the ordinal, not the place in the file. "Money" has ordinal 6, so
            // it becomes a Double column with the value 1006.5, while "From" has ordinal 0 and
            // becomes a text ending in 0.
            const bool number = store::isNumberColumn(f.ordinals[i]);
            f.columns.append({names[i], number ? jet4::Type::Double : jet4::Type::Text, 40, 0});
            // each value names its ordinal, so a mix-up shows
            row << (number ? QVariant(1000.5 + f.ordinals[i])
                           : QVariant(QStringLiteral("ستون %1").arg(f.ordinals[i])));
        }
        f.rows << row;
    } else if (kind == QLatin1String("spares by place, not by name")) {
        // The spare columns carry each other's names, the second one in another case as well. The
        // ordinals are left as they were, so the column that comes first must still land in the
        // first spare, with 11, and the other with 22.
        f.columns[store::Spare1].name = QStringLiteral("spare2");
        f.columns[store::Spare2].name = QStringLiteral("Spare1");
        QVariantList row = ticket(1);
        row[store::Spare1] = 11.0;
        row[store::Spare2] = 22.0;
        f.rows << row;
    } else if (kind == QLatin1String("numbers of other types")) {
        // Narrower and scaled number types, each with a value it can hold exactly. 250000.25 fits
        // the four decimals of Currency and is exact as a double too, so the comparison by bits
        // stays fair.
        f.columns[store::Tedad].type = jet4::Type::Integer;
        f.columns[store::Seat].type = jet4::Type::Long;
        f.columns[store::Money].type = jet4::Type::Currency;
        f.columns[store::Spare1].type = jet4::Type::Byte;
        f.columns[store::Spare2].type = jet4::Type::Long;
        QVariantList row = ticket(1);
        row[store::Tedad] = 3;
        row[store::Seat] = 44;
        row[store::Money] = 250000.25;
        row[store::Spare1] = 7;
        row[store::Spare2] = -123456;
        // The second ticket has no value in either spare, which tries the missing value in a Byte
        // and in a Long column.
        f.rows << row << ticket(2);
    } else if (kind == QLatin1String("empty table")) {
    } else if (kind == QLatin1String("accdb")) {
        // Format and name agree here: ACE inside and .accdb outside. The next kind changes only
        // the name and leaves Jet 4 inside, so the reader has to go by the content and not by the
        // suffix.
        f.options.ace = true;
        f.suffix = QStringLiteral(".accdb");
        f.rows = tickets(50);
    } else if (kind == QLatin1String("accdb name, Jet 4 inside")) {
        f.suffix = QStringLiteral(".ACCDB");
        f.rows = tickets(3);
    }
    return f;
}

// The ticket the copy should hold for a fixture row: values in ordinal order, numbers of
// other types as the doubles they stand for.
store::TicketRow expectedRow(const Fixture& f, const QVariantList& row) {
    // Turns a row from file order into ticket order by way of ordinals. A Long 44 in the seat
    // column becomes the double 44.0, as the test demands a double in every number column of the
    // copy.
    store::TicketRow values;
    for (int i = 0; i < f.columns.size(); ++i) {
        QVariant v = row[i];
        if (!v.isNull() && f.columns[i].type != jet4::Type::Text &&
            f.columns[i].type != jet4::Type::Memo)
            v = QVariant(v.toDouble());
        values[size_t(f.ordinals[i])] = v;
    }
    return values;
}

} // namespace

// Each case builds a source with write(), makes a target with emptyTarget(), runs the program as a
// process of its own and then reads the target back through the store. Helpers that return a value
// wrap QVERIFY in a lambda, since the macro returns without a value. A failure there is recorded
// but does not stop the helper, so callers look at QTest::currentTestFailed() before they build on
// the result.
class CopyAccessTest final : public QObject {
    Q_OBJECT

private:
    // Holds the sources, the file targets and the program's home, and takes them all away when the
    // test object goes.
    QTemporaryDir m_dir;
    int m_serial = 0;
    QStringList m_serverDatabases; // made on the test server, dropped at the end

    // The name under which Qt keeps the connection to the test server. Only initTestCase()
    // registers it, so its absence tells the rest of the class that there is no server.
    static constexpr auto kAdmin = "copy-access-admin";

    // Gives a path that no earlier call gave, such as old-1.mdb and then new-2.sqlite. It creates
    // nothing, which the cases with a missing file rely on.
    QString fresh(const QString& stem, const QString& suffix) {
        return m_dir.filePath(QStringLiteral("%1-%2%3").arg(stem).arg(++m_serial).arg(suffix));
    }

    // The real program on a machine without a display, with a home of its own.
    Run run(const QStringList& args) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // QT_QPA_PLATFORM goes as well as the display variables. A value such as offscreen in the
        // tester's environment would let a graphical start succeed and hide that the command needs
        // a display.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        // Home, data and config all point into the temporary folder, so that the run neither reads
        // nor changes the settings of whoever runs the tests.
        env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("home/data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"),
                   m_dir.filePath(QStringLiteral("home/config")));
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(m_dir.path());
        process.start(QStringLiteral(TICKET_OFFICE_BINARY), args);
        Run result;
        // The limit is five minutes. A program that could not start ends up here too, and each
        // such case returns the untouched Run with code -1 and no output. A process still running
        // is killed when the QProcess goes out of scope.
        if (!process.waitForFinished(300000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.code = process.exitCode();
        result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
        result.err = QString::fromLocal8Bit(process.readAllStandardError());
        return result;
    }

    Run copy(const QString& source, const QString& target) const {
        return run({QStringLiteral("--copy-database"), source, target});
    }

    // Writes the fixture to a new file and has mdb-export read it back, so that a mistake in the
    // test's own writer is not blamed on the program. By default this needs mdb-export on the
    // path.
    QString write(const Fixture& f, bool checkWithTools = true) {
        const QString file = fresh(QStringLiteral("old"), f.suffix);
        jet4::Writer w(file, f.columns, f.options);
        for (const QVariantList& row : f.rows)
            w.addRow(row);
        // A failed finish() marks the test as failed, yet the path is still returned.
        [&] { QVERIFY2(w.finish(), qPrintable(w.error())); }();
        if (checkWithTools) {
            // mdbtools' own reading of the fixture: one line a row after the header
            QProcess p;
            p.start(QStringLiteral("mdb-export"), {file, f.options.tableName});
            [&] {
                QVERIFY(p.waitForFinished(120000));
                QCOMPARE(p.exitCode(), 0);
            }();
            const QList<QByteArray> lines = p.readAllStandardOutput().split('\n');
            const auto nonEmpty = std::count_if(lines.cbegin(), lines.cend(),
                                                [](const QByteArray& l) { return !l.isEmpty(); });
            // One line for the header and one for each row, so an empty table gives 1. This counts
            // right only while no fixture text holds a line break.
            [&] { QCOMPARE(nonEmpty, f.rows.size() + 1); }();
        }
        return file;
    }

    // Runs a statement on the administrative connection. A failure is both logged and returned,
    // because cleanupTestCase() does not look at the result.
    static bool onServer(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(QLatin1String(kAdmin)));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return ok;
    }

    // An empty database of its own on the test server, without the ticket tables.
    QString serverDatabase() {
        // Id128 writes the UUID as 32 hex digits without braces or hyphens, so the name can stand
        // unquoted in the SQL below.
        const QString name =
            QStringLiteral("tk_access_") + QUuid::createUuid().toString(QUuid::Id128);
        [&] { QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1").arg(name))); }();
        // Noted even when the creation failed, which does no harm as the drop at the end says IF
        // EXISTS.
        m_serverDatabases << name;
        // The host is the folder of the server's socket, handed over as a parameter because a path
        // does not fit in the host part of the URI. The arg() with several values fills all the
        // places in one pass, so a percent sign in the folder is not taken for a place marker.
        return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
            .arg(name, qEnvironmentVariable("TICKET_TEST_PG_DIR"),
                 qEnvironmentVariable("TICKET_TEST_PG_PORT"));
    }

    // A new empty ticket database: a file, or a database on the test server.
    QString emptyTarget(const QString& engine = QStringLiteral("file")) {
        // The target is returned even if createStore() failed. The failure is then on record, and
        // the caller has to check for it.
        const QString target = engine == QLatin1String("server")
                                   ? serverDatabase()
                                   : fresh(QStringLiteral("new"), QStringLiteral(".sqlite"));
        const store::OpenStatus created = store::createStore(store::Connection::parse(target));
        [&] { QVERIFY2(created.ok(), qPrintable(created.detail)); }();
        return target;
    }

    // Asks for the open connection and not for the environment variable. An unregistered name
    // gives an invalid, closed database, so this also holds when initTestCase() returned early.
    // QSKIP stays in the tests because it has to return from the test function itself.
    static bool serverMissing(const QString& engine) {
        return engine == QLatin1String("server") &&
               !QSqlDatabase::database(QLatin1String(kAdmin)).isOpen();
    }

    // Reads the tickets back through the store, read-only, so that looking at a target does not
    // alter what the byte comparisons check.
    static QList<store::TicketRow> rowsOf(const QString& database) {
        QList<store::TicketRow> rows;
        store::OpenStatus status;
        const auto tickets = store::openStore(store::Connection::parse(database), &status,
                                              store::OpenMode::ReadOnly);
        [&] { QVERIFY2(tickets, qPrintable(status.detail)); }();
        if (!tickets)
            return rows;
        // Each round asks for what follows the last id seen, starting below 0. Only an empty batch
        // or an error ends the loop, so after 5000 tickets one more round finds nothing. On an
        // error the rows read so far come back and the test is already marked as failed.
        for (store::RowId last = -1;;) {
            const auto batch = tickets->rowsAfter(last, 1000);
            [&] { QVERIFY2(batch.ok(), qPrintable(batch.status.detail)); }();
            if (!batch.ok() || batch.value.isEmpty())
                return rows;
            for (const store::StoredRow& row : batch.value)
                rows << row.values;
            last = batch.value.constLast().id;
        }
    }

    static QByteArray bytesOf(const QString& path) { return jet4::readBytes(path); }

private slots:
    void initTestCase() {
        // A failure in this function makes Qt Test pass over all the cases, which could do nothing
        // without a folder or a program to run.
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo(QStringLiteral(TICKET_OFFICE_BINARY)).isExecutable());
        // The server rows run where CTest gives the test run's server.
        const QString socketFolder = qEnvironmentVariable("TICKET_TEST_PG_DIR");
        // Without a server this is no failure: the file rows still run and the server rows skip
        // themselves.
        if (socketFolder.isEmpty())
            return;
        // Connects to the postgres database because one database has to be open in order to create
        // and drop the others. The local handle must be gone before cleanupTestCase() removes the
        // connection.
        QSqlDatabase db = test_support::openRawDatabase(
            store::Connection::parse(test_support::serverUri(
                socketFolder, qEnvironmentVariableIntValue("TICKET_TEST_PG_PORT"),
                QStringLiteral("postgres"))),
            QLatin1String(kAdmin));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    }
    void cleanupTestCase() {
        if (!QSqlDatabase::contains(QLatin1String(kAdmin)))
            return;
        // FORCE ends sessions still connected to a database, for instance from a program that was
        // cut off, which would otherwise make the drop fail.
        for (const QString& name : std::as_const(m_serverDatabases))
            onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        // The temporary handle dies at the end of this statement. removeDatabase() warns that the
        // connection is still in use if a handle is alive.
        QSqlDatabase::database(QLatin1String(kAdmin)).close();
        QSqlDatabase::removeDatabase(QLatin1String(kAdmin));
    }

    void copiesEveryRowExactly_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("kind");
        // Every kind runs against both engines. The server rows are listed even without a server
        // and then show as skipped.
        for (const char* engine : {"file", "server"}) {
            for (const char* kind :
                 {"persian and latin", "persian and latin, uncompressed", "long texts",
                  "no values and empty texts", "numbers", "many rows in order",
                  "columns in another case and order", "spares by place, not by name",
                  "numbers of other types", "empty table", "accdb", "accdb name, Jet 4 inside"})
                QTest::addRow("%s: %s", engine, kind)
                    << QString::fromLatin1(engine) << QString::fromLatin1(kind);
        }
    }
    void copiesEveryRowExactly() {
        QFETCH(QString, engine);
        QFETCH(QString, kind);
        if (serverMissing(engine))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR)");
        const Fixture f = goodFixture(kind);
        const QString source = write(f);
        const QString target = emptyTarget(engine);
        // Stops if write() or emptyTarget() recorded a failure, since the copy would then fail for
        // a reason that has nothing to do with the program.
        if (QTest::currentTestFailed())
            return;
        // Taken before the run, to show afterwards that the source was only read.
        const QByteArray before = bytesOf(source);
        const QDateTime modified = QFileInfo(source).lastModified();

        const Run r = copy(source, target);
        QVERIFY2(r.code == 0, qPrintable(QStringLiteral("exit %1: %2").arg(r.code).arg(r.err)));
        // Values no sale makes (a seat 0, a fraction of a person) are only named.
        if (!r.err.isEmpty()) {
            QVERIFY2(r.err.contains(QLatin1String("values that no sale makes, copied as they are")),
                     qPrintable(r.err));
            // section() from field 2 drops the first two parts that end in ": " and keeps the
            // rest, so "a: b: c: d" leaves "c: d". What the warning says after its prefixes must
            // be in the summary too.
            QVERIFY2(r.out.contains(r.err.section(QLatin1String(": "), 2).trimmed()),
                     qPrintable(r.out));
        }
        // Without the plural s, so that it matches the one ticket of some fixtures as well as the
        // thousands of another.
        QVERIFY2(r.out.contains(QStringLiteral("Copied %1 ticket").arg(f.rows.size())),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(source), qPrintable(r.out));

        const QList<store::TicketRow> copied = rowsOf(target);
        QCOMPARE(copied.size(), f.rows.size());
        // Row n of the copy is held against row n of the source, so the order counts as much as
        // the values.
        for (int n = 0; n < f.rows.size(); ++n) {
            const store::TicketRow want = expectedRow(f, f.rows[n]);
            for (int c = 0; c < store::kColumnCount; ++c) {
                const QVariant& got = copied[n][size_t(c)];
                const QVariant& expected = want[size_t(c)];
                const QString where =
                    QStringLiteral("row %1, %2: got %3, expected %4")
                        .arg(n)
                        .arg(store::columnNames()[c], describe(got), describe(expected));
                // Checked first, because a missing value converts to 0 or to an empty text and
                // would pass the comparisons below.
                QVERIFY2(got.isNull() == expected.isNull(), qPrintable(where));
                if (expected.isNull())
                    continue;
                if (store::isNumberColumn(c)) {
                    QVERIFY2(got.typeId() == QMetaType::Double, qPrintable(where));
                    QVERIFY2(sameBits(got.toDouble(), expected.toDouble()), qPrintable(where));
                } else {
                    QVERIFY2(got.typeId() == QMetaType::QString, qPrintable(where));
                    QVERIFY2(got.toString() == expected.toString(), qPrintable(where));
                }
            }
        }
        QCOMPARE(bytesOf(source), before);
        // The time catches a program that writes the same bytes back, which the comparison above
        // cannot see.
        QCOMPARE(QFileInfo(source).lastModified(), modified);
        // The copy's journal says they came in, in one entry, and holds with them.
        store::OpenStatus status;
        const auto tickets =
            store::openStore(store::Connection::parse(target), &status, store::OpenMode::ReadOnly);
        QVERIFY(tickets);
        const store::Result<store::JournalCheck> check = tickets->checkJournal(5);
        QVERIFY(check.ok());
        QCOMPARE(check.value.faults.size(), 0);
        // However many rows came in, they make a single entry, and a copy of no rows leaves the
        // journal empty.
        QCOMPARE(check.value.entries, f.rows.isEmpty() ? 0 : 1);
        if (!f.rows.isEmpty())
            QCOMPARE(tickets->history(1).value.constFirst().kind, store::kind::Imported);
    }

    // Values that mdbtools reads without complaint but no sale makes: named per column and by
    // row, on stderr and in the summary, and copied exactly as they are.
    void impossibleValuesAreNamed() {
        Fixture f;
        // Five odd values in four of the six rows. The messages count rows from 1, so f.rows[1] is
        // told as row 2. Row 5 holds two of them, which is why seat is counted twice while only 4
        // rows are named.
        f.rows = tickets(6);
        f.rows[1][store::Seat] = 1073741879.0;
        f.rows[2][store::Tedad] = 2.5;
        f.rows[3][store::Mand] = -8.4e215;
        f.rows[4][store::No] = QStringLiteral("A\u0007B");
        f.rows[4][store::Seat] = 0.0;
        const QString source = write(f);
        const QString target = emptyTarget();
        const Run r = copy(source, target);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const char* told :
             {"4 rows hold values that no sale makes", "1 in no", "1 in tedad", "2 in seat",
              "1 in mand", "row 2 (seat 1073741879)", "row 3 (tedad 2.5)", "row 4 (mand -8.4e+215)",
              "row 5 (no a control character (U+0007), seat 0)"}) {
            QVERIFY2(r.err.contains(QLatin1String(told)), qPrintable(r.err));
            QVERIFY2(r.out.contains(QLatin1String(told)), qPrintable(r.out));
        }
        QVERIFY2(r.out.contains(QLatin1String("Copied 6 tickets")), qPrintable(r.out));
        const QList<store::TicketRow> copied = rowsOf(target);
        QCOMPARE(copied.size(), 6);
        // The odd values are expected unchanged in the copy: naming them must not mend, round or
        // drop them.
        for (int n = 0; n < f.rows.size(); ++n)
            QCOMPARE(copied[n], expectedRow(f, f.rows[n]));
    }

    // The name does not decide: a ticket file called .mdb is still copied as a ticket file.
    void ticketFileNamedMdbIsCopied() {
        Fixture f;
        f.rows = tickets(30);
        const QString named = fresh(QStringLiteral("tickets"), QStringLiteral(".mdb"));
        // A real ticket file under an Access name. It is first filled as a target from an Access
        // source and then serves as the source itself, so both roles are tried with the misleading
        // suffix.
        QVERIFY(store::createStore(store::Connection::file(named)).ok());
        QCOMPARE(copy(write(f), named).code, 0);
        const QString target = emptyTarget();
        const Run r = copy(named, target);
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QLatin1String("Copied 30 tickets")), qPrintable(r.out));
        // Compared with the file it came from, not with the fixture, since that file is the source
        // of this second copy.
        QCOMPARE(rowsOf(target), rowsOf(named));
    }

    void unusableSourcesAreRefused_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("told"); // parts of the message besides the file's path
        for (const char* engine : {"file", "server"}) {
            // name is the label in the test report and kind selects the branch that damages the
            // source, so the two may differ in wording.
            const auto row = [&](const char* name, const char* kind, const QStringList& told) {
                QTest::addRow("%s: %s", engine, name)
                    << QString::fromLatin1(engine) << QString::fromLatin1(kind) << told;
            };
            row("no belit", "no belit", {"no ticket table", "mosafer"});
            row("a named column misspelt", "misspelt",
                {"missing columns: name", "extra columns: nam"});
            row("a named column lacking", "lacks pay", {"missing columns: pay"});
            row("one spare only", "one spare", {"missing columns: spare2"});
            row("a third column beside the spares", "third other", {"extra columns: code"});
            row("a number stored as text", "seat as text", {"seat is Text"});
            row("cut short", "cut", {"damaged", "not whole"});
            row("catalog garbled", "garbled catalog", {"damaged", "catalog"});
            row("data page wiped, found while copying", "wiped data page",
                {"damaged", "of the 3000 tickets"});
            row("database password", "password", {"password"});
            row("ACE, encrypted", "ace scrambled", {"encrypted"});
            row("unknown Jet version", "version", {"unknown Jet version"});
            row("text file named .mdb", "text", {"not an Access database"});
            row("random bytes named .accdb", "random", {"not an Access database"});
            row("empty file named .mdb", "empty", {"not an Access database"});
            row("no such file", "missing", {"does not exist"});
        }
    }
    void unusableSourcesAreRefused() {
        QFETCH(QString, engine);
        QFETCH(QString, kind);
        QFETCH(QStringList, told);
        if (serverMissing(engine))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR)");
        Fixture f;
        // The wiped page needs a table that spreads over many pages, and the expected message
        // quotes the 3000. The other kinds manage with 300.
        f.rows = tickets(kind == QLatin1String("wiped data page") ? 3000 : 300);
        // Matches the exact spelling that belitColumns() uses. dropColumn() hands the index
        // straight to removeAt(), so it may only be given a column that exists.
        const auto columnNamed = [&](const QString& name) {
            for (int i = 0; i < f.columns.size(); ++i) {
                if (f.columns[i].name == name)
                    return i;
            }
            return -1;
        };
        // Takes the value out of every row along with the column, to keep the two parallel. The
        // ordinals stay as they are, since expectedRow() is not called for refused sources.
        const auto dropColumn = [&](const QString& name) {
            const int i = columnNamed(name);
            f.columns.removeAt(i);
            for (QVariantList& row : f.rows)
                row.removeAt(i);
        };
        // A fixed seed gives the same garbage in each run, so a failure can be repeated.
        QRandomGenerator random(1402);
        const auto randomBytes = [&](qsizetype n) {
            QByteArray b(n, '\0');
            for (auto& c : b)
                c = char(random.bounded(256));
            return b;
        };
        QString source;
        QByteArray bytes;
        // Writes to whatever source holds at the time of the call, so source must be set first.
        // QVERIFY leaves only the lambda here, and a failed write is caught by the
        // currentTestFailed() check further down.
        const auto rewrite = [&](const QByteArray& b) { QVERIFY(jet4::writeBytes(source, b)); };
        if (kind == QLatin1String("no belit")) {
            f.options.tableName = QStringLiteral("mosafer");
            source = write(f);
        } else if (kind == QLatin1String("misspelt")) {
            f.columns[store::Name].name = QStringLiteral("nam");
            source = write(f);
        } else if (kind == QLatin1String("lacks pay")) {
            dropColumn(QStringLiteral("pay"));
            source = write(f);
        } else if (kind == QLatin1String("one spare")) {
            dropColumn(QStringLiteral("spare2"));
            source = write(f);
        } else if (kind == QLatin1String("third other")) {
            // The extra column goes in at place 5 in both the list and the rows. Both spares are
            // still there, so no spare place is left to take it.
            f.columns.insert(5, {QStringLiteral("code"), jet4::Type::Double, 0, 0});
            for (QVariantList& row : f.rows)
                row.insert(5, 9.0);
            source = write(f);
        } else if (kind == QLatin1String("seat as text")) {
            f.columns[store::Seat] = {QStringLiteral("seat"), jet4::Type::Text, 10, 0};
            for (QVariantList& row : f.rows)
                row[store::Seat] = QStringLiteral("12");
            source = write(f);
        } else if (kind == QLatin1String("cut")) {
            source = write(f);
            // Keeps 21480 bytes: five whole pages and 1000 bytes of the sixth, so the length is no
            // longer a multiple of the page size.
            rewrite(bytesOf(source).left(4096 * 5 + 1000));
        } else if (kind == QLatin1String("garbled catalog")) {
            source = write(f);
            bytes = bytesOf(source);
            // Replaces the page at index 2, bytes 8192 to 12287, with garbage of the same length.
            // The size of the file stays right and only the content can give the damage away.
            bytes.replace(2 * 4096, 4096, randomBytes(4096));
            rewrite(bytes);
        } else if (kind == QLatin1String("wiped data page")) {
            // A page in the middle of the tickets: the rows before it are already in the
            // target's transaction when the damage shows.
            source = write(f);
            bytes = bytesOf(source);
            QList<int> dataPages;
            // Collects the pages whose first byte marks them as data, leaving out page 0, the
            // header.
            for (int page = 1; page * 4096 < bytes.size(); ++page) {
                if (bytes[page * 4096] == 0x01)
                    dataPages << page;
            }
            // With more than ten such pages, the one at the middle index has a good number before
            // it, so copying is well under way when the reader meets it.
            QVERIFY(dataPages.size() > 10);
            bytes.replace(dataPages[dataPages.size() / 2] * 4096, 4096, QByteArray(4096, '\0'));
            rewrite(bytes);
        } else if (kind == QLatin1String("password")) {
            f.options.password = QStringLiteral("ترمینال1402");
            source = write(f);
        } else if (kind == QLatin1String("ace scrambled")) {
            f.options.ace = true;
            f.suffix = QStringLiteral(".accdb");
            source = write(f);
            bytes = bytesOf(source);
            // The first page is kept, so the file still shows itself as ACE, while everything
            // after it is as unreadable as encrypted pages would be.
            bytes.replace(4096, bytes.size() - 4096, randomBytes(bytes.size() - 4096));
            rewrite(bytes);
        } else if (kind == QLatin1String("version")) {
            source = write(f);
            bytes = bytesOf(source);
            // Changes one header byte and nothing else, so the refusal can only come from the
            // version.
            bytes[0x14] = 0x2a;
            rewrite(bytes);
        } else if (kind == QLatin1String("text")) {
            source = fresh(QStringLiteral("old"), QStringLiteral(".mdb"));
            rewrite(QStringLiteral("از,به,شماره\nتهران,مشهد,1\n").toUtf8());
        } else if (kind == QLatin1String("random")) {
            source = fresh(QStringLiteral("old"), QStringLiteral(".accdb"));
            rewrite(randomBytes(3 * 4096));
        } else if (kind == QLatin1String("empty")) {
            source = fresh(QStringLiteral("old"), QStringLiteral(".mdb"));
            // Creates a file of no bytes. The next kind differs in that its path is never written.
            rewrite({});
        } else if (kind == QLatin1String("missing")) {
            source = fresh(QStringLiteral("old"), QStringLiteral(".mdb"));
        }
        const QString target = emptyTarget(engine);
        if (QTest::currentTestFailed())
            return;
        // Noted so that the missing source can be checked afterwards: the run must not create it.
        const bool sourceExists = QFileInfo::exists(source);
        const QByteArray sourceBefore = bytesOf(source);
        const QByteArray targetBefore = bytesOf(target);

        const Run r = copy(source, target);
        QVERIFY2(r.code > 0, qPrintable(QStringLiteral("exit %1").arg(r.code)));
        QVERIFY2(r.err.contains(source), qPrintable(r.err));
        // Besides its own parts, every refusal says that the file cannot be copied and that
        // nothing was.
        for (const QString& part : told + QStringList{"cannot be copied", "Nothing was copied"})
            QVERIFY2(r.err.contains(part), qPrintable(r.err));
        QVERIFY2(!r.out.contains(QLatin1String("Copied")), qPrintable(r.out));

        QCOMPARE(QFileInfo::exists(source), sourceExists);
        QCOMPARE(bytesOf(source), sourceBefore);
        // Speaks for both engines, also for the wiped page, where rows were already on their way:
        // the transaction must leave none behind. The byte comparison after it bears on file
        // targets, as a server's URI is not the path of a database file.
        QCOMPARE(rowsOf(target).size(), 0);
        QCOMPARE(bytesOf(target), targetBefore);
    }

    void unusableTargetsAreRefused_data() {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("told");
        for (const char* engine : {"file", "server"}) {
            QTest::addRow("%s: holds tickets already", engine)
                << engine << "non-empty"
                << QStringList{"already holds 3 tickets", "Nothing was changed"};
        }
        QTest::newRow("file: no such file") << "file"
                                            << "missing" << QStringList{"does not exist"};
        QTest::newRow("file: not a ticket database") << "file"
                                                     << "text" << QStringList{"not an SQLite"};
        QTest::newRow("server: a database without ticket tables") << "server"
                                                                  << "bare" << QStringList{"belit"};
    }
    void unusableTargetsAreRefused() {
        QFETCH(QString, engine);
        QFETCH(QString, kind);
        QFETCH(QStringList, told);
        if (serverMissing(engine))
            QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR)");
        Fixture f;
        f.rows = tickets(20);
        const QString source = write(f);
        QString target;
        if (kind == QLatin1String("non-empty")) {
            Fixture first;
            first.rows = tickets(3);
            target = emptyTarget(engine);
            // The three tickets get there by a first copy with the program itself, which must
            // succeed before the second one can be refused.
            QCOMPARE(copy(write(first), target).code, 0);
        } else if (kind == QLatin1String("missing")) {
            // The folder nowhere does not exist, and the last check of this test makes sure that
            // the refused run did not create it.
            target = fresh(QStringLiteral("nowhere/new"), QStringLiteral(".sqlite"));
        } else if (kind == QLatin1String("text")) {
            target = fresh(QStringLiteral("notes"), QStringLiteral(".sqlite"));
            // 12 bytes repeated 400 times make 4800, so the file is well past the length of an
            // SQLite header and is refused for what it holds.
            QVERIFY(jet4::writeBytes(target, QByteArray("not tickets\n").repeated(400)));
        } else if (kind == QLatin1String("bare")) {
            // serverDatabase() without createStore(), so the connection works but the ticket
            // tables are lacking.
            target = serverDatabase();
        }
        const bool targetExists = QFileInfo::exists(target);
        const QByteArray sourceBefore = bytesOf(source);
        const QByteArray targetBefore = bytesOf(target);
        // Only this kind can be read through the store. rowsOf() would itself fail the test on the
        // other targets.
        const QList<store::TicketRow> rowsBefore =
            kind == QLatin1String("non-empty") ? rowsOf(target) : QList<store::TicketRow>();

        const Run r = copy(source, target);
        QVERIFY2(r.code > 0, qPrintable(QStringLiteral("exit %1").arg(r.code)));
        // The message names the target by its display name, which need not be the text given on
        // the command line.
        QVERIFY2(r.err.contains(store::Connection::parse(target).displayName()), qPrintable(r.err));
        for (const QString& part : told)
            QVERIFY2(r.err.contains(part), qPrintable(r.err));
        QVERIFY2(!r.out.contains(QLatin1String("Copied")), qPrintable(r.out));

        QCOMPARE(bytesOf(source), sourceBefore);
        QCOMPARE(QFileInfo::exists(target), targetExists);
        QCOMPARE(bytesOf(target), targetBefore);
        if (kind == QLatin1String("non-empty"))
            QCOMPARE(rowsOf(target), rowsBefore);
        // The bare database must still fail the check, which shows that the run did not add the
        // ticket tables by itself.
        if (kind == QLatin1String("bare"))
            QVERIFY(!store::checkStore(store::Connection::parse(target)).ok());
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("nowhere"))));
    }
};

// Runs the tests under QCoreApplication, so the test program needs no display either. The moc file
// is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(CopyAccessTest)
#include "test_copy_access.moc"
