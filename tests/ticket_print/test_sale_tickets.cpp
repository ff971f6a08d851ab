// The sale window with a ticket printer set: a stored sale prints its tickets, and a printer
// that fails leaves the sale stored once, tells the clerk in a note, and keeps nothing back.
#include "after_sale/history_dialog.h"
#include "console/database_setting.h"
#include "resources/after_sale_texts.h"
#include "resources/ticket_texts.h"
#include "sale/sale_window.h"
#include "shell/message_box.h"
#include "shell/note.h"
#include "store/journal.h"
#include "store/ticket_store.h"
#include "tests/sale/sale_window_driver.h"
#include "tests/sale/window_database.h"
#include "tests/ticket_print/receipt_printer_fake.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_code.h"

#include <QApplication>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Sells through the real sale window while a fake receipt printer stands behind the
// tickets/printer setting, and compares what came out on paper, in the database and in the
// journal. init() opens the tickets, starts the fake and writes its address to the settings;
// sell() then types a sale as a clerk would. Printing runs through the shared PrintQueue and ends
// after the sale is stored, so the tests poll for its results. cleanup() has to drain that queue
// before the forms, printer and database go.
class SaleTicketsTest final : public QObject, public window_test::SaleWindowDriver {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void storedSalePrintsItsTickets();
    void failedPrintLeavesTheSaleStored_data();
    void failedPrintLeavesTheSaleStored();

private:
    static void setTicketPrinter(const QString& printer);
    // The "printed" entries of a ticket's journal, oldest first.
    QList<QJsonObject> printEntries(store::RowId ticket) const;
    // The last of them, whole.
    store::JournalEntry printEntry(store::RowId ticket) const;
    // A sale of `persons` typed and stored by leaving the remaining box.
    void sell(const QString& persons);

    // Holds the settings file for the whole run; a member, so that the directory outlives each
    // test and is removed with the test object.
    QTemporaryDir m_config;
    // Made anew in init(), so each test counts its print jobs from zero.
    std::unique_ptr<ticket_test::FakeReceiptPrinter> m_printer;
};

// Global data: each test runs once per engine row, and the failure test once per engine for each
// of its own four rows.
void SaleTicketsTest::initTestCase_data() {
    window_test::addEngineRows();
}

void SaleTicketsTest::initTestCase() {
    // The program's settings file, this test's own and not the user's.
    QVERIFY(m_config.isValid());
    // On Unix Qt looks for user settings below XDG_CONFIG_HOME, so this has to be set before
    // init() makes the first QSettings of the tests.
    qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
}

void SaleTicketsTest::init() {
    // A non-empty text says why the engine cannot be used here. The row is then skipped, not
    // failed.
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(openTickets());
    m_printer = std::make_unique<ticket_test::FakeReceiptPrinter>();
    // The address exists only once the fake is up, and has to be in the settings before a test
    // stores a sale.
    setTicketPrinter(m_printer->address());
}

void SaleTicketsTest::cleanup() {
    // The queue may still be sending to the fake or writing the journal, so it is drained while
    // both exist. The event round after it delivers whatever waits for this thread while the forms
    // are still open.
    ticket_print::PrintQueue::instance().waitForIdle();
    QCoreApplication::processEvents();
    QVERIFY(closeForms());
    // The settings file is shared by the whole run; clearing the printer keeps one test's address
    // from reaching the next.
    setTicketPrinter(QString());
    m_printer.reset();
    m_db.reset();
}

void SaleTicketsTest::setTicketPrinter(const QString& printer) {
    // The same name serves as organisation and application, which on Unix makes the file
    // <name>/<name>.conf below the directory set in initTestCase().
    QSettings settings(QString::fromLatin1(console::kSettingsName),
                       QString::fromLatin1(console::kSettingsName));
    settings.setValue(QStringLiteral("tickets/printer"), printer);
    settings.setValue(QStringLiteral("tickets/office"), QString::fromUtf8("پايانه غرب"));
    // Written out at once instead of at some later turn of the event loop, so the next sale meets
    // the new value.
    settings.sync();
}

// Reads through a store of its own, so it sees what really reached the database and not what the
// window holds. A store that will not open gives an empty list, on which the callers' size checks
// fail; QVERIFY cannot be used in a function that returns a value.
QList<QJsonObject> SaleTicketsTest::printEntries(store::RowId ticket) const {
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> reader = store::openStore(m_db->where(), &status);
    QList<QJsonObject> entries;
    if (!reader)
        return entries;
    const store::Result<QList<store::JournalEntry>> history = reader->history(ticket);
    for (const store::JournalEntry& entry : history.value)
        if (entry.kind == store::kind::Printed)
            entries << entry.after;
    return entries;
}

