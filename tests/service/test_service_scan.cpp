// The service scan through the index against the plain walk over every row.

#include "service/service_scan.h"
#include "store/database.h"
#include "store/recordset.h"
#include "store/ticket_table.h"

#include <QTemporaryDir>
#include <QTest>
#include <map>

Q_DECLARE_METATYPE(service::ServiceKey)

using service::ServiceKey;
using namespace store;

namespace {

using Row = std::map<int, QVariant>;

const ServiceKey kKey = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                         QStringLiteral("تهران"), QStringLiteral("Mashhad")};

Row keyRow(const QString& name, const ServiceKey& key = kKey) {
    return {{Datee, key.date}, {Timee, key.time}, {From, key.from}, {Too, key.to}, {Name, name}};
}

bool storeRow(Recordset& cursor, const Row& row) {
    cursor.addNew();
    for (const auto& [ordinal, value] : row) {
        if (!cursor.setField(ordinal, value).ok())
            return false;
    }
    return cursor.update().ok();
}

struct Visit {
    qint64 count = 0;
    QStringList names;
    QList<qint64> rowIds;
};

template <typename Scan> Visit visit(Recordset& cursor, const ServiceKey& key, Scan scan) {
    Visit result;
    result.count = scan(cursor, key, [&] {
        result.names << cursor.field(Name).toString();
        result.rowIds << cursor.currentRowId();
    });
    return result;
}

} // namespace

class TestServiceScan final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_tricky; // a table of rows that almost belong to kKey

private slots:
    void initTestCase();
    void scanEqualsWalk_data();
    void scanEqualsWalk();
    void emptyTable();
    void manyServices();
};

void TestServiceScan::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_tricky = m_dir.filePath(QStringLiteral("tricky.sqlite"));
    QVERIFY(createDatabase(m_tricky).ok());
    Recordset cursor;
    QVERIFY(cursor.open(m_tricky).ok());

    const auto with = [](const QString& name, int ordinal, const QVariant& value) {
        Row row = keyRow(name);
        row[ordinal] = value;
        return row;
    };
    const Row rows[] = {
        keyRow(QStringLiteral("first")),
        with(QStringLiteral("trailing blank"), Too, QStringLiteral("Mashhad ")),
        with(QStringLiteral("leading blank"), From, QStringLiteral(" تهران")),
        with(QStringLiteral("letter case"), Too, QStringLiteral("mashhad")),
        with(QStringLiteral("empty time"), Timee, QStringLiteral("")),
        with(QStringLiteral("no time"), Timee, QVariant()),
        with(QStringLiteral("other date form"), Datee, QStringLiteral("1402/5/1")),
        with(QStringLiteral("persian digits in time"), Timee, QStringLiteral("۰۸:۳۰")),
        keyRow(QStringLiteral("all empty"), ServiceKey{QStringLiteral(""), QStringLiteral(""),
                                                       QStringLiteral(""), QStringLiteral("")}),
        {{Name, QStringLiteral("no key at all")}},
        keyRow(QStringLiteral("second")),
    };
    for (const Row& row : rows)
        QVERIFY(storeRow(cursor, row));
}

void TestServiceScan::scanEqualsWalk_data() {
    QTest::addColumn<ServiceKey>("key");
    QTest::addColumn<QStringList>("names");
    const auto changed = [](QString ServiceKey::*part, const QString& text) {
        ServiceKey key = kKey;
        key.*part = text;
        return key;
    };
    QTest::newRow("exact") << kKey
                           << QStringList{QStringLiteral("first"), QStringLiteral("second")};
    QTest::newRow("trailing blank") << changed(&ServiceKey::to, QStringLiteral("Mashhad "))
                                    << QStringList{QStringLiteral("trailing blank")};
    QTest::newRow("letter case") << changed(&ServiceKey::to, QStringLiteral("mashhad"))
                                 << QStringList{QStringLiteral("letter case")};
    QTest::newRow("upper case") << changed(&ServiceKey::to, QStringLiteral("MASHHAD"))
                                << QStringList{};
    QTest::newRow("empty time") << changed(&ServiceKey::time, QStringLiteral(""))
                                << QStringList{QStringLiteral("empty time")};
    QTest::newRow("empty box for time")
        << changed(&ServiceKey::time, QString()) << QStringList{QStringLiteral("empty time")};
    QTest::newRow("dates are texts") << changed(&ServiceKey::date, QStringLiteral("1402/5/1"))
                                     << QStringList{QStringLiteral("other date form")};
    QTest::newRow("digits are not folded") << changed(&ServiceKey::time, QStringLiteral("۰۸:۳۰"))
                                           << QStringList{QStringLiteral("persian digits in time")};
    QTest::newRow("all empty") << ServiceKey{} << QStringList{QStringLiteral("all empty")};
    QTest::newRow("unknown service")
        << changed(&ServiceKey::from, QStringLiteral("قم")) << QStringList{};
}

