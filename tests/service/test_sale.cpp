// One sale from new passenger to its save: seats, companion rows and the hold, on a real file.

#include "service/sale.h"
#include "service/service_scan.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>

using namespace store;
using service::Sale;
using service::SaleTexts;

namespace {

// A Sale runs here against a real SQLite file, and each step is checked from up to three sides:
// what the Sale returns, what a scan of the service reads, and what plain SQL counts in the hold
// tables. allocate() writes the companion rows and a hold, store() adds the own row and clears the
// hold, and discard() or the destructor takes an unsaved sale back. init() makes a new file before
// each run, so seats start at 1 again. Holds of other counters are forged by SQL, with process
// identities read from /proc and one child process standing in for a counter at work.
const ServiceKey kKey = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                         QStringLiteral("تهران"), QStringLiteral("مشهد")};

// The four amounts differ, so a value written to the wrong column shows up. " 750" with its
// leading blank must be read as 750 and "-50" must keep its sign. The amounts stay the same
// whatever `persons` is, so no test may expect the total to follow it.
SaleTexts saleTexts(const QString& persons, const ServiceKey& key = kKey) {
    SaleTexts texts;
    texts.key = key;
    texts.ticketNo = QStringLiteral("T-17");
    texts.name = QStringLiteral("علي کريمي");
    texts.persons = persons;
    texts.price = QStringLiteral("250");
    texts.total = QStringLiteral(" 750");
    texts.paid = QStringLiteral("800");
    texts.remaining = QStringLiteral("-50");
    return texts;
}

// Rows come back in the order the scan reports them, and tests depend on it: after a save the own
// row is the last one. A failed read logs a warning and returns the rows gathered up to then.
QList<StoredRow> serviceRows(TicketStore& store, const ServiceKey& key = kKey) {
    QList<StoredRow> rows;
    if (!service::scan(store, key, [&](const StoredRow& row) { rows << row; }).ok())
        qWarning("the service could not be read");
    return rows;
}

QList<double> seats(const QList<StoredRow>& rows) {
    QList<double> found;
    for (const StoredRow& row : rows)
        found << row.values[Seat].toDouble();
    return found;
}

// Seats first, then the seats that follow: 2, 3, ... n.
QList<double> seatRange(double first, int count) {
    // seatRange(2, 2) gives 2 and 3. A count of zero gives an empty list, which is what a sale of
    // one person stores before its save.
    QList<double> range;
    for (int i = 0; i < count; ++i)
        range << first + i;
    return range;
}

// trimmed() takes off the line end, which would otherwise become part of the value written into a
// forged hold. A file that can't be opened gives a null string.
QString readLine(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readLine().trimmed())
                                          : QString();
}

