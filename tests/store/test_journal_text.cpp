// The texts a journal entry stores: its values as JSON and its times, character for character
// what Qt's own JSON and date writing give, which every stored journal holds.

#include "store/journal.h"
#include "store/ticket_row.h"
#include "tests/store/code_units.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <cmath>
#include <ctime>

using namespace store;
using store_tests::units;

// Lets a TicketRow travel inside a QVariant, which is how addColumn<TicketRow> and QFETCH carry
// it. The macro has to stand outside every namespace and name the type in full.
Q_DECLARE_METATYPE(store::TicketRow)

namespace {

// A row's object as the journal has always built it: key by key, in column order.
QJsonObject insertedRow(const TicketRow& row) {
    // QJsonObject keeps its keys sorted, so the text comes out in key order whatever order they go
    // in.
    QJsonObject object;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const QVariant& value = row[size_t(ordinal)];
        const QString& name = columnNames().at(ordinal);
        // A column without a value is written as an explicit null, not left out, so a row's object
        // is never empty, even for TicketRow{}.
        if (!value.isValid() || value.isNull())
            object.insert(name, QJsonValue::Null);
        else if (value.typeId() == QMetaType::QString)
            object.insert(name, value.toString());
        else
            object.insert(name, value.toDouble());
    }
    return object;
}

// An empty object gives a null text instead of "{}", the form objectAsQtWritesIt also asks of
// jsonText.
QString qtJson(const QJsonObject& object) {
    return object.isEmpty()
               ? QString()
               : QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Texts and numbers that take every way of the writer: escapes, surrogates, exponents.
QString awkwardText(QRandomGenerator& random) {
    static constexpr char16_t kUnits[] = {
        0,    1,    8,    9,     10,    12,    13,    0x1f,   u' ',   u'"',   u'\\',  u'/',
        u'a', 0x7f, 0x80, 0x627, 0x6a9, 0x7ff, 0x800, 0xd83d, 0xde8c, 0xfeff, 0xfffe, 0xffff};
    QString text;
    // bounded(6) gives 0 to 5, so a text may have no units and stay null. Units are drawn one by
    // one, so 0xd83d and 0xde8c turn up alone, reversed or as a true pair.
    for (int i = random.bounded(6); i > 0; --i)
        text.append(QChar(kUnits[random.bounded(int(std::size(kUnits)))]));
    return text;
}

double awkwardNumber(QRandomGenerator& random) {
    switch (random.bounded(8)) {
    case 0:
        return random.bounded(2000000) - 1000000;
    case 1:
        return random.generateDouble() * 1e6;
    case 2: // whole numbers about 2^53, where Qt stops writing them as integers
        // The exponent runs from 45 to 69 and the shift from -2 to 2. From 2^53 up doubles lie two
        // or more apart, so the shift is partly rounded away, and near 2^69 it vanishes.
        return std::ldexp(1.0, random.bounded(45, 70)) + random.bounded(5) - 2;
    case 3:
        return std::pow(10.0, random.bounded(-30, 30));
    case 4:
        return std::bit_cast<double>(random.generate64()); // any bits: NaN, infinities too
    case 5:
        return -0.0;
    default:
        // Eighths from 0 to 124.875 are exact in binary, so their decimal text is short.
        return random.bounded(1000) / 8.0;
    }
}

} // namespace

// Each test sets the store's own writer beside Qt's, whose output comes from qtJson or QDateTime.
// A test runs once for each row laid out by the function of its name with _data;
// anyRowAsQtWritesIt has none and makes its rows itself.
class TestJournalText final : public QObject {
    Q_OBJECT

private slots:
    void rowAsQtWritesIt_data();
    void rowAsQtWritesIt();
    void anyRowAsQtWritesIt();
    void objectAsQtWritesIt_data();
    void objectAsQtWritesIt();
    void timesAsQtWritesThem_data();
    void timesAsQtWritesThem();
};

