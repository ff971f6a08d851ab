// The sale window on a ticket server that restarts or goes down under it, driven as a clerk
// drives it. The server is the test's own, so that restarting it cuts no other test off.

#include "resources/sale_texts.h"
#include "resources/texts.h"
#include "sale/sale_window.h"
#include "shell/message_box.h"
#include "shell/toolkit.h"
#include "store/ticket_store.h"
#include "tests/sale/sale_window_driver.h"
#include "tests/sale/window_database.h"
#include "tests/support/raw_database.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUuid>
#include <atomic>
#include <memory>
#include <unistd.h>

namespace {

// A loaded machine takes seconds to reload a server's settings or start a session.
constexpr int kLoadedWaitMs = 30000;

// Handed to libpq as the clerk's password; the server trusts the socket and never asks.
const QByteArray kPassword = "a-secret-of-the-office";

// Runs pg_server.sh, which waits for the server itself.
bool runServerScript(const QStringList& args, QString* output) {
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(qEnvironmentVariable("TICKET_TEST_PG_SCRIPT"), args);
    const bool done = script.waitForFinished(180000);
    *output = QString::fromLocal8Bit(script.readAll());
    return done && script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0;
}

QString serverBinary(const QString& name) {
    QString folder = qEnvironmentVariable("PG_BINDIR");
    if (folder.isEmpty()) {
        const QDir versions(QStringLiteral("/usr/lib/postgresql"));
        QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(found.begin(), found.end(),
                  [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
        if (!found.isEmpty())
            folder = versions.filePath(found.last() + QStringLiteral("/bin"));
    }
    return folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
}

// A throwaway server of this test, in a folder under the run's server folder: the run's
// cleanup stops it too if the test dies.
class PrivateServer final {
public:
    PrivateServer()
        : m_dir(QStringLiteral("%1/w%2")
                    .arg(qEnvironmentVariable("TICKET_TEST_PG_DIR"))
                    .arg(QRandomGenerator::global()->bounded(100000))),
          m_port(qEnvironmentVariable("TICKET_TEST_PG_PORT").toInt()) {}
    ~PrivateServer() { stop(); }
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const QString& dir() const { return m_dir; }
    int port() const { return m_port; }

    bool start() {
        m_started = true;
        return script({QStringLiteral("start"), m_dir, QString::number(m_port)});
    }
    // pg_ctl restart -m fast; also brings a stopped server up again.
    bool restart() { return script({QStringLiteral("restart"), m_dir}); }
    // Down, its data kept for restart().
    bool down() {
        QStringList command{serverBinary(QStringLiteral("pg_ctl")),
                            QStringLiteral("-D"),
                            m_dir + QStringLiteral("/data"),
                            QStringLiteral("-m"),
                            QStringLiteral("fast"),
                            QStringLiteral("-w"),
                            QStringLiteral("stop")};
        // The cluster belongs to the postgres user when the tests run as root.
        if (geteuid() == 0)
            command = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                  QStringLiteral("--")} +
                      command;
        QProcess control;
        control.setProcessChannelMode(QProcess::MergedChannels);
        control.start(geteuid() == 0 ? QStringLiteral("runuser") : command.takeFirst(), command);
        const bool done = control.waitForFinished(60000) &&
                          control.exitStatus() == QProcess::NormalExit && control.exitCode() == 0;
        if (!done)
            qWarning() << "server not stopped:" << control.readAll();
        return done;
    }
    void stop() {
        if (!m_started)
            return;
        m_started = false;
        script({QStringLiteral("stop"), m_dir});
    }

private:
    bool script(const QStringList& args) const {
        QString out;
        const bool done = runServerScript(args, &out);
        if (!done)
            qWarning() << args << out;
        return done;
    }

    QString m_dir;
    int m_port;
    bool m_started = false;
};

// A plain connection to the server's own database, for what only an administrator does.
class Admin final {
public:
    explicit Admin(const PrivateServer& server, const QString& application = {})
        : m_name(QStringLiteral("admin_") + QUuid::createUuid().toString(QUuid::Id128)) {
        QList<std::pair<QString, QString>> options;
        if (!application.isEmpty())
            options.append({QStringLiteral("application_name"), application});
        test_support::openRawDatabase(store::Connection::parse(test_support::serverUri(
                                          server.dir(), server.port(), QStringLiteral("postgres"))),
                                      m_name, options);
    }
    ~Admin() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Admin(const Admin&) = delete;
    Admin& operator=(const Admin&) = delete;

    bool exec(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(sql);
    }
    const QString& name() const { return m_name; }
    QVariant value(const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        return query.exec(sql) && query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_name;
};

// The server restarts while a commit of the window waits for its answer. Commits wait for a
// standby that never comes, after they are durable here: the one moment when a sale is
// stored and the counter cannot know it. The fast restart then ends the waiting session.
class CommitCut final {
public:
    // `database`: the window's; only its commits are cut off.
    CommitCut(PrivateServer& server, const QString& database)
        : m_server(server), m_database(database) {}
    ~CommitCut() { finish(); }
    CommitCut(const CommitCut&) = delete;
    CommitCut& operator=(const CommitCut&) = delete;

    bool arm() {
        Admin admin(m_server);
        if (!admin.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS commit_probe (x int)")) ||
            !admin.exec(QStringLiteral("ALTER SYSTEM SET synchronous_standby_names = 'nobody'")) ||
            !admin.value(QStringLiteral("SELECT pg_reload_conf()")).toBool())
            return false;
        // The server takes the setting in a moment after the reload, and a session started
        // before that keeps the old one: the probe starts once a new session has it. A probe's
        // commit that waits shows it has; cancelled, the probe stays committed and goes on.
        const bool reloaded = QTest::qWaitFor(
            [&] {
                return Admin(m_server)
                           .value(QStringLiteral(
                               "SELECT current_setting('synchronous_standby_names')"))
                           .toString() == QLatin1String("nobody");
            },
            kLoadedWaitMs);
        std::unique_ptr<QThread> probe(QThread::create([this] {
            Admin(m_server, QStringLiteral("commit_probe"))
                .exec(QStringLiteral("INSERT INTO commit_probe VALUES (1)"));
        }));
        probe->start();
        const bool waiting =
            reloaded && QTest::qWaitFor(
                            [&] {
                                return admin
                                    .value(QStringLiteral("SELECT bool_or(pg_cancel_backend(pid)) "
                                                          "FROM pg_stat_activity WHERE wait_event "
                                                          "= 'SyncRep' AND application_name = "
                                                          "'commit_probe'"))
                                    .toBool();
                            },
                            kLoadedWaitMs);
        if (!waiting) {
            admin.exec(QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names"));
            admin.value(QStringLiteral("SELECT pg_reload_conf()"));
        }
        probe->wait();
        if (!waiting)
            return false;
        m_thread.reset(QThread::create([this] { cutWhenWaiting(); }));
        m_thread->start();
        return true;
    }
    // True when a commit was caught waiting and the server came back.
    bool finish() {
        if (m_thread) {
            m_thread->wait();
            m_thread.reset();
        }
        return m_caught && m_restarted;
    }

private:
    void cutWhenWaiting() {
        {
            Admin admin(m_server);
            QDeadlineTimer deadline(30000);
            while (!m_caught && !deadline.hasExpired()) {
                QSqlQuery waiting(QSqlDatabase::database(admin.name(), false));
                waiting.prepare(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                               "wait_event = 'SyncRep' AND datname = ?"));
                waiting.addBindValue(m_database);
                m_caught = waiting.exec() && waiting.next() && waiting.value(0).toInt() > 0;
            }
            // The restarted server waits for no standby; a commit never caught goes through.
            admin.exec(QStringLiteral("ALTER SYSTEM RESET synchronous_standby_names"));
            if (!m_caught)
                admin.exec(QStringLiteral("SELECT pg_reload_conf()"));
        }
        if (m_caught)
            m_restarted = m_server.restart();
    }

    PrivateServer& m_server;
    QString m_database;
    std::unique_ptr<QThread> m_thread;
    std::atomic<bool> m_caught = false;
    std::atomic<bool> m_restarted = false;
};

// When the server goes away during a sale.
enum class Moment {
    BeforePersons, // restarted before the persons box is left
    AfterPersons,  // restarted after it, before the remaining box is left
    SaveCommit,    // restarted while the save's commit waits for its answer
};

} // namespace

Q_DECLARE_METATYPE(Moment)

class SaleWindowServerTest final : public QObject, private window_test::SaleWindowDriver {
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void restartDuringASale_data();
    void restartDuringASale();
    void droppedAfterALostCommit();
    void restartBetweenSales_data();
    void restartBetweenSales();
    void serverDownWhenSaving_data();
    void serverDownWhenSaving();
    void serverTurnsReadOnly();
    void serverDownWhenCounting();

private:
    // New passenger, then date to name, each box left by Tab: the focus is on the persons box.
    void enterUpToName();
    // Told once that the server is out of reach, by the name of the server alone; the focus
    // is back on the box that tried, and nothing typed is lost.
    void verifyToldDisconnected(const char* name, const QStringList& typed);
    // Every row in stored order; on the server, read by a connection of its own.
    QList<store::StoredRow> rows() const { return m_db->rows(); }
    // The own row of a sale of this service as typed, and its companions.
    void verifySale(const QList<store::StoredRow>& rows, qsizetype first, int persons,
                    double ownSeat, double price, double paid);

    std::unique_ptr<PrivateServer> m_server;
    QByteArray m_runServer; // the run's server folder, given back after each test
};

void SaleWindowServerTest::initTestCase_data() {
    // The window's store on a server; the file engine never restarts under a window.
    QTest::addColumn<QString>("engine");
    QTest::newRow("postgres") << window_test::kPostgres;
}

void SaleWindowServerTest::initTestCase() {
    if (qEnvironmentVariable("TICKET_TEST_PG_SCRIPT").isEmpty() ||
        qEnvironmentVariable("TICKET_TEST_PG_DIR").isEmpty() ||
        qEnvironmentVariableIntValue("TICKET_TEST_PG_PORT") <= 0)
        QSKIP("no test server: run through CTest (TICKET_TEST_PG_DIR, _PORT, _SCRIPT)");
    qputenv("PGPASSWORD", kPassword);
    shell::applyProgramFont();
}

void SaleWindowServerTest::init() {
    m_runServer = qgetenv("TICKET_TEST_PG_DIR");
    m_server = std::make_unique<PrivateServer>();
    QVERIFY(m_server->start());
    // The ticket database of the fixture, made on this test's own server.
    qputenv("TICKET_TEST_PG_DIR", m_server->dir().toLocal8Bit());
    QVERIFY(openTickets());
}

void SaleWindowServerTest::cleanup() {
    QVERIFY(closeForms());
    m_db.reset();
    m_server.reset();
    qputenv("TICKET_TEST_PG_DIR", m_runServer);
}

void SaleWindowServerTest::enterUpToName() {
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    QVERIFY(selling());
    QTest::mouseClick(box("Text1"), Qt::LeftButton);
    typeAndTab(kDate);
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName})
        typeAndTab(text);
    QCOMPARE(QApplication::focusWidget(), box("Text7"));
}