// Field 22 of /proc/PID/stat: the process's start time, which a hold records of its counter.
QString startTime(qint64 pid) {
    // Read in one go inside the lambda, so the file is closed before parsing starts. A process
    // that has ended has no stat file and gives empty bytes.
    const QByteArray stat = [&] {
        QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    // The second field is the command name in parentheses and may itself hold blanks or
    // parentheses, so splitting starts after the last ')'. What is left begins with field 3, which
    // puts field 22 at index 19. Empty input splits into a single empty part and ends as a null
    // string.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

// A counter as a hold names it.
struct Counter {
    // A process on another host can't be looked up from here, so the tests expect such a hold to
    // be kept.
    QString host;
    // The kernel draws a new id at each start, so a different value means that the recorded
    // process ended with the earlier run of the machine.
    QString boot;
    qint64 pid = 0;
    // Tells the recorded process from a later one that was given the same pid.
    QString started;
};

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// it is named after, and init() runs before each row, so rows don't see one another's data.
class TestSale final : public QObject {
    Q_OBJECT

private:
    // Removed with all its database files when the test object goes.
    QTemporaryDir m_dir;
    // Counted up by init(), which gives db1.sqlite, db2.sqlite and so on: no run opens a file that
    // an earlier one has filled.
    int m_serial = 0;
    // The current run's file. open(), sql() and forgeHold() all read it, so they work on the same
    // data through separate connections.
    QString m_path;
    QProcess m_alive; // a process that lives through the test: a counter still at work

    std::unique_ptr<TicketStore> open() const;
    // Runs a statement on the file through a connection of its own; the first value it gives.
    QVariant sql(const QString& statement) const;
    // One row for each sale that is allocated but not yet saved or withdrawn. It is counted
    // through sql(), thus on what has really been committed to the file.
    qint64 holds() const {
        return sql(QStringLiteral("SELECT count(*) FROM belit_hold")).toLongLong();
    }
    // One row for each companion of a pending sale, so a sale of one person adds to holds() but
    // not to this count.
    qint64 holdRows() const {
        return sql(QStringLiteral("SELECT count(*) FROM belit_hold_row")).toLongLong();
    }
    // A pending sale of another counter: its hold on `seat` and companion rows on the seats
    // after it.
    void forgeHold(const QString& sale, const Counter& counter, double seat, int companions) const;
    Counter me() const;
    Counter aliveCounter() const;
    qint64 deadPid() const;

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void singleCounterSeats();
    void persons_data();
    void persons();
    void personsToConfirm();
    void tooMany_data();
    void tooMany();
    void allocateAgainReplaces();
    void discard();
    void storeAfterChanges_data();
    void storeAfterChanges();
    void badValue_data();
    void badValue();
    void refusedWritesChangeNothing();
    void twoCounters();
    void goneCountersAreReleased_data();
    void goneCountersAreReleased();
    void destructorWithdraws();
};

// Each call opens the file anew, so two stores in one test behave as two counters. A failure is
// logged with its detail and the pointer is handed on as it came, which is why callers check it
// with QVERIFY first.
std::unique_ptr<TicketStore> TestSale::open() const {
    OpenStatus status;
    std::unique_ptr<TicketStore> store = openStore(Connection::file(m_path), &status);
    if (!status.ok())
        qWarning("%s", qPrintable(status.detail));
    return store;
}

QVariant TestSale::sql(const QString& statement) const {
    // A fixed connection name is enough because each call removes the connection again before it
    // returns.
    const QString name = QStringLiteral("test-sql");
    QVariant first;
    {
        // The inner block makes `query` and `db` go out of scope before removeDatabase(). Qt warns
        // about a connection still in use if either one is alive at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        QSqlQuery query(db);
        // A failed statement is logged and leaves `first` invalid. So does one that returns no
        // rows, such as CREATE TRIGGER.
        if (!db.open() || !query.exec(statement))
            qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
        else if (query.next())
            first = query.value(0);
    }
    QSqlDatabase::removeDatabase(name);
    return first;
}

// A failed QVERIFY in here returns from this helper only. The run is marked as failed, but the
// calling test goes on with its next line.
void TestSale::forgeHold(const QString& sale, const Counter& counter, double seat,
                         int companions) const {
    const QString name = QStringLiteral("forge");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Companions take the seats right after `seat`: seat 4 with two companions stores 5 and 6.
        // The own seat gets no belit row, just as in a real sale before its save.
        for (int i = 1; i <= companions; ++i) {
            // "from" and "no" are SQL keywords, so they stay in double quotes to be read as column
            // names.
            QVERIFY(query.prepare(QStringLiteral(
                "INSERT INTO belit (\"from\", too, \"no\", name, tedad, seat, datee, timee) VALUES "
                "(?, ?, 'F-1', ?, 1, ?, ?, ?)")));
            // Bound by position, so this order must match the placeholders. The sale's id also
            // serves as the passenger name.
            for (const QVariant& value :
                 QVariantList{kKey.from, kKey.to, sale, seat + i, kKey.date, kKey.time})
                query.addBindValue(value);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
            // The id has to be taken before the same query object is prepared for the next
            // statement. It links the new belit row to the sale in belit_hold_row.
            const qint64 row = query.lastInsertId().toLongLong();
            QVERIFY(query.prepare(
                QStringLiteral("INSERT INTO belit_hold_row (sale, row) VALUES (?, ?)")));
            query.addBindValue(sale);
            query.addBindValue(row);
            QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
        }
        // The hold is the one place where the own seat and the counter's identity are recorded.
        // Its companion count has to agree with the rows inserted above.
        QVERIFY(query.prepare(QStringLiteral(
            "INSERT INTO belit_hold (sale, datee, timee, \"from\", too, \"no\", name, companions, "
            "seat, host, boot, pid, started) VALUES (?, ?, ?, ?, ?, 'F-1', ?, ?, ?, ?, ?, ?, ?)")));
        for (const QVariant& value :
             QVariantList{sale, kKey.date, kKey.time, kKey.from, kKey.to, sale, companions, seat,
                          counter.host, counter.boot, counter.pid, counter.started})
            query.addBindValue(value);
        QVERIFY2(query.exec(), qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(name);
}

// Describes the test process itself. aliveCounter() starts from this, keeps host and boot id, and
// replaces the two process fields.
Counter TestSale::me() const {
    return {QSysInfo::machineHostName(),
            readLine(QStringLiteral("/proc/sys/kernel/random/boot_id")),
            QCoreApplication::applicationPid(), startTime(QCoreApplication::applicationPid())};
}

Counter TestSale::aliveCounter() const {
    Counter counter = me();
    counter.pid = m_alive.processId();
    // Read for the pid set just before. Keeping the test's own start time here would make the hold
    // look like one whose pid has been reused.
    counter.started = startTime(counter.pid);
    return counter;
}

// Gives the pid of a process that has just ended, or 0 when it could not be started or did not
// exit normally. The test checks for a value above 0 where it needs the pid to be real.
qint64 TestSale::deadPid() const {
    QProcess done;
    done.start(QStringLiteral("/bin/true"), QStringList());
    if (!done.waitForStarted())
        return 0;
    // Must be read while the process is known to QProcess as running, because processId() gives 0
    // once it has finished.
    const qint64 pid = done.processId();
    // Waiting also collects the ended child, so no zombie entry keeps its pid visible under /proc.
    done.waitForFinished();
    return done.exitStatus() == QProcess::NormalExit ? pid : 0;
}

void TestSale::initTestCase() {
    QVERIFY(m_dir.isValid());
    // `cat` reads its input until the test ends: alive all along.
    m_alive.start(QStringLiteral("/bin/cat"), QStringList());
    QVERIFY(m_alive.waitForStarted());
    // Shows that /proc can be read and parsed on this machine. Without a start time the reused and
    // alive cases could not be told apart.
    QVERIFY(!startTime(m_alive.processId()).isEmpty());
}

void TestSale::cleanupTestCase() {
    // End of input makes `cat` exit by itself, so the wait below finishes without a kill.
    m_alive.closeWriteChannel();
    QVERIFY(m_alive.waitForFinished());
}

void TestSale::init() {
    // Set anew each time because refusedWritesChangeNothing() lowers it to 50 ms, which must not
    // carry over into later tests.
    setBusyTimeoutMs(5000);
    m_path = m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_serial));
    QVERIFY(createStore(Connection::file(m_path)).ok());
}

void TestSale::singleCounterSeats() {
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale first(*store);
    const SaleTexts texts = saleTexts(QStringLiteral("3"));
    const Allocation allocated = first.allocate(texts);
    QVERIFY2(allocated.ok(), qPrintable(allocated.status.detail));
    // Three persons on an empty service: the sale keeps seat 1 for itself and its two companions
    // get 2 and 3.
    QCOMPARE(allocated.ownSeat, 1.0);
    QVERIFY(first.isAllocated());
    QVERIFY(!first.isStored());

    // The companions are stored at once, the own row waits for the save.
    QList<StoredRow> rows = serviceRows(*store);
    QCOMPARE(seats(rows), (QList<double>{2, 3}));
    for (const StoredRow& row : rows) {
        QCOMPARE(row.values[From].toString(), kKey.from);
        QCOMPARE(row.values[Too].toString(), kKey.to);
        QCOMPARE(row.values[No].toString(), texts.ticketNo);
        QCOMPARE(row.values[Name].toString(), texts.name);
        // Each companion counts as one person. The number for the whole sale, 3, is written to the
        // own row alone.
        QCOMPARE(row.values[Tedad], QVariant(1.0));
        // Companions carry zeros from Money up to Spare2, so the sale's amounts appear once, in
        // the own row.
        for (int ordinal = Money; ordinal <= Spare2; ++ordinal)
            QCOMPARE(row.values[ordinal], QVariant(0.0));
        QCOMPARE(row.values[Datee].toString(), kKey.date);
        QCOMPARE(row.values[Timee].toString(), kKey.time);
    }
    QCOMPARE(holds(), 1);

    const Allocation stored = first.store(texts);
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    QVERIFY(first.isStored());
    QCOMPARE(stored.ownSeat, 1.0);
    rows = serviceRows(*store);
    QCOMPARE(seats(rows), (QList<double>{2, 3, 1})); // companions first, own row last
    // A reference into `rows`, so `rows` must not be reassigned while `own` is in use.
    const StoredRow& own = rows.constLast();
    QCOMPARE(own.id, stored.ownRow);
    QCOMPARE(own.values[No].toString(), texts.ticketNo);
    QCOMPARE(own.values[Name].toString(), texts.name);
    QCOMPARE(own.values[Tedad], QVariant(3.0));
    QCOMPARE(own.values[Money], QVariant(250.0));
    QCOMPARE(own.values[Total], QVariant(750.0));
    QCOMPARE(own.values[Pay], QVariant(800.0));
    QCOMPARE(own.values[Mand], QVariant(-50.0));
    // The own row leaves Spare1 null, whereas the companions store 0 there.
    QVERIFY(own.values[Spare1].isNull());
    // The save turns the pending sale into a sold one, so its hold and the links to its companions
    // go too.
    QCOMPARE(holds(), 0);
    QCOMPARE(holdRows(), 0);

    // Rows that only nearly belong to the service do not count.
    ServiceKey near = kKey;
    // One trailing blank makes this another destination. The near sale therefore starts at seat 1
    // again instead of following the three seats sold above.
    near.to += QLatin1Char(' ');
    Sale nearSale(*store);
    QCOMPARE(nearSale.allocate(saleTexts(QStringLiteral("2"), near)).ownSeat, 1.0);
    QVERIFY(nearSale.store(saleTexts(QStringLiteral("2"), near)).ok());

    Sale second(*store);
    // Seats 1 to 3 are sold, so this sale gets 4 and its companion 5. Counting the near sale's two
    // rows as well would have given a higher seat.
    QCOMPARE(second.allocate(saleTexts(QStringLiteral("2"))).ownSeat, 4.0);
    QVERIFY(second.store(saleTexts(QStringLiteral("2"))).ok());
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3, 1, 5, 4}));
    // The table holds seven rows by now, five of them in this service.
    QCOMPARE(service::scan(*store, kKey).value, 5);
    // Seats 1 and 2 exist in both services, and that must not be reported as a seat held twice.
    QVERIFY(store->seatsHeldTwice().value.isEmpty());
}

