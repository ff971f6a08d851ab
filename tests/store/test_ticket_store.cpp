// The ticket store through its interface, on each engine: an SQLite file in a temporary folder
// and a database of its own on the test run's PostgreSQL server. Every test runs once per
// engine, each on a new database.

#include "engine_databases.h"
#include "store/folded_text.h"
#include "store/postgres/postgres_schema.h"
#include "store/postgres/sale_functions.h"
#include "store/postgres/server_address.h"
#include "store/row_cursor.h"
#include "store/sqlite/sqlite_schema.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <atomic>
#include <bit>
#include <thread>

using namespace store;
using namespace store_tests;

namespace {

// The service that most tests sell on. A test varies just the time, and two keys that differ in
// one field are two services, each numbering its seats from one. The braces fill the key in the
// order date, time, from, to, so swapping two of them would still compile and would name another
// service.
ServiceKey tehranMashhad(const QString& time = QStringLiteral("08:30")) {
    return {QStringLiteral("1402/05/01"), time, QStringLiteral("تهران"), QStringLiteral("مشهد")};
}

// Each call makes a new sale id, so two calls with the same key are two sales. A test that means
// the same sale again must keep the object and pass it once more. The companions do not include
// the buyer: a sale with 2 companions takes 3 seats.
SaleSeats saleOf(const ServiceKey& key, int companions, const QString& name = QStringLiteral("علی"),
                 const QString& ticketNo = QStringLiteral("17")) {
    return {QUuid::createUuid().toString(QUuid::WithoutBraces), key, ticketNo, name, companions};
}

// The own row as the sale window fills it (no seat: the store gives it).
TicketRow ownRow(const SaleSeats& sale, double persons, double price = 250000) {
    // Here `persons` includes the buyer, so callers pass the sale's companions plus one. With 3
    // persons at the default price, Total and Pay become 750000 and Mand stays 0. Seat, Spare1 and
    // Spare2 are left without a value, and textsStoredExactly relies on that for Spare1.
    TicketRow row;
    row[From] = sale.key.from;
    row[Too] = sale.key.to;
    row[No] = sale.ticketNo;
    row[Name] = sale.name;
    row[Tedad] = persons;
    row[Money] = price;
    row[Total] = price * persons;
    row[Pay] = price * persons;
    row[Mand] = 0.0;
    row[Datee] = sale.key.date;
    row[Timee] = sale.key.time;
    return row;
}

// A row as a bulk copy brings it in, not a sale. Without a `seat` argument the column gets an
// invalid QVariant, which stands for "no value" and not for seat 0. Rows without a seat can
// therefore share a service without breaking the unique seat rule.
TicketRow serviceRow(const ServiceKey& key, const QString& name, const QVariant& seat = {}) {
    TicketRow row;
    row[From] = key.from;
    row[Too] = key.to;
    row[Name] = name;
    row[Seat] = seat;
    row[Datee] = key.date;
    row[Timee] = key.time;
    return row;
}

// Gathers the service's rows in the order in which the store visits them. A failed visit is logged
// and the rows seen until then are returned, so a failure shows up in the caller as a wrong size
// or a wrong list.
QList<StoredRow> rowsOf(TicketStore& store, const ServiceKey& key) {
    QList<StoredRow> rows;
    const StoreResult status = store.visitService(key, [&](const StoredRow& row) { rows << row; });
    if (!status.ok())
        qWarning() << "visitService:" << status.detail;
    return rows;
}

// The seats come in row order, not sorted. Companions are stored at allocation and the own row at
// the sale, so a sale of three on a new service reads 2, 3, 1. A row without a seat would read as
// 0. Tests with an unpredictable order sort the list first.
QList<double> seatsOf(TicketStore& store, const ServiceKey& key) {
    QList<double> seats;
    for (const StoredRow& row : rowsOf(store, key))
        seats << row.values[Seat].toDouble();
    return seats;
}

// Feeds the rows to the store until one is refused. The producer returns true even then, because
// returning false would report a failure of the source. The caller thus gets the store's own error
// for the refused row, such as BadValue with its column.
Result<qint64> appendAll(TicketStore& store, const QList<TicketRow>& rows) {
    return store.appendRows([&](const TicketStore::RowSink& add) {
        for (const TicketRow& row : rows) {
            if (!add(row).ok())
                break;
        }
        return true;
    });
}

// A path that cannot be opened gives a marker text in place of bytes. An absent file and an empty
// one therefore compare as different, and a comparison of before and after also works where there
// is no file to read.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Runs pg_server.sh; it waits for the server itself.
bool runServerScript(const QStringList& args, QString* output) {
    // Both output channels are merged, so the text handed back holds the script's error messages
    // in their place between its other lines. The tests print that text when starting or
    // restarting a server fails.
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(qEnvironmentVariable("TICKET_TEST_PG_SCRIPT"), args);
    const bool done = script.waitForFinished(180000);
    *output = QString::fromLocal8Bit(script.readAll());
    // The exit status is looked at before the exit code, since the code means nothing after a
    // crash. A script still running after the three minutes of the wait counts as failed too.
    return done && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

// A plain connection of the test's own, beside the store, to look into the database or to
// make what the store must cope with.
class Raw final {
public:
    // `m_name` is declared before `m_db` and so is set first; opening the connection needs the
    // name. Changing the order of the two members would pass an unset name. The host and the port
    // matter for the server engine alone, as a file is named by its target.
    Raw(const QString& engine, const QString& target, const QString& host = {}, int port = -1)
        : m_name(uniqueName(QStringLiteral("raw"))),
          m_db(test_support::openRawDatabase(
              engine == kSqlite ? Connection::file(target)
                                : Connection::parse(test_support::serverUri(host, port, target)),
              m_name)) {
        if (!m_db.isOpen())
            qWarning() << "raw connection:" << m_db.lastError().text();
    }
    // Qt wants no QSqlDatabase object left on a connection when it is removed, or it warns that
    // the connection is still in use. The member is therefore replaced by an empty one before
    // removeDatabase() is called with the name.
    ~Raw() {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs one statement, with `values` bound by position to its question marks. A failure is
    // logged with the SQL and returned as false, so a caller whose set-up depends on the statement
    // has to check the result.
    bool exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(m_db);
        bool ok = false;
        if (values.isEmpty()) {
            ok = query.exec(sql); // also statements that cannot be prepared (CREATE DATABASE)
        } else {
            query.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            ok = query.exec();
        }
        if (!ok)
            qWarning() << sql << query.lastError().text();
        return ok;
    }
    // The first column of every row.
    QVariantList column(const QString& sql, const QVariantList& values = {}) {
        // Runs the query as exec() does and collects the rows. A failed query gives a warning and
        // an empty list, since next() then returns false at once. A caller cannot tell that from a
        // query that found nothing, except by the log.
        QSqlQuery query(m_db);
        bool ok = false;
        if (values.isEmpty()) {
            ok = query.exec(sql);
        } else {
            query.prepare(sql);
            for (int i = 0; i < values.size(); ++i)
                query.bindValue(i, values.at(i));
            ok = query.exec();
        }
        QVariantList result;
        if (!ok)
            qWarning() << sql << query.lastError().text();
        while (query.next())
            result << query.value(0);
        return result;
    }
    // QList::value(0) gives an invalid QVariant when there is no row, so asking for a value that
    // is not there does not crash. Tests use this with isValid() and isNull(), for example to see
    // that an index has no columns.
    QVariant value(const QString& sql, const QVariantList& values = {}) {
        return column(sql, values).value(0);
    }
    // The first column as texts. A NULL turns into an empty string here, so a query whose answer
    // may be NULL should go through value() if the difference matters.
    QStringList texts(const QString& sql, const QVariantList& values = {}) {
        QStringList result;
        for (const QVariant& v : column(sql, values))
            result << v.toString();
        return result;
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

} // namespace

// Qt Test calls the private slots by name: a slot ending in `_data` fills the table for the slot
// of the same name, and initTestCase_data() fills a table that applies to the whole class. The
// test folder and the place of the server come from the base and are shared by the tests, while
// init() and cleanup() run around each row.
class TestTicketStore final : public QObject, private EngineDatabases {
    Q_OBJECT

private:
    // Each call opens a new connection. In `raw(where)->exec(...)` it closes again at the end of
    // the statement, which keeps the test's own connection from holding locks or an old snapshot
    // while a store works. `host` replaces the shared server by a private one.
    std::unique_ptr<Raw> raw(const Connection& where, const QString& host = {}) {
        return std::make_unique<Raw>(engine(), databaseOf(where), host.isEmpty() ? m_pgHost : host,
                                     m_pgPort);
    }

    // Leaves the hold of a counter that is gone: `gone` allocated with its companions by a
    // counter whose session ended (server), or by a process of an earlier start of this PC.
    bool leaveDeadHold(const Connection& where, const SaleSeats& gone);
    // A server of the test's own, for restarts that must not cut off other tests.
    bool startPrivateServer(QString* dir);

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void createdSchema();
    void createRefusesATakenPlace();
    void openRefusesWithoutChanging_data();
    void openRefusesWithoutChanging();
    void unreachableServerNamedWithoutPassword();
    void oldTableIsUpgraded();
    void currentFileMendedAtOpening_data();
    void currentFileMendedAtOpening();
    void serverSaleStepsUpgrade_data();
    void serverSaleStepsUpgrade();
    void readOnlyWritesNothing();
    void knownTexts();
    void knownTextsIndexAddedToOlderFile();
    void pendingSaleOutlivesTheHoldTablesUpgrade();
    void logCopiedAsItGrows_data();
    void logCopiedAsItGrows();
    void nearMatchFolding_data();
    void nearMatchFolding();
    void connectionIdentity();
    void textsStoredExactly_data();
    void textsStoredExactly();
    void numbersStoredExactly_data();
    void numbersStoredExactly();
    void appendRowsAllOrNone();
    void counterRoleThatOwnsNothing();
    void navigation();
    void serviceKeyMatching();
    void handMadeTableReadAsStored();
    void firstSaleNumbersFromOne();
    void secondPassReplaces();
    void holdCountsTowardNextSeat();
    void storeWithCorrectedSale_data();
    void storeWithCorrectedSale();
    void storeWithoutAllocation();
    void withdrawRemovesCompanions();
    void countersSeeEachOthersHolds();
    void deadCountersHoldIsReleased();
    void copyReadsStoredTicketsOnly();
    void countersAtOnceNeverShareASeat();
    void storesOnSeveralThreads();
    void seatsHeldTwice();
    void busyWriterWaitsThenFails();
    void deadlockIsTriedAgain();
    void anotherProgramLeavesOurLogAlone();
    void storedSaleIsNotStoredTwice();
    void reconnectAfterServerRestart();
    void commitAnswerLost();
    void serverAddresses_data();
    void serverAddresses();
};

void TestTicketStore::initTestCase_data() {
    // These rows multiply with a test's own table. currentFileMendedAtOpening has three rows, so
    // it is called six times, and the three calls for the server skip themselves.
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << kSqlite;
    QTest::newRow("postgres") << kPostgres;
}

void TestTicketStore::initTestCase() {
    // Without the temporary folder no file store can be made, and a failure in initTestCase()
    // keeps Qt Test from running the test slots at all.
    QVERIFY(m_dir.isValid());
    readServerPlace();
}

void TestTicketStore::init() {
    // Set again before each row because busyWriterWaitsThenFails lowers it to 300 ms. Left at that
    // value, later tests with several writers could fail as busy where they should just wait.
    setBusyTimeoutMs(5000);
    // The skip applies to the server's rows alone. The SQLite rows of the same tests still run on
    // a machine with no test server.
    if (onServer() && (m_pgHost.isEmpty() || m_pgPort <= 0))
        QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR, TICKET_TEST_PG_PORT)");
}

void TestTicketStore::cleanup() {
    // Runs after each row, also after one that failed or was skipped. counterRoleThatOwnsNothing
    // calls it itself before its end, so in that test it runs twice.
    dropDatabases();
}

// A real closed session can be used on the server, as closing the store ends it. For a file the
// holder is a process, and the test's own process lives on, so the hold is written by hand with
// the marks of an earlier start. Both ways return false when the hold could not be prepared.
bool TestTicketStore::leaveDeadHold(const Connection& where, const SaleSeats& gone) {
    if (onServer()) {
        auto db = raw(where);
        const QString sessions = QStringLiteral(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
            "application_name LIKE 'ticket-office%'");
        // The count before the dead counter opens includes counters the test already has open. The
        // wait below is for the count to fall back to this number; waiting for zero would never
        // end while a test keeps a live counter.
        const int before = db->value(sessions).toInt();
        auto dead = openOk(where);
        if (!dead || dead->allocateSeats(gone).ownSeat <= 0)
            return false;
        // Destroying the store closes its session without withdrawing the sale, so the hold and
        // its companion rows stay in the database. That is the state the callers want.
        dead.reset();
        // Its session ends on the server a moment after the program lets go of it.
        QDeadlineTimer deadline(10000);
        while (db->value(sessions).toInt() > before && !deadline.hasExpired())
            QCoreApplication::processEvents();
        // Reaching the deadline counts as failure. Going on with the session still listed would
        // test a living counter's hold and not a dead one's.
        return !deadline.hasExpired();
    }
    {
        auto store = openOk(where);
        if (!store)
            return false;
        // The two companions get seats 2 and 3, and the hold written below keeps seat 1 for the
        // buyer. That is what allocateSeats() gives a sale with two companions on an empty
        // service.
        TicketRow companion = serviceRow(gone.key, gone.name, 2.0);
        companion[No] = gone.ticketNo;
        TicketRow second = companion;
        second[Seat] = 3.0;
        if (!appendAll(*store, {companion, second}).ok())
            return false;
    }
    auto db = raw(where);
    // The two rows appended last are the companions, so the highest two rowids are tied to the
    // sale. The hold itself names 2 companions and seat 1 as fixed values, so `gone` must be a
    // sale with two companions. Its host is this PC and its boot text matches no real start.
    return db->exec(QStringLiteral("INSERT INTO belit_hold_row (sale, row) SELECT ?, rowid FROM "
                                   "belit ORDER BY rowid DESC LIMIT 2"),
                    {gone.saleId}) &&
           db->exec(QStringLiteral(
                        "INSERT INTO belit_hold (sale, datee, timee, \"from\", too, no, name, "
                        "companions, seat, host, boot, pid, started) VALUES (?, ?, ?, ?, ?, ?, ?, "
                        "2, 1, ?, 'an earlier boot', 1, '1')"),
                    {gone.saleId, gone.key.date, gone.key.time, gone.key.from, gone.key.to,
                     gone.ticketNo, gone.name, QSysInfo::machineHostName()});
}

// The folder is set before the server is started, so a caller's scope guard can pass it to the
// stop command even if the start failed. The port is the shared server's: with a socket folder as
// host, folder and port together name a server, and the folders differ.
bool TestTicketStore::startPrivateServer(QString* dir) {
    *dir = QStringLiteral("%1/r%2").arg(m_pgHost).arg(QRandomGenerator::global()->bounded(100000));
    QString out;
    if (runServerScript({QStringLiteral("start"), *dir, QString::number(m_pgPort)}, &out))
        return true;
    qWarning() << out;
    return false;
}

// Reads the schema from the engine's own catalogue, through a connection beside the store. A
// mistake in the store's idea of its columns therefore cannot hide itself. Both branches end with
// the same two lists, names and types, which are then compared column by column.
void TestTicketStore::createdSchema() {
    const Connection where = freshStore();
    QVERIFY(checkStore(where).ok());
    auto db = raw(where);
    QStringList names, types, indexColumns;
    if (onServer()) {
        // System columns have attnum below zero and are left out. Ordering by attnum gives the
        // order of creation, which matters because columns are addressed by ordinal in this
        // program's rows.
        names = db->texts(QStringLiteral("SELECT attname FROM pg_attribute WHERE attrelid = "
                                         "'belit'::regclass AND attnum > 0 ORDER BY attnum"));
        types = db->texts(QStringLiteral("SELECT format_type(atttypid, atttypmod) FROM "
                                         "pg_attribute WHERE attrelid = 'belit'::regclass AND "
                                         "attnum > 0 ORDER BY attnum"));
        // Stored order after the fourteen.
        QCOMPARE(names.size(), kColumnCount + 1);
        // takeLast() removes the extra column while it is compared. What remains are the fourteen
        // that a file has too, so the comparison after the branches serves both engines.
        QCOMPARE(names.takeLast(), QStringLiteral("row_id"));
        QCOMPARE(types.takeLast(), QStringLiteral("bigint"));
        // PostgreSQL prints the definition in its own normal form, so one text comparison covers
        // the kind of index, the columns and their order. The order counts: date, time, from and
        // to form the key by which a service is looked up.
        QCOMPARE(db->value(QStringLiteral("SELECT pg_get_indexdef('belit_service'::regclass)"))
                     .toString(),
                 QStringLiteral("CREATE INDEX belit_service ON public.belit USING btree (datee, "
                                "timee, \"from\", too)"));
        // The seat rule spans the service and the seat, so seat 1 may exist on each service once.
        // NULL seats do not collide in a unique index, which is why rows without a seat can be
        // stored several times on one service.
        QCOMPARE(
            db->value(QStringLiteral("SELECT pg_get_indexdef('belit_seat'::regclass)")).toString(),
            QStringLiteral("CREATE UNIQUE INDEX belit_seat ON public.belit USING btree "
                           "(datee, timee, \"from\", too, seat)"));
    } else {
        names =
            db->texts(QStringLiteral("SELECT name FROM pragma_table_info('belit') ORDER BY cid"));
        types =
            db->texts(QStringLiteral("SELECT type FROM pragma_table_info('belit') ORDER BY cid"));
        indexColumns = db->texts(
            QStringLiteral("SELECT name FROM pragma_index_info('belit_service') ORDER BY seqno"));
        QCOMPARE(indexColumns, (QStringList{QStringLiteral("datee"), QStringLiteral("timee"),
                                            QStringLiteral("from"), QStringLiteral("too")}));
        QCOMPARE(db->texts(QStringLiteral(
                     "SELECT name FROM pragma_index_info('belit_seat') ORDER BY seqno")),
                 (QStringList{"datee", "timee", "from", "too", "seat"}));
    }
    QCOMPARE(names, columnNames());
    // The ordinal ties three things together: the position in the table, the name and whether the
    // column holds a number. The upper-case lookup also checks that columnOrdinal() ignores letter
    // case.
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const QString expected = onServer()
                                     ? (isNumberColumn(ordinal) ? "double precision" : "text")
                                     : (isNumberColumn(ordinal) ? "REAL" : "TEXT");
        QCOMPARE(types.at(ordinal), expected);
        QCOMPARE(columnOrdinal(names.at(ordinal).toUpper()), ordinal);
    }
    // A new store opens with no rows, and it reports the very connection it was opened with. The
    // check before it has already seen that the place is acceptable.
    auto store = openOk(where);
    QVERIFY(store);
    QCOMPARE(store->rowCount().value, 0);
    QCOMPARE(store->connection(), where);
}

// Creating is for empty places alone. A store, a foreign file or a view in that place gives Exists
// and is left as it was, and the message has to name the place so that a clerk knows which one is
// meant.
void TestTicketStore::createRefusesATakenPlace() {
    const Connection where = freshStore();
    QCOMPARE(createStore(where).error, OpenError::Exists);
    QVERIFY(describeEnglish(createStore(where), where).contains(where.displayName()));
    if (onServer()) {
        // A view of that name takes the place too, and nothing else is made beside it.
        const Connection other = emptyPlace();
        auto db = raw(other);
        QVERIFY(db->exec(QStringLiteral("CREATE VIEW belit AS SELECT 1 AS x")));
        QCOMPARE(createStore(other).error, OpenError::Exists);
        // relkind 'r' means ordinary tables. The view stays and the count of tables is 0, so the
        // refused creation left no hold, journal or text table behind it.
        QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM pg_class WHERE relname LIKE "
                                          "'belit%' AND relkind = 'r'"))
                     .toInt(),
                 0);
        QCOMPARE(createStore(Connection::parse(serverUri(QStringLiteral("no_such_db")))).error,
                 OpenError::Missing);
        return;
    }
    const QString path = m_dir.filePath(QStringLiteral("keep-me"));
    {
        // A file with contents that are no database at all. It must come through the refused
        // creation byte for byte, which the comparison below checks.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QCOMPARE(createStore(Connection::file(path)).error, OpenError::Exists);
    QCOMPARE(fileBytes(path), QByteArray("keep me"));
    // A missing folder is made for the new file.
    const Connection nested = Connection::file(m_dir.filePath(QStringLiteral("a/b/new.sqlite")));
    QVERIFY(createStore(nested).ok());
    // The check runs on the new file as a fresh look at it, so the folders were made and a
    // complete store stands in the last of them.
    QVERIFY(checkStore(nested).ok());
}

