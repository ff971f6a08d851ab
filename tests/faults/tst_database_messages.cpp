// Why a database cannot be used, as a counter says it: each cause of a refused server or an
// unusable file its own message, in Persian in the windows and in English on stderr, each
// naming the database and none showing a password. The server causes are made for real on a
// private server of this test whose pg_hba.conf asks for passwords.

#include "mounts.h"
#include "resources/texts.h"
#include "shell/database_choice.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"
#include "tests/support/raw_database.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The password of tk_clerk and tk_granted. It and kWrong are also the strings verifyTold looks for
// in each message, so they must stay too peculiar to turn up in ordinary text.
constexpr char kRight[] = "Right-Pw-71";
constexpr char kWrong[] = "Wrong-Pw-93";

// pg_hba.conf of the private server: the office's counters log in with passwords, the
// administrator by the socket's trust.
constexpr char kHba[] = "local tk_msg tk_clerk scram-sha-256\n"
                        "local tk_msg tk_granted scram-sha-256\n"
                        "local tk_msg tk_peer peer\n"
                        "local tk_open all trust\n"
                        "local all postgres trust\n";

using E = store::OpenError;

struct Case {
    QString uri;
    E error;
    const char* text;
};

} // namespace

// The data slots give each cause as a row, the test slots make that cause and open the store
// against it, and verifyTold compares what was said and records it in m_told. Qt Test runs the
// slots in the order declared, so eachCauseItsOwnMessage has to stay last: run alone it finds
// m_told empty and compares 0 with 0.
class DatabaseMessages final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void serverRefusals_data();
    void serverRefusals();
    void fileFailures_data();
    void fileFailures();
    void eachCauseItsOwnMessage();

private:
    bool admin(const QStringList& statements);
    QString uri(const QString& database, const QString& user, const QString& options = {}) const;
    void verifyTold(const store::OpenStatus& status, const store::Connection& where, E error,
                    const char* text);

    QString m_script;
    // Directory of the private server. It is also the host in the addresses that uri() builds, so
    // those connections go through the server's local socket and meet the "local" lines of kHba.
    QString m_dir;
    int m_port = 0;
    // Set only once the start script has exited with 0, so cleanupTestCase stops nothing that
    // never came up.
    bool m_started = false;
    QTemporaryDir m_home;
    int m_silentSocket = -1;
    int m_silentPort = 0;
    // Persian message of each cause seen, by cause.
    QHash<int, QString> m_told;
};