void TestSale::persons_data() {
    QTest::addColumn<QString>("persons");
    QTest::addColumn<int>("companions"); // -1: refused, nothing numbered
    QTest::newRow("three") << QStringLiteral("3") << 2;
    QTest::newRow("one") << QStringLiteral("1") << 0;
    // Digits other than 0 to 9 in ASCII are read too: this one is 4, which makes three companions.
    QTest::newRow("persian digit") << QStringLiteral("۴") << 3;
    QTest::newRow("written with a blank") << QStringLiteral(" 2") << 1;
    // The limit itself is accepted: 10000 persons are the own seat plus 9999 companions. tooMany()
    // tests the next number up.
    QTest::newRow("the most a sale has") << QStringLiteral("10000") << 9999;
    // Neither a zero nor an empty box is taken to mean one person. Both are refused, so the clerk
    // has to give a number.
    QTest::newRow("zero") << QStringLiteral("0") << -1;
    QTest::newRow("empty") << QStringLiteral("") << -1;
    QTest::newRow("no digits") << QStringLiteral("abc") << -1;
    QTest::newRow("negative") << QStringLiteral("-2") << -1;
    QTest::newRow("fraction") << QStringLiteral("2.5") << -1;
    QTest::newRow("digits then letters") << QStringLiteral("2 persons") << -1;
    QTest::newRow("thousands separator") << QStringLiteral("1,000") << -1;
}