void TestTicketStore::openRefusesWithoutChanging_data() {
    // The `kind` texts steer the test body: each is handled in the table-making chain, in the file
    // branch or in the set-up after them. A new row with a kind that none of these knows would
    // test a place with nothing in it.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenError>("error");
    QTest::newRow("missing") << "missing" << OpenError::Missing;
    QTest::newRow("no belit") << "other" << OpenError::NoTable;
    QTest::newRow("belit with other columns") << "fewer" << OpenError::NoTable;
    QTest::newRow("belit's columns out of order") << "order" << OpenError::NoTable;
    QTest::newRow("belit a view") << "view" << OpenError::NoTable;
    QTest::newRow("file: folder") << "folder" << OpenError::Unreadable;
    QTest::newRow("file: empty") << "empty" << OpenError::NotDatabase;
    QTest::newRow("file: text") << "text" << OpenError::NotDatabase;
    QTest::newRow("file: sqlite header, garbage after") << "garbage" << OpenError::NotDatabase;
    QTest::newRow("server: a number column of text") << "type" << OpenError::NoTable;
    QTest::newRow("made by a newer version") << "newer" << OpenError::Newer;
    // An old `belit` whose upgrade cannot make the hold table: a table of that name is there.
    QTest::newRow("an upgrade that fails") << "upgrade" << OpenError::Failed;
    // The last version's upgrade, of a file with tickets and journal: its index's name taken.
    QTest::newRow("file: the suggestions' index cannot be made")
        << "upgrade-texts" << OpenError::Failed;
}

void TestTicketStore::openRefusesWithoutChanging() {
    QFETCH(QString, kind);
    QFETCH(OpenError, error);
    // Sorts out the cases that one engine cannot have. Kinds about a file's bytes run on SQLite, a
    // column of the wrong type is tested on the server, and the remaining kinds run on both.
    if (kind == QLatin1String("folder") || kind == QLatin1String("empty") ||
        kind == QLatin1String("text") || kind == QLatin1String("garbage")) {
        if (onServer())
            QSKIP("a file case");
    } else if (kind == QLatin1String("type") && !onServer()) {
        QSKIP("a file's columns take any value");
    } else if (kind == QLatin1String("upgrade-texts") && onServer()) {
        QSKIP("a file case: the server's tables have that index from the start");
    }
    QStringList columns;
    // The names are quoted because `from` is a reserved word in SQL. The type words TEXT and REAL
    // are understood by both engines, so one list serves the tables made by hand below.
    for (const QString& name : columnNames())
        columns << QLatin1Char('"') + name + QLatin1Char('"') +
                       (isNumberColumn(columnOrdinal(name)) ? " REAL" : " TEXT");
    // Stays empty for kinds that need no table made by hand, such as "missing" and "newer". In
    // "order" the first two columns change places, so the names and types are right and just the
    // positions are wrong.
    QString make;
    if (kind == QLatin1String("other"))
        make = QStringLiteral("CREATE TABLE tickets (a TEXT)");
    else if (kind == QLatin1String("fewer"))
        make = QStringLiteral("CREATE TABLE belit (\"from\" TEXT, too TEXT, name TEXT)");
    else if (kind == QLatin1String("order"))
        make = QStringLiteral("CREATE TABLE belit (%1)")
                   .arg((columns.mid(1, 1) + columns.mid(0, 1) + columns.mid(2)).join(", "));
    else if (kind == QLatin1String("view"))
        make = QStringLiteral("CREATE VIEW belit AS SELECT 1 AS x");
    else if (kind == QLatin1String("upgrade"))
        make = QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(", "));
    else if (kind == QLatin1String("type"))
        make = QStringLiteral("CREATE TABLE belit (%1)")
                   .arg(QStringList(columns)
                            .replaceInStrings("\"seat\" REAL", "\"seat\" TEXT")
                            .join(", "));

    Connection where;
    QString path;
    if (onServer()) {
        where = kind == QLatin1String("missing")
                    ? Connection::parse(serverUri(QStringLiteral("no_such_db")))
                    : emptyPlace();
    } else {
        // A folder of its own for each case. The listing in the snapshot then shows whatever an
        // attempt left beside the file, and no other test's files.
        const QString folder = m_dir.filePath(QStringLiteral("refused%1").arg(++m_serial));
        QVERIFY(QDir().mkpath(folder));
        path = folder + QStringLiteral("/tickets.db");
        where = Connection::file(path);
        // The path itself becomes a folder, so it exists but cannot be read as a file. That is a
        // different error from a file with the wrong contents.
        if (kind == QLatin1String("folder")) {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == QLatin1String("empty") || kind == QLatin1String("text") ||
                   kind == QLatin1String("garbage")) {
            // For "empty" the file is just created and left with no bytes. For "garbage" the
            // length 16 is given explicitly because the SQLite header ends with a zero byte, at
            // which a plain C string would stop. The header then is genuine and what follows is
            // not.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (kind == QLatin1String("text"))
                file.write("date,time,from,to\n1402/05/01,08:30,a,b\n");
            if (kind == QLatin1String("garbage"))
                file.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4096, '\x5a'));
        }
    }
    // Opening a raw connection to a file creates it when SQLite first writes. For "missing" none
    // of these steps may run, and `make` is empty there for that reason.
    if (!make.isEmpty())
        QVERIFY(raw(where)->exec(make));
    if (kind == QLatin1String("upgrade"))
        QVERIFY(raw(where)->exec(QStringLiteral("CREATE TABLE belit_hold (sale TEXT)")));
    if (kind == QLatin1String("newer")) {
        // A proper store is made first and just its version is raised. The refusal can then have
        // no other cause than the number.
        QVERIFY(createStore(where).ok());
        QVERIFY(raw(where)->exec(QStringLiteral("UPDATE belit_schema SET version = 99")));
    }
    if (kind == QLatin1String("upgrade-texts")) {
        QVERIFY(createStore(where).ok());
        {
            auto store = openOk(where);
            QVERIFY(store);
            // A ticket is stored before the damage, so a failed upgrade has something to lose. The
            // snapshot afterwards would show any change to it.
            QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "a", 1.0)}).ok());
        }
        auto db = raw(where);
        // The index is dropped and a table takes its name, so creating the index must fail.
        // Setting the version back to 6 is what makes the opening attempt that upgrade at all.
        QVERIFY(db->exec(QStringLiteral("DROP INDEX belit_text_recent")));
        QVERIFY(db->exec(QStringLiteral("CREATE TABLE belit_text_recent (a TEXT)")));
        QVERIFY(db->exec(QStringLiteral("UPDATE belit_schema SET version = 6")));
    }

    // What "unchanged" means: the file's bytes and the folder's entries, or the database's
    // relations with their definitions.
    const auto snapshot = [&] {
        if (onServer()) {
            // There is no database to ask, and connecting would only log an error. The empty list
            // stands for this case, and the check further down allows it nowhere else.
            if (kind == QLatin1String("missing"))
                return QStringList();
            // Lists tables, indexes, views and sequences of the public schema with their columns
            // and types. The left join keeps relations without columns in the list, and coalesce()
            // gives those an empty text, since joining a NULL would turn the whole entry into
            // NULL.
            return raw(where)->texts(QStringLiteral(
                "SELECT c.relname || ':' || c.relkind::text || ':' || "
                "coalesce(string_agg(a.attname "
                "|| ' ' || format_type(a.atttypid, a.atttypmod), ',' ORDER BY a.attnum), '') "
                "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace LEFT JOIN "
                "pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 WHERE n.nspname = "
                "'public' GROUP BY c.relname, c.relkind ORDER BY 1"));
        }
        // The folder's entries are part of the state, so a log or index file left beside the
        // database by a refused opening would count as a change. The file's bytes are added as
        // hexadecimal text, which carries any byte value unharmed.
        QStringList state =
            QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        state << QString::fromLatin1(fileBytes(path).toHex());
        return state;
    };
    const QStringList before = snapshot();
    // Guards the final comparison. If the snapshot query failed, both lists would be empty and
    // equal, and the test would pass without having looked at anything.
    QCOMPARE(before.isEmpty(), onServer() && kind == QLatin1String("missing"));

    // The check comes first and then both ways of opening. The snapshot is compared after all
    // three attempts, so none of them may leave a trace.
    const OpenStatus checked = checkStore(where);
    QCOMPARE(checked.error, error);
    for (const OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
        // An old file is read as it is; an old server table first needs a counter's upgrade.
        const bool readable =
            kind.startsWith(QLatin1String("upgrade")) && mode == OpenMode::ReadOnly && !onServer();
        // A fresh status for each mode, so an error left from the first attempt cannot stand in
        // for the second. The store returned in the readable case is a temporary and is closed
        // again at once.
        OpenStatus status;
        QCOMPARE(openStore(where, &status, mode) != nullptr, readable);
        QCOMPARE(status.error, readable ? OpenError::None : error);
    }
    // The message must carry the statement that failed. For the other upgrade case below it must
    // give the version it started from and the name that was taken, which is what someone needs to
    // repair the file.
    if (kind == QLatin1String("upgrade"))
        QVERIFY2(checked.detail.contains(QLatin1String("CREATE TABLE belit_hold")),
                 qPrintable(checked.detail));
    if (kind == QLatin1String("upgrade-texts"))
        QVERIFY2(checked.detail.contains(QLatin1String("from version 6")) &&
                     checked.detail.contains(QLatin1String("belit_text_recent")),
                 qPrintable(checked.detail));
    if (kind == QLatin1String("newer"))
        QVERIFY2(describeEnglish(checked, where).contains("made by a newer version of the program"),
                 qPrintable(describeEnglish(checked, where)));
    QVERIFY(describeEnglish(checked, where).contains(where.displayName()));
    QCOMPARE(snapshot(), before);
    // Opening an SQLite file normally creates it. A store asked to open a missing one must not do
    // that, or a mistyped path would turn into an empty ticket office.
    if (!onServer() && kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(path));
}

void TestTicketStore::unreachableServerNamedWithoutPassword() {
    if (!onServer())
        QSKIP("a file has no server");
    // A socket folder where no server listens.
    const QString nowhere = m_dir.filePath(QStringLiteral("no-server"));
    // The folder has to exist, so that the failure is about the server and not about the path.
    // With no socket in it the connection is refused.
    QVERIFY(QDir().mkpath(nowhere));
    const Connection where = Connection::parse(
        QStringLiteral("postgresql://clerk@/tickets?host=%1&port=%2").arg(nowhere).arg(m_pgPort));
    OpenStatus status;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!openStore(where, &status));
    QCOMPARE(status.error, OpenError::Unreachable);
    const QString message = describeEnglish(status, where);
    QVERIFY2(message.contains(nowhere) && message.contains(QLatin1String("tickets")),
             qPrintable(message));
    // Creating on such a server gives the same error as opening. The time limit below covers both
    // attempts, so neither may wait for a server for minutes.
    QCOMPARE(createStore(where).error, OpenError::Unreachable);
    QVERIFY(timer.elapsed() < 20000);

    // A password comes from libpq's own files and variables only: one in the address is
    // refused before any connection, and never repeated.
    for (const QString& uri :
         {QStringLiteral("postgresql://clerk:s3cret-word@/tickets?host=%1"),
          QStringLiteral("postgresql:///tickets?host=%1&password=s3cret-word")}) {
        // The folder is that of the running test server, so this address would lead somewhere.
        // BadAddress and not Unreachable therefore shows that the password itself was the reason.
        const Connection withPassword = Connection::parse(uri.arg(m_pgHost));
        QVERIFY(!openStore(withPassword, &status));
        QCOMPARE(status.error, OpenError::BadAddress);
        const QString refused = describeEnglish(status, withPassword);
        // The message has to tell the clerk where a password belongs. It and the display name are
        // both searched for the secret, since either may end up on a screen or in a log.
        QVERIFY2(refused.contains(QLatin1String(".pgpass")), qPrintable(refused));
        QVERIFY2(!refused.contains(QLatin1String("s3cret")), qPrintable(refused));
        QVERIFY(!withPassword.displayName().contains(QLatin1String("s3cret")));
        QCOMPARE(createStore(withPassword).error, OpenError::BadAddress);
    }
}

