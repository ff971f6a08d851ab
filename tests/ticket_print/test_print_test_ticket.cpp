// `ticket-office --print-test-ticket`, run as the real program without a display: a sample
// ticket on the printer the settings name, and where it went or why not.
#include "tests/ticket_print/receipt_printer_fake.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Each data row starts the program once in a child process with settings of its own, then compares
// the exit code and the text it wrote. Only the row that succeeds goes on to examine the printed
// bytes.
class PrintTestTicketTest final : public QObject {
    Q_OBJECT

private slots:
    void printsTheSample_data();
    void printsTheSample();
};

void PrintTestTicketTest::printsTheSample_data() {
    QTest::addColumn<QString>("printer"); // "fake": the fake receipt printer
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    // The word "fake" holds the place of an address, which is not known until the test has made
    // its printer and has its port.
    QTest::newRow("receipt printer") << "fake" << 0 << "Printed a sample ticket on socket://";
    QTest::newRow("refused")
        << QStringLiteral("socket://127.0.0.1:%1").arg(ticket_test::refusingPort()) << 1
        << "cannot be reached";
    QTest::newRow("none set") << "" << 1 << "no ticket printer is set";
    // This address has no port, so it is refused for its form, before any connection matters.
    QTest::newRow("not understood") << "socket://printer" << 1 << "is not socket://HOST:PORT";
}

void PrintTestTicketTest::printsTheSample() {
    QFETCH(QString, printer);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    ticket_test::FakeReceiptPrinter fake;
    if (printer == QLatin1String("fake"))
        printer = fake.address();

    QTemporaryDir home;
    // Opening a file for writing does not create its folders, so they are made first.
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral("config/ticket-office")));
    QFile conf(home.filePath(QStringLiteral("config/ticket-office/ticket-office.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[tickets]\nprinter=" + printer.toUtf8() + "\n");
    // Closed so that the text is on disk before the program reads it.
    conf.close();

    QProcess program;
    // Starts empty, so the child gets only the variables added below and none of the user's own
    // settings.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // A sanitizer build's program reports as the test does, Qt's insides left out.
    for (const char* sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(sanitizer))
            env.insert(QLatin1String(sanitizer), qEnvironmentVariable(sanitizer));
    }
    program.setProcessEnvironment(env); // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
    // Waiting on the signal keeps this thread's event loop running. The fake printer lives in the
    // same thread and could not take the job if waitForFinished() blocked it.
    QSignalSpy finished(&program, &QProcess::finished);
    program.start(QStringLiteral(TICKET_OFFICE_BINARY), {QStringLiteral("--print-test-ticket")});
    QVERIFY(finished.wait(60000)); // the fake printer takes the bytes meanwhile
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(program.exitCode() == exitCode, qPrintable(out + err));
    // Success is announced on standard output and failure on standard error, so only the matching
    // stream is searched.
    QVERIFY2((exitCode == 0 ? out : err).contains(says), qPrintable(out + err));
    if (exitCode != 0)
        return;
    QVERIFY(out.contains(printer));
    // The program can exit before the printer has seen the connection close, and a job is filed
    // only then.
    QTRY_COMPARE(fake.jobs().size(), 1);
    const ticket_test::PrintedStream printed = ticket_test::readEscPos(fake.jobs().first());
    QVERIFY2(printed.error.isEmpty(), qPrintable(printed.error));
    QCOMPARE(printed.tickets.size(), 1);
    // 72 bytes per row of eight dots each.
    QCOMPARE(printed.tickets.first().width(), 576);
    const QStringList code = ticket_test::readCodes(printed.tickets.first());
    QCOMPARE(code.size(), 1);
    // The sample carries a fixed ticket number on the first line of its code.
    QVERIFY(code.first().startsWith(QStringLiteral("ticket=TEST-0001\n")));
}

QTEST_MAIN(PrintTestTicketTest)
#include "test_print_test_ticket.moc"