void SaleWindowServerTest::verifyToldDisconnected(const char* name, const QStringList& typed) {
    const store::Connection& where = store::database();
    const QString told = QString::fromUtf8(texts::kStoreDisconnected).arg(where.displayName());
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), told);
    QVERIFY2(told.contains(m_server->dir()) && told.contains(m_db->serverDatabase()),
             qPrintable(told));
    QVERIFY(!told.contains(QString::fromLatin1(kPassword)));
    QCOMPARE(QApplication::focusWidget(), box(name));
    QVERIFY(selling());
    QCOMPARE(boxTexts(), typed);
}

void SaleWindowServerTest::verifySale(const QList<store::StoredRow>& rows, qsizetype first,
                                      int persons, double ownSeat, double price, double paid) {
    QVERIFY(rows.size() >= first + persons);
    for (qsizetype i = first; i < first + persons; ++i) {
        const store::TicketRow& row = rows.at(i).values;
        QCOMPARE(row[store::Datee].toString(), kDate);
        QCOMPARE(row[store::Timee].toString(), kTime);
        QCOMPARE(row[store::From].toString(), kFrom);
        QCOMPARE(row[store::Too].toString(), kTo);
        QCOMPARE(row[store::No].toString(), kTicket);
        QCOMPARE(row[store::Name].toString(), kName);
        const bool own = i == first + persons - 1;
        // Companions first, in seat order after the own seat; the own row last.
        QCOMPARE(row[store::Seat].toDouble(), own ? ownSeat : ownSeat + 1 + double(i - first));
        QCOMPARE(row[store::Tedad].toDouble(), own ? double(persons) : 1.0);
        QCOMPARE(row[store::Money].toDouble(), own ? price : 0.0);
        QCOMPARE(row[store::Total].toDouble(), own ? price * persons : 0.0);
        QCOMPARE(row[store::Pay].toDouble(), own ? paid : 0.0);
        QCOMPARE(row[store::Mand].toDouble(), own ? price * persons - paid : 0.0);
    }
}