void TestJournalText::rowAsQtWritesIt_data() {
    QTest::addColumn<TicketRow>("row");
    TicketRow sale;
    sale[From] = QStringLiteral("تهران");
    sale[Too] = QStringLiteral("مشهد");
    sale[No] = QStringLiteral("1234");
    sale[Name] = QStringLiteral("علي کاظمي");
    sale[Tedad] = 3.0;
    sale[Seat] = 17.0;
    sale[Money] = 250000.0;
    sale[Total] = 750000.0;
    sale[Pay] = 500000.0;
    sale[Mand] = 250000.0;
    sale[Datee] = QStringLiteral("1403/10/04");
    sale[Timee] = QStringLiteral("08:30");
    QTest::newRow("a sale") << sale;
    QTest::newRow("no values") << TicketRow{};
    TicketRow texts;
    texts[From] = QString(); // a null text is no value
    texts[Too] = QStringLiteral("");
    texts[No] = QStringLiteral("\"quoted\" back\\slash /slash");
    texts[Name] = units({0, 1, 8, 9, 10, 12, 13, 0x1f, 0x7f, 0x80});
    texts[Datee] = QStringLiteral("\U0001F68C bus \U0010FFFF");
    // No surrogate here finds its partner: each 0xd83d is followed by b, by 0xfeff or by the end,
    // and each 0xde8c comes with no high one before it.
    texts[Timee] = units({u'a', 0xd83d, u'b', 0xde8c, 0xde8c, 0xd83d, 0xfeff, 0xffff, 0xd83d});
    QTest::newRow("texts") << texts;
    TicketRow numbers;
    const double values[] = {-0.0,
                             -42,
                             0.1,
                             1.0 / 3,
                             1e15,
                             1e16,
                             9007199254740992.0,
                             9007199254740994.0,
                             -9007199254740992.0,
                             1e20,
                             1.5e-7,
                             5e-324,
                             1.7976931348623157e308,
                             12345678901234567890.0};
    // Fourteen values fill the fourteen columns, so text columns such as From hold numbers too:
    // what is written depends on the kind of the value, not on its column.
    for (size_t i = 0; i < std::size(values); ++i)
        numbers[i] = values[i];
    QTest::newRow("numbers") << numbers;
    TicketRow unwritable;
    unwritable[Tedad] = qQNaN();
    unwritable[Seat] = qInf();
    unwritable[Money] = -qInf();
    unwritable[Total] = 3; // an int, and other kinds, go as the number they give
    // A power of two, so the double it becomes is exact.
    unwritable[Pay] = qlonglong(1) << 60;
    unwritable[Mand] = true;
    unwritable[Spare1] = QByteArray("12.5");
    QTest::newRow("not a number, infinite, other kinds") << unwritable;
}

void TestJournalText::rowAsQtWritesIt() {
    QFETCH(TicketRow, row);
    const QJsonObject object = rowJson(row);
    QCOMPARE(object, insertedRow(row));
    QCOMPARE(object.keys(), insertedRow(row).keys());
    QCOMPARE(jsonText(object), qtJson(insertedRow(row)));
    // And read back as it was.
    QCOMPARE(jsonObject(jsonText(object)),
             QJsonDocument::fromJson(qtJson(object).toUtf8()).object());
}

void TestJournalText::anyRowAsQtWritesIt() {
    // The fixed seed gives the same 3000 rows on each run, so the row number in a failure can be
    // found again. One more or one less draw changes all the rows after it.
    QRandomGenerator random(20261224);
    for (int i = 0; i < 3000; ++i) {
        TicketRow row;
        for (QVariant& value : row) {
            switch (random.bounded(3)) {
            case 0:
                value = awkwardText(random);
                break;
            case 1:
                value = awkwardNumber(random);
                break;
            default:
                break;
            }
        }
        const QString expected = qtJson(insertedRow(row));
        const QString written = jsonText(rowJson(row));
        // The texts are compared unit by unit as QStrings; the hex is for the message alone, where
        // control characters would be unreadable.
        if (written != expected)
            QFAIL(qPrintable(QStringLiteral("row %1: %2 for %3")
                                 .arg(i)
                                 .arg(QString::fromLatin1(written.toUtf8().toHex()),
                                      QString::fromLatin1(expected.toUtf8().toHex()))));
    }
}

