// The printed ticket on a fake receipt printer: what a sale's tickets carry, how a reprint
// differs, and what a printer that cannot be reached gives.
#include "resources/ticket_texts.h"
#include "service/sale.h"
#include "store/ticket_store.h"
#include "tests/sale/window_database.h"
#include "tests/ticket_print/receipt_printer_fake.h"
#include "ticket_print/escpos.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_code.h"
#include "ticket_print/ticket_drawing.h"
#include "ticket_print/ticket_settings.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using ticket_print::PrinterAddress;
using ticket_print::PrintOutcome;

// Follows a ticket from the stored sale to the paper without any window. init() opens a database
// for the engine row and fills the ticket settings in memory; sellThree() stores a sale through
// the service layer, saleTickets() or storedTicket() turns its rows into tickets, and
// printAndWait() sends them to a fake printer whose bytes are decoded into images and scanned. The
// tests of the settings texts need no sale but run under the same init(). The shared queue has to
// be idle before cleanup() takes the printer and store away.
class TicketPrintTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void init();
    void cleanup();

    void settingsName_data();
    void settingsName();
    void settingsFooterAndTexts();

    void saleTicketOnTheReceiptPrinter_data();
    void saleTicketOnTheReceiptPrinter();
    void reprintIsMarkedDuplicate_data();
    void reprintIsMarkedDuplicate();
    void refusedSocketIsReported();

private:
    // A 3-person sale stored as the sale window stores it; its own row's id.
    store::RowId sellThree();
    PrintOutcome printAndWait(const QList<ticket_print::Ticket>& tickets);

    std::unique_ptr<window_test::TicketDatabase> m_db;
    // Declared after the database, so it is also destroyed before it; cleanup() keeps the same
    // order.
    std::unique_ptr<store::TicketStore> m_store;
    // Filled anew in init(), so a test may change it, as the refused socket does, without touching
    // the next one.
    ticket_print::TicketSettings m_settings;
    std::unique_ptr<ticket_test::FakeReceiptPrinter> m_printer;
};

// Global data: each test here runs once per engine, the settings tests included.
void TicketPrintTest::initTestCase_data() {
    window_test::addEngineRows();
}

void TicketPrintTest::init() {
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_db = std::make_unique<window_test::TicketDatabase>();
    QVERIFY(m_db->isValid());
    store::OpenStatus status;
    m_store = store::openStore(m_db->where(), &status);
    // Stops here with the store's own message; sellThree() uses the pointer without a check.
    QVERIFY2(m_store, qPrintable(status.detail));
    m_printer = std::make_unique<ticket_test::FakeReceiptPrinter>();
    m_settings = {};
    // The settings are built in memory and handed to submit(), so no settings file is read or
    // written for printing.
    m_settings.printer = ticket_print::parsePrinter(m_printer->address());
    m_settings.office = QString::fromUtf8("تعاوني مسافربري شماره يک");
    m_settings.terminal = QString::fromUtf8("پايانه جنوب");
    m_settings.footer = {QString::fromUtf8("استرداد تا يک ساعت پيش از حرکت"),
                         QStringLiteral("021-5555 1234")};
}

void TicketPrintTest::cleanup() {
    // Waits for a job that may still be sending to the fake, then closes the store before its
    // database goes.
    ticket_print::PrintQueue::instance().waitForIdle();
    m_printer.reset();
    m_store.reset();
    m_db.reset();
}

void TicketPrintTest::settingsName_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    // One column for two fields: the host for a socket, the queue name for the other kinds.
    // Invalid rows are checked for their kind alone.
    QTest::addColumn<QString>("hostOrQueue");
    QTest::addColumn<int>("port");
    using Kind = PrinterAddress::Kind;
    QTest::newRow("none") << "" << int(Kind::None) << "" << 0;
    // Blanks alone count as no printer, not as a mistake in the setting.
    QTest::newRow("blanks") << "  " << int(Kind::None) << "" << 0;
    QTest::newRow("socket") << "socket://10.0.0.7:9100" << int(Kind::Socket) << "10.0.0.7" << 9100;
    // The scheme is read without regard to case, and the host may be a name as well as a number.
    QTest::newRow("socket by name")
        << "SOCKET://tm-t20:9100" << int(Kind::Socket) << "tm-t20" << 9100;
    // There is no default port: leaving it out makes the address invalid, and so does anything
    // after the port.
    QTest::newRow("socket without port") << "socket://10.0.0.7" << int(Kind::Invalid) << "" << 0;
    QTest::newRow("socket with path")
        << "socket://10.0.0.7:9100/x" << int(Kind::Invalid) << "" << 0;
    QTest::newRow("raw queue") << "raw:TM20" << int(Kind::RawQueue) << "TM20" << 0;
    QTest::newRow("raw without queue") << "raw:" << int(Kind::Invalid) << "" << 0;
    QTest::newRow("driver queue") << "Office_Laser" << int(Kind::DriverQueue) << "Office_Laser"
                                  << 0;
    // Without a known prefix the text is taken as a queue name, and a blank or slash in it makes
    // it invalid. A mistyped address is therefore refused instead of being looked up as a queue.
    QTest::newRow("queue with a blank") << "office laser" << int(Kind::Invalid) << "" << 0;
    QTest::newRow("queue with a slash") << "a/b" << int(Kind::Invalid) << "" << 0;
}