// ---- Restarts ----

void SaleWindowServerTest::restartDuringASale_data() {
    QTest::addColumn<Moment>("moment");
    QTest::addColumn<QString>("told"); // the box whose leaving finds the server gone
    QTest::newRow("before the persons box") << Moment::BeforePersons << QStringLiteral("Text7");
    QTest::newRow("after the persons box") << Moment::AfterPersons << QStringLiteral("Text12");
    QTest::newRow("in the save's commit") << Moment::SaveCommit << QStringLiteral("Text12");
}

// Told once, the boxes as typed, the sale pending; leaving the box again stores it, once,
// without the program being started again.
void SaleWindowServerTest::restartDuringASale() {
    QFETCH(Moment, moment);
    QFETCH(QString, told);
    const QByteArray toldBox = told.toLatin1();
    QVERIFY(openSale());
    CommitCut cut(*m_server, m_db->serverDatabase());

    enterUpToName();
    if (moment == Moment::BeforePersons)
        QVERIFY(m_server->restart());
    typeText(box("Text7"), QStringLiteral("3"));
    QStringList typed = boxTexts();
    tab();
    if (told == QLatin1String("Text7")) {
        verifyToldDisconnected("Text7", typed);
        if (moment == Moment::BeforePersons)
            QCOMPARE(rows().size(), 0);
        leave("Text7");
        QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    }
    QCOMPARE(rows().size(), 2);

    enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    if (moment == Moment::AfterPersons)
        QVERIFY(m_server->restart());
    if (moment == Moment::SaveCommit)
        QVERIFY(cut.arm());
    typed = boxTexts();
    tab(); // the save
    if (moment == Moment::SaveCommit)
        QVERIFY(cut.finish());
    if (told == QLatin1String("Text12")) {
        verifyToldDisconnected("Text12", typed);
        if (moment == Moment::AfterPersons)
            QCOMPARE(rows().size(), 2);
        leave("Text12");
    }

    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!selling());
    QCOMPARE(boxTexts(), typed);
    const QList<store::StoredRow> stored = rows();
    QCOMPARE(stored.size(), 3);
    verifySale(stored, 0, 3, 1, 250, 800);
}