void TestSale::persons() {
    QFETCH(QString, persons);
    QFETCH(int, companions);
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    const Allocation allocation = sale.allocate(saleTexts(persons));
    if (companions < 0) {
        QCOMPARE(allocation.status.error, StoreError::BadValue);
        QCOMPARE(allocation.status.column, int(Tedad));
        // store() checks the box itself and doesn't depend on an earlier allocate() to have
        // refused it.
        QCOMPARE(sale.store(saleTexts(persons)).status.column, int(Tedad));
        QVERIFY(!sale.isAllocated() && !sale.isStored());
        QCOMPARE(store->rowCount().value, 0);
        QCOMPARE(holds(), 0);
        return;
    }
    QVERIFY2(allocation.ok(), qPrintable(allocation.status.detail));
    QCOMPARE(allocation.ownSeat, 1.0); // first sale of the service
    // The static companionsFor() has to agree with the number of rows allocate() really stored.
    QCOMPARE(Sale::companionsFor(persons), companions);
    QCOMPARE(seats(serviceRows(*store)), seatRange(2, companions));
    // Counts the whole table, so this also shows that the own row has not been written yet.
    QCOMPARE(store->rowCount().value, companions);
    QCOMPARE(holdRows(), companions);
    QCOMPARE(holds(), 1);
}

// The persons above which a sale asks: the departure's capacity when it has one, else the
// office's setting.
void TestSale::personsToConfirm() {
    QCOMPARE(service::personsToConfirm(), 50);
    // The limit is inclusive: 50 persons pass without a question and 51 are the first to need one.
    QCOMPARE(service::checkPersons(QStringLiteral("50"), service::personsToConfirm()).verdict,
             service::Entry::Ok);
    QCOMPARE(service::checkPersons(QStringLiteral("51"), service::personsToConfirm()).verdict,
             service::Entry::ToConfirm);
    service::setPersonsToConfirm(5);
    // A failed QCOMPARE returns from the test at once. The guard restores the setting on that path
    // as well, so later tests don't run with a limit of 5.
    const auto back = qScopeGuard([] { service::setPersonsToConfirm(service::kPersonsToConfirm); });
    // An entry that needs confirming still carries its parsed number, which lets the caller go on
    // with it after a yes.
    QCOMPARE(service::checkPersons(QStringLiteral("6"), service::personsToConfirm()).persons, 6);
    QCOMPARE(service::checkPersons(QStringLiteral("6"), service::personsToConfirm()).verdict,
             service::Entry::ToConfirm);
    // The setting is 5 at this point, so a result of 40 shows that the argument wins over it.
    QCOMPARE(service::personsToConfirm(40), 40);
}

