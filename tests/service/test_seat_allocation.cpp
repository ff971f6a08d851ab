// Seat allocation: the sale's own seat and its companion rows, all or none.

#include "service/seat_allocation.h"
#include "store/database.h"
#include "store/recordset.h"
#include "store/ticket_table.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace store;

namespace {

// allocateSeats() is tested on real SQLite files: it numbers a sale after the seats its service
// has sold, inserts one companion row for each further person, and leaves the table as it was when
// it fails. data2 is the cursor that allocates, while data1 adds the own row later through
// storeOwnRow(). The ids of the inserted rows come back in the result, and the caller passes them
// to the next allocation or to withdrawCompanions() to have those rows removed. init() gives each
// run a new file.
service::SaleEntry saleEntry(const QString& persons) {
    service::SaleEntry entry;
    entry.key = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
                 QStringLiteral("مشهد")};
    entry.ticketNo = QStringLiteral("T-17");
    entry.name = QStringLiteral("علي کريمي");
    entry.persons = persons;
    return entry;
}

// Seats of the service's rows, in stored order.
QList<double> seats(Recordset& cursor, const service::ServiceKey& key) {
    QList<double> found;
    // The scan moves the cursor itself and calls back on each matching row, so the lambda takes no
    // argument and reads the seat from the cursor's current row.
    service::scan(cursor, key, [&] { found << cursor.field(Seat).toDouble(); });
    return found;
}

// The sale's own row, stored later through the window's bound cursor.
bool storeOwnRow(Recordset& data1, const service::SaleEntry& entry, double seat) {
    // Starts a pending row in the cursor. The table gets it only with update(), after all the
    // fields are set.
    data1.addNew();
    // Persons and price are passed as text, the way they are typed. The seat is the number that
    // allocateSeats() returned.
    const std::pair<int, QVariant> values[] = {
        {Datee, entry.key.date},        {Timee, entry.key.time},
        {From, entry.key.from},         {Too, entry.key.to},
        {No, entry.ticketNo},           {Name, entry.name},
        {Tedad, entry.persons},         {Seat, seat},
        {Money, QStringLiteral("250")},
    };
    for (const auto& [ordinal, value] : values) {
        // Stops at the first refused value, so a partly filled row is not written.
        if (!data1.setField(ordinal, value).ok())
            return false;
    }
    return data1.update().ok();
}

} // namespace

// Qt Test runs each slot on its own file, and persons() once for each row of persons_data().
class TestSeatAllocation final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    int m_serial = 0;
    QString m_path;

private slots:
    void init();
    void persons_data();
    void persons();
    void companionRows();
    void seatsFollowEarlierSales();
    void reallocationWithdrawsEarlierCompanions();
    void failureChangesNothing();
    void withdraw();
};

void TestSeatAllocation::init() {
    // failureChangesNothing() lowers this to 50 ms, so it is set again before each run.
    setBusyTimeoutMs(5000);
    m_path = m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_serial));
    QVERIFY(createDatabase(m_path).ok());
}

void TestSeatAllocation::persons_data() {
    QTest::addColumn<QString>("persons");
    QTest::addColumn<int>("companions");
    QTest::newRow("three") << QStringLiteral("3") << 2;
    QTest::newRow("one") << QStringLiteral("1") << 0;
    // At this level a text without a usable number still gets a seat, just no companions. Sale is
    // stricter and refuses the same text as a bad value.
    QTest::newRow("zero") << QStringLiteral("0") << 0;
    QTest::newRow("empty") << QStringLiteral("") << 0;
    QTest::newRow("no digits") << QStringLiteral("abc") << 0;
    QTest::newRow("negative") << QStringLiteral("-2") << 0;
    // Gives one companion, the same as a plain 2.
    QTest::newRow("fraction") << QStringLiteral("2.5") << 1;
    QTest::newRow("persian digit") << QStringLiteral("۴") << 3;
    QTest::newRow("written with a blank") << QStringLiteral(" 2") << 1;
    // The leading digits count and the rest is ignored, so this is read as 2.
    QTest::newRow("digits then letters") << QStringLiteral("2 persons") << 1;
}

void TestSeatAllocation::persons() {
    QFETCH(QString, persons);
    QFETCH(int, companions);
    Recordset data2;
    QVERIFY(data2.open(m_path).ok());
    const service::SaleEntry entry = saleEntry(persons);
    // The empty list says that there is no earlier pass whose companions would have to be
    // withdrawn.
    const service::Allocation allocation = service::allocateSeats(data2, entry, {});
    QVERIFY(allocation.result.ok());
    // The allocation must end its own transaction. One left open would keep the write lock and
    // block other counters.
    QVERIFY(!data2.inTransaction());
    QCOMPARE(allocation.ownSeat, 1.0); // first sale of the service
    QCOMPARE(allocation.companionRowIds.size(), companions);
    // Companions start right behind the own seat 1, so "3" expects 2 and 3, and a sale without
    // companions expects an empty list.
    QList<double> expected;
    for (int i = 0; i < companions; ++i)
        expected << 2.0 + i;
    QCOMPARE(seats(data2, entry.key), expected);
    // Counts the whole table, so no row for the own seat may be there yet.
    QCOMPARE(data2.recordCount(), companions);
}

