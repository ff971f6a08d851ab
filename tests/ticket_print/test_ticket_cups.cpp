// Tickets and the manifest on real CUPS queues: cups-pdf with its driver, a raw queue that
// passes ESC/POS to a fake receipt printer, and queues that cannot print. Run through
// tests/app/real_print.sh, which sets up the cups-pdf queue as the default printer.
#include "tests/ticket_print/receipt_printer_fake.h"
#include "ticket_print/manifest.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket.h"
#include "ticket_print/ticket_code.h"
#include "ticket_print/ticket_settings.h"
#include "ticket_print/ticket_sinks.h"

#include <QDir>
#include <QPrinter>
#include <QPrinterInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using ticket_print::PrintOutcome;

namespace {

// The queue is made under this name in initTestCase() and deleted in cleanupTestCase(); the tests
// that stop or inspect it use the same name.
constexpr char kRawQueue[] = "TicketOfficeRawTest";

// A command's output; null when it failed.
QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot be started ends here as well, since waitForFinished() then returns
    // false. The limit is 60 seconds.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        // The callers see nothing but a null string, so the command's own error text goes to the
        // test log.
        qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
        return QString();
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // Keeps null for failure alone. A command such as lpadmin succeeds without printing anything,
    // and its callers test isNull(), so empty output has to come back as an empty string that is
    // not null.
    return out.isNull() ? QStringLiteral("") : out;
}

// Gives each seat its own row id and number, so the codes differ and a swapped or repeated page is
// noticed: seat 2 has row 102 and ticket "Q-2". Seat 1 alone is the buyer's own row.
ticket_print::Ticket ticketOnSeat(int seat) {
    ticket_print::Ticket ticket = ticket_print::sampleTicket();
    ticket.seat = QString::number(seat);
    ticket.rowId = 100 + seat;
    ticket.ticketNo = QStringLiteral("Q-%1").arg(seat);
    ticket.ownRow = seat == 1;
    return ticket;
}

} // namespace

// Sends tickets and a manifest through real CUPS queues and reads back what comes out: PDF files
// from the driver queue, ESC/POS bytes from the raw one. Tickets go through PrintQueue by way of
// printAndWait(), while the manifest is drawn straight on a QPrinter. The driver tests list the
// PDFs first, print, then poll newPdf() for one not on the list. The raw queue and its fake
// printer are shared by the tests, so each clears the old jobs and a stopped queue is started
// again.
class TicketCupsTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void driverQueuePrintsTheTickets_data();
    void driverQueuePrintsTheTickets();
    void rawQueuePassesTheReceiptBytes();
    void queueThatCannotPrint_data();
    void queueThatCannotPrint();
    void manifestOfAFullDeparture();

private:
    QString newPdf(const QStringList& before) const;
    QStringList pdfsNow() const;
    PrintOutcome printAndWait(const QList<ticket_print::Ticket>& tickets, const QString& printer,
                              ticket_print::Paper paper = ticket_print::Paper::Roll80);

    QTemporaryDir m_dir;
    // Where the cups-pdf queue leaves its files, taken from TICKET_PDF_DIR.
    QDir m_pdfDir;
    QString m_queue;
    // True only when lpadmin made the queue; the tests that need it skip otherwise, and cleanup
    // deletes it only then.
    bool m_rawQueue = false;
    // One fake for the whole run, because the raw queue is tied to its address when it is made.
    // Tests call clear() instead of starting a new one.
    ticket_test::FakeReceiptPrinter m_printer;
};

void TicketCupsTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QString pdfDir = qEnvironmentVariable("TICKET_PDF_DIR");
    // A skip in initTestCase() skips the tests of the whole class, and here it comes before any
    // queue has been made.
    if (pdfDir.isEmpty())
        QSKIP("run through real_print.sh, which sets up the printer");
    m_pdfDir = QDir(pdfDir);
    m_queue = qEnvironmentVariable("TICKET_PRINT_QUEUE");
    // A raw queue whose device is the fake receipt printer; only root may make one.
    m_rawQueue = !run(QStringLiteral("lpadmin"),
                      {QStringLiteral("-p"), QString::fromLatin1(kRawQueue), QStringLiteral("-v"),
                       m_printer.address(), QStringLiteral("-m"), QStringLiteral("raw"),
                       QStringLiteral("-E")})
                      .isNull();
}