void TestSale::tooMany_data() {
    QTest::addColumn<QString>("persons");
    QTest::newRow("one past the limit") << QStringLiteral("10001");
    QTest::newRow("typing slip") << QStringLiteral("999999999");
    // Beyond the range of a double, whose largest value is about 1.8e308. It is still reported as
    // too many, not as text that can't be read.
    QTest::newRow("overflow") << QStringLiteral("1e400");
}

void TestSale::tooMany() {
    QFETCH(QString, persons);
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    QCOMPARE(sale.allocate(saleTexts(persons)).status.error, StoreError::TooMany);
    QVERIFY(!sale.isAllocated());
    // A save without any allocation goes through the same limit and stores nothing.
    QCOMPARE(sale.store(saleTexts(persons)).status.error, StoreError::TooMany);
    QVERIFY(!sale.isStored());
    QCOMPARE(store->rowCount().value, 0);
    QCOMPARE(holds(), 0);

    // A slip after a good pass leaves that pass as it was.
    QVERIFY(sale.allocate(saleTexts(QStringLiteral("3"))).ok());
    // The refusal has to come before the earlier companions are withdrawn, otherwise the sale
    // would lose seats 2 and 3 to a typing error.
    QCOMPARE(sale.allocate(saleTexts(persons)).status.error, StoreError::TooMany);
    QVERIFY(sale.isAllocated());
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3}));
    QCOMPARE(holds(), 1);
}

void TestSale::allocateAgainReplaces() {
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    // The clerk corrects the persons box again and again: n persons, n - 1 companions.
    for (const int persons : {3, 2, 5, 1, 4}) {
        const Allocation allocation = sale.allocate(saleTexts(QString::number(persons)));
        QVERIFY(allocation.ok());
        // The sale's own earlier hold and companions must not count against it. If they did, the
        // step from 3 to 2 persons would find seats 1 to 3 taken and move the sale to 4.
        QCOMPARE(allocation.ownSeat, 1.0);
        QCOMPARE(seats(serviceRows(*store)), seatRange(2, persons - 1));
        QCOMPARE(holds(), 1);
        QCOMPARE(holdRows(), persons - 1);
    }
    // Corrected to another service, the companions move with it.
    ServiceKey later = kKey;
    later.time = QStringLiteral("10:00");
    QVERIFY(sale.allocate(saleTexts(QStringLiteral("3"), later)).ok());
    // The companions of the last pass, seats 2 to 4, must be gone from the service the sale has
    // left.
    QVERIFY(serviceRows(*store).isEmpty());
    QCOMPARE(seats(serviceRows(*store, later)), (QList<double>{2, 3}));
    QVERIFY(sale.store(saleTexts(QStringLiteral("3"), later)).ok());
    // Own row and two companions in the whole table: nothing is left over from the six passes.
    QCOMPARE(store->rowCount().value, 3);
}

void TestSale::discard() {
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    QVERIFY(sale.discard().ok()); // nothing to withdraw yet
    QVERIFY(sale.allocate(saleTexts(QStringLiteral("4"))).ok());
    // Four persons give three companion rows. The own seat is held but has no row.
    QCOMPARE(store->rowCount().value, 3);
    QVERIFY(sale.discard().ok());
    QVERIFY(!sale.isAllocated());
    QCOMPARE(store->rowCount().value, 0);
    QCOMPARE(holds(), 0);
    QCOMPARE(holdRows(), 0);
    // Discarding twice is allowed and finds nothing to do the second time.
    QVERIFY(sale.discard().ok());

    // A stored sale is a sold ticket: discarding it takes nothing back.
    Sale sold(*store);
    QVERIFY(sold.allocate(saleTexts(QStringLiteral("2"))).ok());
    QVERIFY(sold.store(saleTexts(QStringLiteral("2"))).ok());
    QVERIFY(sold.discard().ok());
    QCOMPARE(store->rowCount().value, 2);
}