void TestSeatAllocation::companionRows() {
    Recordset data1, data2;
    QVERIFY(data1.open(m_path).ok());
    QVERIFY(data2.open(m_path).ok());
    const service::SaleEntry entry = saleEntry(QStringLiteral("3"));
    data1.addNew(); // new passenger, before the persons box is left
    const service::Allocation allocation = service::allocateSeats(data2, entry, {});
    QVERIFY(allocation.result.ok());
    QVERIFY(data1.isNewRow()); // the own row is untouched, still pending

    // A third connection sees only what has been committed to the file, not what is pending in
    // data1 or data2.
    Recordset reader;
    QVERIFY(reader.open(m_path).ok());
    QCOMPARE(reader.recordCount(), 2);
    for (int i = 0; i < 2; ++i) {
        // The freshly opened cursor stands on the first row, and the returned ids follow the order
        // in which the rows were stored.
        QCOMPARE(reader.currentRowId(), allocation.companionRowIds.at(i));
        QCOMPARE(reader.field(From).toString(), entry.key.from);
        QCOMPARE(reader.field(Too).toString(), entry.key.to);
        QCOMPARE(reader.field(No).toString(), entry.ticketNo);
        QCOMPARE(reader.field(Name).toString(), entry.name);
        QCOMPARE(reader.field(Tedad), QVariant(1.0));
        QCOMPARE(reader.field(Seat), QVariant(2.0 + i));
        // The amounts belong to the own row, so companions hold 0 from Money up to Spare2.
        for (int ordinal = Money; ordinal <= Spare2; ++ordinal)
            QCOMPARE(reader.field(ordinal), QVariant(0.0));
        QCOMPARE(reader.field(Datee).toString(), entry.key.date);
        QCOMPARE(reader.field(Timee).toString(), entry.key.time);
        reader.moveNext();
    }

    // Once the own row is stored the service has sold 3 seats: 1, 2 and 3.
    QVERIFY(storeOwnRow(data1, entry, allocation.ownSeat));
    QCOMPARE(service::scan(data2, entry.key), 3);
    // The own row was stored last, so the seats come as 2, 3, 1 and need sorting.
    QList<double> all = seats(data2, entry.key);
    std::sort(all.begin(), all.end());
    QCOMPARE(all, (QList<double>{1, 2, 3}));
}

void TestSeatAllocation::seatsFollowEarlierSales() {
    Recordset data1, data2;
    QVERIFY(data1.open(m_path).ok());
    QVERIFY(data2.open(m_path).ok());
    service::SaleEntry first = saleEntry(QStringLiteral("2"));
    const service::Allocation a = service::allocateSeats(data2, first, {});
    QVERIFY(a.result.ok());
    // With the own row on seat 1 and the companion on 2, the service has two seats sold before the
    // next sale is numbered.
    QVERIFY(storeOwnRow(data1, first, a.ownSeat));

    // Rows that only nearly belong to the service do not count.
    service::SaleEntry near = first;
    // A trailing blank in the destination makes another service, whose companion must not push the
    // next sale beyond seat 3.
    near.key.to += QLatin1Char(' ');
    QVERIFY(service::allocateSeats(data2, near, {}).result.ok());

    service::SaleEntry second = saleEntry(QStringLiteral("3"));
    const service::Allocation b = service::allocateSeats(data2, second, {});
    QVERIFY(b.result.ok());
    QCOMPARE(b.ownSeat, 3.0);
    // Stored order: the first sale's companion and own row, then the second sale's companions.
    // Seat 3 is missing because that own row is not stored here.
    QCOMPARE(seats(data2, second.key), (QList<double>{2, 1, 4, 5}));
}

void TestSeatAllocation::reallocationWithdrawsEarlierCompanions() {
    Recordset data2;
    QVERIFY(data2.open(m_path).ok());
    const service::Allocation first =
        service::allocateSeats(data2, saleEntry(QStringLiteral("3")), {});
    QVERIFY(first.result.ok());
    QCOMPARE(first.companionRowIds.size(), 2);
    // The clerk corrects the persons box: 3 becomes 2.
    const service::Allocation second =
        service::allocateSeats(data2, saleEntry(QStringLiteral("2")), first.companionRowIds);
    QVERIFY(second.result.ok());
    // The old companions on 2 and 3 are withdrawn before the seats are counted, otherwise the
    // corrected sale could not get seat 1 again.
    QCOMPARE(second.ownSeat, 1.0);
    QCOMPARE(second.companionRowIds.size(), 1);
    QCOMPARE(data2.recordCount(), 1);
    // saleEntry({}) is used for its key alone, so the empty persons text plays no part.
    QCOMPARE(seats(data2, saleEntry({}).key), QList<double>{2});
}