// Reads like printEntries() but keeps the whole entry, since the reason and the text for the
// history dialog need more than the "after" object. Each match overwrites the one before, so the
// newest stays; with no match the result is a default entry.
store::JournalEntry SaleTicketsTest::printEntry(store::RowId ticket) const {
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> reader = store::openStore(m_db->where(), &status);
    store::JournalEntry last;
    if (reader)
        for (const store::JournalEntry& entry : reader->history(ticket).value)
            if (entry.kind == store::kind::Printed)
                last = entry;
    return last;
}

void SaleTicketsTest::sell(const QString& persons) {
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    // The loop below names no boxes: it counts on the focus starting here and moving on by Tab in
    // the order of the texts.
    QCOMPARE(QApplication::focusWidget(), box("Text1"));
    for (const QString& text : {kDate, kTime, kFrom, kTo, kTicket, kName, persons})
        typeAndTab(text);
    enterFareUpToRemaining(QStringLiteral("450000"), QStringLiteral("1000000"));
    // A failed check inside a helper returns from that helper alone. Without this stop the next
    // Tab would leave the box of a half-typed sale.
    if (QTest::currentTestFailed())
        return;
    tab(); // leaving the remaining box stores the sale
    QCOMPARE(QApplication::focusWidget(),
             m_window->findChild<QPushButton*>(QStringLiteral("Command1")));
}

void SaleTicketsTest::storedSalePrintsItsTickets() {
    QVERIFY(openSale());
    sell(QStringLiteral("3"));
    // The clerk is on the next sale at once, whatever the printer is doing.
    QVERIFY(!selling());
    QCOMPARE(m_db->rows().size(), 3);
    // The queue prints in the background, hence the polling. The three tickets come as one job,
    // not as three.
    QTRY_COMPARE(m_printer->jobs().size(), 1);
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(m_printer->jobs().first());
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));
    QCOMPARE(printed.tickets.size(), 3);
    QStringList seats;
    for (const QImage& ticket : printed.tickets) {
        const QStringList code = ticket_test::readCodes(ticket);
        QCOMPARE(code.size(), 1);
        QVERIFY(code.first().contains(QStringLiteral("ticket=") + kTicket));
        // Cuts the seat out of the code's text: from "...seat=2\nid=7" the first section() leaves
        // "2\nid=7" and the second leaves "2".
        seats << code.first().section(QStringLiteral("seat="), 1).section(QLatin1Char('\n'), 0, 0);
    }
    // Seats start at 1 because the database held no sale before this one, and the tickets come out
    // in seat order.
    QCOMPARE(seats, QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    // Each passenger's ticket is journalled as printed, once.
    ticket_print::PrintQueue::instance().waitForIdle();
    for (const store::StoredRow& row : m_db->rows()) {
        const QList<QJsonObject> printed = printEntries(row.id);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed.first().value(QStringLiteral("printed")).toBool(), true);
        // A first print is not a duplicate; the reprint in the failure test below journals true
        // here.
        QCOMPARE(printed.first().value(QStringLiteral("duplicate")).toBool(), false);
    }
    QVERIFY(shell::shownNote().isEmpty());
    QVERIFY(shell::testing::takeShownMessages().isEmpty());

    // Without a ticket printer a sale is as it always was.
    setTicketPrinter(QString());
    // The window has stayed open since the first sale, so this also shows that a changed printer
    // setting counts without reopening it. One passenger more makes 3 + 1 = 4 rows.
    sell(QStringLiteral("1"));
    QCOMPARE(m_db->rows().size(), 4);
    // That nothing more is printed cannot be polled for. The queue has to be idle and its events
    // delivered before an unchanged count of one job means anything.
    ticket_print::PrintQueue::instance().waitForIdle();
    QCoreApplication::processEvents();
    QCOMPARE(m_printer->jobs().size(), 1);
    QVERIFY(shell::shownNote().isEmpty());
}