void TestSale::storeAfterChanges_data() {
    QTest::addColumn<QString>("changed"); // which box changed after the persons box was left
    QTest::addColumn<QString>("persons");
    QTest::newRow("date") << "date"
                          << "3";
    QTest::newRow("destination") << "to"
                                 << "3";
    QTest::newRow("ticket number") << "no"
                                   << "3";
    QTest::newRow("name") << "name"
                          << "3";
    // The save has to add companions: two are stored and four are needed.
    QTest::newRow("more persons") << "persons"
                                  << "5";
    QTest::newRow("fewer persons") << "persons"
                                   << "2";
    // Both stored companions have to go, which leaves the own row alone.
    QTest::newRow("one person") << "persons"
                                << "1";
}

// The sale is allocated for three persons, then one box changes and store() is called without a
// second allocate(). The save itself must bring the stored companions into line with the new
// texts.
void TestSale::storeAfterChanges() {
    QFETCH(QString, changed);
    QFETCH(QString, persons);
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    SaleTexts texts = saleTexts(QStringLiteral("3"));
    QVERIFY(sale.allocate(texts).ok());
    if (changed == QLatin1String("date"))
        texts.key.date = QStringLiteral("1402/05/02");
    else if (changed == QLatin1String("to"))
        texts.key.to = QStringLiteral("قم");
    else if (changed == QLatin1String("no"))
        texts.ticketNo = QStringLiteral("T-18");
    else if (changed == QLatin1String("name"))
        texts.name = QStringLiteral("مريم احمدي");
    texts.persons = persons;

    const Allocation stored = sale.store(texts);
    QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
    const int n = persons.toInt();
    // All n rows of the sale, and nothing else in the table, carry the values of the save.
    const QList<StoredRow> rows = serviceRows(*store, texts.key);
    // Counts the whole table, so companions left behind under the old date or destination would
    // show.
    QCOMPARE(store->rowCount().value, n);
    QCOMPARE(rows.size(), n);
    QList<double> all = seats(rows);
    QCOMPARE(all.constLast(), stored.ownSeat);
    // Stored order puts the companions first, as in 2, 3, 1, so the seats are sorted before being
    // compared with 1 to n.
    std::sort(all.begin(), all.end());
    QCOMPARE(all, seatRange(1, n));
    for (const StoredRow& row : rows) {
        QCOMPARE(row.values[No].toString(), texts.ticketNo);
        QCOMPARE(row.values[Name].toString(), texts.name);
    }
    QCOMPARE(rows.constLast().values[Tedad], QVariant(double(n)));
    QCOMPARE(holds(), 0);
    QCOMPARE(holdRows(), 0);
}

void TestSale::badValue_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("column");
    QTest::newRow("price letters") << "price"
                                   << "abc" << int(Money);
    // A comma is not accepted as a decimal sign, so the text is refused and not cut down to 1.
    QTest::newRow("total with a comma") << "total"
                                        << "1,5" << int(Total);
    QTest::newRow("paid with letters after") << "paid"
                                             << "250abc" << int(Pay);
    // Only a blank inside the number is refused. The leading one in " 750" is read without
    // complaint.
    QTest::newRow("remaining with a blank inside") << "remaining"
                                                   << "1 50" << int(Mand);
    QTest::newRow("persons with a word") << "persons"
                                         << "3 persons" << int(Tedad);
}

void TestSale::badValue() {
    QFETCH(QString, box);
    QFETCH(QString, text);
    QFETCH(int, column);
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    SaleTexts texts = saleTexts(QStringLiteral("3"));
    QVERIFY(sale.allocate(texts).ok());
    // The pointers refer to fields of `texts`, so writing through `typed` changes what the next
    // store() gets. Their order must match `names` below, since the position in one list selects
    // from the other.
    QString* boxes[] = {&texts.price, &texts.total, &texts.paid, &texts.remaining, &texts.persons};
    const QStringList names = {QStringLiteral("price"), QStringLiteral("total"),
                               QStringLiteral("paid"), QStringLiteral("remaining"),
                               QStringLiteral("persons")};
    QString* typed = boxes[names.indexOf(box)];
    // Kept so that the second save differs from the refused one in this box alone.
    const QString good = *typed;
    *typed = text;

    const Allocation refused = sale.store(texts);
    QCOMPARE(refused.status.error, StoreError::BadValue);
    QCOMPARE(refused.status.column, column);
    QCOMPARE(columnNames().at(refused.status.column), columnNames().at(column));
    // Nothing stored; the sale keeps its seats for the corrected save.
    QVERIFY(!sale.isStored());
    QVERIFY(sale.isAllocated());
    // The two companions and the hold survive the refusal, so no other counter can take the seats
    // while the clerk corrects the text.
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3}));
    QCOMPARE(holds(), 1);

    *typed = good;
    QVERIFY(sale.store(texts).ok());
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3, 1}));
}

