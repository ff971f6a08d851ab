// The passenger list's two printing buttons through the real window: the chosen ticket printed
// again on the ticket printer, and the departure's whole manifest on pages.
#include "console/database_setting.h"
#include "passenger_list/passenger_list_window.h"
#include "resources/texts.h"
#include "resources/ticket_texts.h"
#include "service/numbers.h"
#include "service/sale.h"
#include "shell/message_box.h"
#include "shell/note.h"
#include "shell/printing.h"
#include "shell/toolkit.h"
#include "store/journal.h"
#include "store/ticket_store.h"
#include "tests/sale/window_database.h"
#include "tests/ticket_print/receipt_printer_fake.h"
#include "ticket_print/print_queue.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using passenger_list::PassengerListWindow;

namespace {

// sell() stores on this departure and listService() types it into the window; the two have to
// agree for the listing to find the sales.
const store::ServiceKey kService{QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                                 QString::fromUtf8("تهران"), QString::fromUtf8("مشهد")};

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// Each test gets its own database and fake printer from init(), and cleanup() takes both away
// again. Sales go in through sell(), which uses the service layer and not the window;
// listService() then opens the window on them, and press() clicks its buttons by object name.
// Results are checked outside the window too: in the bytes the printer received, the journal, the
// stored rows or the PDF.
class ListTicketsTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void reprintsTheChosenLine_data();
    void reprintsTheChosenLine();
    void reprintThatCannotPrint_data();
    void reprintThatCannotPrint();
    void manifestOfTheWholeDeparture();
    void manifestNeedsAListing();

private:
    static void setTicketPrinter(const QString& printer);
    // A sale as the sale window stores it: companions first, then the own row.
    void sell(const QString& ticketNo, int persons);
    PassengerListWindow* listService();
    void press(PassengerListWindow* w, const char* name);

    // The settings folder lasts for the whole run, while the database and the printer below are
    // replaced for each test.
    QTemporaryDir m_config;
    std::unique_ptr<window_test::TicketDatabase> m_db;
    std::unique_ptr<ticket_test::FakeReceiptPrinter> m_printer;
};

// Rows added here are global data: Qt Test runs every test function once for each of them,
// combined with the function's own rows.
void ListTicketsTest::initTestCase_data() {
    window_test::addEngineRows();
}

void ListTicketsTest::initTestCase() {
    QVERIFY(m_config.isValid());
    // Has to come before the first setTicketPrinter(), which would otherwise write to the real
    // settings.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit()); // not the user's settings
    shell::applyProgramFont();
}

void ListTicketsTest::init() {
    // A skip in init() passes over the test function for this row, so a missing engine does not
    // count as a failure.
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_db = std::make_unique<window_test::TicketDatabase>();
    QVERIFY(m_db->isValid());
    // Set before a window is opened, so that the program under test works on this test's database.
    store::setDatabase(m_db->where());
    shell::registerForm(QStringLiteral("Form5"), [] { return new PassengerListWindow; });
    // Answers and messages left by an earlier test would otherwise be counted in this one.
    shell::testing::presetAnswers({});
    shell::testing::takeShownMessages();
    m_printer = std::make_unique<ticket_test::FakeReceiptPrinter>();
    // The address holds the port the system chose, so it can be written only once the printer
    // exists.
    setTicketPrinter(m_printer->address());
}

void ListTicketsTest::cleanup() {
    // Printing can outlast the test body. The queue is drained first and pending events are
    // delivered while the windows, the printer and the database still exist; only then are they
    // taken down.
    ticket_print::PrintQueue::instance().waitForIdle();
    QCoreApplication::processEvents();
    shell::testing::resetForms();
    shell::testing::reset();
    // Undoes the path set by the manifest test, so later tests do not print into its file.
    shell::testing::setPrintToFile(QString());
    setTicketPrinter(QString());
    m_printer.reset();
    m_db.reset();
}

void ListTicketsTest::setTicketPrinter(const QString& printer) {
    QSettings settings(QString::fromLatin1(console::kSettingsName),
                       QString::fromLatin1(console::kSettingsName));
    settings.setValue(QStringLiteral("tickets/printer"), printer);
    settings.setValue(QStringLiteral("tickets/office"), QString::fromUtf8("پايانه غرب"));
    // Written out at once, so that settings opened elsewhere see the new printer without waiting
    // for the event loop.
    settings.sync();
}