// The queue goes last: a job still being printed may need it.
void TicketCupsTest::cleanupTestCase() {
    ticket_print::PrintQueue::instance().waitForIdle();
    if (m_rawQueue)
        run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), QString::fromLatin1(kRawQueue)});
}

QStringList TicketCupsTest::pdfsNow() const {
    return m_pdfDir.entryList({QStringLiteral("*.pdf")}, QDir::Files);
}

// Looks at the newest files first and passes over those listed in "before". Until the new file is
// readable the result is empty, so callers poll it.
QString TicketCupsTest::newPdf(const QStringList& before) const {
    for (const QFileInfo& file :
         m_pdfDir.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Time)) {
        // cups-pdf writes the file in place: whole once pdfinfo can read it.
        if (!before.contains(file.fileName()) && file.size() > 0 &&
            !run(QStringLiteral("pdfinfo"), {file.absoluteFilePath()}).isEmpty())
            return file.absoluteFilePath();
    }
    return QString();
}

// Turns the queue's signal into a plain call: submits, waits up to 60 seconds and returns the
// outcome. No answer in that time becomes a Failed outcome, which callers can report like any
// other.
PrintOutcome TicketCupsTest::printAndWait(const QList<ticket_print::Ticket>& tickets,
                                          const QString& printer, ticket_print::Paper paper) {
    ticket_print::TicketSettings settings;
    settings.printer = ticket_print::parsePrinter(printer);
    settings.paper = paper;
    settings.office = QString::fromUtf8("دفتر فروش بليط");
    settings.footer = {QStringLiteral("021-5555 1234")};
    ticket_print::PrintQueue& queue = ticket_print::PrintQueue::instance();
    // Connected before submit(), so that a quick answer is not lost.
    QSignalSpy finished(&queue, &ticket_print::PrintQueue::finished);
    // No database is named here: the tickets are samples without stored rows, so there is no
    // journal to write to.
    queue.submit(tickets, settings);
    if (!finished.wait(60000))
        return {PrintOutcome::Result::Failed, printer, QStringLiteral("no answer")};
    return finished.first().at(2).value<PrintOutcome>();
}

void TicketCupsTest::driverQueuePrintsTheTickets_data() {
    QTest::addColumn<int>("paper");
    QTest::addColumn<double>("width");     // mm
    QTest::addColumn<double>("minHeight"); // mm
    QTest::addColumn<double>("maxHeight");
    // A roll: as long as the ticket. A sheet: A6 whatever the ticket's length.
    QTest::newRow("receipt roll") << int(ticket_print::Paper::Roll80) << 80.0 << 100.0 << 250.0;
    // A6 is 105 by 148 mm, and the bounds allow half a millimetre either way.
    QTest::newRow("A6 sheet") << int(ticket_print::Paper::A6) << 105.0 << 147.5 << 148.5;
}

