// The sale window telling the clerk about the departure: a date that is no day or a day gone,
// and the seats a sale takes. Driven as a clerk drives it, over a real ticket database.

#include "resources/sale_texts.h"
#include "sale/sale_window.h"
#include "shell/note.h"
#include "shell/toolkit.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"
#include "tests/sale/sale_window_driver.h"
#include "tests/sale/window_database.h"

#include <QApplication>
#include <QCalendar>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// A day counted from today, as a clerk writes it.
QString jalaliDay(int fromToday) {
    const QCalendar jalali(QCalendar::System::Jalali);
    const QCalendar::YearMonthDay day =
        jalali.partsFromDate(QDate::currentDate().addDays(fromToday));
    return QStringLiteral("%1/%2/%3")
        .arg(day.year)
        .arg(day.month, 2, 10, QLatin1Char('0'))
        .arg(day.day, 2, 10, QLatin1Char('0'));
}

QString dateNote(const char* text, const QString& date) {
    return QString::fromUtf8(text).arg(date);
}

} // namespace

class SaleSeatsWindowTest final : public QObject, private window_test::SaleWindowDriver {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void dateNoteAtTheBox_data();
    void dateNoteAtTheBox();
    void seatsLabelInTheFreeSpace();
    void seatsShownAfterThePersonsBox_data();
    void seatsShownAfterThePersonsBox();
    void fullDepartureRefusedAtThePersonsBox();

private:
    QLabel* seatsLabel() const;
    void addStoredTickets(int count);
    void click(const char* button);
    // New passenger, then the date typed and left by Tab.
    void startWithDate(const QString& date);
};

void SaleSeatsWindowTest::initTestCase_data() {
    window_test::addEngineRows();
}

void SaleSeatsWindowTest::initTestCase() {
    shell::applyProgramFont();
}

void SaleSeatsWindowTest::init() {
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(openTickets());
}

void SaleSeatsWindowTest::cleanup() {
    QVERIFY(closeForms());
    m_db.reset();
}

QLabel* SaleSeatsWindowTest::seatsLabel() const {
    auto* label = m_window->findChild<QLabel*>(QStringLiteral("Label15"));
    if (!label)
        qFatal("no Label15 in the sale window");
    return label;
}

// Tickets of the test's service already sold, seats 1 to count.
void SaleSeatsWindowTest::addStoredTickets(int count) {
    QList<store::TicketRow> rows;
    for (int seat = 1; seat <= count; ++seat) {
        rows << window_test::ticketRow({{store::Datee, kDate},
                                        {store::Timee, kTime},
                                        {store::From, kFrom},
                                        {store::Too, kTo},
                                        {store::Name, QStringLiteral("sold %1").arg(seat)},
                                        {store::Tedad, 1.0},
                                        {store::Seat, double(seat)}});
    }
    QVERIFY(m_db->append(rows));
}

void SaleSeatsWindowTest::click(const char* button) {
    QTest::mouseClick(m_window->findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
}

void SaleSeatsWindowTest::startWithDate(const QString& date) {
    click("Command1");
    QCOMPARE(QApplication::focusWidget(), box("Text1"));
    typeAndTab(date);
}

// Leaving the date box with a day that is not in the calendar, or gone, notes it at the box;
// the text stays as typed and is stored as typed.
void SaleSeatsWindowTest::dateNoteAtTheBox_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("note");
    const QString yesterday = jalaliDay(-1);
    QTest::newRow("yesterday") << yesterday << dateNote(texts::sale::kPastDay, yesterday);
    QTest::newRow("today") << jalaliDay(0) << QString();
    QTest::newRow("next week") << jalaliDay(7) << QString();
    const QString esfand30 = QString::fromUtf8("۱۴۹۹/۱۲/۳۰"); // 1499 is a common year
    QTest::newRow("30 Esfand of a common year")
        << esfand30 << dateNote(texts::sale::kNoSuchDay, esfand30);
    QTest::newRow("month 13, one-digit day")
        << QStringLiteral("1499/13/2") << dateNote(texts::sale::kNoSuchDay, "1499/13/2");
    QTest::newRow("not a date") << QString::fromUtf8("فردا") << QString();
}

void SaleSeatsWindowTest::dateNoteAtTheBox() {
    QFETCH(QString, date);
    QFETCH(QString, note);
    QVERIFY(openSale());
    startWithDate(date);
    QCOMPARE(shell::shownNote(), note);
    QCOMPARE(QApplication::focusWidget(), box("Text2"));
    QCOMPARE(box("Text1")->text(), date);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());

    // Nothing is refused: the sale goes on and is stored with the date as typed.
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName, QStringLiteral("1")})
        typeAndTab(text);
    enterFareUpToRemaining(QStringLiteral("100"), QStringLiteral("100"));
    tab();
    const QList<store::StoredRow> rows = m_db->rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).values[store::Datee].toString(), date);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
}