void TestSale::refusedWritesChangeNothing() {
    // Each refused write waits this long for the lock, so the usual 5000 ms would only slow the
    // test down.
    setBusyTimeoutMs(50);
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    QVERIFY(sale.allocate(saleTexts(QStringLiteral("3"))).ok());

    // Another counter holds the write lock: both passes are refused as busy.
    {
        QSqlDatabase other =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(m_path);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        // Takes SQLite's write lock at once, without writing anything. Reading stays possible, but
        // other connections can't begin a write until the ROLLBACK.
        QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
        QCOMPARE(sale.allocate(saleTexts(QStringLiteral("4"))).status.error, StoreError::Busy);
        QCOMPARE(sale.store(saleTexts(QStringLiteral("3"))).status.error, StoreError::Busy);
        // The busy allocate() asked for four persons. The sale still stands on its earlier pass
        // for three.
        QVERIFY(sale.isAllocated());
        QVERIFY(!sale.isStored());
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3})); // the earlier companions stay

    // A failure half way (the table refuses the second new companion) undoes the first one
    // and the withdrawal too.
    sql(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON belit WHEN NEW.seat = 3 BEGIN "
                       "SELECT RAISE(ABORT, 'refused'); END"));
    // Four persons need companions on seats 2, 3 and 4. Seat 2 goes in and the trigger stops seat
    // 3. ABORT undoes just that one statement, so the first insert and the withdrawal have to be
    // rolled back by the allocation's transaction.
    const Allocation halfway = sale.allocate(saleTexts(QStringLiteral("4")));
    QVERIFY(!halfway.ok());
    QVERIFY(halfway.status.detail.contains(QLatin1String("refused")));
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3}));
    // The hold and its two row links are back as well, and still describe the pass for three
    // persons.
    QCOMPARE(holds(), 1);
    QCOMPARE(holdRows(), 2);

    // Once nothing stands in the way, the retried save stores the whole sale.
    sql(QStringLiteral("DROP TRIGGER refuse"));
    // The companions on 2 and 3 are still valid for this save, so only the own row on seat 1 is
    // added.
    QVERIFY(sale.store(saleTexts(QStringLiteral("3"))).ok());
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3, 1}));
}

void TestSale::twoCounters() {
    const std::unique_ptr<TicketStore> one = open();
    const std::unique_ptr<TicketStore> two = open();
    QVERIFY(one && two);

    // A sale of one person holds its seat without storing a row.
    Sale a(*one);
    Sale b(*two);
    QCOMPARE(a.allocate(saleTexts(QStringLiteral("1"))).ownSeat, 1.0);
    // The scan counts stored rows and a hold is not one, so the count stays 0 although seat 1 is
    // taken.
    QCOMPARE(service::scan(*two, kKey).value, 0);
    // Counter two finds no row in the service, so only the hold of counter one can push it on to
    // seat 2.
    QCOMPARE(b.allocate(saleTexts(QStringLiteral("1"))).ownSeat, 2.0);
    QCOMPARE(service::scan(*one, kKey).value, 0);

    // Larger sales: every counter numbers after every other's hold and companions.
    Sale c(*one);
    Sale d(*two);
    // Two holds take seats 1 and 2, so this sale gets 3 with companions 4 and 5. The next one then
    // gets 6 with companion 7.
    QCOMPARE(c.allocate(saleTexts(QStringLiteral("3"))).ownSeat, 3.0);
    QCOMPARE(d.allocate(saleTexts(QStringLiteral("2"))).ownSeat, 6.0);
    QCOMPARE(service::scan(*one, kKey).value, 3); // companions 4, 5 and 7
    QCOMPARE(service::scan(*two, kKey).value, 3);

    // Saved in another order than allocated, each keeps its seat.
    QCOMPARE(d.store(saleTexts(QStringLiteral("2"))).ownSeat, 6.0);
    QCOMPARE(b.store(saleTexts(QStringLiteral("1"))).ownSeat, 2.0);
    QCOMPARE(a.store(saleTexts(QStringLiteral("1"))).ownSeat, 1.0);
    QCOMPARE(c.store(saleTexts(QStringLiteral("3"))).ownSeat, 3.0);
    QList<double> all = seats(serviceRows(*two));
    std::sort(all.begin(), all.end());
    // The four sales have 1 + 1 + 3 + 2 = 7 persons, so seats 1 to 7 must be filled without a gap
    // or a repeat.
    QCOMPARE(all, seatRange(1, 7));
    QVERIFY(one->seatsHeldTwice().value.isEmpty());
    QCOMPARE(holds(), 0);
}