void TicketPrintTest::settingsName() {
    QFETCH(QString, text);
    QFETCH(int, kind);
    QFETCH(QString, hostOrQueue);
    QFETCH(int, port);
    const PrinterAddress address = ticket_print::parsePrinter(text);
    QCOMPARE(int(address.kind), kind);
    if (address.kind == PrinterAddress::Kind::Socket) {
        QCOMPARE(address.host, hostOrQueue);
        QCOMPARE(int(address.port), port);
    } else if (address.kind != PrinterAddress::Kind::Invalid) {
        // Reached for no printer too, where the queue name has to be empty.
        QCOMPARE(address.queue, hostOrQueue);
    }
}

// Writes the settings file as bytes and reads it back through QSettings, so that the quirks of the
// INI format are part of the test.
void TicketPrintTest::settingsFooterAndTexts() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ticket-office.conf"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // As an office writes it by hand: a comma inside a line, lines parted by "|".
        file.write(
            "[tickets]\n"
            "printer=raw:TM20\n"
            "office=\xd8\xaf\xd9\x81\xd8\xaa\xd8\xb1 \xd9\x85\xd8\xb1\xda\xa9\xd8\xb2\xd9\x8a\n"
            "terminal=  Terminal 2  \n"
            "footer=Refunds up to 1 hour before, 50% after | Tel 021-5555 || \n"
            "paper=a6\n");
    }
    const QSettings settings(path, QSettings::IniFormat);
    const ticket_print::TicketSettings read = ticket_print::readTicketSettings(settings);
    QCOMPARE(int(read.printer.kind), int(PrinterAddress::Kind::RawQueue));
    QCOMPARE(read.office, QString::fromUtf8("دفتر مرکزي"));
    // The blanks on both sides of the value in the file are gone.
    QCOMPARE(read.terminal, QStringLiteral("Terminal 2"));
    // QSettings splits an unquoted value at its commas into a list, so the first line stays whole
    // only if the reader joins the parts again. The "||" and the closing "|" would give empty
    // lines, which are dropped: two lines are left.
    QCOMPARE(read.footer, QStringList({QStringLiteral("Refunds up to 1 hour before, 50% after"),
                                       QStringLiteral("Tel 021-5555")}));
    // The file says "a6" in small letters.
    QCOMPARE(int(read.paper), int(ticket_print::Paper::A6));
    // Nothing set: no ticket printer, and the clerk sees no change.
    const QSettings empty(dir.filePath(QStringLiteral("none.conf")), QSettings::IniFormat);
    // The file does not exist, which QSettings reads as one with no keys.
    QVERIFY(!ticket_print::readTicketSettings(empty).printsTickets());
}

store::RowId TicketPrintTest::sellThree() {
    service::Sale sale(*m_store);
    // The amounts agree with each other: 3 * 450000 = 1350000, less 1000000 paid leaves 350000.
    // The leading blanks are part of the texts given to the sale; the ticket is later expected to
    // show "350000" without one.
    const service::SaleTexts texts{{QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                                    QString::fromUtf8("تهران"), QString::fromUtf8("مشهد")},
                                   QStringLiteral("A-17"),
                                   QString::fromUtf8("علي رضايي"),
                                   QStringLiteral("3"),
                                   QStringLiteral("450000"),
                                   QStringLiteral(" 1350000"),
                                   QStringLiteral("1000000"),
                                   QStringLiteral(" 350000")};
    // Another passenger first, so that seats and rows are not simply 1, 2, 3.
    service::Sale before(*m_store);
    // A-16 takes seat 1, so the three passengers of A-17 sit on 2, 3 and 4.
    service::SaleTexts other = texts;
    other.ticketNo = QStringLiteral("A-16");
    other.persons = QStringLiteral("1");
    // Each sale is allocated before it is stored. A failure at any step gives -1, which the
    // callers catch by asking for an id of 0 or more.
    if (!before.allocate(other).ok() || !before.store(other).ok())
        return -1;
    if (!sale.allocate(texts).ok())
        return -1;
    const store::Allocation stored = sale.store(texts);
    return stored.ok() ? stored.ownRow : -1;
}