void TicketCupsTest::driverQueuePrintsTheTickets() {
    QFETCH(int, paper);
    QFETCH(double, width);
    QFETCH(double, minHeight);
    QFETCH(double, maxHeight);
    // Has to be listed before printing, or the new PDF could count as an old one.
    const QStringList before = pdfsNow();
    const QList<ticket_print::Ticket> tickets = {ticketOnSeat(1), ticketOnSeat(2), ticketOnSeat(3)};
    const PrintOutcome outcome = printAndWait(tickets, m_queue, ticket_print::Paper(paper));
    // A good outcome does not mean that the PDF is there yet; the file is polled for separately
    // below.
    QVERIFY2(outcome.ok(), qPrintable(ticket_print::englishReport(outcome)));
    QString pdf;
    // The assignment sits inside the polled condition, so "pdf" holds the path from the try that
    // succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(!(pdf = newPdf(before)).isEmpty(), 60000);

    const QString info = run(QStringLiteral("pdfinfo"), {pdf});
    // One page per ticket. The line end in the pattern keeps 30 or more pages from passing as 3.
    QVERIFY2(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(info));
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([0-9.]+) x ([0-9.]+) pts")).match(info);
    QVERIFY2(size.hasMatch(), qPrintable(info));
    // pdfinfo gives points, 72 to the inch of 25.4 mm: 226.8 points / 72 * 25.4 is about 80 mm,
    // the roll's width.
    const double widthMm = size.captured(1).toDouble() / 72 * 25.4;
    const double heightMm = size.captured(2).toDouble() / 72 * 25.4;
    // A point is about 0.35 mm, so a page size rounded to whole points still passes.
    QVERIFY2(std::abs(widthMm - width) < 0.5, qPrintable(info));
    QVERIFY2(heightMm > minHeight && heightMm < maxHeight, qPrintable(info));

    // Each page at the receipt printer's resolution: its code scans.
    for (int page = 1; page <= 3; ++page) {
        // The name has no extension: with -singlefile pdftoppm adds just ".png" and no page
        // number, which is the name read below.
        const QString base = m_dir.filePath(QStringLiteral("page%1").arg(page));
        QVERIFY(!run(QStringLiteral("pdftoppm"),
                     {QStringLiteral("-r"), QStringLiteral("203"), QStringLiteral("-png"),
                      QStringLiteral("-singlefile"), QStringLiteral("-f"), QString::number(page),
                      QStringLiteral("-l"), QString::number(page), pdf, base})
                     .isNull());
        // Pages count from 1 and the list from 0: page 3 has to carry the code of tickets.at(2),
        // so the order of the pages is checked too.
        QCOMPARE(ticket_test::readCodesInFile(base + QStringLiteral(".png")),
                 QStringList{ticket_print::codeText(tickets.at(page - 1))});
    }
    // A failed check returns before this line and leaves the PDF in place to be looked at.
    QFile::remove(pdf);
}

// The "raw:" prefix picks the receipt bytes over the driver, and the raw queue has to hand them on
// unchanged: the fake gets one job that still reads as two whole tickets.
void TicketCupsTest::rawQueuePassesTheReceiptBytes() {
    if (!m_rawQueue)
        QSKIP("no raw queue: not root");
    // The fake is shared, so jobs of earlier tests would spoil the count below.
    m_printer.clear();
    const QList<ticket_print::Ticket> tickets = {ticketOnSeat(1), ticketOnSeat(2)};
    const PrintOutcome outcome =
        printAndWait(tickets, QStringLiteral("raw:") + QString::fromLatin1(kRawQueue));
    QVERIFY2(outcome.ok(), qPrintable(ticket_print::englishReport(outcome)));
    // The outcome can come while the job is still on its way through CUPS to the fake.
    QTRY_COMPARE_WITH_TIMEOUT(m_printer.jobs().size(), 1, 60000);
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(m_printer.jobs().first());
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));
    QCOMPARE(printed.tickets.size(), 2);
    // The second ticket is the one examined, as it can be whole only if the stream was still in
    // step after the first cut.
    QCOMPARE(printed.tickets.at(1).width(), 576);
    QCOMPARE(ticket_test::readCodes(printed.tickets.at(1)),
             QStringList{ticket_print::codeText(tickets.at(1))});
}

void TicketCupsTest::queueThatCannotPrint_data() {
    QTest::addColumn<QString>("printer");
    QTest::addColumn<bool>("stop");
    QTest::addColumn<int>("result");
    // A name without a prefix means a queue with a driver. Both kinds of missing queue have to
    // give the same result.
    QTest::newRow("driver queue missing")
        << "NoSuchTicketQueue" << false << int(PrintOutcome::Result::Missing);
    QTest::newRow("raw queue missing")
        << "raw:NoSuchTicketQueue" << false << int(PrintOutcome::Result::Missing);
    // Here the queue exists but is disabled, which has to be told apart from a missing one.
    QTest::newRow("raw queue stopped") << QStringLiteral("raw:") + QString::fromLatin1(kRawQueue)
                                       << true << int(PrintOutcome::Result::Stopped);
}