void TestTicketStore::oldTableIsUpgraded() {
    // `belit` alone with its rows, as the first releases left a file or as a table copied
    // onto a server by hand.
    const Connection where = emptyPlace();
    // The number type differs by engine: the server's check of column types would refuse another
    // one, while a file calls it REAL.
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        columns << QStringLiteral("\"%1\" %2")
                       .arg(columnNames().at(ordinal),
                            isNumberColumn(ordinal) ? (onServer() ? "double precision" : "REAL")
                                                    : "TEXT");
    }
    {
        auto db = raw(where);
        QVERIFY(db->exec(QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(", "))));
        // Three rows hold seat 1 on the same service. A unique index over service and seat cannot
        // be built on them, and that is the difficulty this upgrade has to get past.
        for (const char* name : {"old 1", "old 2", "old 3"})
            QVERIFY(db->exec(QStringLiteral("INSERT INTO belit (name, seat, datee, timee, "
                                            "\"from\", too) VALUES (?, 1, 'd', 't', 'a', 'b')"),
                             {QString::fromLatin1(name)}));
    }
    // The check alone already performs the upgrade: the service index is looked for right after
    // it, before a store has been opened.
    QVERIFY(checkStore(where).ok());
    auto db = raw(where);
    const QString indexCount =
        onServer() ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE tablename = 'belit'")
                   : QStringLiteral("SELECT count(*) FROM pragma_index_list('belit')");
    // The number of indexes is kept to compare with at the end, when the table has been opened and
    // checked again.
    const QVariant indexes = db->value(indexCount);
    // to_regclass() gives NULL for an unknown name where a cast would raise an error. For the
    // file, four rows mean that the index covers the four key columns.
    const bool indexed =
        onServer()
            ? db->value(QStringLiteral("SELECT to_regclass('belit_service') IS NOT NULL")).toBool()
            : db->value(QStringLiteral("SELECT count(*) FROM pragma_index_info('belit_service')"))
                      .toInt() == 4;
    QVERIFY(indexed);
    // The old rows in their order; a seat held twice leaves the table without the unique rule,
    // and it still sells.
    auto store = openOk(where);
    QVERIFY(store);
    QStringList names;
    // Walks the table from the first row by asking for the row after each id. The loop ends at an
    // empty result or at an error, and an error leaves the list short, so the comparison fails.
    Result<std::optional<StoredRow>> row = store->rowAt(TicketStore::Step::First);
    while (row.ok() && row.value) {
        names << row.value->values[Name].toString();
        row = store->rowAt(TicketStore::Step::Next, row.value->id);
    }
    QCOMPARE(names, (QStringList{"old 1", "old 2", "old 3"}));
    const ServiceKey key{"d", "t", "a", "b"};
    // The highest seat on the service is 1, so the buyer gets 2 and the companion 3. The new seats
    // repeat none, and the list of seats held twice therefore still has the one entry for seat 1.
    const SaleSeats sale = saleOf(key, 1);
    const Allocation stored = store->storeSale(sale, ownRow(sale, 2));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 2.0);
    QCOMPARE(store->seatsHeldTwice().value.size(), 1);
    // Opening again adds nothing more.
    store.reset();
    QVERIFY(checkStore(where).ok());
    QCOMPARE(db->value(indexCount), indexes);
}

void TestTicketStore::currentFileMendedAtOpening_data() {
    // Each row lists statements that run one after the other on a finished store. The test tells
    // the two kinds of damage apart by whether the first statement begins with DROP.
    QTest::addColumn<QStringList>("damage");
    QTest::newRow("service index dropped") << QStringList{"DROP INDEX belit_service"};
    QTest::newRow("file number cleared") << QStringList{"PRAGMA application_id = 0"};
    // A release that kept a log but gave files no number.
    QTest::newRow("older, without a number")
        << QStringList{"PRAGMA application_id = 0", "UPDATE belit_schema SET version = 7"};
}

// A file with its log that lacks what an upgrade makes (an older release's, a bulk copy cut
// short, a hand repair) gets it from the first counter that opens it, and sells on.
void TestTicketStore::currentFileMendedAtOpening() {
    if (onServer())
        QSKIP("the file's own index and number");
    QFETCH(QStringList, damage);
    const Connection where = emptyPlace();
    QVERIFY(createStore(where).ok());
    // std::as_const keeps the range loop from detaching the shared list. Each statement gets a
    // connection of its own, closed before the next, so the damage is in the file when a store
    // opens it.
    for (const QString& statement : std::as_const(damage))
        QVERIFY(raw(where)->exec(statement));
    // Asked anew through a new connection each time, so the answer is the file's present state. It
    // is 4 with the index in place and 0 without it.
    const auto indexColumns = [&] {
        return raw(where)
            ->value(QStringLiteral("SELECT count(*) FROM pragma_index_info('belit_service')"))
            .toInt();
    };
    const auto fileNumber = [&] {
        return raw(where)->value(QStringLiteral("PRAGMA application_id")).toInt();
    };
    // Just one of the two things is damaged in each row. The two comparisons after the reading
    // store check both directions: what was broken still is, and the other was whole to begin
    // with.
    const bool dropped = damage.first().startsWith(QLatin1String("DROP"));
    // Reading mends nothing.
    QVERIFY(openOk(where, OpenMode::ReadOnly));
    QCOMPARE(indexColumns() == 0, dropped);
    QCOMPARE(fileNumber() == 0, !dropped);
    {
        // The first store that may write does the mending when it opens, and the row is appended
        // in the same session. The scope closes it before the file is examined.
        auto store = openOk(where);
        QVERIFY(store);
        QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "a", 1.0)}).ok());
    }
    QCOMPARE(indexColumns(), 4);
    QVERIFY(fileNumber() != 0);
    // Opened once more after the mending: the file is accepted again and the one appended row is
    // there.
    auto store = openOk(where);
    QVERIFY(store);
    QCOMPARE(store->rowCount().value, 1);
}

void TestTicketStore::serverSaleStepsUpgrade_data() {
    QTest::addColumn<bool>("blocked");
    QTest::newRow("whole") << false;
    // A function of one of the steps' names is there already, of another kind.
    QTest::newRow("not at all") << true;
}

void TestTicketStore::serverSaleStepsUpgrade() {
    if (!onServer())
        QSKIP("the sale's steps are a server's");
    QFETCH(bool, blocked);
    // Tables as the version before the sale's steps left them, with a sale in them.
    const Connection where = freshStore();
    {
        auto store = openOk(where);
        QVERIFY(store);
        // One companion, so this sale takes seats 1 and 2. The last lines of the test continue the
        // numbering from there.
        const SaleSeats sale = saleOf(tehranMashhad(), 1);
        QVERIFY(store->storeSale(sale, ownRow(sale, 2)).ok());
    }
    auto db = raw(where);
    // The functions are dropped by full signature, because PostgreSQL tells functions with one
    // name apart by their argument types. Version 4 in the schema table then makes the store take
    // the upgrade.
    for (const QString& signature : postgres::saleFunctionSignatures())
        QVERIFY(db->exec(QStringLiteral("DROP FUNCTION %1").arg(signature)));
    QVERIFY(db->exec(QStringLiteral("UPDATE belit_schema SET version = 4")));
    // The last signature is the step that stores the sale; the error text is expected to name
    // belit_store. When blocked, a stranger with this signature stands in its way and the upgrade
    // has to give up.
    const QString storeStep = postgres::saleFunctionSignatures().last();
    if (blocked)
        QVERIFY(db->exec(QStringLiteral("CREATE FUNCTION %1 RETURNS integer LANGUAGE sql AS "
                                        "'SELECT 1'")
                             .arg(storeStep)));
    // Counts the signatures that exist. to_regprocedure() gives NULL for an unknown function where
    // a cast would fail, so an absent step adds 0 to the sum.
    const auto steps = [&] {
        int made = 0;
        for (const QString& signature : postgres::saleFunctionSignatures())
            made += db->value(QStringLiteral("SELECT to_regprocedure(?) IS NOT NULL"), {signature})
                        .toBool();
        return made;
    };

    OpenStatus status;
    auto store = openStore(where, &status);
    QCOMPARE(store != nullptr, !blocked);
    const int version = db->value(QStringLiteral("SELECT max(version) FROM belit_schema")).toInt();
    if (blocked) {
        QCOMPARE(status.error, OpenError::Failed);
        QVERIFY2(status.detail.contains(QLatin1String("from version 4")) &&
                     status.detail.contains(QLatin1String("belit_store")),
                 qPrintable(status.detail));
        // Nothing of the upgrade stays: no step made, the version as it was.
        QCOMPARE(version, 4);
        QCOMPARE(steps(), 1);
        return;
    }
    QCOMPARE(version, postgres::kSchemaVersion);
    QCOMPARE(steps(), postgres::saleFunctionSignatures().size());
    // The new steps are tried on the old data. Seats 1 and 2 are sold, so the buyer gets 3 and the
    // companions 4 and 5. In row order the list reads 2, 1 for the first sale and 4, 5, 3 for this
    // one.
    const SaleSeats next = saleOf(tehranMashhad(), 2);
    QCOMPARE(store->allocateSeats(next).ownSeat, 3.0);
    const Allocation stored = store->storeSale(next, ownRow(next, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{2, 1, 4, 5, 3}));
}

void TestTicketStore::readOnlyWritesNothing() {
    const Connection where = freshStore();
    {
        auto writer = openOk(where);
        QVERIFY(writer);
        QVERIFY(appendAll(*writer, {serviceRow(tehranMashhad(), "a", 1.0)}).ok());
    }
    // A dead counter's hold, which a counter would release at its next look.
    const SaleSeats gone = saleOf(tehranMashhad(), 2);
    QVERIFY(leaveDeadHold(where, gone));
    auto reader = openOk(where, OpenMode::ReadOnly);
    QVERIFY(reader);
    // One ticket and the dead counter's two companions. The reading store counts them all, since
    // leaving them out here would mean deciding about a hold it may not release.
    QCOMPARE(reader->countService(tehranMashhad()).value, 3);
    QCOMPARE(reader->rowCount().value, 3);
    // An id of -1 lies before the first row, so asking for up to ten rows after it gives the whole
    // table of three.
    QCOMPARE(reader->rowsAfter(-1, 10).value.size(), 3);
    QCOMPARE(reader->knownTexts(From, QString(), 5).value, QStringList{tehranMashhad().from});
    QVERIFY(reader->seatsHeldTwice().ok());
    // The four ways to write are tried in turn: allocating, storing, withdrawing and copying in.
    // Each must answer ReadOnly itself, so a caller can tell a refused mode from a database
    // failure.
    const Allocation refused = reader->allocateSeats(saleOf(tehranMashhad(), 2));
    QCOMPARE(refused.status.error, StoreError::ReadOnly);
    QCOMPARE(reader->storeSale(gone, ownRow(gone, 3)).status.error, StoreError::ReadOnly);
    QCOMPARE(reader->withdrawSale(gone.saleId).error, StoreError::ReadOnly);
    QCOMPARE(appendAll(*reader, {serviceRow(tehranMashhad(), "b")}).status.error,
             StoreError::ReadOnly);
    // The hold is still there after the reads and the refused writes, so neither released it along
    // the way.
    QCOMPARE(raw(where)->value(QStringLiteral("SELECT count(*) FROM belit_hold")).toInt(), 1);
    // A counter releases it.
    auto counter = openOk(where);
    QVERIFY(counter);
    // The count drops from 3 to 1 once a counter that may write looks at the service. The
    // comparison is repeated for a while, because the server may take a moment to drop an ended
    // session from its list.
    QTRY_COMPARE(counter->countService(tehranMashhad()).value, 1);
    QCOMPARE(raw(where)->value(QStringLiteral("SELECT count(*) FROM belit_hold")).toInt(), 0);
}

void TestTicketStore::knownTexts() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Rows copied in and sales both make their key texts known, the later row first.
    const ServiceKey tabriz{"1402/05/02", "10:00", "تبریز", "مشهد"};
    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "a", 1.0), serviceRow(tabriz, "b", 1.0),
                               serviceRow({"1402/05/02", "10:00", "a_b", "x"}, "c"),
                               serviceRow({"1402/05/02", "10:00", "a%c", "x"}, "d"),
                               serviceRow({"1402/05/02", "10:00", "axb", "x"}, "e")})
                .ok());
    // Sold after the copy, so its texts are the newest. Tehran was also the first row's origin and
    // moves ahead of Tabriz by this sale.
    const ServiceKey shiraz{"1402/05/03", "08:30", "تهران", "شیراز"};
    const SaleSeats sale = saleOf(shiraz, 1);
    QVERIFY(store->storeSale(sale, ownRow(sale, 2)).ok());
    // Two orders at once: the prefix selects the texts and the latest row that used a text sorts
    // them. For the destinations, Shiraz comes from the sale, x from the last three copied rows
    // and Mashhad from the first two.
    QCOMPARE(store->knownTexts(From, "ت", 10).value, (QStringList{"تهران", "تبریز"}));
    QCOMPARE(store->knownTexts(Too, "", 10).value, (QStringList{"شیراز", "x", "مشهد"}));
    // The limit of 2 cuts the list after sorting, so the oldest of the three dates is the one left
    // out.
    QCOMPARE(store->knownTexts(Datee, "1402/05/0", 2).value,
             (QStringList{"1402/05/03", "1402/05/02"}));
    QCOMPARE(store->knownTexts(Timee, "9", 10).value, QStringList());
    // A text sold again comes first again; the first one sold again stays first.
    for (const ServiceKey& key : {tehranMashhad(), tehranMashhad(), shiraz}) {
        // No companions, so each round adds one row. After the three rounds Shiraz is the newest,
        // then Mashhad, and x has not been used again, which is the order checked after the loop.
        const SaleSeats again = saleOf(key, 0);
        QVERIFY(store->storeSale(again, ownRow(again, 1)).ok());
        QCOMPARE(store->knownTexts(Too, "", 1).value, QStringList{key.to});
    }
    QCOMPARE(store->knownTexts(Too, "", 10).value, (QStringList{"شیراز", "مشهد", "x"}));
    // A prefix is plain text: no pattern characters.
    QCOMPARE(store->knownTexts(From, "a_", 10).value, QStringList{"a_b"});
    // As a LIKE pattern, "a%" would match the three texts that start with a, and "a_" would too.
    // Exactly one hit for each shows that the characters are compared as themselves.
    QCOMPARE(store->knownTexts(From, "a%", 10).value, QStringList{"a%c"});
    // Texts that fold alike: other yeh and kaf forms, digits, blanks and letter case.
    QCOMPARE(store->similarTexts(Too, QStringLiteral(" شيراز")).value, QStringList{"شیراز"});
    // The search gives back the text as it was stored, with its own digits, and not the form that
    // was typed. A clerk is thus offered the spelling already in use.
    QCOMPARE(store->similarTexts(Datee, QStringLiteral("۱۴۰۲/۰۵/۰۳")).value,
             QStringList{"1402/05/03"});
    QCOMPARE(store->similarTexts(From, QStringLiteral("AXB")).value, QStringList{"axb"});
    QCOMPARE(store->similarTexts(From, QStringLiteral("اصفهان")).value, QStringList());
    // An allocation's companions make the texts known at once; a copy that fails, none.
    const ServiceKey yazd{"1402/05/04", "07:00", "یزد", "کرمان"};
    QVERIFY(store->allocateSeats(saleOf(yazd, 1)).ok());
    QCOMPARE(store->knownTexts(From, "ی", 10).value, QStringList{"یزد"});
    TicketRow bad = serviceRow({"1402/05/05", "07:00", "بم", "کرمان"}, "f");
    // A price that is no number makes the second row fail. The first row, with the same origin,
    // was accepted before it, so the origin must disappear together with the copy that was undone.
    bad[Money] = QStringLiteral("x");
    QCOMPARE(appendAll(*store, {serviceRow({"1402/05/05", "07:00", "بم", "کرمان"}, "g"), bad})
                 .status.error,
             StoreError::BadValue);
    QCOMPARE(store->knownTexts(From, "ب", 10).value, QStringList());
    // Another counter sees them.
    QCOMPARE(openOk(where)->knownTexts(Too, "ک", 10).value, QStringList{"کرمان"});
}