void TestJournalText::objectAsQtWritesIt_data() {
    QTest::addColumn<QJsonObject>("object");
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("a count") << QJsonObject{{QStringLiteral("tickets"), 3}};
    // QJsonObject does not keep a key whose value is Undefined, while QJsonValue() is a null and
    // stays: five keys are written, without "lost".
    QTest::newRow("facts of kinds")
        << QJsonObject{{QStringLiteral("reason"), QStringLiteral("غلط")},
                       {QStringLiteral("kept"), true},
                       {QStringLiteral("refunded"), false},
                       {QStringLiteral("share"), 0.125},
                       {QStringLiteral("none"), QJsonValue()},
                       {QStringLiteral("lost"), QJsonValue::Undefined}};
    // Keys sort by code unit, not by alphabet: the one that starts with a quote, then B, a_b, b
    // and the Persian one.
    QTest::newRow("keys to escape and order") << QJsonObject{{QStringLiteral("b"), 1},
                                                             {QStringLiteral("B"), 2},
                                                             {QStringLiteral("a_b"), 3},
                                                             {QStringLiteral("نام"), 4},
                                                             {units({u'"', 0x1f, 0xd83d}), 5}};
    QTest::newRow("nested") << QJsonObject{
        {QStringLiteral("key"), QJsonObject{{QStringLiteral("datee"), QStringLiteral("1403/10/04")},
                                            {QStringLiteral("seat"), 12}}},
        {QStringLiteral("tickets"),
         QJsonArray{1, 2.5, QStringLiteral("x"), QJsonValue(), QJsonArray{}, QJsonObject{}}}};
    // Numbers read from a stored text keep the kind the reader gave them: a whole number past
    // 2^53 is an integer there, not a double.
    QTest::newRow("read back") << QJsonDocument::fromJson(
                                      "{\"a\":9007199254740993,\"b\":1e15,\"c\":-0.0,\"d\":-0,"
                                      "\"e\":12345678901234567890,\"f\":1E400,\"g\":\"\\u0000\"}")
                                      .object();
}

void TestJournalText::objectAsQtWritesIt() {
    QFETCH(QJsonObject, object);
    QCOMPARE(jsonText(object), qtJson(object));
    // QString's == takes a null and an empty text as equal, so the comparison above cannot tell
    // them apart.
    QCOMPARE(jsonText(object).isNull(), object.isEmpty());
}

void TestJournalText::timesAsQtWritesThem_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("utcMSecs");
    // The last entry is a rule, not a zone name. Its sign counts west of Greenwich, so -3:30 means
    // three and a half hours ahead of UTC.
    const QList<QByteArray> zones = {"UTC",
                                     "Asia/Tehran",
                                     "America/St_Johns",
                                     "Asia/Kathmandu",
                                     "Pacific/Kiritimati",
                                     "Europe/Berlin",
                                     "Pacific/Chatham",
                                     "Europe/Dublin",
                                     "right/Asia/Tehran",
                                     "<+0330>-3:30"};
    // A sale's day, a leap day, a daylight-saving change to the millisecond, the years' ends.
    const QList<qint64> instants = {1798150000123,
                                    1709164800000,
                                    1711846799999,
                                    1711846800000,
                                    1729990800000,
                                    946684799999,
                                    0,
                                    -1,
                                    253402300799999,
                                    -2208988800001};
    // Ten zones by ten instants make a hundred rows. 1711846799999 and 1711846800000 stand on
    // either side of Berlin's step from +01:00 to +02:00.
    for (const QByteArray& zone : zones) {
        for (const qint64 instant : instants)
            QTest::addRow("%s %lld", zone.constData(), qlonglong(instant)) << zone << instant;
    }
}

void TestJournalText::timesAsQtWritesThem() {
    QFETCH(QByteArray, zone);
    QFETCH(qint64, utcMSecs);
    // TZ belongs to the whole process. Both the stamp and the expected texts must be worked out
    // between the two tzset() calls, under the same zone.
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone);
    tzset();
    const JournalStamp stamp = journalStampAt(utcMSecs);
    const QDateTime utc = QDateTime::fromMSecsSinceEpoch(utcMSecs, Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    // A local time's ISO text carries no offset; one with a fixed offset does. Instant 0 in
    // Asia/Tehran gives 1970-01-01T03:30:00.000+03:30.
    const QString expectedLocal =
        local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs);
    // Put back before the comparisons, since a QCOMPARE that fails leaves the function at once and
    // later rows would run in this zone. A null value means TZ was not set at all, which differs
    // from set but empty.
    if (before.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", before);
    tzset();
    QCOMPARE(stamp.utc, utc.toString(Qt::ISODateWithMs));
    QCOMPARE(stamp.local, expectedLocal);
}

QTEST_GUILESS_MAIN(TestJournalText)
#include "test_journal_text.moc"