void SaleTicketsTest::failedPrintLeavesTheSaleStored_data() {
    QTest::addColumn<QString>("printer");
    // The port is one that refuses connections, so the address is well formed and the failure
    // comes from connecting.
    QTest::newRow("socket refused")
        << QStringLiteral("socket://127.0.0.1:%1").arg(ticket_test::refusingPort());
    QTest::newRow("queue named but missing") << QStringLiteral("NoSuchTicketQueue");
    QTest::newRow("raw queue named but missing") << QStringLiteral("raw:NoSuchTicketQueue");
    // A socket address needs a port; without one parsePrinter() gives an invalid address, so here
    // the setting itself is at fault.
    QTest::newRow("setting not understood") << QStringLiteral("socket://127.0.0.1");
}

// Each row sells to a printer that fails in its own way, checks the stored sale, the note and the
// journal, then prints one of the stored tickets on the working fake.
void SaleTicketsTest::failedPrintLeavesTheSaleStored() {
    QFETCH(QString, printer);
    setTicketPrinter(printer);
    QVERIFY(openSale());
    sell(QStringLiteral("3"));
    // The note comes when the queue has given up, some time after the sale is stored. The journal
    // is read below without further waiting, so its entries have to be written before the note is
    // shown.
    QTRY_COMPARE(shell::shownNote(), QString::fromUtf8(texts::ticket::kSaleNotPrinted));
    // Stored exactly once, and nothing asked of the clerk.
    const QList<store::StoredRow> rows = m_db->rows();
    QCOMPARE(rows.size(), 3);
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
    QVERIFY(!selling());
    // The journal says which tickets did not print, and why, in the ticket's history.
    for (const store::StoredRow& row : rows) {
        const QList<QJsonObject> printed = printEntries(row.id);
        QCOMPARE(printed.size(), 1);
        QCOMPARE(printed.first().value(QStringLiteral("printed")).toBool(), false);
    }
    const store::JournalEntry failed = printEntry(rows.first().id);
    // The history shows a failed print as the kind, a colon and the "not printed" text; a reprint
    // shows the kind with the duplicate mark in brackets, as checked at the end.
    QCOMPARE(after_sale::HistoryDialog::whatText(failed),
             QString::fromUtf8(texts::after_sale::kKindPrinted) + QStringLiteral(": ") +
                 QString::fromUtf8(texts::ticket::kNotPrinted));
    QVERIFY2(failed.reason.contains(printer), qPrintable(failed.reason)); // in Persian, naming it

    // Printed later, once the printer is back: the stored tickets as a reprint.
    setTicketPrinter(m_printer->address());
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets = store::openStore(m_db->where(), &status);
    QVERIFY(tickets);
    // The ticket is built again from its database row alone; nothing from the failed job is used.
    const store::Result<ticket_print::Ticket> again =
        ticket_print::storedTicket(*tickets, rows.last().id);
    QVERIFY(again.ok());
    ticket_print::TicketSettings settings;
    settings.printer = ticket_print::parsePrinter(m_printer->address());
    // Has to listen before submit(), or a quick answer would be missed.
    QSignalSpy finished(&ticket_print::PrintQueue::instance(), &ticket_print::PrintQueue::finished);
    // Submitted directly, past the window. The database's place goes along so that the outcome is
    // journalled: the ticket's entries rise from one to two below.
    ticket_print::PrintQueue::instance().submit({again.value}, settings, m_db->where());
    QVERIFY(finished.wait(20000));
    // The signal's argument 2 is the outcome; argument 0 is the job number.
    QVERIFY(finished.first().at(2).value<ticket_print::PrintOutcome>().ok());
    // The failed sale never reached the fake, so the reprint is its first job.
    QTRY_COMPARE(m_printer->jobs().size(), 1);
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(m_printer->jobs().first());
    QCOMPARE(printed.tickets.size(), 1);
    QCOMPARE(ticket_test::readCodes(printed.tickets.first()),
             QStringList{ticket_print::codeText(again.value)});
    const QList<QJsonObject> entries = printEntries(rows.last().id);
    // The failure stays in the history and the reprint is added after it.
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last().value(QStringLiteral("printed")).toBool(), true);
    // Marked a duplicate although the first try put nothing on paper: the mark comes from building
    // the ticket from its stored row, not from an earlier print that succeeded.
    QCOMPARE(entries.last().value(QStringLiteral("duplicate")).toBool(), true);
    QCOMPARE(after_sale::HistoryDialog::whatText(printEntry(rows.last().id)),
             QString::fromUtf8(texts::after_sale::kKindPrinted) + QStringLiteral(" (") +
                 QString::fromUtf8(texts::ticket::kDuplicate) + QLatin1Char(')'));
}

QTEST_MAIN(SaleTicketsTest)
#include "test_sale_tickets.moc"