// A file of the version before the suggestions' index and the recorded folding: read as it
// is, and brought up to date by the first counter that opens it, its texts and order kept.
void TestTicketStore::knownTextsIndexAddedToOlderFile() {
    if (onServer())
        QSKIP("a file case: the server's tables have that index from the start");
    const Connection where = freshStore();
    const ServiceKey tabriz{"1402/05/02", "10:00", "تبریز", "مشهد"};
    {
        auto store = openOk(where);
        QVERIFY(store);
        QVERIFY(
            appendAll(*store, {serviceRow(tehranMashhad(), "a", 1.0), serviceRow(tabriz, "b", 1.0)})
                .ok());
    }
    // group_concat over no rows is NULL. The same query thus tells both which columns the index
    // has and, by a NULL, that it does not exist.
    const QString index =
        QStringLiteral("SELECT group_concat(name) FROM pragma_index_info('belit_text_recent')");
    const QString version = QStringLiteral("SELECT max(version) FROM belit_schema");
    {
        auto db = raw(where);
        QCOMPARE(db->value(index).toString(), QStringLiteral("col,last_row"));
        // Takes away what the later version added, so that the file has the shape of version 6: no
        // index for the suggestions and no column for the folding. The version number goes last
        // and belongs to this shape.
        QVERIFY(db->exec(QStringLiteral("DROP INDEX belit_text_recent")));
        QVERIFY(db->exec(QStringLiteral("ALTER TABLE belit_schema DROP COLUMN folding")));
        QVERIFY(db->exec(QStringLiteral("UPDATE belit_schema SET version = 6")));
    }
    const QStringList newestFirst{"تبریز", "تهران"};
    {
        // The index changes the speed and not the answer: a reading store has to give the same
        // order without it. The two checks after this scope show that it neither built the index
        // nor raised the version.
        auto reader = openOk(where, OpenMode::ReadOnly);
        QVERIFY(reader);
        QCOMPARE(reader->knownTexts(From, "ت", 10).value, newestFirst);
    }
    QVERIFY(raw(where)->value(index).isNull());
    QCOMPARE(raw(where)->value(version).toInt(), 6);

    auto store = openOk(where);
    QVERIFY(store);
    QCOMPARE(raw(where)->value(index).toString(), QStringLiteral("col,last_row"));
    QCOMPARE(raw(where)->value(version).toInt(), store::sqlite::kSchemaVersion);
    // Its texts folded once more, and that recorded.
    QCOMPARE(raw(where)->value(QStringLiteral("SELECT folding FROM belit_schema")).toInt(),
             kFoldingRevision);
    QCOMPARE(store->knownTexts(From, "ت", 10).value, newestFirst);
    // With a limit of 1 the newest text must be the one that is kept. An index read in the wrong
    // direction would give the other one.
    QCOMPARE(store->knownTexts(From, "ت", 1).value, QStringList{"تبریز"});
}

// A version-8 file with a sale being typed: the counter that upgrades its hold tables keeps
// the hold, and the sale is saved on its seats.
void TestTicketStore::pendingSaleOutlivesTheHoldTablesUpgrade() {
    if (onServer())
        QSKIP("a file case: the server's holds have their own tables");
    const Connection where = freshStore();
    const SaleSeats sale = saleOf(tehranMashhad(), 2);
    {
        // The store is closed at the end of this scope but the hold stays. It names this test's
        // process, which is still running, so a later counter does not take it for abandoned.
        auto typing = openOk(where);
        QVERIFY(typing);
        QCOMPARE(typing->allocateSeats(sale).ownSeat, 1.0);
    }
    // Names each hold table and index with a 1 when its definition ends in WITHOUT ROWID and a 0
    // otherwise. Indexes that SQLite makes by itself have no SQL text, so their entry is NULL and
    // group_concat leaves them out.
    const QString holdTables =
        QStringLiteral("SELECT group_concat(name || ':' || (sql LIKE '%WITHOUT ROWID'), ' ') FROM "
                       "(SELECT name, sql FROM sqlite_master WHERE tbl_name LIKE 'belit_hold%' "
                       "ORDER BY name)");
    QCOMPARE(raw(where)->value(holdTables).toString(),
             QStringLiteral("belit_hold:1 belit_hold_row:1"));
    {
        // Rebuilds both tables in the older shape around the rows they hold: make a table, copy,
        // drop the old one and rename. The indexes follow after the renaming, when their table's
        // final name exists. The pending sale is carried through unchanged.
        auto db = raw(where);
        for (const char* sql :
             {"CREATE TABLE old_hold (sale TEXT PRIMARY KEY, \"datee\" TEXT, \"timee\" TEXT, "
              "\"from\" TEXT, \"too\" TEXT, \"no\" TEXT, \"name\" TEXT, companions INTEGER, "
              "seat REAL, host TEXT, boot TEXT, pid INTEGER, started TEXT)",
              "INSERT INTO old_hold SELECT * FROM belit_hold", "DROP TABLE belit_hold",
              "ALTER TABLE old_hold RENAME TO belit_hold",
              "CREATE INDEX belit_hold_service ON belit_hold (\"datee\", \"timee\", \"from\", "
              "\"too\")",
              "CREATE TABLE old_row (sale TEXT NOT NULL, row INTEGER NOT NULL)",
              "INSERT INTO old_row SELECT sale, row FROM belit_hold_row",
              "DROP TABLE belit_hold_row", "ALTER TABLE old_row RENAME TO belit_hold_row",
              "CREATE INDEX belit_hold_row_sale ON belit_hold_row (sale)",
              "UPDATE belit_schema SET version = 8"})
            QVERIFY2(db->exec(QString::fromUtf8(sql)), sql);
        // Confirms the older shape before the upgrade runs: two tables with rowids and their two
        // named indexes. Without this, a statement that had no effect would let the upgrade pass
        // unnoticed.
        QCOMPARE(db->value(holdTables).toString(),
                 QStringLiteral(
                     "belit_hold:0 belit_hold_row:0 belit_hold_row_sale:0 belit_hold_service:0"));
    }
    auto upgrading = openOk(where);
    QVERIFY(upgrading);
    QCOMPARE(raw(where)->value(holdTables).toString(),
             QStringLiteral("belit_hold:1 belit_hold_row:1"));
    QCOMPARE(raw(where)->value(QStringLiteral("SELECT max(version) FROM belit_schema")).toInt(),
             store::sqlite::kSchemaVersion);
    // One text for three facts: there is a single hold, it is of this sale with seat 1.0, and two
    // companion rows belong to it. A second hold would put a comma and another id into the text.
    QCOMPARE(raw(where)
                 ->value(QStringLiteral("SELECT (SELECT group_concat(sale || ' ' || seat) FROM "
                                        "belit_hold) || ' ' || (SELECT count(*) FROM "
                                        "belit_hold_row WHERE sale = ?)"),
                         {sale.saleId})
                 .toString(),
             sale.saleId + QStringLiteral(" 1.0 2"));
    // Three persons for the two companions and the buyer. The seat comes from the hold made before
    // the upgrade, so seat 1 and not 4 shows that the hold was found and used.
    const Allocation stored = upgrading->storeSale(sale, ownRow(sale, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 1.0);
    QCOMPARE(raw(where)
                 ->value(QStringLiteral("SELECT group_concat(seat, ' ') FROM (SELECT seat "
                                        "FROM belit ORDER BY seat)"))
                 .toString(),
             QStringLiteral("1.0 2.0 3.0"));
    // Storing the sale has to clear both tables. A row left in either of them would make the sum
    // more than 0.
    QCOMPARE(raw(where)
                 ->value(QStringLiteral("SELECT (SELECT count(*) FROM belit_hold) + (SELECT "
                                        "count(*) FROM belit_hold_row)"))
                 .toInt(),
             0);
}

// The log is copied into the file as it grows by a thousand pages, not after every commit:
// with another counter always reading (so the log never starts anew) as with one alone, whose
// log stays short. What it held is in the file.
void TestTicketStore::logCopiedAsItGrows_data() {
    QTest::addColumn<bool>("othersReading");
    QTest::newRow("one counter") << false;
    QTest::newRow("another counter always reading") << true;
}

void TestTicketStore::logCopiedAsItGrows() {
    if (onServer())
        QSKIP("a file case");
    QFETCH(bool, othersReading);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    auto reader = raw(where);
    // SQLite keeps its write-ahead log and the index of that log in files beside the database,
    // named by adding "-wal" and "-shm" to its path.
    const QString log = where.target() + QStringLiteral("-wal");
    QFile index(where.target() + QStringLiteral("-shm"));
    QVERIFY(index.open(QIODevice::ReadOnly));
    // The engine's index of the log: the frames in the log at 16, those copied into the file
    // at 96.
    const auto indexed = [&index](qint64 offset) {
        // The number is read in the machine's own byte order, which is how SQLite writes this
        // index. A failed read gives 0, and the loop takes that as a log that has just started
        // anew.
        quint32 frames = 0;
        return index.seek(offset) && index.read(reinterpret_cast<char*>(&frames), 4) == 4 ? frames
                                                                                          : 0u;
    };
    qint64 longest = 0;
    qint64 written = 0;
    int copies = 0;
    // Starting values taken after the store was opened, so that frames written while it was made
    // are not counted as the test's own.
    quint32 inLog = indexed(16);
    quint32 copied = indexed(96);
    constexpr int kSales = 600;
    for (int sale = 0; sale < kSales; ++sale) {
        // BEGIN alone takes no snapshot in SQLite; it is the SELECT that starts the reading. From
        // then until the COMMIT below, the append happens while another connection still uses the
        // log.
        if (othersReading)
            QVERIFY(reader->exec(QStringLiteral("BEGIN")) &&
                    reader->value(QStringLiteral("SELECT count(*) FROM belit")).isValid());
        QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), QString::number(sale))}).ok());
        if (othersReading)
            QVERIFY(reader->exec(QStringLiteral("COMMIT")));
        // The length of the log is noted after each append. It is judged at the end for the
        // counter that works alone.
        longest = qMax(longest, QFileInfo(log).size());
        const quint32 nowInLog = indexed(16);
        // A log started anew holds only the frames written since.
        written += nowInLog >= inLog ? nowInLog - inLog : nowInLog;
        // The count of frames goes up while the log grows and falls back when it starts anew. If
        // it goes from 400 to 404, then 4 frames were written; if it goes from 1003 to 5, then 5
        // were.
        inLog = nowInLog;
        // A rise in the frames copied means that a copy took place. The number also falls back to
        // 0 when the log starts anew, and that is a change but not a copy, so just a rise is
        // counted.
        if (const quint32 now = indexed(96); now != copied) {
            copies += now > copied ? 1 : 0;
            copied = now;
        }
    }
    // A frame in the log is one page with a header of 24 bytes before it. With pages of 4096 bytes
    // a frame would be 4120 bytes long.
    const qint64 frame = raw(where)->value(QStringLiteral("PRAGMA page_size")).toLongLong() + 24;
    // More than 2000 frames make sure that the limit of a thousand was passed more than once. For
    // 2400 frames up to 3 copies are allowed, while a copy after each commit would give hundreds.
    QVERIFY2(written > 2000 && copies > 0 && copies <= written / 1000 + 1,
             qPrintable(QStringLiteral("%1 copies, %2 frames").arg(copies).arg(written)));
    // Bounds on both sides for the counter alone: the log does get close to a thousand pages
    // before it is copied, and it does not grow much beyond them. With a reader present the log
    // may get longer, so no bound is checked there.
    if (!othersReading)
        QVERIFY2(longest > 900 * frame && longest < 1100 * frame,
                 qPrintable(QString::number(longest)));
    QCOMPARE(store->rowCount().value, kSales);
}

void TestTicketStore::nearMatchFolding_data() {
    // Each row gives a column along with the two texts, since the folding depends on it. Dashes,
    // dots and leading zeros are alike in dates and times, whereas in a place name a dash and a
    // slash stay different.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("alike");
    QTest::newRow("tatweel") << int(Too) << "مشهد"
                             << "مشـــهد" << true;
    QTest::newRow("diacritics") << int(From) << "تهران"
                                << "تَهرانْ" << true;
    QTest::newRow("superscript alef") << int(From) << "رحمن"
                                      << "رحمٰن" << true;
    QTest::newRow("date with dashes") << int(Datee) << "1403/07/01"
                                      << "1403-07-01" << true;
    QTest::newRow("date with dots") << int(Datee) << "1403-07-01"
                                    << "1403.07.01" << true;
    QTest::newRow("Persian digits, dashes") << int(Datee) << "1403/07/01"
                                            << "۱۴۰۳-۰۷-۰۱" << true;
    QTest::newRow("a dash between words stays") << int(From) << "a-b"
                                                << "a/b" << false;
    QTest::newRow("another date") << int(Datee) << "1403/07/01"
                                  << "1403-07-02" << false;
    QTest::newRow("time without its leading zero") << int(Timee) << "08:30"
                                                   << "8:30" << true;
    QTest::newRow("time, Persian digits with zero") << int(Timee) << "8:05"
                                                    << "۰۸:۰۵" << true;
    QTest::newRow("date, one-digit month and day") << int(Datee) << "1405/01/05"
                                                   << "1405/1/5" << true;
    QTest::newRow("a zero that counts") << int(Timee) << "08:30"
                                        << "08:03" << false;
    QTest::newRow("ten is not one") << int(Datee) << "1405/10/05"
                                    << "1405/1/5" << false;
    QTest::newRow("midnight") << int(Timee) << "00:00"
                              << "0:0" << true;
}

// Texts that differ only by what a clerk does not see as different are named as near matches;
// texts that a counter stored folded the old way are folded anew when a counter opens.
void TestTicketStore::nearMatchFolding() {
    QFETCH(int, column);
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, alike);
    const Connection where = freshStore();
    {
        auto store = openOk(where);
        QVERIFY(store);
        // The row gets harmless values in its four key columns first, and then the column under
        // test is overwritten. The typed text can thus match nothing but the stored one.
        TicketRow row = serviceRow({"1403/01/01", "08:00", "x", "y"}, "n", 1.0);
        row[column] = stored;
        QVERIFY(appendAll(*store, {row}).ok());
        QCOMPARE(store->similarTexts(column, typed).value,
                 alike ? QStringList{stored} : QStringList());
    }
    // As an earlier version folded it: the text itself; a file records that folding as 0.
    QVERIFY(raw(where)->exec(QStringLiteral("UPDATE belit_text SET folded = text")));
    if (!onServer())
        QVERIFY(raw(where)->exec(QStringLiteral("UPDATE belit_schema SET folding = 0")));
    // Opening the store is what folds the texts anew. The same question as before the damage must
    // give the same answer again, for pairs that are alike and for pairs that are not.
    auto store = openOk(where);
    QVERIFY(store);
    QCOMPARE(store->similarTexts(column, typed).value, alike ? QStringList{stored} : QStringList());
    if (!onServer())
        QCOMPARE(raw(where)->value(QStringLiteral("SELECT folding FROM belit_schema")).toInt(),
                 kFoldingRevision);
}

void TestTicketStore::connectionIdentity() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    auto db = raw(where);
    if (!onServer()) {
        // The journal mode is a property of the file and lasts beyond the connection that set it,
        // so a plain connection can read it back.
        QCOMPARE(db->value(QStringLiteral("PRAGMA journal_mode")).toString(),
                 QStringLiteral("wal"));
        return;
    }
    // The server's list of sessions names each counter by its clerk's login, PC and process.
    const QStringList names = db->texts(QStringLiteral(
        "SELECT application_name FROM pg_stat_activity WHERE datname = current_database() AND "
        "pid <> pg_backend_pid()"));
    const passwd* login = getpwuid(geteuid());
    QVERIFY(login);
    // PostgreSQL cuts an application name to 63 bytes, so with a long PC name the end is lost. The
    // expected text is cut in the same place.
    QCOMPARE(names, QStringList{QStringLiteral("ticket-office %1@%2/%3")
                                    .arg(QString::fromLocal8Bit(login->pw_name),
                                         QSysInfo::machineHostName())
                                    .arg(QCoreApplication::applicationPid())
                                    .left(63)});
}

void TestTicketStore::textsStoredExactly_data() {
    // The texts are chosen for what they could upset: quoting, placeholders, trimming, changes of
    // letter case, or turning digits into a number. An empty QString and a null one both stand for
    // an empty text, and the test expects them to come back alike.
    QTest::addColumn<QString>("text");
    QTest::newRow("persian") << QStringLiteral("علي کاظمي");
    QTest::newRow("blanks around") << QStringLiteral("  Ali  ");
    QTest::newRow("letter case") << QStringLiteral("aLi");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("empty box") << QString(); // an empty text, not "no value"
    QTest::newRow("injection") << QStringLiteral("x'); DROP TABLE belit; --");
    QTest::newRow("quotes and a placeholder") << QStringLiteral("\"no\" 'from' ? $1 :name \\");
    QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc\r\n");
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F68C bus");
    QTest::newRow("digits") << QStringLiteral("007");
    QTest::newRow("10,000 characters") << QStringLiteral("ب").repeated(10000);
}