// The seats label takes free space only: it overlaps no other control of the window.
void SaleSeatsWindowTest::seatsLabelInTheFreeSpace() {
    QVERIFY(openSale());
    const QRect label = seatsLabel()->geometry();
    QVERIFY(m_window->rect().contains(label));
    for (QWidget* other : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != seatsLabel() && other->isVisible())
            QVERIFY2(!other->geometry().intersects(label), qPrintable(other->objectName()));
    }
    QCOMPARE(seatsLabel()->text(), QString());
}

// Leaving the persons box tells the seats the sale took; leaving it again tells the new ones,
// the save keeps them shown with the stored sale, and new passenger clears them.
void SaleSeatsWindowTest::seatsShownAfterThePersonsBox_data() {
    QTest::addColumn<QString>("persons");
    QTest::addColumn<QString>("seats");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("seatsAgain");
    QTest::newRow("1 person") << QStringLiteral("1") << QString::fromUtf8("صندلي 3")
                              << QStringLiteral("3") << QString::fromUtf8("صندلي 3 تا 5");
    QTest::newRow("3 persons") << QStringLiteral("3") << QString::fromUtf8("صندلي 3 تا 5")
                               << QStringLiteral("1") << QString::fromUtf8("صندلي 3");
    QTest::newRow("Persian digits") << QString::fromUtf8("۲") << QString::fromUtf8("صندلي 3 تا 4")
                                    << QStringLiteral("1") << QString::fromUtf8("صندلي 3");
}

void SaleSeatsWindowTest::seatsShownAfterThePersonsBox() {
    QFETCH(QString, persons);
    QFETCH(QString, seats);
    QFETCH(QString, again);
    QFETCH(QString, seatsAgain);
    addStoredTickets(2);
    QVERIFY(openSale());
    startWithDate(kDate);
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName})
        typeAndTab(text);
    QCOMPARE(seatsLabel()->text(), QString());
    typeAndTab(persons);
    QCOMPARE(seatsLabel()->text(), seats);

    QTest::mouseClick(box("Text7"), Qt::LeftButton);
    box("Text7")->selectAll();
    typeAndTab(again);
    QCOMPARE(seatsLabel()->text(), seatsAgain);
    enterFareUpToRemaining(QStringLiteral("100"), QStringLiteral("0"));
    tab();
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QCOMPARE(m_db->rows().size(), 2 + qMax(1, again.toInt()));
    QCOMPARE(seatsLabel()->text(), seatsAgain);

    click("Command1");
    QCOMPARE(seatsLabel()->text(), QString());
}

// With a capacity, a sale its free seats cannot take is refused at the persons box, naming the
// departure and its free seats; the sale stays as typed, and with fewer persons it is stored.
void SaleSeatsWindowTest::fullDepartureRefusedAtThePersonsBox() {
    addStoredTickets(3);
    {
        store::OpenStatus status;
        const auto office = store::openStore(m_db->where(), &status);
        QVERIFY(office);
        QVERIFY(office->setCapacity({kDate, kTime, kFrom, kTo}, 5).ok());
    }
    QVERIFY(openSale());
    startWithDate(kDate);
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName, QStringLiteral("3")})
        typeAndTab(text);
    const QString departure = QStringLiteral("«%1» «%2» «%3» «%4»").arg(kDate, kTime, kFrom, kTo);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()),
             QString::fromUtf8(texts::sale::kSeatsLeftOnly).arg(departure, QStringLiteral("2")));
    QCOMPARE(QApplication::focusWidget(), box("Text7"));
    QVERIFY(selling());
    QCOMPARE(boxTexts().mid(0, 7),
             (QStringList{kDate, kTime, kFrom, kTo, kTicket, kName, QStringLiteral("3")}));
    QCOMPARE(seatsLabel()->text(), QString());
    QCOMPARE(m_db->rows().size(), 3);

    box("Text7")->selectAll();
    typeAndTab(QStringLiteral("2"));
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QCOMPARE(seatsLabel()->text(), QString::fromUtf8("صندلي 4 تا 5، 0 صندلي خالي"));
    enterFareUpToRemaining(QStringLiteral("100"), QStringLiteral("200"));
    tab();
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!selling());
    const QList<store::StoredRow> rows = m_db->rows();
    QCOMPARE(rows.size(), 5);
    QCOMPARE(rows.last().values[store::Seat].toDouble(), 4.0); // the own row, stored last

    // The departure is full now: the next sale is told so.
    startWithDate(kDate);
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName, QStringLiteral("1")})
        typeAndTab(text);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()),
             QString::fromUtf8(texts::sale::kDepartureFull).arg(departure));
    QCOMPARE(m_db->rows().size(), 5);
}

QTEST_MAIN(SaleSeatsWindowTest)
#include "test_sale_seats_window.moc"