// Runs the statements in order as postgres on the private server. The first failure is logged and
// the statements after it are not executed. A connection that does not open gives false without a
// warning here.
bool DatabaseMessages::admin(const QStringList& statements) {
    bool ok = true;
    {
        QSqlDatabase db =
            test_support::openRawDatabase(store::Connection::parse(test_support::serverUri(
                                              m_dir, m_port, QStringLiteral("postgres"))),
                                          QStringLiteral("a"));
        ok = db.isOpen();
        for (const QString& statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    // Removed only after the inner block has destroyed the connection object and its queries; Qt
    // warns of a connection still in use otherwise. It also frees the name "a" for the next call.
    QSqlDatabase::removeDatabase(QStringLiteral("a"));
    return ok;
}

// Builds an address with an empty host part and the socket directory as a parameter. The options
// are appended as they are, so they must begin with '&'. With "&port=1" the port stands in the
// address twice, and the rows on ports rely on the later one counting.
QString DatabaseMessages::uri(const QString& database, const QString& user,
                              const QString& options) const {
    return QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4%5")
        .arg(database, m_dir)
        .arg(m_port)
        .arg(user, options);
}

// The order matters: environment first, then the server, its roles and tables while the script's
// own access rules still hold, and the strict pg_hba.conf last. The silent socket is independent
// of the server.
void DatabaseMessages::initTestCase() {
    m_script = qEnvironmentVariable("TICKET_TEST_PG_SCRIPT");
    // A skip here skips the whole test, the file cases included, though cleanupTestCase still
    // runs.
    if (m_script.isEmpty())
        QSKIP("needs the test server's script: run through ctest");
    QVERIFY(m_home.isValid());
    // A home of its own: no password file of the user running the tests.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // libpq takes a password from PGPASSWORD ahead of any password file, and PGSERVICE can supply
    // whole connection settings. Either one inherited from the caller would change the causes the
    // rows set up.
    qunsetenv("PGPASSWORD");
    qunsetenv("PGSERVICE");
    m_dir = QStringLiteral("%1/m%2")
                .arg(qEnvironmentVariable("TICKET_TEST_PG_DIR"))
                .arg(QRandomGenerator::global()->bounded(100000));
    // Next to the port of the shared test server, so the two do not collide. It must not be 1,
    // where the row "server down" expects nobody to listen.
    m_port = qEnvironmentVariable("TICKET_TEST_PG_PORT").toInt() + 1;
    QProcess start;
    // Puts the script's error output into what readAll() returns, so a failed start shows its
    // reason in the test message.
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.start(m_script, {QStringLiteral("start"), m_dir, QString::number(m_port)});
    QVERIFY(start.waitForFinished(120000));
    QVERIFY2(start.exitCode() == 0, start.readAll().constData());
    m_started = true;

    // tk_clerk and tk_granted have the same password, so later only the grants tell them apart.
    // tk_peer has none, as its line in kHba goes by the system user's name.
    QVERIFY(admin({QStringLiteral("CREATE ROLE tk_clerk LOGIN PASSWORD '%1'").arg(kRight),
                   QStringLiteral("CREATE ROLE tk_granted LOGIN PASSWORD '%1'").arg(kRight),
                   QStringLiteral("CREATE ROLE tk_peer LOGIN"),
                   QStringLiteral("CREATE DATABASE tk_msg"),
                   QStringLiteral("CREATE DATABASE tk_open")}));
    // The tables made by the administrator; one counters' role granted, the other not.
    QVERIFY(store::createStore(store::Connection::parse(uri("tk_msg", "postgres")),
                               store::CreateInto::Empty, QStringLiteral("tk_granted"))
                .ok());
    // Replaces the rules the script left. PostgreSQL uses the first line that matches database and
    // user and refuses a connection that matches none, so the order of the lines in kHba counts.
    QFile hba(m_dir + QStringLiteral("/data/pg_hba.conf"));
    QVERIFY(hba.open(QIODevice::WriteOnly | QIODevice::Truncate));
    hba.write(kHba);
    // Closing flushes the buffered text. Without it the reload below could read an empty or
    // partial file.
    hba.close();
    // A running server keeps the rules it has read until it is told to reload them.
    QVERIFY(admin({QStringLiteral("SELECT pg_reload_conf()")}));

    // A server that takes the connection and never answers.
    m_silentSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(m_silentSocket >= 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname below reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(m_silentSocket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept. The system completes the connection from the listen queue, so a
    // client gets connected and then waits for a reply that does not come.
    QCOMPARE(::listen(m_silentSocket, 8), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(m_silentSocket, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_silentPort = ntohs(address.sin_port);
}

// Also runs when initTestCase stopped halfway, which is why each part is undone only if its member
// shows it was set up.
void DatabaseMessages::cleanupTestCase() {
    if (m_silentSocket >= 0)
        ::close(m_silentSocket);
    if (m_started)
        QProcess::execute(m_script, {QStringLiteral("stop"), m_dir});
}

// Runs before every data row. Without it a row that wants no password file would still find the
// one the row before it named.
void DatabaseMessages::init() {
    qunsetenv("PGPASSFILE");
}

void DatabaseMessages::serverRefusals_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("passwordFile"); // the line, or "" for none
    QTest::addColumn<int>("mode");             // of the password file
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    // The first arg() fills %1, the lowest number, and leaves %2 for the role:
    // right.arg("tk_clerk") gives "*:*:tk_msg:tk_clerk:Right-Pw-71". The fields are host, port,
    // database, user and password, and * matches anything.
    const QString right = QStringLiteral("*:*:tk_msg:%2:%1").arg(kRight);
    // The error travels as an int, and the tests cast it back to E.
    const auto row = [](const char* name, const char* database, const char* user,
                        const QString& options, const QString& passwordFile, int mode, E error,
                        const char* text) {
        QTest::newRow(name) << QString::fromLatin1(database) << QString::fromLatin1(user) << options
                            << passwordFile << mode << int(error) << QString::fromUtf8(text);
    };
    row("wrong password", "tk_msg", "tk_clerk", {},
        QStringLiteral("*:*:tk_msg:tk_clerk:%1").arg(kWrong), 0600, E::BadPassword,
        texts::kServerBadPassword);
    row("no password file", "tk_msg", "tk_clerk", {}, {}, 0600, E::NoPassword,
        texts::kServerNoPassword);
    // The password is right but its line is for the database "tickets". libpq finds no line for
    // tk_msg, so this must read as no password, not as a wrong one.
    row("password file for another database only", "tk_msg", "tk_clerk", {},
        QStringLiteral("*:*:tickets:tk_clerk:%1").arg(kRight), 0600, E::NoPassword,
        texts::kServerNoPassword);
    // Differs from the next row only in the mode: libpq ignores a password file that group or
    // others can access. With 0600 the login succeeds and the missing grants become the cause.
    row("password file others may read", "tk_msg", "tk_clerk", {}, right.arg("tk_clerk"), 0644,
        E::PasswordFileIgnored, texts::kServerPasswordFileIgnored);
    row("no rights on the tables", "tk_msg", "tk_clerk", {}, right.arg("tk_clerk"), 0600,
        E::NoRights, texts::kServerNoRights);
    // postgres is let in by trust on the last line of kHba, so the login gets as far as the
    // missing database.
    row("no such database", "tk_none", "postgres", {}, {}, 0600, E::Missing, texts::kServerMissing);
    // tk_open trusts everyone, so no password is asked for and the unknown role itself is what the
    // server refuses.
    row("no such role", "tk_open", "tk_nobody", {}, {}, 0600, E::NoRole, texts::kServerNoRole);
    // No line fits: the first three are for tk_msg, the fourth for tk_open, and the last admits
    // only postgres. The password file is correct, so it cannot be the cause.
    row("no line in pg_hba.conf", "postgres", "tk_clerk", {}, right.arg("tk_clerk"), 0600,
        E::NotAllowed, texts::kServerNotAllowed);
    row("peer refused", "tk_msg", "tk_peer", {}, {}, 0600, E::NotAllowed, texts::kServerNotAllowed);
    // This row and the next two use the role, password and mode of the last row, which opens. The
    // added option is therefore the only thing that can fail.
    row("a misspelt option", "tk_msg", "tk_granted", QStringLiteral("&sslmod=disable"),
        right.arg("tk_granted"), 0600, E::BadAddress, texts::kServerBadAddress);
    row("a bad option value", "tk_msg", "tk_granted", QStringLiteral("&sslmode=maybe"),
        right.arg("tk_granted"), 0600, E::BadAddress, texts::kServerBadAddress);
    row("a port out of range", "tk_msg", "tk_granted", QStringLiteral("&port=99999"),
        right.arg("tk_granted"), 0600, E::BadAddress, texts::kServerBadAddress);
    // The correct password, yet the address must be refused, and verifyTold checks that the
    // messages about this address do not repeat it.
    row("a password in the address", "tk_msg", "tk_granted",
        QStringLiteral("&password=%1").arg(kRight), {}, 0600, E::BadAddress,
        texts::kServerBadAddress);
    row("server down", "tk_msg", "tk_granted", QStringLiteral("&port=1"), {}, 0600, E::Unreachable,
        texts::kDatabaseUnreachable);
    // serverRefusals recognises this row by its name and sends it to the silent socket, so the
    // name must be changed in both places. The timeout keeps the wait to a few seconds.
    row("server not answering", "tk_msg", "tk_granted", QStringLiteral("&connect_timeout=2"), {},
        0600, E::NoAnswer, texts::kServerNoAnswer);
    // The counterpart to the refusals: with everything right the store opens, which shows that the
    // server, roles and grants are set up as the other rows assume.
    row("the granted role", "tk_msg", "tk_granted", {}, right.arg("tk_granted"), 0600, E::None, "");
}

// Writes the row's password file if it has one, opens the store once and hands the status to
// verifyTold. The grants and the chmod advice are checked separately, because verifyTold takes
// status.fix as given.
void DatabaseMessages::serverRefusals() {
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, options);
    QFETCH(QString, passwordFile);
    QFETCH(int, mode);
    QFETCH(int, error);
    QFETCH(QString, text);
    if (!passwordFile.isEmpty()) {
        const QString path = m_home.filePath(QStringLiteral("pgpass"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(passwordFile.toUtf8() + '\n');
        file.close();
        // The same path serves every row, so the mode is set explicitly each time; a 0644 left by
        // one row would otherwise carry over to the next.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        qputenv("PGPASSFILE", QFile::encodeName(path));
    }
    QString address = uri(database, user, options);
    if (QString::fromLatin1(QTest::currentDataTag()) == QLatin1String("server not answering"))
        address = QStringLiteral("postgresql://127.0.0.1:%1/tk_msg?user=tk_granted%2")
                      .arg(m_silentPort)
                      .arg(options);
    const store::Connection where = store::Connection::parse(address);
    store::OpenStatus status;
    const bool opened = bool(store::openStore(where, &status));
    // Only the row expecting E::None may open; any other success or failure is caught here before
    // the messages are compared.
    QCOMPARE(opened, error == int(E::None));
    verifyTold(status, where, E(error), text.toUtf8().constData());
    if (status.error == E::NoRights) {
        // The grants that mend it, for the role that lacks them, exactly.
        QVERIFY2(status.fix.contains(QLatin1String(
                     "GRANT SELECT, INSERT, UPDATE, DELETE ON belit TO \"tk_clerk\";")),
                 qPrintable(status.fix));
        // The journal needs fewer rights than the ticket table: SELECT and INSERT, without UPDATE
        // or DELETE.
        QVERIFY2(status.fix.contains(
                     QLatin1String("GRANT SELECT, INSERT ON belit_journal TO \"tk_clerk\";")),
                 qPrintable(status.fix));
    }
    if (status.error == E::PasswordFileIgnored)
        QVERIFY2(status.fix.contains(QLatin1String("chmod 0600")), qPrintable(status.fix));
}

// Checks the cause, then the Persian text in full, then both languages for the database's name and
// for leaked passwords. A failed QVERIFY returns from this helper only, not from the test that
// called it, and then nothing is entered in m_told.
void DatabaseMessages::verifyTold(const store::OpenStatus& status, const store::Connection& where,
                                  E error, const char* text) {
    const QString english = store::describeEnglish(status, where);
    QVERIFY2(status.error == error, qPrintable(QStringLiteral("%1 instead of %2: %3")
                                                   .arg(int(status.error))
                                                   .arg(int(error))
                                                   .arg(english)));
    if (error == E::None)
        return;
    const QString persian = shell::databaseProblemText(status, where);
    // The Persian text is rebuilt from its template: the display name goes into the placeholder,
    // and a fix, if the status carries one, follows on a line of its own.
    QString expected = QString::fromUtf8(text).arg(where.displayName());
    if (!status.fix.isEmpty())
        expected += QLatin1Char('\n') + QString::fromUtf8(texts::kDatabaseFix).arg(status.fix);
    QCOMPARE(persian, expected);
    QVERIFY2(english.contains(where.displayName()), qPrintable(english));
    for (const QString& told : {english, persian}) {
        QVERIFY2(!told.contains(QLatin1String(kRight)) && !told.contains(QLatin1String(kWrong)),
                 qPrintable(told));
        // A refusal to open says nothing of a ticket not stored.
        QVERIFY2(!told.contains(QString::fromUtf8("ذخيره نشد")), qPrintable(told));
    }
    // The unfilled template is kept, since inserted names would make equal texts look different.
    // Rows with the same cause overwrite each other: E::Missing ends up with the file's text, as
    // fileFailures runs after serverRefusals.
    m_told.insert(int(error), QString::fromUtf8(text));
}

// The kind picks the branch of fileFailures that prepares the path. "missing" matches no branch,
// so nothing is created there.
void DatabaseMessages::fileFailures_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("missing") << "missing" << int(E::Missing)
                             << QString::fromUtf8(texts::kDatabaseMissing);
    QTest::newRow("not a database")
        << "text" << int(E::NotDatabase) << QString::fromUtf8(texts::kDatabaseForeign);
    QTest::newRow("a database of another program")
        << "sqlite" << int(E::NoTable) << QString::fromUtf8(texts::kDatabaseNoTable);
    QTest::newRow("a folder") << "folder" << int(E::Unreadable)
                              << QString::fromUtf8(texts::kDatabaseUnreadable);
    QTest::newRow("read-only file")
        << "read-only" << int(E::ReadOnly) << QString::fromUtf8(texts::kDatabaseReadOnly);
    QTest::newRow("read-only folder")
        << "read-only folder" << int(E::ReadOnly) << QString::fromUtf8(texts::kDatabaseReadOnly);
    // A file of the first releases, which the opening brings up to date, on a full disk.
    QTest::newRow("full disk") << "full" << int(E::Full) << QString::fromUtf8(texts::kDatabaseFull);
    QTest::newRow("made by a newer version")
        << "newer" << int(E::Newer) << QString::fromUtf8(texts::kDatabaseNewer);
}

// Prepares the path according to the kind, opens the store once, undoes mounts and modes, and only
// then checks the result. Everything lies in a subfolder, so that this folder can be mounted over
// or made read-only while the temporary directory around it stays writable.
void DatabaseMessages::fileFailures() {
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("office"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/tickets.sqlite");
    // True for both "read-only" and "read-only folder"; the branch below tells them apart.
    const bool readOnly = kind.startsWith(QLatin1String("read-only"));
    if (kind == QLatin1String("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not tickets\n");
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("sqlite")) {
        {
            // In a block of its own, as in the branches below, so that the connection is gone
            // before removeDatabase and holds no lock when the store opens the file.
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE other (a TEXT)")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    } else if (kind == QLatin1String("full")) {
        if (!faults::canMount())
            QSKIP("no right to mount a small disk here");
        QString why;
        QVERIFY2(faults::mountSmallDisk(folder, 256 * 1024, &why), qPrintable(why));
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("old"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QStringList columns;
            // Takes names and types from the store's own column list, so the table has the columns
            // the store knows but no belit_schema table beside it.
            for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal)
                columns << QStringLiteral("\"%1\" %2")
                               .arg(store::columnNames().at(ordinal), store::isNumberColumn(ordinal)
                                                                          ? QStringLiteral("REAL")
                                                                          : QStringLiteral("TEXT"));
            QVERIFY(QSqlQuery(db).exec(
                QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(QStringLiteral(", ")))));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("old"));
        QFile filler(folder + QStringLiteral("/filler"));
        // Unbuffered, so that each write reports what the disk took. With QFile's buffer a page
        // could count as written before the disk had refused it.
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray page(4096, 'x');
        // Ends at the first page not written whole, whether write returns a smaller number or -1.
        // The filler closes at the end of this branch, before the unmount, which an open file
        // would block.
        while (filler.write(page) == page.size()) {
        }
    } else if (kind == QLatin1String("newer")) {
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        {
            QSqlDatabase db =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            // A version far above the current one stands for a file that a later program has
            // already changed.
            QVERIFY(QSqlQuery(db).exec(QStringLiteral("UPDATE belit_schema SET version = 99")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("newer"));
    } else if (readOnly) {
        // Created while the place is still writable; the mount or the modes below then stop any
        // further write.
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        const bool whole = kind == QLatin1String("read-only folder");
        // Mounting the file or folder onto itself read-only stops root too. File modes do not,
        // hence the skip for root without mount rights; other users fall back to modes.
        if (faults::canMount()) {
            QString why;
            QVERIFY2(faults::bindMount(whole ? folder : path, whole ? folder : path, true, &why),
                     qPrintable(why));
        } else if (geteuid() == 0) {
            QSKIP("root without the right to mount: file modes would not stop the writes");
        } else {
            // The folder keeps the execute right, without which the file in it could not be
            // reached at all and the cause would no longer be a read-only place.
            QVERIFY(QFile::setPermissions(whole ? folder : path,
                                          whole ? QFile::ReadOwner | QFile::ExeOwner
                                                : QFile::ReadOwner));
        }
    }
    const store::Connection where = store::Connection::file(path);
    store::OpenStatus status;
    const bool opened = bool(store::openStore(where, &status));
    // Unmounted before any check, because a failing QVERIFY returns at once and would leave the
    // mount on a folder that QTemporaryDir is about to delete.
    if (kind == QLatin1String("full"))
        faults::unmount(folder);
    if (readOnly) {
        if (faults::canMount())
            faults::unmount(kind == QLatin1String("read-only folder") ? folder : path);
        // Gives back the write right on the folder, which deleting its contents needs. The file's
        // own mode does not matter for that.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QVERIFY(!opened);
    verifyTold(status, where, E(error), text.toUtf8().constData());
}

// No two causes share one text: the clerk, or whoever reads it out on the telephone, can tell
// them apart.
void DatabaseMessages::eachCauseItsOwnMessage() {
    const QList<QString> texts = m_told.values();
    // The set merges equal texts, so the sizes agree only if no two causes share one. With five
    // causes and two of them worded alike, it would be 4 against 5.
    QCOMPARE(QSet<QString>(texts.cbegin(), texts.cend()).size(), texts.size());
}

int main(int argc, char** argv) {
    // Before any thread exists.
    faults::enterPrivateMountNamespace();
    // Must exist before the tests run, since QSqlDatabase needs an application object to load its
    // drivers.
    QApplication app(argc, argv);
    DatabaseMessages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_database_messages.moc"