void TestSeatAllocation::failureChangesNothing() {
    // The busy case below waits for the lock this long, so a short time keeps the test quick.
    setBusyTimeoutMs(50);
    Recordset data2, other;
    QVERIFY(data2.open(m_path).ok());
    QVERIFY(other.open(m_path).ok());
    const service::Allocation first =
        service::allocateSeats(data2, saleEntry(QStringLiteral("3")), {});
    QVERIFY(first.result.ok());

    QVERIFY(other.beginWrite().ok()); // another counter holds the write lock
    const service::Allocation again =
        service::allocateSeats(data2, saleEntry(QStringLiteral("4")), first.companionRowIds);
    QCOMPARE(again.result.error, StoreError::Busy);
    // A failed pass returns no ids. The caller has to keep those of the last good pass, which is
    // why first.companionRowIds is passed again further down.
    QVERIFY(again.companionRowIds.isEmpty());
    QVERIFY(!data2.inTransaction());
    other.rollback();
    QCOMPARE(data2.recordCount(), 2); // the earlier companions stay

    // A failure half way (the table refuses the second new companion) undoes the first
    // one and the withdrawal too.
    {
        const QString name = QStringLiteral("trigger");
        {
            // The connection lives in an inner block so that it and its query are gone before
            // removeDatabase() is called.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(m_path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON belit "
                                              "WHEN NEW.seat = 3 BEGIN SELECT RAISE(ABORT, "
                                              "'refused'); END")));
        }
        QSqlDatabase::removeDatabase(name);
    }
    // Needs companions on 2, 3 and 4. Seat 2 is inserted, then the trigger refuses 3, so both that
    // insert and the deletion of the old rows have to be rolled back.
    const service::Allocation halfway =
        service::allocateSeats(data2, saleEntry(QStringLiteral("4")), first.companionRowIds);
    QCOMPARE(halfway.result.error, StoreError::Failed);
    QVERIFY(halfway.result.detail.contains(QLatin1String("refused")));
    QVERIFY(!data2.inTransaction());
    // The cursor must also drop the refused row, or a later update() could still try to write it.
    QVERIFY(!data2.isNewRow());
    QCOMPARE(seats(data2, saleEntry({}).key), (QList<double>{2, 3}));
    // A second connection sees the same two rows, so the undo holds for the file and not just for
    // data2.
    QCOMPARE(other.recordCount(), 2);
}

void TestSeatAllocation::withdraw() {
    Recordset data2;
    QVERIFY(data2.open(m_path).ok());
    const service::Allocation allocation =
        service::allocateSeats(data2, saleEntry(QStringLiteral("4")), {});
    QVERIFY(allocation.result.ok());
    QCOMPARE(data2.recordCount(), 3);
    QVERIFY(service::withdrawCompanions(data2, allocation.companionRowIds).ok());
    QCOMPARE(data2.recordCount(), 0);
    // An empty list is a valid request and reports success without removing anything.
    QVERIFY(service::withdrawCompanions(data2, {}).ok());
    // A typing slip in the persons box stores nothing at all.
    for (const QString& persons : {QStringLiteral("999999999"), QStringLiteral("1e400")}) {
        const service::Allocation slip = service::allocateSeats(data2, saleEntry(persons), {});
        // Checked before any row is inserted or left behind. The second text lies beyond the range
        // of a double and must not turn into some usable count.
        QCOMPARE(slip.result.error, StoreError::Failed);
        QVERIFY(slip.companionRowIds.isEmpty());
        QVERIFY(!data2.inTransaction());
    }
    QCOMPARE(data2.recordCount(), 0);
    // A large sale still goes through as one allocation: 10000 persons store 9999 companions.
    QVERIFY(service::allocateSeats(data2, saleEntry(QStringLiteral("10000")), {}).result.ok());
    QCOMPARE(data2.recordCount(), 9999);

    Recordset closed;
    // A cursor that was never opened has to report this as an error, both for a withdrawal and for
    // an allocation.
    QCOMPARE(service::withdrawCompanions(closed, {1}).error, StoreError::NotOpen);
    QCOMPARE(service::allocateSeats(closed, saleEntry(QStringLiteral("2")), {}).result.error,
             StoreError::NotOpen);
}

// Needs no display, since it runs on a QCoreApplication.
QTEST_GUILESS_MAIN(TestSeatAllocation)
#include "test_seat_allocation.moc"