// The save's commit arrives and its answer is lost, so the clerk is told that nothing was
// stored, and drops the sale by the bar, which takes no focus (leaving the box would try again
// and find the sale stored). None of its rows may stay, and the next sale of the service
// starts from the first seat.
void SaleWindowServerTest::droppedAfterALostCommit() {
    QVERIFY(openSale());
    CommitCut cut(*m_server, m_db->serverDatabase());
    enterUpToName();
    typeAndTab(QStringLiteral("3"));
    enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    const QStringList typed = boxTexts();
    QVERIFY(cut.arm());
    tab();
    QVERIFY(cut.finish());
    verifyToldDisconnected("Text12", typed);

    shell::testing::presetAnswers({shell::kAnswerNo});
    auto* bar = m_window->findChild<QWidget*>(QStringLiteral("Data1"));
    QVERIFY(bar);
    QTest::mouseClick(bar->findChild<QToolButton*>(QStringLiteral("first")), Qt::LeftButton);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()),
             QString::fromUtf8(texts::sale::kPendingSale));
    QVERIFY(!selling());
    QCOMPARE(rows().size(), 0);

    enterUpToName();
    QCOMPARE(m_window->findChild<QLabel*>(QStringLiteral("Label13"))->text(), QStringLiteral("0"));
    typeAndTab(QStringLiteral("3"));
    enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    tab();
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    const QList<store::StoredRow> stored = rows();
    QCOMPARE(stored.size(), 3);
    verifySale(stored, 0, 3, 1, 250, 800);
}