void TestTicketStore::textsStoredExactly() {
    QFETCH(QString, text);
    const Connection where = freshStore();
    // The text fills the four fields of the key and is also the name and the ticket number. It
    // therefore passes through storing, through the lookup of the service and through the
    // suggestions.
    const ServiceKey key{text, text, text, text};
    {
        auto writer = openOk(where);
        QVERIFY(writer);
        // A sale on a service named by the text: its rows carry it, and it finds them again.
        const SaleSeats sale{QStringLiteral("s1"), key, text, text, 1};
        TicketRow own = ownRow(sale, 2);
        const Allocation stored = writer->storeSale(sale, own);
        QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
        QCOMPARE(writer->countService(key).value, 2);
        // And as a copy brings it in.
        TicketRow copied = serviceRow(key, text);
        copied[No] = text;
        QVERIFY(appendAll(*writer, {copied}).ok());
    }
    // A second store reads what the first one wrote after that one was closed, so the texts come
    // from the database and not from anything kept in memory.
    auto reader = openOk(where);
    QVERIFY(reader);
    const QList<StoredRow> rows = rowsOf(*reader, key);
    QCOMPARE(rows.size(), 3);
    for (const StoredRow& row : rows) {
        // The six text columns of the row. The type is checked besides the value, since "007" read
        // back as a number would have lost its zeros. The check for a null text makes sure that an
        // empty box comes back as an empty text.
        for (const int ordinal : {From, Too, No, Name, Datee, Timee}) {
            const QVariant value = row.values[ordinal];
            QCOMPARE(value.typeId(), int(QMetaType::QString));
            QVERIFY(!value.toString().isNull());
            QCOMPARE(value.toString(), text);
        }
    }
    QCOMPARE(rows.at(0).values[Tedad], QVariant(1.0)); // the companion first
    QCOMPARE(rows.at(1).values[Tedad], QVariant(2.0));
    QVERIFY(!rows.at(1).values[Spare1].isValid()); // never written: no value
    QCOMPARE(reader->countService(key).value, 3);
    // A null text cannot be told from an empty one after storing, so the expectation turns it into
    // an empty one. The three rows share the text, and it is suggested once.
    QCOMPARE(reader->knownTexts(From, text, 5).value, QStringList{text.isNull() ? "" : text});
    if (text != text.trimmed())
        QCOMPARE(reader->countService({text.trimmed(), text, text, text}).value, 0);
}

void TestTicketStore::numbersStoredExactly_data() {
    // `accepted` says whether the store takes the value. The values lie at the edges of what a
    // double can hold, where a passage through decimal text loses bits first. With 15 digits, 2^53
    // + 2 would come back as another number.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("whole") << QVariant(750.0) << true;
    QTest::newRow("negative half") << QVariant(-0.5) << true;
    QTest::newRow("a tenth") << QVariant(0.1) << true;
    QTest::newRow("a third") << QVariant(1.0 / 3) << true;
    QTest::newRow("tiny") << QVariant(1e-300) << true;
    QTest::newRow("smallest subnormal") << QVariant(4.9406564584124654e-324) << true;
    QTest::newRow("largest") << QVariant(1.7976931348623157e308) << true;
    QTest::newRow("2^53 + 2") << QVariant(9007199254740994.0) << true;
    QTest::newRow("an int") << QVariant(3) << true;
    QTest::newRow("no value") << QVariant() << true;
    // A text is refused even when it looks like a number: the store converts nothing. Infinity and
    // NaN are doubles but no amounts, and they are refused in the same way.
    QTest::newRow("text") << QVariant(QStringLiteral("12")) << false;
    QTest::newRow("infinite") << QVariant(qInf()) << false;
    QTest::newRow("not a number") << QVariant(qQNaN()) << false;
}

void TestTicketStore::numbersStoredExactly() {
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Seven number columns, each tried with a row and an append of its own, so a refusal can be
    // traced to one column. Seat is not among them.
    for (const int ordinal : {Tedad, Money, Total, Pay, Mand, Spare1, Spare2}) {
        TicketRow row = serviceRow(tehranMashhad(), QStringLiteral("n"));
        row[ordinal] = value;
        const Result<qint64> appended = appendAll(*store, {row});
        if (!accepted) {
            QCOMPARE(appended.status.error, StoreError::BadValue);
            // The error names the column, which a caller needs to point the clerk to the right
            // box.
            QCOMPARE(appended.status.column, ordinal);
            continue;
        }
        QVERIFY2(appended.ok(), qPrintable(appended.status.detail));
        const Result<std::optional<StoredRow>> last = store->rowAt(TicketStore::Step::Last);
        QVERIFY(last.ok() && last.value);
        const QVariant read = last.value->values[ordinal];
        // No value must stay no value and not turn into 0. Either form of an empty variant is
        // accepted here.
        if (!value.isValid()) {
            QVERIFY(!read.isValid() || read.isNull());
            continue;
        }
        QCOMPARE(read.typeId(), int(QMetaType::Double));
        // Bit for bit, not within a tolerance; and so in a service's list, read its own way.
        QCOMPARE(std::bit_cast<quint64>(read.toDouble()), std::bit_cast<quint64>(value.toDouble()));
        // The last row of the service's list is the one just appended. It is compared as well
        // because listing a service and fetching a single row are two ways of reading.
        const QVariant listed = rowsOf(*store, tehranMashhad()).last().values[ordinal];
        QCOMPARE(listed.typeId(), int(QMetaType::Double));
        QCOMPARE(std::bit_cast<quint64>(listed.toDouble()),
                 std::bit_cast<quint64>(value.toDouble()));
    }
    // Each accepted column added one row, so there are seven. A refused value left nothing behind,
    // so the table is empty.
    QCOMPARE(store->rowCount().value, accepted ? 7 : 0);
}

void TestTicketStore::appendRowsAllOrNone() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // More rows than one statement takes, in order, with empty texts and texts with no value.
    QList<TicketRow> rows;
    for (int i = 0; i < 4100; ++i) {
        TicketRow row = serviceRow(tehranMashhad(), QStringLiteral("p%1").arg(i), double(i + 1));
        // Odd rows get an empty ticket number and even rows get none, so the two alternate within
        // each statement. If the store mixed them up, the loop below would find it in the first
        // two rows.
        row[No] = i % 2 ? QVariant(QStringLiteral("")) : QVariant();
        row[Money] = i * 0.25;
        // Backslashes, double quotes, braces and the bare word NULL have a meaning in PostgreSQL's
        // text form of arrays. They have to come back as plain characters whichever way the rows
        // are sent.
        row[Name] = QStringLiteral("p%1 \\ \"q\" {a,b} NULL").arg(i);
        rows << row;
    }
    const Result<qint64> appended = appendAll(*store, rows);
    QVERIFY2(appended.ok(), qPrintable(appended.status.detail));
    QCOMPARE(appended.value, 4100);
    const QList<StoredRow> stored = rowsOf(*store, tehranMashhad());
    QCOMPARE(stored.size(), 4100);
    // Checks order and contents together: name, seat and price all derive from the index i. The
    // ids must rise as well, since the stored order is the order of the ids.
    for (int i = 0; i < stored.size(); ++i) {
        QCOMPARE(stored.at(i).values[Name].toString(),
                 QStringLiteral("p%1 \\ \"q\" {a,b} NULL").arg(i));
        QCOMPARE(stored.at(i).values[Seat], QVariant(double(i + 1)));
        QCOMPARE(stored.at(i).values[Money], QVariant(i * 0.25));
        if (i % 2) {
            QCOMPARE(stored.at(i).values[No], QVariant(QStringLiteral("")));
        } else {
            QVERIFY(!stored.at(i).values[No].isValid());
        }
        if (i > 0)
            QVERIFY(stored.at(i).id > stored.at(i - 1).id);
    }
    // One bad row, past the first full statement: nothing of the copy stays.
    QList<TicketRow> bad = rows;
    for (TicketRow& row : bad)
        row[Datee] = QStringLiteral("other");
    // The other date set above makes this a different service, so the seats 1 to 4100 do not meet
    // those already stored. The bad price at index 2500 is then the one thing to refuse.
    bad[2500][Money] = QStringLiteral("x");
    const Result<qint64> refused = appendAll(*store, bad);
    QCOMPARE(refused.status.error, StoreError::BadValue);
    QCOMPARE(refused.status.column, int(Money));
    // The count is 0 although 2500 rows had been handed over before the bad one. The value thus
    // tells how many rows stayed and not how many were read.
    QCOMPARE(refused.value, 0);
    QCOMPARE(store->rowCount().value, 4100);
    // A copy that keeps its seats once keeps the unique rule; the source's rows must come
    // from their producer, whose failure leaves nothing either.
    const QString ruleCount =
        onServer()
            ? QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = 'belit_seat'")
            : QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'belit_seat'");
    QCOMPARE(raw(where)->value(ruleCount).toInt(), 1);
    bool taken = false;
    const Result<qint64> sourceFailed = store->appendRows([&](const TicketStore::RowSink& add) {
        // The row itself is accepted, and the producer then reports its own failure by returning
        // false. The store must throw away a row that it had found good.
        taken = add(serviceRow(tehranMashhad("y"), "half", 1.0)).ok();
        return false;
    });
    QVERIFY(taken);
    QCOMPARE(sourceFailed.status.error, StoreError::Failed);
    QCOMPARE(store->rowCount().value, 4100);
    // A source that already holds a seat twice is copied as it is, and then has no rule; the
    // sales after it still take the seat after the highest.
    QList<TicketRow> twice = {serviceRow(tehranMashhad("x"), "a", 1.0),
                              serviceRow(tehranMashhad("x"), "b", 1.0)};
    // Both rows are kept although they share seat 1. The unique index cannot exist over them, and
    // the next check finds it gone.
    QCOMPARE(appendAll(*store, twice).value, 2);
    QCOMPARE(store->rowCount().value, 4102);
    QCOMPARE(raw(where)->value(ruleCount).toInt(), 0);
    QCOMPARE(store->seatsHeldTwice().value.size(), 1);
    // The seats held are 1 and 1, so the buyer is given 2 and the companion row gets 3. The
    // buyer's seat is held and not yet stored, and so the list shows 1, 1, 3.
    QCOMPARE(store->allocateSeats(saleOf(tehranMashhad("x"), 1)).ownSeat, 2.0);
    QCOMPARE(seatsOf(*store, tehranMashhad("x")), (QList<double>{1, 1, 3}));
}

// Counters on a server usually sign in as a role that may read and write the tickets but does
// not own the tables: it sells, and copies in under the unique rule.
void TestTicketStore::counterRoleThatOwnsNothing() {
    if (!onServer())
        QSKIP("a file has no roles");
    const Connection where = freshStore();
    auto admin = raw(where);
    // Roles belong to the whole server and not to one database, so a fixed name would clash with
    // another test run on the same server.
    const QString role = uniqueName(QStringLiteral("clerk_"));
    QVERIFY(admin->exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)));
    // PostgreSQL refuses to drop a role while a database still records rights for it, hence the
    // database goes first. The role is then dropped from the server's own database. The clerk's
    // store is declared after this guard, so it is closed before the guard runs.
    const auto dropRole = qScopeGuard([&] {
        cleanup(); // its database first
        Raw server(kPostgres, QStringLiteral("postgres"), m_pgHost, m_pgPort);
        server.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
    });
    // Rights to read and write the tickets, without owning anything. The right to use the
    // sequences comes separately, since new rows draw their numbers from them.
    QVERIFY(admin->exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN "
                                       "SCHEMA public TO %1")
                            .arg(role)));
    QVERIFY(admin->exec(
        QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO %1").arg(role)));
    const Connection asClerk = Connection::parse(
        QString(where.target())
            .replace(QStringLiteral("user=postgres"), QStringLiteral("user=") + role));
    auto store = openOk(asClerk);
    QVERIFY(store);
    const SaleSeats sale = saleOf(tehranMashhad(), 1);
    // A sale needs no more than these rights: the buyer gets seat 1 and the companion seat 2.
    QCOMPARE(store->storeSale(sale, ownRow(sale, 2)).ownSeat, 1.0);
    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad("09:00"), "a", 1.0)}).ok());
    const QList<TicketRow> twice = {serviceRow(tehranMashhad("10:00"), "b", 1.0),
                                    serviceRow(tehranMashhad("10:00"), "c", 1.0)};
    // In PostgreSQL just the owner of a table, or a superuser, may drop its index. For this role
    // the unique rule stays, and a copy that holds a seat twice is refused with SeatTaken where an
    // owner's would have been taken in.
    QCOMPARE(appendAll(*store, twice).status.error, StoreError::SeatTaken);
    // Two rows from the sale and one from the good copy. The refused copy added nothing.
    QCOMPARE(store->rowCount().value, 3);
    QCOMPARE(admin
                 ->value(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE indexname = "
                                        "'belit_seat'"))
                 .toInt(),
             1);
}

void TestTicketStore::navigation() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // The cursor works on the store given to it and has no current row until a move has found one.
    // On an empty table the moves succeed and there still is no current row.
    RowCursor cursor(*store);
    QVERIFY(cursor.moveFirst().ok());
    QVERIFY(!cursor.current());
    QVERIFY(cursor.moveNext().ok());
    QVERIFY(cursor.movePrevious().ok());
    QVERIFY(!cursor.current());

    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "a"), serviceRow(tehranMashhad(), "b"),
                               serviceRow(tehranMashhad(), "c")})
                .ok());
    // Reads the current row without asking whether there is one, so it may be called just after a
    // move that has found a row.
    const auto name = [&] { return cursor.current()->values[Name].toString(); };
    QVERIFY(cursor.moveFirst().ok());
    QCOMPARE(name(), QStringLiteral("a"));
    // The id is kept to come back to this row later, and to check that moving back past the start
    // ends on this very row.
    const RowId first = cursor.current()->id;
    QVERIFY(cursor.moveNext().ok());
    QCOMPARE(name(), QStringLiteral("b"));
    QVERIFY(cursor.moveNext().ok());
    QVERIFY(cursor.moveNext().ok()); // stays on the last row
    QCOMPARE(name(), QStringLiteral("c"));
    QVERIFY(cursor.movePrevious().ok());
    QVERIFY(cursor.movePrevious().ok());
    QVERIFY(cursor.movePrevious().ok()); // stays on the first row
    QCOMPARE(name(), QStringLiteral("a"));
    QCOMPARE(cursor.current()->id, first);
    QVERIFY(cursor.moveLast().ok());
    QCOMPARE(name(), QStringLiteral("c"));
    // An id that exists moves the cursor there directly. One that does not exist leaves it where
    // it was and is no error, because a row may be gone by the time a clerk asks for it.
    QVERIFY(cursor.moveTo(first).ok());
    QCOMPARE(name(), QStringLiteral("a"));
    QVERIFY(cursor.moveTo(first + 1000).ok()); // gone: stays
    QCOMPARE(name(), QStringLiteral("a"));

    // Another counter's row is there for the next move at once.
    auto other = openOk(where);
    QVERIFY(other);
    QVERIFY(cursor.moveLast().ok());
    QVERIFY(appendAll(*other, {serviceRow(tehranMashhad(), "d")}).ok());
    // The cursor stood on what was the last row when another counter added one. The move finds it,
    // so the cursor asks the database anew and keeps no list of its own.
    QVERIFY(cursor.moveNext().ok());
    QCOMPARE(name(), QStringLiteral("d"));
    QCOMPARE(store->rowCount().value, 4);
    // The store says "no further row" by a good result without a value. It is the cursor that
    // turns this into staying on the last row.
    const Result<std::optional<StoredRow>> none =
        store->rowAt(TicketStore::Step::Next, cursor.current()->id);
    QVERIFY(none.ok() && !none.value);
}

void TestTicketStore::serviceKeyMatching() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Takes the time away entirely. In SQL a comparison with NULL is not true, so this row must
    // not turn up for an empty time either.
    TicketRow noTime = serviceRow(tehranMashhad(), "no time");
    noTime[Timee] = QVariant();
    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "a"),
                               serviceRow(tehranMashhad("09:30"), "other time"),
                               serviceRow(tehranMashhad(""), "blank time"), noTime,
                               serviceRow(tehranMashhad(), "b")})
                .ok());
    QStringList names;
    for (const StoredRow& row : rowsOf(*store, tehranMashhad()))
        names << row.values[Name].toString();
    QCOMPARE(names, (QStringList{"a", "b"}));
    QCOMPARE(store->countService(tehranMashhad()).value, 2);
    // An empty key text matches an empty text only, never no value; a null text is empty.
    QCOMPARE(store->countService(tehranMashhad("")).value, 1);
    // A null QString as the time has to find the row with the blank time and nothing else, just as
    // an empty one does.
    QCOMPARE(store->countService(tehranMashhad(QString())).value, 1);
    // A blank at the end makes another service, and so does the opposite direction with the two
    // cities exchanged. Matching is exact; near matches are left to the suggestions.
    QCOMPARE(store->countService(tehranMashhad("08:30 ")).value, 0);
    QCOMPARE(store->countService({"1402/05/01", "08:30", "مشهد", "تهران"}).value, 0);
}

