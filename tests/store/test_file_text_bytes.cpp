// The bytes a ticket file holds for a text: the same whichever way the store hands the text to
// the engine, so that files written before and after read, sort and match alike.

#include "engine_databases.h"
#include "store/journal.h"
#include "store/ticket_row.h"
#include "tests/store/code_units.h"

#include <QTest>

using namespace store;
using namespace store_tests;

class TestFileTextBytes final : public QObject, private EngineDatabases {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void cleanup();

    void textsKeepTheirBytes_data();
    void textsKeepTheirBytes();
};

void TestFileTextBytes::initTestCase_data() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << kSqlite;
}

void TestFileTextBytes::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void TestFileTextBytes::cleanup() {
    dropDatabases();
}

void TestFileTextBytes::textsKeepTheirBytes_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("persian") << QStringLiteral("علي کاظمي، تهران ۱۴۰۳");
    QTest::newRow("ascii") << QStringLiteral("Ali 007 \"x\" \\ ?");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("empty box") << QString();
    QTest::newRow("two and three bytes") << units({0x7f, 0x80, 0x7ff, 0x800, 0xfffd, 0xffff});
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F68C bus \U0010FFFF");
    QTest::newRow("nul inside") << units({u'a', 0, u'b'});
    QTest::newRow("lone high") << units({u'a', 0xd83d, u'b'});
    QTest::newRow("lone high at the end") << units({u'a', 0xd83d});
    QTest::newRow("lone low") << units({u'a', 0xde8c, u'b'});
    QTest::newRow("lone low first") << units({0xde8c, u'b'});
    QTest::newRow("pair reversed") << units({0xde8c, 0xd83d});
    QTest::newRow("leading byte order mark") << units({0xfeff, u'a'});
    QTest::newRow("leading reversed mark") << units({0xfffe, u'a'});
    QTest::newRow("mark inside") << units({u'a', 0xfeff, 0xfffe});
    QTest::newRow("10,000 characters") << QStringLiteral("ب\U0001F68C").repeated(5000);
}

void TestFileTextBytes::textsKeepTheirBytes() {
    QFETCH(QString, text);
    const Connection where = freshStore();
    const ServiceKey key{text, text, text, text};
    const SaleSeats sale{QStringLiteral("s1"), key, text, text, 0};
    TicketRow own;
    for (const int column : {From, Too, No, Name, Datee, Timee})
        own[column] = text;
    own[Tedad] = 1.0;
    {
        auto store = openOk(where);
        QVERIFY(store);
        const Allocation stored = store->storeSale(sale, own);
        QVERIFY2(stored.ok(), qPrintable(stored.status.detail));
        // The key's texts bound on their own, as a count binds them, find the row.
        QCOMPARE(store->countService(key).value, 1);
        QCOMPARE(stored.ownSeat, 1.0);
    }
    // What the driver's UTF-16 binding stores (a null text goes in as an empty one).
    auto raw = EngineDatabases::raw(where);
    const auto driverHex = [&raw](const QString& bound) {
        return raw
            ->value(QStringLiteral("SELECT hex(?)"), {bound.isNull() ? QStringLiteral("") : bound})
            .toString();
    };
    const QVariantList stored = raw->column(QStringLiteral(
        "SELECT hex(\"from\") || '|' || hex(too) || '|' || hex(no) || '|' || hex(name) || '|' || "
        "hex(datee) || '|' || hex(timee) FROM belit"));
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.at(0).toString(), QStringList(6, driverHex(text)).join(u'|'));
    // The sale's entry: the row as it was sold, on its seat.
    TicketRow sold = own;
    sold[Seat] = 1.0;
    QCOMPARE(raw->value(QStringLiteral("SELECT hex(after) FROM belit_journal WHERE kind = 'sold'"))
                 .toString(),
             driverHex(jsonText(rowJson(sold))));
}

QTEST_GUILESS_MAIN(TestFileTextBytes)
#include "test_file_text_bytes.moc"