void SaleWindowServerTest::restartBetweenSales_data() {
    QTest::addColumn<bool>("afterNewPassenger");
    QTest::newRow("after the save") << false;
    QTest::newRow("after new passenger") << true;
}

// The store tells a lost server once and connects again on the call after. The next sale
// then sees at most that one message, and its persons box and save work.
void SaleWindowServerTest::restartBetweenSales() {
    QFETCH(bool, afterNewPassenger);
    QVERIFY(openSale());
    enterUpToName();
    typeAndTab(QStringLiteral("3"));
    enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    tab();
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QCOMPARE(rows().size(), 3);

    if (!afterNewPassenger)
        QVERIFY(m_server->restart());
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    QVERIFY(selling());
    if (afterNewPassenger)
        QVERIFY(m_server->restart());
    QTest::mouseClick(box("Text1"), Qt::LeftButton);
    typeAndTab(kDate);
    for (const QString& text : {kTime, kFrom, kTo, kTicket, kName, QStringLiteral("2")})
        typeAndTab(text);
    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QVERIFY2(shown.size() <= 1, qPrintable(shownTexts(shown)));
    // The sold count is read first: its failure says the tickets were not read, never that
    // one was not stored.
    for (const auto& message : shown)
        QCOMPARE(message.text,
                 QString::fromUtf8(texts::kReadDisconnected).arg(store::database().displayName()));
    // Without a message, the sold count was read again from the server.
    if (shown.isEmpty())
        QCOMPARE(m_window->findChild<QLabel*>(QStringLiteral("Label13"))->text(),
                 QStringLiteral("3"));
    QCOMPARE(QApplication::focusWidget(), box("Text9"));
    QCOMPARE(rows().size(), 4);

    enterFareUpToRemaining(QStringLiteral("300"), QStringLiteral("600"));
    tab();
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!selling());
    const QList<store::StoredRow> stored = rows();
    QCOMPARE(stored.size(), 5);
    verifySale(stored, 0, 3, 1, 250, 800);
    verifySale(stored, 3, 2, 4, 300, 600);
}

// ---- Server down ----

void SaleWindowServerTest::serverDownWhenSaving_data() {
    addSavingBoxRows();
}