// A `belit` made by hand with other column types: what a row holds is read as it is stored,
// never as the key that found it (a NUMERIC time of "0830" holds 830, and matches "0830").
void TestTicketStore::handMadeTableReadAsStored() {
    if (onServer())
        QSKIP("a file case: the server's column types are checked at opening");
    const Connection where = emptyPlace();
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const QString name = columnNames().at(ordinal);
        // Time gets the type NUMERIC, the destination no type, Seat REAL and the others TEXT. In
        // SQLite the declared type decides how a value is converted when it is stored.
        columns << QStringLiteral("\"%1\" %2")
                       .arg(name, ordinal == Timee  ? "NUMERIC"
                                  : ordinal == Too  ? ""
                                  : ordinal == Seat ? "REAL"
                                                    : "TEXT");
    }
    {
        auto db = raw(where);
        QVERIFY(db->exec(QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(", "))));
        // The NUMERIC column turns '0830' into the number 830. The seat 'x' cannot be made a
        // number, so SQLite keeps it as text in the REAL column.
        QVERIFY(db->exec(QStringLiteral("INSERT INTO belit (datee, timee, \"from\", too, name, "
                                        "seat) VALUES ('d', '0830', 'a', 'b', 'n', 'x')")));
    }
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey key{"d", "0830", "a", "b"};
    // SQLite converts the sought text in the same way when it compares it with a NUMERIC column,
    // so the key "0830" finds the row that holds 830.
    QCOMPARE(store->countService(key).value, 1);
    const QList<StoredRow> rows = rowsOf(*store, key);
    QCOMPARE(rows.size(), 1);
    const TicketRow& listed = rows.at(0).values;
    QCOMPARE(listed[Timee], QVariant(QStringLiteral("830")));
    QCOMPARE(listed[Too], QVariant(QStringLiteral("b")));
    QCOMPARE(listed[Datee], QVariant(QStringLiteral("d")));
    // The seat is no number, and it is passed on as the text that it is. Reading it as 0 would
    // hide what the file holds.
    QCOMPARE(listed[Seat], QVariant(QStringLiteral("x")));
    const Result<std::optional<StoredRow>> same = store->rowAt(TicketStore::Step::First);
    QVERIFY(same.ok() && same.value);
    // Listing a service and fetching one row have to agree on each column, also where a stored
    // value has an unusual type.
    QCOMPARE(same.value->values, listed);
}

void TestTicketStore::firstSaleNumbersFromOne() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // A name and a ticket number of its own, so that the companion rows can be checked for
    // carrying over the buyer's.
    const SaleSeats sale = saleOf(tehranMashhad(), 2, "رضا", "A-1");
    const Allocation allocated = store->allocateSeats(sale);
    QVERIFY2(allocated.ok(), qPrintable(allocated.status.detail));
    QCOMPARE(allocated.ownSeat, 1.0);
    // The companions are stored at once, as the persons box is left; the own seat is held.
    const QList<StoredRow> companions = rowsOf(*store, tehranMashhad());
    QCOMPARE(companions.size(), 2);
    // Companions take the seats after the buyer's, 2 and 3 here. Each counts one person and has 0
    // in the money columns, because the buyer's row carries the whole price.
    for (int i = 0; i < 2; ++i) {
        const TicketRow& row = companions.at(i).values;
        QCOMPARE(row[Seat], QVariant(2.0 + i));
        QCOMPARE(row[Tedad], QVariant(1.0));
        QCOMPARE(row[Name], QVariant(QStringLiteral("رضا")));
        QCOMPARE(row[No], QVariant(QStringLiteral("A-1")));
        for (const int ordinal : {Money, Total, Pay, Mand, Spare1, Spare2})
            QCOMPARE(row[ordinal], QVariant(0.0));
    }
    const Allocation stored = store->storeSale(sale, ownRow(sale, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 1.0);
    // Fetches the own row by the id that the sale returned. This checks that the id is right and
    // that the store filled in the seat, which the row passed in did not have.
    const Result<std::optional<StoredRow>> own =
        store->rowAt(TicketStore::Step::Same, stored.ownRow);
    QVERIFY(own.ok() && own.value);
    QCOMPARE(own.value->values[Seat], QVariant(1.0));
    QCOMPARE(own.value->values[Tedad], QVariant(3.0));
    QCOMPARE(own.value->values[Money], QVariant(250000.0));
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{2, 3, 1}));
    // The next sale comes after all three.
    const SaleSeats next = saleOf(tehranMashhad(), 0);
    // No companions this time, and no allocation before the sale. The highest seat is 3, so the
    // sale gets 4.
    QCOMPARE(store->storeSale(next, ownRow(next, 1)).ownSeat, 4.0);
    // Another service starts at one; a fractional seat counts by its whole part.
    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad("10:00"), "x", 6.5)}).ok());
    // The highest seat is 6.5, whose whole part is 6, so the next is 7. The service at 11:00 has
    // no rows and begins at 1.
    QCOMPARE(store->allocateSeats(saleOf(tehranMashhad("10:00"), 0)).ownSeat, 7.0);
    QCOMPARE(store->allocateSeats(saleOf(tehranMashhad("11:00"), 0)).ownSeat, 1.0);
}

void TestTicketStore::secondPassReplaces() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Not const, since the test changes the number of companions. The sale id stays the same, and
    // by it the store knows the sale again.
    SaleSeats sale = saleOf(tehranMashhad(), 2);
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    // The clerk comes back through the persons box: the same seats again, not three more.
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    QCOMPARE(store->countService(tehranMashhad()).value, 2);
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{2, 3}));
    // From 2 to 4 companions: the buyer keeps seat 1, and the companions now hold 2 to 5. Nothing
    // lies beyond them, so the seats stay in one run.
    sale.companions = 4;
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{2, 3, 4, 5}));
    // With no companions left their rows go, but the buyer's seat stays held: the answer is still
    // 1 while the table is empty.
    sale.companions = 0;
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    QCOMPARE(store->countService(tehranMashhad()).value, 0);
    QCOMPARE(store->rowCount().value, 0);
}

void TestTicketStore::holdCountsTowardNextSeat() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const SaleSeats first = saleOf(tehranMashhad(), 0);
    QCOMPARE(store->allocateSeats(first).ownSeat, 1.0);
    // A hold is no ticket, but its seat is taken.
    QCOMPARE(store->countService(tehranMashhad()).value, 0);
    const SaleSeats second = saleOf(tehranMashhad(), 1);
    // The first sale has no row in the table, just a hold on seat 1. Counting rows alone would
    // give seat 1 again; with the hold counted, this buyer gets 2 and the companion 3.
    QCOMPARE(store->allocateSeats(second).ownSeat, 2.0);
    QCOMPARE(seatsOf(*store, tehranMashhad()), QList<double>{3});
    // Stored in the other order, each keeps its seat.
    QCOMPARE(store->storeSale(second, ownRow(second, 2)).ownSeat, 2.0);
    QCOMPARE(store->storeSale(first, ownRow(first, 1)).ownSeat, 1.0);
    // The order tells the history: the companion was stored at allocation, then came the second
    // sale's buyer and at last the first one's.
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{3, 2, 1}));
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
}

void TestTicketStore::storeWithCorrectedSale_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("service") << "key";
    QTest::newRow("name") << "name";
    QTest::newRow("ticket number") << "no";
    QTest::newRow("persons") << "persons";
}

void TestTicketStore::storeWithCorrectedSale() {
    QFETCH(QString, change);
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    // Allocated with the old values and two companions, so two rows with the old name are stored
    // before the correction comes.
    const SaleSeats held = saleOf(tehranMashhad(), 2, "old name", "1");
    QVERIFY(store->allocateSeats(held).ok());
    // Someone else's ticket on the new service first.
    const ServiceKey later = tehranMashhad("21:00");
    QVERIFY(appendAll(*store, {serviceRow(later, "other", 1.0)}).ok());

    // The corrected sale keeps the id and changes one thing. The store has to bring the rows
    // written at allocation into line with it, and not add new ones beside them.
    SaleSeats corrected = held;
    if (change == QLatin1String("key"))
        corrected.key = later;
    else if (change == QLatin1String("name"))
        corrected.name = QStringLiteral("new name");
    else if (change == QLatin1String("no"))
        corrected.ticketNo = QStringLiteral("2");
    else
        corrected.companions = 1;
    const Allocation stored =
        store->storeSale(corrected, ownRow(corrected, corrected.companions + 1));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    // Every row of the sale agrees with what was stored, on the service stored.
    const QList<StoredRow> rows = rowsOf(*store, corrected.key);
    QList<double> seats;
    // The stranger's ticket shares the service in the "service" case alone, and it is passed over.
    // The other rows must carry the corrected name and number, companions included.
    for (const StoredRow& row : rows) {
        if (row.values[Name] == QVariant(QStringLiteral("other")))
            continue;
        QCOMPARE(row.values[Name].toString(), corrected.name);
        QCOMPARE(row.values[No].toString(), corrected.ticketNo);
        seats << row.values[Seat].toDouble();
    }
    QCOMPARE(seats.size(), corrected.companions + 1);
    // On the new service seat 1 is taken, so the buyer gets 2. When the service stays the same,
    // the seat held from the allocation, 1, is kept.
    const double own = change == QLatin1String("key") ? 2 : 1;
    QCOMPARE(stored.ownSeat, own);
    // The buyer's row is stored last, so its seat closes the list. The companions follow the
    // buyer's seat: with own seat 2 they have 3 and 4.
    QCOMPARE(seats.last(), own);
    for (int i = 0; i < corrected.companions; ++i)
        QCOMPARE(seats.at(i), own + 1 + i);
    if (change == QLatin1String("key"))
        QCOMPARE(store->countService(tehranMashhad()).value, 0);
    // The sale's entry holds the row as stored, with the seat numbered at the store.
    const Result<QList<JournalEntry>> history = store->history(stored.ownRow);
    QVERIFY(history.ok());
    // One entry, although rows were written at the allocation and changed at the sale. The journal
    // records the sale as one event whose ticket list has a member for each person.
    QCOMPARE(history.value.size(), 1);
    const JournalEntry& sold = history.value.first();
    QCOMPARE(sold.kind, QStringLiteral("sold"));
    QCOMPARE(sold.after.value(QStringLiteral("seat")).toDouble(), own);
    QCOMPARE(sold.after.value(QStringLiteral("name")).toString(), corrected.name);
    QCOMPARE(sold.tickets.size(), corrected.companions + 1);
    // The buyer, the companions and the stranger's ticket make companions + 2. Companions left
    // behind on the old service would raise the number.
    QCOMPARE(store->rowCount().value, corrected.companions + 2);
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
}

void TestTicketStore::storeWithoutAllocation() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(appendAll(*store, {serviceRow(tehranMashhad(), "x", 4.0)}).ok());
    // Stored without a call to allocateSeats() first: storing then numbers the seats itself. After
    // seat 4 the buyer gets 5 and the companions 6 and 7.
    const SaleSeats sale = saleOf(tehranMashhad(), 2);
    const Allocation stored = store->storeSale(sale, ownRow(sale, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 5.0);
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{4, 6, 7, 5}));
    // A number box that is not a number: nothing stored, the hold stays for the correction.
    const SaleSeats next = saleOf(tehranMashhad(), 1);
    QCOMPARE(store->allocateSeats(next).ownSeat, 8.0);
    TicketRow bad = ownRow(next, 2);
    // The amount paid becomes a text that is no number, as from a mistyped box. The other fields
    // of the row stay good.
    bad[Pay] = QStringLiteral("abc");
    const Allocation refused = store->storeSale(next, bad);
    QCOMPARE(refused.status.error, StoreError::BadValue);
    QCOMPARE(refused.status.column, int(Pay));
    // Four rows from before and one companion of the pending sale. The refused sale did not add
    // its own row, nor did it take the companion away.
    QCOMPARE(store->countService(tehranMashhad()).value, 5);
    // Seat 8 again, the one given at the allocation. Had the refusal dropped the hold, the
    // numbering could have come out differently.
    QCOMPARE(store->storeSale(next, ownRow(next, 2)).ownSeat, 8.0);
}

void TestTicketStore::withdrawRemovesCompanions() {
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const SaleSeats sale = saleOf(tehranMashhad(), 3);
    QVERIFY(store->allocateSeats(sale).ok());
    QCOMPARE(store->countService(tehranMashhad()).value, 3);
    // Takes back the three companions and the hold. The allocation of another sale below gets seat
    // 1, which shows that the buyer's held seat was freed too.
    QVERIFY(store->withdrawSale(sale.saleId).ok());
    QCOMPARE(store->countService(tehranMashhad()).value, 0);
    QVERIFY(store->withdrawSale(sale.saleId).ok()); // nothing left: fine
    QVERIFY(store->withdrawSale(QStringLiteral("never allocated")).ok());
    QCOMPARE(store->allocateSeats(saleOf(tehranMashhad(), 0)).ownSeat, 1.0);
    // A stored sale is no longer withdrawn.
    const SaleSeats kept = saleOf(tehranMashhad("09:00"), 1);
    QVERIFY(store->storeSale(kept, ownRow(kept, 2)).ok());
    // Withdrawing a sale that has been stored does nothing and is no error. A window that
    // withdraws by habit when it closes therefore cannot remove sold tickets.
    QVERIFY(store->withdrawSale(kept.saleId).ok());
    QCOMPARE(store->countService(kept.key).value, 2);
    if (onServer()) {
        // Unless its store's answer was lost and the clerk, told it was not stored, drops it:
        // then its own row and companions go, and nothing of another sale beside them.
        const SaleSeats dropped = saleOf(tehranMashhad("09:00"), 2);
        QVERIFY(store->storeSale(dropped, ownRow(dropped, 3)).ok());
        QCOMPARE(store->countService(kept.key).value, 5);
        // The extra argument says that the answer to the storing was lost. With it the stored rows
        // of this sale do go: the count falls from 5 back to 2, and the seats left are the other
        // sale's.
        QVERIFY(store->withdrawSale(dropped.saleId, TicketStore::Withdraw::LostAnswer).ok());
        QCOMPARE(store->countService(kept.key).value, 2);
        QCOMPARE(seatsOf(*store, kept.key), (QList<double>{2, 1}));
    }
}

void TestTicketStore::countersSeeEachOthersHolds() {
    const Connection where = freshStore();
    auto counter1 = openOk(where);
    QVERIFY(counter1);
    auto counter2 = openOk(where);
    QVERIFY(counter2);
    const SaleSeats a = saleOf(tehranMashhad(), 2);
    const SaleSeats b = saleOf(tehranMashhad(), 1);
    // Counter 1 holds seat 1 with companions on 2 and 3. The other counter sees the two companions
    // as rows at once, and from the hold it knows that seat 1 is taken as well.
    QCOMPARE(counter1->allocateSeats(a).ownSeat, 1.0);
    QCOMPARE(counter2->countService(tehranMashhad()).value, 2); // a's companions
    QCOMPARE(counter2->allocateSeats(b).ownSeat, 4.0);          // past a's held seat
    QCOMPARE(counter2->storeSale(b, ownRow(b, 2)).ownSeat, 4.0);
    QCOMPARE(counter1->storeSale(a, ownRow(a, 3)).ownSeat, 1.0);
    QCOMPARE(counter1->countService(tehranMashhad()).value, 5);
    QCOMPARE(counter2->countService(tehranMashhad()).value, 5);
    // Each counter's companions stand where they were allocated: 2, 3 and then 5. The own rows
    // follow in the order of the sales, with 4 before 1.
    QCOMPARE(seatsOf(*counter2, tehranMashhad()), (QList<double>{2, 3, 5, 4, 1}));
}

void TestTicketStore::deadCountersHoldIsReleased() {
    const Connection where = freshStore();
    // This counter is opened before the dead one, so it lives through the other's end and must
    // find the hold by itself later.
    auto alive = openOk(where);
    QVERIFY(alive);
    const SaleSeats gone = saleOf(tehranMashhad(), 2);
    QVERIFY(leaveDeadHold(where, gone));
    // The next counter that looks releases it, companions and all, and reuses the seats. A
    // server notices a session's end a moment after its client is gone.
    QTRY_COMPARE(alive->countService(tehranMashhad()).value, 0);
    const SaleSeats next = saleOf(tehranMashhad(), 1);
    // Seat 1 and, for the companion, seat 2 are given again. Without the release, the numbering
    // would have gone on after the dead sale's seats.
    QCOMPARE(alive->allocateSeats(next).ownSeat, 1.0);
    QCOMPARE(seatsOf(*alive, tehranMashhad()), QList<double>{2});
    QCOMPARE(alive->rowCount().value, 1);

    if (!onServer())
        return;
    // A counter cut off by the server (not gone): its hold is released as dead, and its sale
    // stores on seats given again, once it has connected again.
    auto cutOff = openOk(where);
    QVERIFY(cutOff);
    const SaleSeats late = saleOf(tehranMashhad(), 1);
    // The living sale holds 1 and 2, so this one gets 3 with its companion on 4. What happens to
    // these two seats is what the rest of the test follows.
    QCOMPARE(cutOff->allocateSeats(late).ownSeat, 3.0);
    // The newest session but the test's own is cutOff's.
    QCOMPARE(raw(where)
                 ->value(QStringLiteral(
                     "SELECT pg_terminate_backend(pid, 10000) FROM (SELECT pid FROM "
                     "pg_stat_activity WHERE datname = current_database() AND pid <> "
                     "pg_backend_pid() ORDER BY backend_start DESC LIMIT 1) AS newest"))
                 .toBool(),
             true);
    // A look by the living counter releases the hold of the cut-off session, so its companion is
    // gone although its program still runs.
    QCOMPARE(alive->countService(tehranMashhad()).value, 1); // only next's companion
    QCOMPARE(alive->storeSale(next, ownRow(next, 2)).ownSeat, 1.0);
    // The first call finds the connection dead and says so. It does not try again by itself, so
    // the window can tell the clerk; the second call connects anew and stores.
    Allocation stored = cutOff->storeSale(late, ownRow(late, 2));
    QCOMPARE(stored.status.error, StoreError::Disconnected);
    stored = cutOff->storeSale(late, ownRow(late, 2));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 3.0);
    // The companion on seat 4 was removed with the hold and has been stored again, so it comes
    // after the living sale's rows.
    QCOMPARE(seatsOf(*alive, tehranMashhad()), (QList<double>{2, 1, 4, 3}));
}