void TicketCupsTest::queueThatCannotPrint() {
    QFETCH(QString, printer);
    QFETCH(bool, stop);
    QFETCH(int, result);
    if (stop && !m_rawQueue)
        QSKIP("no raw queue: not root");
    // cupsdisable stops the printing but leaves the queue in place.
    if (stop)
        QVERIFY(!run(QStringLiteral("cupsdisable"), {QString::fromLatin1(kRawQueue)}).isNull());
    m_printer.clear();
    const PrintOutcome outcome = printAndWait({ticketOnSeat(1)}, printer);
    // Started again before the first check on the outcome: a failed check returns at once and
    // would leave the shared queue stopped for the tests after it.
    if (stop)
        run(QStringLiteral("cupsenable"), {QString::fromLatin1(kRawQueue)});
    QCOMPARE(int(outcome.result), result);
    // Nothing waits in the queue to come out later, unasked.
    if (stop)
        QVERIFY(
            run(QStringLiteral("lpstat"), {QStringLiteral("-o"), QString::fromLatin1(kRawQueue)})
                .trimmed()
                .isEmpty());
}

// Prints one manifest twice: to the queue, for the number of pages a real printer gives, and to a
// PDF of Qt's own, whose text can be searched for each passenger.
void TicketCupsTest::manifestOfAFullDeparture() {
    ticket_print::Manifest manifest;
    manifest.office = QString::fromUtf8("دفتر فروش بليط");
    manifest.key = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                    QString::fromUtf8("تهران"), QString::fromUtf8("مشهد")};
    for (int i = 1; i <= 41; ++i) {
        store::StoredRow row;
        row.id = i;
        // Padded and closed with a letter so that no number is found inside another: 1 gives
        // "M001X" and 10 gives "M010X", while a bare "M1" would also match "M10".
        row.values[store::No] = QStringLiteral("M%1X").arg(i, 3, 10, QLatin1Char('0'));
        row.values[store::Name] = QString::fromUtf8("مسافر %1").arg(i);
        row.values[store::Seat] = double(i);
        // The same round amounts on each row make the sums easy to tell: 41 * 1000 = 41000 in
        // total, of which 41 * 900 = 36900 is paid and 41 * 100 = 4100 remains.
        row.values[store::Total] = 1000.0;
        row.values[store::Pay] = 900.0;
        row.values[store::Mand] = 100.0;
        manifest.rows << row;
    }
    const QStringList before = pdfsNow();
    QPrinter printer(QPrinterInfo::printerInfo(m_queue), QPrinter::HighResolution);
    QVERIFY(ticket_print::printManifest(printer, manifest));
    QString pdf;
    QTRY_VERIFY_WITH_TIMEOUT(!(pdf = newPdf(before)).isEmpty(), 60000);
    // If pdfinfo fails there is no match and the count is 0, which the check for two pages or more
    // refuses.
    const auto pageCount = [](const QString& file) {
        return QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)"))
            .match(run(QStringLiteral("pdfinfo"), {file}))
            .captured(1)
            .toInt();
    };
    const int pages = pageCount(pdf);
    QVERIFY2(pages >= 2, qPrintable(QString::number(pages))); // 41 do not fit on one page

    // The same pages as Qt writes them for the queue. cups-pdf's PostScript round trip turns
    // the text into Type 3 glyphs that pdftotext cannot map back, Latin ones too.
    QPrinter file(QPrinter::HighResolution);
    file.setOutputFormat(QPrinter::PdfFormat);
    file.setOutputFileName(m_dir.filePath(QStringLiteral("manifest.pdf")));
    // The queue's own paper and margins, set before drawing, so that the pages break at the same
    // rows and the two counts can be compared.
    file.setPageLayout(printer.pageLayout());
    QVERIFY(ticket_print::printManifest(file, manifest));
    QCOMPARE(pageCount(file.outputFileName()), pages);
    // The "-" sends the text to standard output, where run() collects it; -layout keeps the
    // columns of a row on one line.
    const QString text =
        run(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), file.outputFileName(), QStringLiteral("-")});
    for (int i = 1; i <= 41; ++i)
        QVERIFY2(text.contains(QStringLiteral("M%1X").arg(i, 3, 10, QLatin1Char('0'))),
                 qPrintable(QStringLiteral("passenger %1 is not on the pages").arg(i)));
    QVERIFY(text.contains(QStringLiteral("41000"))); // the total of the totals
    QVERIFY(text.contains(QStringLiteral("4100")));
    QFile::remove(pdf);
}

QTEST_MAIN(TicketCupsTest)
#include "test_ticket_cups.moc"