void TestSale::goneCountersAreReleased_data() {
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("byCount"); // the next look is a count, not an allocation
    QTest::addColumn<bool>("released");
    // Each case says which trait of the forged holder differs and whether its hold should then be
    // given up.
    const struct {
        const char* name;
        const char* counter;
        bool released;
    } rows[] = {
        {"process gone", "dead", true},
        {"process id taken by a later process", "reused", true},
        {"PC started since", "rebooted", true},
        {"still at work", "alive", false},
        {"another PC", "elsewhere", false},
    };
    for (const auto& row : rows) {
        // Clearing away holds of gone counters has to work from both entry points, so each of the
        // five cases runs twice.
        for (const bool byCount : {false, true}) {
            QTest::addRow("%s, %s", row.name, byCount ? "count" : "allocate")
                << QString::fromLatin1(row.counter) << byCount << row.released;
        }
    }
}

void TestSale::goneCountersAreReleased() {
    QFETCH(QString, counter);
    QFETCH(bool, byCount);
    QFETCH(bool, released);
    // Starts as a counter at work, and each branch below changes only the trait it tests. The
    // "alive" case uses it as it is.
    Counter holder = aliveCounter();
    if (counter == QLatin1String("dead")) {
        holder.pid = deadPid();
        QVERIFY(holder.pid > 0);
    } else if (counter == QLatin1String("reused")) {
        // The pid still belongs to the running `cat`, but the recorded start time is not that of
        // `cat`, so the hold must come from an earlier process.
        holder.started = QStringLiteral("1");
    } else if (counter == QLatin1String("rebooted")) {
        // Differs from the id of the running system. The process would pass the pid and start time
        // checks, so the boot id alone has to decide.
        holder.boot = QStringLiteral("00000000-0000-0000-0000-000000000000");
    } else if (counter == QLatin1String("elsewhere")) {
        holder.host = QStringLiteral("other-pc");
        // A pid that is dead on this machine says nothing about the other one, so the hold must be
        // kept.
        holder.pid = deadPid();
    }
    // A live counter holds seat 1 with companions 2 and 3; the tested one seat 4 with 5 and 6.
    forgeHold(QStringLiteral("live"), aliveCounter(), 1, 2);
    // Forged after the live hold and on higher seats, so giving it up moves the next free seat
    // from 7 back to 4.
    forgeHold(QStringLiteral("tested"), holder, 4, 2);

    // Opened once both holds are in the file, as by a counter that starts work while others have
    // sales pending.
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    Sale sale(*store);
    if (byCount)
        QCOMPARE(service::scan(*store, kKey).value, released ? 2 : 4);
    else
        QCOMPARE(sale.allocate(saleTexts(QStringLiteral("1"))).ownSeat, released ? 4.0 : 7.0);
    // Giving up a hold deletes its companion rows too. The live counter's seats 2 and 3 must
    // remain in either case.
    const QList<double> left = released ? QList<double>{2, 3} : QList<double>{2, 3, 5, 6};
    QCOMPARE(seats(serviceRows(*store)), left);
    // The allocation of one person leaves a hold of its own but no companion row. That is why it
    // is added to holds() and not to holdRows().
    const qint64 ours = byCount ? 0 : 1;
    QCOMPARE(holds(), (released ? 1 : 2) + ours);
    QCOMPARE(holdRows(), released ? 2 : 4);
    // The totals alone would also fit if the wrong hold had been removed, so the live one is
    // looked up by name.
    QCOMPARE(sql(QStringLiteral("SELECT count(*) FROM belit_hold WHERE sale = 'live'")),
             QVariant(1));
}

void TestSale::destructorWithdraws() {
    const std::unique_ptr<TicketStore> store = open();
    QVERIFY(store);
    {
        // The inner block ends the sale's life while the store is still open. The destructor needs
        // that store to withdraw the two companions.
        Sale pending(*store);
        QVERIFY(pending.allocate(saleTexts(QStringLiteral("3"))).ok());
        QCOMPARE(store->rowCount().value, 2);
    }
    QCOMPARE(store->rowCount().value, 0);
    QCOMPARE(holds(), 0);
    QCOMPARE(holdRows(), 0);
    {
        Sale sold(*store);
        QVERIFY(sold.allocate(saleTexts(QStringLiteral("3"))).ok());
        QVERIFY(sold.store(saleTexts(QStringLiteral("3"))).ok());
        // Never allocated, so its destructor has nothing to withdraw and must leave the rows of
        // `sold` alone.
        Sale untouched(*store);
    }
    QCOMPARE(seats(serviceRows(*store)), (QList<double>{2, 3, 1}));
    QCOMPARE(holds(), 0);
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSale)
#include "test_sale.moc"