// What a copy reads: the stored tickets of one moment, never a pending sale's companions.
void TestTicketStore::copyReadsStoredTicketsOnly() {
    const Connection where = freshStore();
    auto counter = openOk(where);
    QVERIFY(counter);
    // Three sales in three states: stored with seats 1 and 2, pending with two companion rows, and
    // abandoned with two companion rows on another service. That makes six rows, of which two are
    // tickets.
    const SaleSeats stored = saleOf(tehranMashhad(), 1, QStringLiteral("stored"));
    QVERIFY(counter->allocateSeats(stored).ok());
    QVERIFY(counter->storeSale(stored, ownRow(stored, 2)).ok());
    const SaleSeats pending = saleOf(tehranMashhad(), 2, QStringLiteral("pending"));
    QVERIFY(counter->allocateSeats(pending).ok());
    const SaleSeats gone = saleOf(tehranMashhad("09:00"), 2, QStringLiteral("gone"));
    QVERIFY(leaveDeadHold(where, gone));

    // Collects the names that a copy would read and hands back the number of rows left out.
    // `meanwhile` runs at the first row, while the reading is in progress.
    const auto ticketNames = [](TicketStore& store, qint64* leftOut,
                                const std::function<void()>& meanwhile = {}) {
        QStringList names;
        const Result<qint64> read = store.visitTickets([&](const StoredRow& row) {
            if (names.isEmpty() && meanwhile)
                meanwhile();
            names << row.values[Name].toString();
            return true;
        });
        if (!read.ok())
            qWarning() << "visitTickets:" << read.status.detail;
        *leftOut = read.value;
        return names;
    };
    auto reader = openOk(where, OpenMode::ReadOnly);
    QVERIFY(reader);
    const Result<HeldRows> held = reader->heldRows();
    QVERIFY2(held.ok(), qPrintable(held.status.detail));
    // The rows of unfinished sales are split by whether their counter still lives. A reading store
    // reports both kinds and changes neither.
    QCOMPARE(held.value.pending, 2);
    QCOMPARE(held.value.abandoned, 2);
    qint64 leftOut = -1;
    QCOMPARE(ticketNames(*reader, &leftOut), (QStringList{"stored", "stored"}));
    // Two pending and two abandoned companions were left out. The row count still finds the six
    // rows, so the copy filters them and the table keeps them.
    QCOMPARE(leftOut, 4);
    QCOMPARE(reader->rowCount().value, 6); // read-only: nothing released

    // The gone counter's rows are released on asking; the live counter's stay, left out.
    QVERIFY(counter->releaseAbandoned().ok());
    // Once the two abandoned rows are released, four remain: two tickets and the living counter's
    // two companions.
    QCOMPARE(reader->heldRows().value.abandoned, 0);
    QCOMPARE(reader->rowCount().value, 4);
    // A sale stored while the copy reads is not in it: one snapshot.
    const SaleSeats later = saleOf(tehranMashhad(), 0, QStringLiteral("later"));
    // The sale called "later" is made by another counter after the copy has begun and is complete
    // before the copy ends. Reading without one snapshot could pick it up halfway.
    QCOMPARE(ticketNames(*reader, &leftOut,
                         [&] {
                             QVERIFY(counter->allocateSeats(later).ok());
                             QVERIFY(counter->storeSale(later, ownRow(later, 1)).ok());
                         }),
             (QStringList{"stored", "stored"}));
    // The pending sale's two companions, judged by the state at the copy's beginning.
    QCOMPARE(leftOut, 2);
    QVERIFY(counter->storeSale(pending, ownRow(pending, 3)).ok());
    QCOMPARE(reader->heldRows().value.pending, 0);
    // With the pending sale stored there are two tickets named "stored", one "later" and three
    // "pending". Nothing is held any more, so nothing is left out.
    QCOMPARE(ticketNames(*reader, &leftOut).size(), 6);
    QCOMPARE(leftOut, 0);
}

void TestTicketStore::countersAtOnceNeverShareASeat() {
    const Connection where = freshStore();
    constexpr int kCounters = 6;
    constexpr int kSales = 20;
    // Counters are processes, each opened and ready before any sells.
    std::vector<std::unique_ptr<QProcess>> counters;
    for (int c = 0; c < kCounters; ++c) {
        // The vector holds pointers, so this reference stays good when later processes are added
        // and the vector moves its contents.
        QProcess& counter = *counters.emplace_back(std::make_unique<QProcess>());
        // The counters' error output goes straight to the test's own. Standard output is kept
        // apart, since it carries the "ready" line and later the failures.
        counter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        counter.start(QStringLiteral(STORE_COUNTER_PATH),
                      {where.target(), QString::number(kSales)});
        // waitForReadyRead() may return with part of a line, so the loop goes on until a whole
        // line is there or the wait gives up. In the second case the comparison below fails.
        while (!counter.canReadLine() && counter.waitForReadyRead(20000)) {
        }
        QCOMPARE(counter.readLine().trimmed(), QByteArray("ready"));
    }
    // The word to start is sent when each of them has reported ready. If each sold as soon as it
    // was up, the first might be done before the last began, and they would hardly meet.
    for (const auto& counter : counters)
        counter->write("go\n");
    for (const auto& counter : counters) {
        QVERIFY(counter->waitForFinished(60000));
        const QByteArray failures = counter->readAllStandardOutput();
        QVERIFY2(counter->exitStatus() == QProcess::NormalExit && counter->exitCode() == 0,
                 failures.constData());
    }
    auto store = openOk(where);
    QVERIFY(store);
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
    qint64 total = 0;
    // The sales are spread over two services. Each is checked by itself, because the seats are
    // numbered for each service separately.
    for (const QString& time : {QStringLiteral("08:30"), QStringLiteral("09:30")}) {
        QList<double> seats = seatsOf(*store, tehranMashhad(time));
        std::sort(seats.begin(), seats.end());
        for (int i = 0; i < seats.size(); ++i)
            QCOMPARE(seats.at(i), double(i + 1)); // no seat twice, none skipped
        total += seats.size();
    }
    // 6 counters with 20 sales each make 120 sales, and at one and a half seats a sale on average
    // there must be 180 rows. A sale lost without an error would show here.
    QCOMPARE(total, qint64(kCounters * kSales * 3 / 2));
}

// Stores opened, used and closed on several threads at once (the printing thread has its
// own): each thread's sales stored, none on a seat twice, and the process's tables of open
// files and their guards left sound, as the sanitizer runs check.
void TestTicketStore::storesOnSeveralThreads() {
    const Connection where = freshStore();
    auto mine = openOk(where);
    QVERIFY(mine);
    constexpr int kThreads = 4;
    constexpr int kRounds = 5;
    // One list for each thread, made before the threads start. Each thread writes to its own
    // element and the test reads them after joining, so no lock is needed.
    std::vector<QStringList> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // A store for one sale, as the printing thread takes one for one job.
                OpenStatus status;
                std::unique_ptr<TicketStore> store = openStore(where, &status);
                if (!store) {
                    failures[t] << status.detail;
                    continue;
                }
                // The rounds take 0, 1, 0, 1, 0 companions, so both kinds of sale meet. The result
                // keeps the status of the step that failed, and a failed allocation is not
                // followed by a sale.
                const SaleSeats sale = saleOf(tehranMashhad(), round % 2);
                Allocation result = store->allocateSeats(sale);
                if (result.ok())
                    result = store->storeSale(sale, ownRow(sale, 1 + round % 2));
                if (!result.ok())
                    failures[t] << result.status.detail;
            }
        });
    }
    // Joined before anything is checked. A failing QVERIFY leaves the function, and destroying a
    // thread that has not been joined ends the whole program.
    for (std::thread& thread : threads)
        thread.join();
    for (const QStringList& failed : failures)
        QVERIFY2(failed.isEmpty(), qPrintable(failed.join('\n')));
    QVERIFY(mine->seatsHeldTwice().value.isEmpty());
    // Each thread sells five buyers and two companions, 5 + 5 / 2 = 7 rows with whole-number
    // division. Four threads make 28.
    QCOMPARE(mine->countService(tehranMashhad()).value, qint64(kThreads * (kRounds + kRounds / 2)));
}

void TestTicketStore::seatsHeldTwice() {
    const Connection where = freshStore();
    // The unique index is removed first, so that the rows below can be stored as they are.
    QVERIFY(raw(where)->exec(QStringLiteral("DROP INDEX belit_seat")));
    auto store = openOk(where);
    QVERIFY(store);
    const ServiceKey late = tehranMashhad("22:00");
    // Seat 3 is held three times at 22:00 and seat 1 twice at 08:30. Seat 2 is there once, and the
    // two rows without a seat must not count as sharing one.
    QVERIFY(appendAll(*store, {serviceRow(late, "a", 3.0), serviceRow(tehranMashhad(), "b", 1.0),
                               serviceRow(late, "c", 3.0), serviceRow(tehranMashhad(), "d", 2.0),
                               serviceRow(late, "e", 3.0), serviceRow(tehranMashhad(), "f", 1.0),
                               serviceRow(tehranMashhad(), "no seat"),
                               serviceRow(tehranMashhad(), "no seat")})
                .ok());
    const Result<QList<TwiceSeat>> twice = store->seatsHeldTwice();
    QVERIFY(twice.ok());
    QCOMPARE(twice.value.size(), 2);
    // The services come in the order of their keys, so 08:30 stands before 22:00 although a late
    // row was appended first. `rows` says how many tickets share the seat.
    QCOMPARE(twice.value.at(0).key, tehranMashhad());
    QCOMPARE(twice.value.at(0).seat, 1.0);
    QCOMPARE(twice.value.at(0).rows, 2);
    QCOMPARE(twice.value.at(1).key, late);
    QCOMPARE(twice.value.at(1).seat, 3.0);
    QCOMPARE(twice.value.at(1).rows, 3);
    // Without the rule it still sells past the highest seat.
    QCOMPARE(store->allocateSeats(saleOf(late, 0)).ownSeat, 4.0);
}