// Amounts grow with the number of persons: three give a total of 3000, 2700 paid and 300
// remaining. The store opened here closes again on return. A failed QVERIFY leaves only this
// function; the calling test goes on, though it is marked as failed.
void ListTicketsTest::sell(const QString& ticketNo, int persons) {
    service::SaleTexts entry;
    entry.key = kService;
    entry.ticketNo = ticketNo;
    entry.name = QString::fromUtf8("مسافر ") + ticketNo;
    entry.persons = QString::number(persons);
    entry.price = service::writeNumber(1000);
    entry.total = service::writeNumber(1000.0 * persons);
    entry.paid = service::writeNumber(900.0 * persons);
    entry.remaining = service::writeNumber(100.0 * persons);
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> counter = store::openStore(m_db->where(), &status);
    QVERIFY(counter);
    service::Sale sale(*counter);
    // Seats are allocated first, then the sale is stored from the same entry.
    QVERIFY(sale.allocate(entry).ok());
    QVERIFY(sale.store(entry).ok());
}

// Gives null when the form is of another type or does not appear in time, so callers check the
// result before using it.
PassengerListWindow* ListTicketsTest::listService() {
    auto* w = qobject_cast<PassengerListWindow*>(shell::showForm(QStringLiteral("Form5")));
    if (!w || !QTest::qWaitForWindowExposed(w))
        return nullptr;
    w->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(kService.date);
    w->findChild<QLineEdit*>(QStringLiteral("Text2"))->setText(kService.time);
    w->findChild<QLineEdit*>(QStringLiteral("Text3"))->setText(kService.from);
    w->findChild<QLineEdit*>(QStringLiteral("Text4"))->setText(kService.to);
    // Command1 fills the lists for the departure typed above.
    press(w, "Command1");
    return w;
}

void ListTicketsTest::press(PassengerListWindow* w, const char* name) {
    auto* button = w->findChild<QPushButton*>(QLatin1String(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

void ListTicketsTest::reprintsTheChosenLine_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("seat");
    // Stored order: the two companions, then the own row.
    QTest::newRow("companion") << 0 << "2";
    // The own row comes last in the list but has the first seat, so line and seat number must not
    // be confused.
    QTest::newRow("own row") << 2 << "1";
}

void ListTicketsTest::reprintsTheChosenLine() {
    QFETCH(int, line);
    QFETCH(QString, seat);
    // Three persons make the three lines that the data rows choose from.
    sell(QStringLiteral("R-7"), 3);
    PassengerListWindow* w = listService();
    QVERIFY(w);
    w->findChild<QListWidget*>(QStringLiteral("List2"))->setCurrentRow(line);
    // Kept for later: the printed code and the journal are both checked against this row's id.
    const std::optional<store::RowId> chosen = w->chosenRow();
    QVERIFY(chosen);
    press(w, "Command8");
    // The note appears some time after the click, so it is waited for.
    QTRY_COMPARE(shell::shownNote(), utf8(texts::ticket::kTicketPrinted));
    QVERIFY(shell::testing::takeShownMessages().isEmpty());

    QTRY_COMPARE(m_printer->jobs().size(), 1); // it may still be reading when told "printed"
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(m_printer->jobs().first());
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));
    QCOMPARE(printed.tickets.size(), 1);
    const QStringList code = ticket_test::readCodes(printed.tickets.first());
    QCOMPARE(code.size(), 1);
    // Seat and id must stand on consecutive lines, which ties the code to the chosen row and not
    // just to the sale.
    QVERIFY2(code.first().contains(QStringLiteral("\nseat=%1\nid=%2").arg(seat).arg(*chosen)),
             qPrintable(code.first()));
    QVERIFY(ticket_test::solidRows(printed.tickets.first()) > 40); // the duplicate mark

    store::OpenStatus status;
    // A separate store reads the journal, so the check does not rely on what the window holds.
    const std::unique_ptr<store::TicketStore> reader = store::openStore(m_db->where(), &status);
    QVERIFY(reader);
    QList<QJsonObject> prints;
    // Only entries of the Printed kind are gathered, so that one reprint can be matched with
    // exactly one record.
    for (const store::JournalEntry& entry : reader->history(*chosen).value)
        if (entry.kind == store::kind::Printed)
            prints << entry.after;
    QCOMPARE(prints.size(), 1);
    QVERIFY(prints.first().value(QStringLiteral("printed")).toBool());
    QVERIFY(prints.first().value(QStringLiteral("duplicate")).toBool());
}