// Waits up to 20 seconds for the first finished signal and also compares its job number, so that
// the answer to some other job is not taken for this one. Either failure gives a Failed outcome.
PrintOutcome TicketPrintTest::printAndWait(const QList<ticket_print::Ticket>& tickets) {
    ticket_print::PrintQueue& queue = ticket_print::PrintQueue::instance();
    QSignalSpy finished(&queue, &ticket_print::PrintQueue::finished);
    const int job = queue.submit(tickets, m_settings);
    if (!finished.wait(20000) || finished.first().at(0).toInt() != job)
        return {PrintOutcome::Result::Failed, {}, QStringLiteral("no answer")};
    return finished.first().at(2).value<PrintOutcome>();
}

void TicketPrintTest::saleTicketOnTheReceiptPrinter_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("seat");
    QTest::addColumn<bool>("ownRow");
    // The index is the ticket's place in the sale: the buyer first, then the companions by seat.
    QTest::newRow("own row") << 0 << "2" << true;
    QTest::newRow("first companion") << 1 << "3" << false;
    QTest::newRow("second companion") << 2 << "4" << false;
}

// Each row stores and prints the whole sale of three again, then examines one of its tickets,
// first as data and then as the picture that came out.
void TicketPrintTest::saleTicketOnTheReceiptPrinter() {
    QFETCH(int, index);
    QFETCH(QString, seat);
    QFETCH(bool, ownRow);
    const store::RowId own = sellThree();
    QVERIFY(own >= 0);
    const store::Result<QList<ticket_print::Ticket>> tickets =
        ticket_print::saleTickets(*m_store, own);
    QVERIFY2(tickets.ok(), qPrintable(tickets.status.detail));
    QCOMPARE(tickets.value.size(), 3);
    const ticket_print::Ticket& ticket = tickets.value.at(index);
    QCOMPARE(ticket.seat, seat);
    QCOMPARE(ticket.ownRow, ownRow);
    QCOMPARE(ticket.fare, QStringLiteral("450000")); // the companions' fare is the sale's
    // The money paid and left belongs to the sale as a whole, so the buyer's ticket alone carries
    // it; on a companion's both are empty.
    QCOMPARE(ticket.paid, ownRow ? QStringLiteral("1000000") : QString());
    QCOMPARE(ticket.remaining, ownRow ? QStringLiteral("350000") : QString());
    QVERIFY(!ticket.duplicate);

    const PrintOutcome outcome = printAndWait(tickets.value);
    QVERIFY2(outcome.ok(), qPrintable(ticket_print::englishReport(outcome)));
    // The fake may still be taking in the stream when the queue reports success.
    QTRY_COMPARE(m_printer->jobs().size(), 1);
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(m_printer->jobs().first());
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));
    QCOMPARE(printed.tickets.size(), 3); // one cut per person
    // Each ticket starts with an initialisation of its own, so it does not depend on the state the
    // one before left behind.
    QCOMPARE(printed.initialisations, 3);
    QVERIFY(printed.bands > 3); // a ticket goes in several bands
    // A picture is cut into bands of at most kBandRows rows; the tallest one found in the stream
    // has to keep to that.
    QVERIFY(printed.maxBandRows <= ticket_print::kBandRows);
    const QImage image = printed.tickets.at(index);
    QCOMPARE(image.width(), 576);
    QVERIFY(image.height() > 600);

    const QStringList codes = ticket_test::readCodes(image);
    QCOMPARE(codes.size(), 1);
    const QStringList lines = codes.first().split(QLatin1Char('\n'));
    // The code's whole text in its fixed order. The row id at the end ties the paper to one
    // passenger's row, as the ticket number is the same for the three.
    QCOMPARE(lines, QStringList({QStringLiteral("ticket=A-17"), QStringLiteral("date=1402/05/01"),
                                 QStringLiteral("time=08:30"), QString::fromUtf8("from=تهران"),
                                 QString::fromUtf8("to=مشهد"), QStringLiteral("seat=") + seat,
                                 QStringLiteral("id=%1").arg(ticket.rowId)}));
    // Each passenger's own row: the ids of one sale differ.
    QSet<store::RowId> ids;
    for (const ticket_print::Ticket& t : tickets.value)
        ids << t.rowId;
    QCOMPARE(ids.size(), 3);
    QVERIFY(ids.contains(own));
}