// Down: told on every try, nothing stored, the sale pending. Up again: the next try stores.
void SaleWindowServerTest::serverDownWhenSaving() {
    QFETCH(QString, name);
    const QByteArray boxName = name.toLatin1();
    const bool atPersons = name == QLatin1String("Text7");
    QVERIFY(openSale());
    enterUpToName();
    if (atPersons) {
        typeText(box("Text7"), QStringLiteral("3"));
    } else {
        typeAndTab(QStringLiteral("3"));
        enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    }
    const QStringList typed = boxTexts();
    QVERIFY(m_server->down());
    tab();
    verifyToldDisconnected(boxName.constData(), typed);
    // Still down: the try connects anew, fails and tells again.
    leave(boxName.constData());
    verifyToldDisconnected(boxName.constData(), typed);

    QVERIFY(m_server->restart());
    QCOMPARE(rows().size(), atPersons ? 0 : 2);
    leave(boxName.constData());
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    if (atPersons) {
        QCOMPARE(rows().size(), 2);
        enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
        tab();
    }
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!selling());
    const QList<store::StoredRow> stored = rows();
    QCOMPARE(stored.size(), 3);
    verifySale(stored, 0, 3, 1, 250, 800);
}

// The sold count read while the server is down: told that the tickets could not be read,
// naming the server; nothing was being stored, so nothing says that a ticket was not.
void SaleWindowServerTest::serverDownWhenCounting() {
    QVERIFY(openSale());
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    QVERIFY(selling());
    QTest::mouseClick(box("Text1"), Qt::LeftButton);
    for (const QString& text : {kDate, kTime, kFrom})
        typeAndTab(text);
    QVERIFY(m_server->down());
    typeAndTab(kTo);
    const QString told = shownTexts(shell::testing::takeShownMessages());
    QCOMPARE(told,
             QString::fromUtf8(texts::kReadDisconnected).arg(store::database().displayName()));
    QVERIFY2(!told.contains(QString::fromUtf8("ذخيره نشد")), qPrintable(told));
    QVERIFY(selling());
    QVERIFY(m_server->restart());
}

// The server stops taking writes under the window (its standby took over, and the office set
// it read-only): the clerk is told so, in Persian, nothing is stored there, and the save goes
// through once a host takes writes again, without the program being started again.
void SaleWindowServerTest::serverTurnsReadOnly() {
    const auto readOnly = [this](bool on) {
        Admin admin(*m_server);
        return admin.exec(QStringLiteral("SET default_transaction_read_only = off")) &&
               admin.exec(
                   on ? QStringLiteral("ALTER SYSTEM SET default_transaction_read_only = on")
                      : QStringLiteral("ALTER SYSTEM RESET default_transaction_read_only")) &&
               admin.value(QStringLiteral("SELECT pg_reload_conf()")).toBool() &&
               // A session started after the reload sees it: the window's was signalled before.
               QTest::qWaitFor([&] {
                   return Admin(*m_server).value(
                              QStringLiteral("SHOW default_transaction_read_only")) ==
                          QVariant(on ? QStringLiteral("on") : QStringLiteral("off"));
               });
    };
    QVERIFY(openSale());
    enterUpToName();
    typeAndTab(QStringLiteral("3"));
    enterFareUpToRemaining(QStringLiteral("250"), QStringLiteral("800"));
    const QStringList typed = boxTexts();
    QVERIFY(readOnly(true));
    tab();
    const QString told =
        QString::fromUtf8(texts::kStoreReadOnlyServer).arg(store::database().displayName());
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), told);
    QVERIFY2(told.contains(m_server->dir()), qPrintable(told));
    QCOMPARE(QApplication::focusWidget(), box("Text12"));
    QVERIFY(selling());
    QCOMPARE(boxTexts(), typed);
    QCOMPARE(rows().size(), 2);
    // No host takes writes yet: the counter finds none and says it cannot reach one.
    leave("Text12");
    verifyToldDisconnected("Text12", typed);
    QCOMPARE(rows().size(), 2);

    QVERIFY(readOnly(false));
    leave("Text12");
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!selling());
    const QList<store::StoredRow> stored = rows();
    QCOMPARE(stored.size(), 3);
    verifySale(stored, 0, 3, 1, 250, 800);
}

QTEST_MAIN(SaleWindowServerTest)
#include "test_sale_window_server.moc"
