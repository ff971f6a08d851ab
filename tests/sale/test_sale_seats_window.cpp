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

private:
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

QTEST_MAIN(SaleSeatsWindowTest)
#include "test_sale_seats_window.moc"