void TicketPrintTest::reprintIsMarkedDuplicate_data() {
    QTest::addColumn<int>("index");
    QTest::newRow("own row") << 0;
    QTest::newRow("companion") << 2;
}

// Compares the ticket from saleTickets() with the one storedTicket() builds from the same row,
// first field by field and then on paper.
void TicketPrintTest::reprintIsMarkedDuplicate() {
    QFETCH(int, index);
    const store::RowId own = sellThree();
    QVERIFY(own >= 0);
    const ticket_print::Ticket first = ticket_print::saleTickets(*m_store, own).value.at(index);
    const store::Result<ticket_print::Ticket> again =
        ticket_print::storedTicket(*m_store, first.rowId);
    QVERIFY2(again.ok(), qPrintable(again.status.detail));
    // Nothing has been printed at this point: a ticket built from a stored row is marked whether
    // or not a first print was made.
    QVERIFY(again.value.duplicate);
    // The same passenger, seat and money as the first print.
    ticket_print::Ticket unmarked = again.value;
    unmarked.duplicate = false;
    QCOMPARE(unmarked.seat, first.seat);
    QCOMPARE(unmarked.fare, first.fare);
    QCOMPARE(unmarked.ownRow, first.ownRow);
    QCOMPARE(unmarked.paid, first.paid);
    // The mark is not in the code, so scanning a reprint gives the same text as scanning the first
    // ticket.
    QCOMPARE(ticket_print::codeText(again.value), ticket_print::codeText(first));

    // Each call waits for its answer before the next is sent, so job 0 is the first print and job
    // 1 the reprint.
    QVERIFY(printAndWait({first}).ok());
    QVERIFY(printAndWait({again.value}).ok());
    QTRY_COMPARE(m_printer->jobs().size(), 2);
    // value(0) gives a null image when the stream holds no ticket, where first() would fail on an
    // empty list.
    const QImage firstPrint = ticket_test::readEscPos(m_printer->jobs().at(0)).tickets.value(0);
    const QImage reprint = ticket_test::readEscPos(m_printer->jobs().at(1)).tickets.value(0);
    QCOMPARE(reprint.width(), 576);
    // A difference alone could be a single dot, so the bands are counted next. Both pictures may
    // have some solid rows, so the reprint has to have over 40 more than the first print.
    QVERIFY(reprint != firstPrint);
    // The mark: black bands across the ticket, which a first print has not.
    QVERIFY2(ticket_test::solidRows(reprint) > ticket_test::solidRows(firstPrint) + 40,
             qPrintable(QStringLiteral("%1 solid rows, %2 on the first print")
                            .arg(ticket_test::solidRows(reprint))
                            .arg(ticket_test::solidRows(firstPrint))));
    QCOMPARE(ticket_test::readCodes(reprint), ticket_test::readCodes(firstPrint));
    // With TICKET_PNG set to a file name the first ticket's picture is saved there to be looked
    // at. Index 0 alone writes it, so the companion's row does not replace it.
    if (!qEnvironmentVariableIsEmpty("TICKET_PNG") && index == 0)
        QVERIFY(
            ticket_print::renderTicket(first, m_settings).save(qEnvironmentVariable("TICKET_PNG")));
}

void TicketPrintTest::refusedSocketIsReported() {
    // Takes the place of the fake's address from init(), for this test alone.
    m_settings.printer = ticket_print::parsePrinter(
        QStringLiteral("socket://127.0.0.1:%1").arg(ticket_test::refusingPort()));
    const PrintOutcome outcome = printAndWait({ticket_print::sampleTicket()});
    // A refused connection has a result of its own, apart from the missing and stopped queues.
    QCOMPARE(int(outcome.result), int(PrintOutcome::Result::Unreachable));
    // The reason has to name the printer as it stands in the settings, so that the clerk can tell
    // which address to look at.
    QVERIFY(ticket_print::persianReason(outcome, m_settings).contains(m_settings.printer.text));
}

QTEST_MAIN(TicketPrintTest)
#include "test_ticket_print.moc"