void TestServiceScan::scanEqualsWalk() {
    QFETCH(ServiceKey, key);
    QFETCH(QStringList, names);
    Recordset cursor;
    QVERIFY(cursor.open(m_tricky).ok());
    const Visit scanned = visit(cursor, key, service::scan);
    QVERIFY(cursor.isEof());
    const Visit walked = visit(cursor, key, service::scanWalk);
    QVERIFY(cursor.isEof());
    QCOMPARE(scanned.names, names);
    QCOMPARE(scanned.count, qint64(names.size()));
    QCOMPARE(walked.count, scanned.count);
    QCOMPARE(walked.names, scanned.names);
    QCOMPARE(walked.rowIds, scanned.rowIds);
    QCOMPARE(service::scan(cursor, key), scanned.count); // counted without visiting
    QVERIFY(cursor.isEof());

    // The row test on its own, on every row.
    cursor.moveFirst();
    QStringList matched;
    for (; !cursor.isEof(); cursor.moveNext()) {
        if (service::matches(cursor, key))
            matched << cursor.field(Name).toString();
    }
    QCOMPARE(matched, names);
    QVERIFY(!service::matches(cursor, key)); // no current row
}

void TestServiceScan::emptyTable() {
    const QString path = m_dir.filePath(QStringLiteral("empty.sqlite"));
    QVERIFY(createDatabase(path).ok());
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    int calls = 0;
    QCOMPARE(service::scan(cursor, kKey, [&] { ++calls; }), 0);
    QVERIFY(cursor.isEof());
    QCOMPARE(service::scanWalk(cursor, kKey, [&] { ++calls; }), 0);
    QVERIFY(cursor.isEof());
    QCOMPARE(service::scan(cursor, ServiceKey{}), 0);
    QCOMPARE(calls, 0);
    Recordset closed;
    QCOMPARE(service::scan(closed, kKey), -1);
}

void TestServiceScan::manyServices() {
    // 600 rows over three services, stored through two cursors in turn, 50 at a time.
    const QString path = m_dir.filePath(QStringLiteral("many.sqlite"));
    QVERIFY(createDatabase(path).ok());
    Recordset one, two;
    QVERIFY(one.open(path).ok());
    QVERIFY(two.open(path).ok());
    QStringList expected;
    for (int block = 0; block < 12; ++block) {
        Recordset& cursor = block % 2 ? one : two;
        QVERIFY(cursor.beginWrite().ok());
        for (int i = block * 50; i < block * 50 + 50; ++i) {
            ServiceKey key = kKey;
            key.time = QStringLiteral("0%1:00").arg(i % 3);
            QVERIFY(storeRow(cursor, keyRow(QString::number(i), key)));
            if (i % 3 == 1)
                expected << QString::number(i);
        }
        QVERIFY(cursor.commit().ok());
    }
    ServiceKey key = kKey;
    key.time = QStringLiteral("01:00");
    for (Recordset* cursor : {&one, &two}) {
        const Visit scanned = visit(*cursor, key, service::scan);
        QCOMPARE(scanned.count, 200);
        QCOMPARE(scanned.names, expected);
        QCOMPARE(visit(*cursor, key, service::scanWalk).names, expected);
    }
}

QTEST_GUILESS_MAIN(TestServiceScan)
#include "test_service_scan.moc"