void ListTicketsTest::reprintThatCannotPrint_data() {
    QTest::addColumn<QString>("printer");
    QTest::addColumn<QString>("message");
    // Asked for once, so that the setting and the expected message name the same port.
    const QString refused =
        QStringLiteral("socket://127.0.0.1:%1").arg(ticket_test::refusingPort());
    QTest::newRow("printer refuses")
        << refused << utf8(texts::ticket::kPrinterUnreachable).arg(refused);
    QTest::newRow("no ticket printer set") << "" << utf8(texts::ticket::kNoTicketPrinter);
}

void ListTicketsTest::reprintThatCannotPrint() {
    QFETCH(QString, printer);
    QFETCH(QString, message);
    sell(QStringLiteral("R-8"), 1);
    setTicketPrinter(printer);
    PassengerListWindow* w = listService();
    QVERIFY(w);
    // No line is clicked in this test: the listing itself has to leave a row chosen.
    QVERIFY(w->chosenRow());
    // Preset before the click, so that the message box is answered without a user.
    shell::testing::presetAnswers({shell::kAnswerOk});
    press(w, "Command8");
    QList<shell::testing::ShownMessage> shown;
    // The macro may evaluate this several times, so messages are added to the list and one taken
    // in an earlier try is not lost.
    QTRY_VERIFY(!(shown += shell::testing::takeShownMessages()).isEmpty());
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text, message);
    // The failed print leaves the sale stored.
    QCOMPARE(m_db->rows().size(), 1);
}

void ListTicketsTest::manifestOfTheWholeDeparture() {
    // 41 passengers: more than the window's lists show, and more than one page holds.
    for (int i = 1; i <= 13; ++i)
        sell(QStringLiteral("N%1Z").arg(i, 2, 10, QLatin1Char('0')), i == 1 ? 5 : 3);
    // One sale of five and twelve of three: 5 + 36 = 41.
    QCOMPARE(m_db->rows().size(), 41);
    PassengerListWindow* w = listService();
    QVERIFY(w);
    const QString pdf = m_db->filePath(QStringLiteral("manifest.pdf"));
    // Set before the click, so that the manifest goes to a file the tools below can read.
    shell::testing::setPrintToFile(pdf);
    press(w, "Command9");
    QVERIFY(shell::testing::takeShownMessages().isEmpty());

    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    // Also fails when pdfinfo cannot be started, so the tool has to be installed; the same goes
    // for pdftotext.
    QVERIFY(info.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(info.readAllStandardOutput())
                .contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
    QProcess text;
    // With -layout a table row stays on one line of text, which the pattern below relies on; the
    // last dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(30000));
    const QString pages = QString::fromUtf8(text.readAllStandardOutput());
    // Every stored passenger with its ticket number and stored seat.
    for (const store::StoredRow& row : m_db->rows()) {
        const QString number = row.values[store::No].toString();
        const QString seat = service::displayText(row.values[store::Seat]);
        // The dot does not match a line feed, so number and seat must share a line. The word
        // boundaries keep seat 1 from being found inside 11.
        QVERIFY2(pages.contains(
                     QRegularExpression(QStringLiteral("\\b%1\\b.*\\b%2\\b").arg(number, seat))),
                 qPrintable(number + QLatin1Char(' ') + seat));
    }
    // 41 passengers at 1000 each make 41000, and at 900 paid each 36900.
    QVERIFY(pages.contains(QStringLiteral("41000"))); // totals of the totals and of the paid
    QVERIFY(pages.contains(QStringLiteral("36900")));
}

// Command1 is not pressed here, so the manifest is asked for with no departure listed.
void ListTicketsTest::manifestNeedsAListing() {
    auto* w = qobject_cast<PassengerListWindow*>(shell::showForm(QStringLiteral("Form5")));
    QVERIFY(w);
    shell::testing::presetAnswers({shell::kAnswerOk});
    press(w, "Command9");
    // Read without waiting: the message has to be shown during the click itself.
    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text, utf8(texts::ticket::kNothingListed));
}

// The moc file is included after this line because the class with Q_OBJECT is defined in this
// source file.
QTEST_MAIN(ListTicketsTest)
#include "test_list_tickets.moc"