void TestTicketStore::busyWriterWaitsThenFails() {
    const Connection where = freshStore();
    // The short time is set before the store is opened, and init() puts the usual one back for the
    // next test.
    setBusyTimeoutMs(300);
    auto store = openOk(where);
    QVERIFY(store);
    auto other = raw(where);
    // Another program holds the write lock.
    QVERIFY(other->exec(onServer() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE")));
    // BEGIN by itself locks nothing on the server. This lock mode stops writers and lets plain
    // reads pass, which is what BEGIN IMMEDIATE does for a file with a write-ahead log.
    if (onServer())
        QVERIFY(other->exec(QStringLiteral("LOCK TABLE belit IN EXCLUSIVE MODE")));
    const SaleSeats sale = saleOf(tehranMashhad(), 1);
    QElapsedTimer waited;
    waited.start();
    const Allocation busy = store->allocateSeats(sale);
    QCOMPARE(busy.status.error, StoreError::Busy);
    // It must really wait, and the bound of 250 leaves some slack under the 300 ms. The upper
    // bound catches a store that ignores the setting and waits for its default.
    QVERIFY2(waited.elapsed() >= 250, qPrintable(QString::number(waited.elapsed())));
    QVERIFY(waited.elapsed() < 5000);
    // Readers are not held up by a writer.
    QCOMPARE(store->countService(tehranMashhad()).value, 0);
    // Ends the other program's transaction and gives back its lock. The same sale is then
    // allocated from seat 1 with a single companion, so the busy attempt had left nothing behind.
    QVERIFY(other->exec(QStringLiteral("COMMIT")));
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    QCOMPARE(store->countService(tehranMashhad()).value, 1);
}

// Another session and the counter's store wait for each other: the server gives up one of
// them (40P01); when that is the counter's, the sale is tried again inside the call and the
// clerk never hears of it.
void TestTicketStore::deadlockIsTriedAgain() {
    if (!onServer())
        QSKIP("a file's writers never wait for each other inside a transaction");
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const SaleSeats sale = saleOf(tehranMashhad(), 1);
    QCOMPARE(store->allocateSeats(sale).ownSeat, 1.0);
    const QString database = databaseOf(where);
    // The store is the one counter on this database, so the query gives one process id. The other
    // thread needs it to see when that session starts to wait.
    const QVariant counterPid = raw(where)->value(
        QStringLiteral("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                       "application_name LIKE 'ticket-office%'"));
    QVERIFY(counterPid.isValid());
    std::atomic<int> step = 0; // 1: holds seat 1 unstored; 2: got the sale's hold after all
    QString failed;
    std::thread other([&] {
        const QString name = uniqueName(QStringLiteral("other"));
        {
            // Qt allows a connection to be used just from the thread that made it, so it is opened
            // and removed within this one. The inner scope ends the query and the database object
            // before removeDatabase() is called.
            QSqlDatabase db = test_support::openRawDatabase(
                Connection::parse(test_support::serverUri(m_pgHost, m_pgPort, database)), name);
            QSqlQuery query(db);
            // Runs a statement unless an earlier one has failed, so the first error is kept and
            // the later steps fall through.
            const auto run = [&](const QString& sql) {
                if (failed.isEmpty() && !query.exec(sql))
                    failed = sql + QLatin1Char(' ') + query.lastError().text();
                return failed.isEmpty();
            };
            // This session looks for the deadlock later than the counter: the counter gives way.
            if (db.isOpen() && run(QStringLiteral("SET deadlock_timeout = '10s'")) &&
                run(QStringLiteral("BEGIN")) &&
                run(QStringLiteral("INSERT INTO belit (\"datee\", \"timee\", \"from\", "
                                   "\"too\", seat) VALUES ('1402/05/01', '08:30', 'تهران', "
                                   "'مشهد', 1)"))) {
                // The row with seat 1 is inserted and not committed. The unique index makes
                // another insert of that seat wait for this transaction's end, and the counter may
                // now begin to sell.
                step = 1;
                // Once the counter waits for that seat, with the sale's hold locked, this
                // session waits for the hold.
                QDeadlineTimer deadline(30000);
                bool waiting = false;
                while (!waiting && !deadline.hasExpired() && failed.isEmpty()) {
                    // Looks for a lock that the counter has asked for and not been given. Taking
                    // the hold before that moment could let the two sessions pass each other
                    // without a deadlock.
                    waiting = run(QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT "
                                                 "granted AND pid = %1")
                                      .arg(counterPid.toInt())) &&
                              query.next() && query.value(0).toInt() > 0;
                }
                // This closes the circle: the counter waits for the seat and this session for the
                // hold. PostgreSQL resolves it by ending the transaction of the side that notices
                // first, and this session has put off its own check to ten seconds.
                if (waiting && run(QStringLiteral("SELECT 1 FROM belit_hold WHERE sale = '%1' "
                                                  "FOR UPDATE")
                                       .arg(sale.saleId)))
                    step = 2;
                // Gives up seat 1 again, so the counter's next try can store the buyer there. With
                // a COMMIT the seat would be taken for good.
                run(QStringLiteral("ROLLBACK"));
            } else if (failed.isEmpty()) {
                failed = db.lastError().text();
            }
        }
        QSqlDatabase::removeDatabase(name);
    });
    // Waits until the seat is taken by the other session. Were the sale stored before that, there
    // would be nothing to collide with.
    QDeadlineTimer held(30000);
    while (step == 0 && failed.isEmpty() && !held.hasExpired())
        std::this_thread::yield();
    const Allocation stored = store->storeSale(sale, ownRow(sale, 2));
    other.join();
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The other session got the hold only because the counter's first try gave way.
    QCOMPARE(int(step), 2);
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 1.0);
    // The companion from the allocation and the buyer, once each. The try that was given up left
    // no second row, and the other session's row is gone.
    QCOMPARE(seatsOf(*store, tehranMashhad()), (QList<double>{2, 1}));
}

// Opening a second store must not drop the locks the first one holds: another program closing
// the file would then delete the write-ahead log under us and later sales vanish.
void TestTicketStore::anotherProgramLeavesOurLogAlone() {
    if (onServer())
        QSKIP("a file's locks");
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        QSKIP("the sqlite3 tool is not installed");
    const Connection where = freshStore();
    {
        // Two stores on one file within one process. On POSIX systems, closing any descriptor of a
        // file drops the process's locks on it, so the second store's opening and checking could
        // undo the first one's.
        auto first = openOk(where);
        QVERIFY(first);
        auto second = openOk(where);
        QVERIFY(second);
        QVERIFY(appendAll(*second, {serviceRow(tehranMashhad(), "before")}).ok());
        QProcess tool;
        // A program that finds no other user of the file copies the log into the database and
        // deletes it when it closes. This tool does so on leaving, unless it sees the locks of the
        // two stores.
        tool.start(sqlite3, {where.target(), QStringLiteral("SELECT count(*) FROM belit;")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(QFileInfo::exists(where.target() + QStringLiteral("-wal")));
        // A write through the first store after the tool has gone. Had its log been deleted, this
        // row would go into a file that no longer has a name.
        QVERIFY(appendAll(*first, {serviceRow(tehranMashhad(), "after")}).ok());
    }
    QCOMPARE(openOk(where)->rowCount().value, 2);
}

// A commit whose answer a lost connection swallowed is tried again by the counter; the sale
// it stored is then reported, not stored a second time.
void TestTicketStore::storedSaleIsNotStoredTwice() {
    if (!onServer())
        QSKIP("a file's commit always answers");
    const Connection where = freshStore();
    auto store = openOk(where);
    QVERIFY(store);
    const SaleSeats sale = saleOf(tehranMashhad(), 2);
    QVERIFY(store->allocateSeats(sale).ok());
    const Allocation stored = store->storeSale(sale, ownRow(sale, 3));
    QVERIFY(stored.ok());
    // The same sale with the same id is given again, as a counter would after a lost answer. The
    // store finds the record of it and answers with the first seat and row; the count stays at 3.
    const Allocation again = store->storeSale(sale, ownRow(sale, 3));
    QVERIFY2(again.ok(), qPrintable(again.status.detail));
    QCOMPARE(again.ownSeat, stored.ownSeat);
    QCOMPARE(again.ownRow, stored.ownRow);
    QCOMPARE(store->countService(tehranMashhad()).value, 3);
    // The record goes once the counter knows; a record left by a counter that never came back
    // goes after a week.
    const SaleSeats next = saleOf(tehranMashhad(), 0);
    QVERIFY(store->storeSale(next, ownRow(next, 1)).ok());
    auto db = raw(where);
    // Storing the next sale removed the record of the one before, since a counter that goes on has
    // heard the answer. Just the newest record remains.
    QCOMPARE(db->texts(QStringLiteral("SELECT sale FROM belit_stored_sale")),
             QStringList{next.saleId});
    // Moves the time of the record eight days back, past the week, without waiting for it. The
    // next counter to open then clears it away.
    QVERIFY(db->exec(QStringLiteral("UPDATE belit_stored_sale SET stored = now() - interval "
                                    "'8 days'")));
    QVERIFY(openOk(where));
    QCOMPARE(db->value(QStringLiteral("SELECT count(*) FROM belit_stored_sale")).toInt(), 0);
}

void TestTicketStore::reconnectAfterServerRestart() {
    if (!onServer())
        QSKIP("a file has no server to restart");
    // A private server: restarting the shared one would cut off tests running beside this.
    QString own;
    QString out;
    // Stops the server however the test ends. The guard is declared before the store and so runs
    // after the store has closed its connection. It takes `own` by reference, because the folder
    // is known only later.
    const auto stop = qScopeGuard([&] {
        QString ignored;
        runServerScript({QStringLiteral("stop"), own}, &ignored);
    });
    QVERIFY(startPrivateServer(&own));
    // The private server has no database made by the test's helpers, so the store is created in
    // its standard database.
    const Connection where = Connection::parse(serverUri(QStringLiteral("postgres"), own));
    QVERIFY(createStore(where).ok());
    auto store = openOk(where);
    QVERIFY(store);
    // Seats 1 and 2 are sold here. The pending sale then holds 3 with companions on 4 and 5, which
    // makes four rows in the table before the restart.
    const SaleSeats first = saleOf(tehranMashhad(), 1);
    QVERIFY(store->storeSale(first, ownRow(first, 2)).ok());
    const SaleSeats pending = saleOf(tehranMashhad(), 2);
    QCOMPARE(store->allocateSeats(pending).ownSeat, 3.0);

    QVERIFY2(runServerScript({QStringLiteral("restart"), own}, &out), qPrintable(out));
    // Reported once; the call after connects again by itself.
    Result<qint64> count = store->countService(tehranMashhad());
    QCOMPARE(count.status.error, StoreError::Disconnected);
    // The message has to name the server, here by its socket folder, so that a clerk can tell
    // which connection broke.
    QVERIFY2(count.status.detail.contains(own), qPrintable(count.status.detail));
    count = store->countService(tehranMashhad());
    QVERIFY2(count.ok(), qPrintable(count.status.detail));
    QCOMPARE(count.value, 4);
    // The pending sale kept its hold: nobody released it meanwhile.
    Allocation stored = store->storeSale(pending, ownRow(pending, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 3.0);

    // Cut off in the middle of a sale: the next try stores it once.
    const SaleSeats cut = saleOf(tehranMashhad(), 1);
    // The numbering goes on at 6 for the buyer and 7 for the companion, and those two complete the
    // seven rows that are counted at the end.
    QVERIFY(store->allocateSeats(cut).ok());
    QVERIFY2(runServerScript({QStringLiteral("restart"), own}, &out), qPrintable(out));
    stored = store->storeSale(cut, ownRow(cut, 2));
    QCOMPARE(stored.status.error, StoreError::Disconnected);
    // The second call connects again and stores. The third repeats a sale that is stored already
    // and has to succeed without adding anything, which the count of 7 confirms.
    stored = store->storeSale(cut, ownRow(cut, 2));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    stored = store->storeSale(cut, ownRow(cut, 2));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));

    // Restarted while idle: the same again for every kind of call.
    QVERIFY2(runServerScript({QStringLiteral("restart"), own}, &out), qPrintable(out));
    // The first call after the restart uses up the report of the broken connection, and the same
    // call works right after it. The calls below then run on the new connection.
    QCOMPARE(store->rowCount().status.error, StoreError::Disconnected);
    QCOMPARE(store->rowCount().value, 7);
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
    QList<double> seats = seatsOf(*store, tehranMashhad());
    std::sort(seats.begin(), seats.end());
    // No seat is lost or given twice across three restarts. The list is sorted first, since the
    // order of the rows depends on when each sale was stored.
    QCOMPARE(seats, (QList<double>{1, 2, 3, 4, 5, 6, 7}));
}

// The server commits the sale and the connection is lost before its answer arrives: the
// counter cannot know. The next try tells it from the sale's record, stored with the sale.
void TestTicketStore::commitAnswerLost() {
    if (!onServer())
        QSKIP("a file's commit always answers");
    QString own;
    const auto stop = qScopeGuard([&] {
        QString ignored;
        runServerScript({QStringLiteral("stop"), own}, &ignored);
    });
    QVERIFY(startPrivateServer(&own));
    const Connection where = Connection::parse(serverUri(QStringLiteral("postgres"), own));
    QVERIFY(createStore(where).ok());
    auto seller = openOk(where);
    QVERIFY(seller);
    const SaleSeats sale = saleOf(tehranMashhad(), 2);
    // The sale is allocated by one counter and will be stored by another one below. Seats 2 and 3
    // are the companions', so the table has two rows before the commit.
    QCOMPARE(seller->allocateSeats(sale).ownSeat, 1.0);

    // Commits now wait for a standby that never comes, after they are durable here: the one
    // place where a commit is done and its answer not yet sent. Only new sessions see it.
    auto admin = raw(where, own);
    QVERIFY(admin->exec(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'nobody'")));
    // ALTER SYSTEM just writes the setting down; the server takes it up after a reload.
    QVERIFY(admin->value(QStringLiteral("SELECT pg_reload_conf()")).toBool());
    // Asks through a new session each time, because what counts is the value that a newly opened
    // counter will get.
    const auto waitsForStandby = [&] {
        return raw(where, own)->value(QStringLiteral("SHOW synchronous_standby_names")) ==
               QVariant(QStringLiteral("nobody"));
    };
    QTRY_VERIFY(waitsForStandby());
    // Opened after the setting is in force, so that this counter's commit will wait. Opened
    // earlier, its commit might be answered at once.
    auto counter = openOk(where);
    QVERIFY(counter);

    // Cuts the counter's session off while its commit waits.
    std::atomic<bool> cut = false;
    // Storing blocks the main thread until the connection is cut, so the cutting has to happen in
    // a thread of its own, with its own connection.
    std::thread cutter([&] {
        const QString name = uniqueName(QStringLiteral("cutter"));
        {
            QSqlDatabase db =
                test_support::openRawDatabase(Connection::parse(test_support::serverUri(
                                                  own, m_pgPort, QStringLiteral("postgres"))),
                                              name);
            if (db.isOpen()) {
                QSqlQuery query(db);
                QDeadlineTimer deadline(30000);
                while (!cut && !deadline.hasExpired()) {
                    // A session that waits for a standby shows SyncRep as its wait event. Until
                    // there is one, the query gives no row and the loop asks again. Ending the
                    // session at that moment loses the answer but not the commit.
                    cut = query.exec(QStringLiteral(
                              "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "wait_event = 'SyncRep'")) &&
                          query.next() && query.value(0).toBool();
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    });
    Allocation stored = counter->storeSale(sale, ownRow(sale, 3));
    // The thread is joined before the checks, since a failing check leaves the function and a
    // running thread must not be left behind.
    cutter.join();
    QVERIFY(cut);
    QCOMPARE(stored.status.error, StoreError::Disconnected);
    // Put back before anything else is stored. Otherwise the next commits would wait for the
    // standby just as this one did.
    QVERIFY(admin->exec(QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names")));
    QVERIFY(admin->value(QStringLiteral("SELECT pg_reload_conf()")).toBool());
    QTRY_VERIFY(!waitsForStandby());

    // It was stored; the next try says so and stores nothing more, even by way of a second
    // pass through the persons box.
    QCOMPARE(seller->countService(tehranMashhad()).value, 3);
    // Allocating again for a sale that is stored gives back its seat and adds no companions. The
    // count before and after is 3.
    QCOMPARE(counter->allocateSeats(sale).ownSeat, 1.0);
    QCOMPARE(seller->countService(tehranMashhad()).value, 3);
    stored = counter->storeSale(sale, ownRow(sale, 3));
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QCOMPARE(stored.ownSeat, 1.0);
    QCOMPARE(seller->countService(tehranMashhad()).value, 3);
    // The row is fetched by the id that the repeated call returned. Its three persons and seat 1
    // are those of the sale whose answer was lost.
    const Result<std::optional<StoredRow>> row =
        seller->rowAt(TicketStore::Step::Same, stored.ownRow);
    QVERIFY(row.ok() && row.value);
    QCOMPARE(row.value->values[Tedad], QVariant(3.0));
    QCOMPARE(row.value->values[Seat], QVariant(1.0));
    // The next sale goes on after it.
    const SaleSeats next = saleOf(tehranMashhad(), 0);
    // Seats 1 to 3 are taken and one person is sold a ticket, so the number is 4. The sale that
    // was answered late has left no gap.
    QCOMPARE(counter->storeSale(next, ownRow(next, 1)).ownSeat, 4.0);
    QList<double> seats = seatsOf(*seller, tehranMashhad());
    std::sort(seats.begin(), seats.end());
    QCOMPARE(seats, (QList<double>{1, 2, 3, 4}));
}

void TestTicketStore::serverAddresses_data() {
    // Each row gives an address, whether it can be read, its parts as libpq would want them, and
    // the text to show in messages. For an address that cannot be read just the shown text is
    // compared.
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("shown"); // in messages: host and database, never a password
    // With nothing between the slashes the host is taken from the query. The port stays empty and
    // is left out of the shown text.
    QTest::newRow("socket folder in the query")
        << "postgresql:///tickets?host=/run/postgresql" << true << "/run/postgresql"
        << ""
        << "tickets"
        << ""
        << ""
        << ""
        << "/run/postgresql/tickets";
    QTest::newRow("socket folder %-encoded as the host")
        << "postgres://%2Fvar%2Flib%2Fpostgresql/tickets" << true << "/var/lib/postgresql"
        << ""
        << "tickets"
        << ""
        << ""
        << ""
        << "/var/lib/postgresql/tickets";
    // The first colon ends the user's name, so the password may have one of its own: "p%40ss:w"
    // becomes "p@ss:w". The shown text keeps host, port and database and drops both user and
    // password.
    QTest::newRow("host, port, user, password")
        << "postgresql://clerk:p%40ss:w@db.terminal:6543/belit" << true << "db.terminal"
        << "6543"
        << "belit"
        << "clerk"
        << "p@ss:w"
        << ""
        << "db.terminal:6543/belit";
    // The lists of hosts and ports go by position, so the host without a port leaves an empty
    // place: "1,,3". Dropping it would give the third host's port to the second. The brackets
    // around the IPv6 address are not part of the host.
    QTest::newRow("several hosts") << "postgresql://a:1,b,[::1]:3/x" << true << "a,b,::1"
                                   << "1,,3"
                                   << "x"
                                   << ""
                                   << ""
                                   << ""
                                   << "a:1,b,::1:3/x";
    QTest::newRow("a primary and its standby on sockets, the writable one chosen")
        << "postgresql:///tickets?host=/tmp/p,/tmp/s&port=5433,5434&target_session_attrs=read-write"
        << true << "/tmp/p,/tmp/s"
        << "5433,5434"
        << "tickets"
        << ""
        << ""
        << "target_session_attrs='read-write'"
        << "/tmp/p:5433,/tmp/s:5434/tickets";
    // The database named in the query replaces the one in the path. The password goes to its own
    // field and does not appear among the options, while keywords without a field are passed on in
    // quotes, decoded.
    QTest::newRow("query wins, other keywords passed on")
        << "postgresql://h/db?dbname=other&sslmode=require&application_name=a%20b&password=pw"
        << true << "h"
        << ""
        << "other"
        << ""
        << "pw"
        << "sslmode='require' application_name='a b'"
        << "h/other";
    QTest::newRow("scheme in capitals, nothing else") << "POSTGRESQL://" << true << ""
                                                      << ""
                                                      << ""
                                                      << ""
                                                      << ""
                                                      << ""
                                                      << "localhost/";
    // The decoded value contains a quote and a backslash. Within libpq's quotes each needs a
    // backslash before it, or the value would end early and the rest be read as further keywords.
    QTest::newRow("a quote and a backslash in a value")
        << "postgresql:///x?port=5433&options=-c%20a%3D%27b%5C" << true << ""
        << "5433"
        << "x"
        << ""
        << ""
        << "options='-c a=\\'b\\\\'"
        << "localhost:5433/x";
    // An escape that cannot be decoded spoils the whole address. The shown text is then a fixed
    // phrase, since with no parts to rely on, any piece of the address might be the password.
    QTest::newRow("bad escape") << "postgresql://u:secret@h/%zz" << false << ""
                                << ""
                                << ""
                                << ""
                                << ""
                                << ""
                                << "(an unreadable server address)";
    QTest::newRow("query item without a value") << "postgresql://h/x?sslmode" << false << ""
                                                << ""
                                                << ""
                                                << ""
                                                << ""
                                                << ""
                                                << "(an unreadable server address)";
    QTest::newRow("unclosed IPv6") << "postgresql://[::1/x" << false << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << ""
                                   << "(an unreadable server address)";
}

void TestTicketStore::serverAddresses() {
    if (!onServer())
        QSKIP("a file path is no server address");
    QFETCH(QString, uri);
    QFETCH(bool, valid);
    QFETCH(QString, shown);
    // The shown text is checked before it is known whether the address is valid, because messages
    // about a bad address need one as well.
    QCOMPARE(Connection::parse(uri).displayName(), shown);
    QString error;
    const std::optional<postgres::ServerAddress> address = postgres::parseServerUri(uri, &error);
    QCOMPARE(address.has_value(), valid);
    // A refused address must come with a reason. There are no parts to compare, so the test ends
    // here.
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, options);
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->database, database);
    QCOMPARE(address->user, user);
    QCOMPARE(address->password, password);
    QCOMPARE(postgres::connectOptions(address->options).value_or("<none>"), options);
}

// Makes a main() with a QCoreApplication and no window system, so the tests also run where there
// is no display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestTicketStore)
#include "test_ticket_store.moc"
