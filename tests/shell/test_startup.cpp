#include "console/command_line.h"
#include "resources/texts.h"
#include "shell/database_choice.h"
#include "shell/message_box.h"
#include "store/postgres/counter_rights.h"
#include "store/postgres/postgres_schema.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// An SQLite file that is not a ticket database.
void writeOtherSqlite(const QString& path) {
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("x"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE other (a TEXT)")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("x"));
}

// Nothing but the file and, for SQLite, its journals.
bool nothingAt(const QString& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        if (QFileInfo(path + QLatin1String(suffix)).exists())
            return false;
    return true;
}

store::Connection file(const QString& path) {
    return store::Connection::file(path);
}

// A value as the engine holds it: its type and, for a number, every digit of it.
QString exactValue(const QString& type, const QVariant& value) {
    if (type == QLatin1String("null"))
        return type;
    if (type == QLatin1String("real") || type == QLatin1String("integer"))
        return type + QLatin1Char(':') + QString::number(value.toDouble(), 'g', 17);
    return type + QLatin1Char(':') + value.toString();
}

// The rows of `belit` in stored order, each value as exactValue gives it.
QList<QStringList> ticketRows(const QString& path) {
    QList<QStringList> rows;
    const QString name = QStringLiteral("rows");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Not read-only: such a connection leaves a -wal and -shm beside a WAL file.
        db.setDatabaseName(path);
        QStringList columns;
        for (const QString& column : store::columnNames())
            columns << QStringLiteral("typeof(\"%1\"), \"%1\"").arg(column);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(QStringLiteral("SELECT %1 FROM belit ORDER BY rowid")
                                          .arg(columns.join(QStringLiteral(", ")))))
            qWarning("%s: %s", qPrintable(path), qPrintable(query.lastError().text()));
        while (query.next()) {
            QStringList row;
            for (int i = 0; i < store::kColumnCount; ++i)
                row << exactValue(query.value(2 * i).toString(), query.value(2 * i + 1));
            rows << row;
        }
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// The counter and clerk that a copy's journal entry names.
QStringList importedBy(const QString& path) {
    QStringList by;
    const QString name = QStringLiteral("imported");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        if (db.open() &&
            query.exec(QStringLiteral("SELECT host, clerk FROM belit_journal WHERE kind = "
                                      "'imported'")) &&
            query.next())
            by << query.value(0).toString() << query.value(1).toString();
    }
    QSqlDatabase::removeDatabase(name);
    return by;
}

// Statements on a file through a connection of its own; each statement takes the values
// bound to it, if any.
bool execute(const QString& path, const QStringList& statements,
             const QList<QVariantList>& values = {}) {
    const QString name = QStringLiteral("execute");
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ok = db.open();
        for (qsizetype i = 0; ok && i < statements.size(); ++i) {
            QSqlQuery query(db);
            query.prepare(statements[i]);
            if (i < values.size())
                for (const QVariant& value : values[i])
                    query.addBindValue(value);
            if (!query.exec()) {
                qWarning("%s: %s", qPrintable(statements[i]), qPrintable(query.lastError().text()));
                ok = false;
            }
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// A file of the first releases: the ticket table alone, no holds, no unique rule.
bool makeOldTicketFile(const QString& path) {
    QStringList columns;
    for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal)
        columns << QStringLiteral("\"%1\" %2")
                       .arg(store::columnNames().at(ordinal), store::isNumberColumn(ordinal)
                                                                  ? QStringLiteral("REAL")
                                                                  : QStringLiteral("TEXT"));
    return execute(
        path, {QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(QStringLiteral(", ")))});
}

// A ticket file of this version or of the first releases. `twice`: without the unique rule on
// seats, so that it can hold a seat twice as files of other programs do.
bool makeTicketFile(const QString& path, bool old, bool twice) {
    if (old)
        return makeOldTicketFile(path);
    return store::createStore(file(path)).ok() &&
           (!twice || execute(path, {QStringLiteral("DROP INDEX belit_seat")}));
}

// Appends rows straight into the file, values as given (a null QVariant for no value); a file
// with a journal records them as imported, as a copy would.
bool insertRows(const QString& path, const QList<store::TicketRow>& rows) {
    QStringList columns;
    for (const QString& column : store::columnNames())
        columns << QLatin1Char('"') + column + QLatin1Char('"');
    const QString insert = QStringLiteral("INSERT INTO belit (%1) VALUES (?%2)")
                               .arg(columns.join(QStringLiteral(", ")),
                                    QStringLiteral(", ?").repeated(store::kColumnCount - 1));
    QStringList statements;
    QList<QVariantList> values;
    for (const store::TicketRow& row : rows) {
        statements << insert;
        values << QVariantList(row.cbegin(), row.cend()); // an invalid QVariant binds NULL
    }
    if (!execute(path, statements, values))
        return false;
    bool journal = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "journal");
        db.setDatabaseName(path);
        QSqlQuery query(db);
        journal = db.open() &&
                  query.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = "
                                            "'belit_journal'")) &&
                  query.next();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("journal"));
    return !journal || execute(path, {QStringLiteral("INSERT INTO belit_journal (kind, ticket, "
                                                     "last_ticket, at_utc, at_local, after) SELECT "
                                                     "'imported', min(rowid), max(rowid), '', '', "
                                                     "json_object('tickets', count(*)) FROM belit "
                                                     "WHERE rowid > coalesce((SELECT "
                                                     "max(last_ticket) FROM belit_journal), 0)")});
}

using Values = std::map<int, QVariant>;

store::TicketRow ticketRow(const Values& values) {
    store::TicketRow row;
    for (const auto& [ordinal, value] : values)
        row[ordinal] = value;
    return row;
}

store::TicketRow serviceRow(const store::ServiceKey& key, const QString& name, QVariant seat) {
    return ticketRow({{store::Datee, key.date},
                      {store::Timee, key.time},
                      {store::From, key.from},
                      {store::Too, key.to},
                      {store::Name, name},
                      {store::Tedad, 1.0},
                      {store::Seat, seat}});
}

// Rows a copy must carry over exactly: Persian, empty texts, no values, long texts, extreme
// numbers, a seat held twice, in an order no column sorts them in.
QList<store::TicketRow> trickyRows() {
    const store::ServiceKey persian = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                                       QStringLiteral("تهران"), QStringLiteral("مشهد")};
    QList<store::TicketRow> rows;
    store::TicketRow sold = serviceRow(persian, QStringLiteral("عليرضا كريمي"), 1.0);
    sold[store::No] = QStringLiteral("۱۲۳");
    sold[store::Tedad] = 3.0;
    sold[store::Money] = 150000.0;
    sold[store::Total] = 450000.0;
    sold[store::Pay] = 400000.0;
    sold[store::Mand] = 50000.0;
    rows << sold;
    rows << serviceRow(persian, QStringLiteral("همراه"), 2.0);
    rows << serviceRow({QStringLiteral("1401/12/29"), QStringLiteral("23:59"), QStringLiteral("a"),
                        QStringLiteral("b")},
                       QStringLiteral("earlier service, later row"), 1.0);
    store::TicketRow empty;
    for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal)
        empty[ordinal] = store::isNumberColumn(ordinal) ? QVariant(0.0) : QVariant(QString(""));
    rows << empty;
    rows << store::TicketRow(); // no value anywhere
    // Marks, quotes, a line break and a letter outside the basic plane, in long texts.
    const QString marks = QStringLiteral("\u200F\u200C'\"\\\n\U0001F68C ي ک ی ك ۱٢3");
    store::TicketRow longTexts = serviceRow(persian, QStringLiteral("مسافر ").repeated(20000), 3.0);
    longTexts[store::From] = marks.repeated(500);
    longTexts[store::No] = QString(70000, QLatin1Char('9'));
    rows << longTexts;
    using limits = std::numeric_limits<double>;
    rows << ticketRow({{store::Tedad, limits::max()},
                       {store::Seat, limits::lowest()},
                       {store::Money, limits::min()},
                       {store::Total, limits::denorm_min()},
                       {store::Pay, -limits::denorm_min()},
                       {store::Mand, 0.1 + 0.2},
                       {store::Spare1, 9007199254740993.0},
                       {store::Spare2, -1.0 / 3.0}});
    rows << serviceRow(persian, QStringLiteral("seat 2 again"), 2.0);
    return rows;
}

// Everything below a folder, as paths relative to it, but the program's own home.
QStringList entriesBelow(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = QDir(folder).relativeFilePath(it.next());
        if (entry != QLatin1String("home") && !entry.startsWith(QLatin1String("home/")))
            found << entry;
    }
    found.sort();
    return found;
}

// The folder's files and each one's bytes.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    for (const QString& entry : entriesBelow(folder))
        files.insert(entry, contentOf(QDir(folder).filePath(entry)));
    return files;
}

struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class StartupTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void chooseDatabase_data();
    void chooseDatabase();
    void onlyTheDefaultIsCreated_data();
    void onlyTheDefaultIsCreated();
    void problemsAreToldInPersian_data();
    void problemsAreToldInPersian();

    void createDatabaseWithoutDisplay();
    void commandLineFaults_data();
    void commandLineFaults();
    void passwordLeavesTheCommandLine();
    void createDatabaseRefusesAnExistingPath_data();
    void createDatabaseRefusesAnExistingPath();
    void settingsFiles_data();
    void settingsFiles();
    void unusableDatabaseIsNamedAndLeftAlone_data();
    void unusableDatabaseIsNamedAndLeftAlone();
    void firstStartCreatesTheDefault();
    void helpAndBadOptions();
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();

    void serverUriIsNeverMadeAFolder_data();
    void serverUriIsNeverMadeAFolder();
    void checkDatabase_data();
    void checkDatabase();
    void copyDatabaseKeepsEveryValue_data();
    void copyDatabaseKeepsEveryValue();
    void copyNamesTheCounter();
    void copyDatabaseRefuses_data();
    void copyDatabaseRefuses();
    void copyLeavesPendingSalesOut_data();
    void copyLeavesPendingSalesOut();
    void serverDatabase();
    void createDatabaseGrantsTheCountersRole();

private:
    // The real program without a display; `env` adds or, empty, removes variables.
    Run run(const QStringList& args, const QMap<QString, QString>& env = {}) const;
    QString dir(const QString& name) const { return m_dir->filePath(name); }

    QTemporaryDir m_dataHome;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void StartupTest::initTestCase() {
    // A data folder of this run's own, so that the default file is no one else's.
    QVERIFY(m_dataHome.isValid());
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dataHome.path()));
    QCoreApplication::setApplicationName(QStringLiteral("ticket-office"));
}

void StartupTest::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    shell::testing::presetAnswers({});
    shell::testing::takeShownMessages();
}

void StartupTest::cleanup() {
    QFile::remove(console::defaultDatabasePath());
    shell::testing::reset();
}

void StartupTest::chooseDatabase_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QVariant>("setting");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isDefault");
    const QString def = console::defaultDatabasePath();
    const QString cwd = QDir::currentPath();
    QTest::newRow("command line over the setting")
        << "/srv/a.sqlite" << QVariant("/srv/b.sqlite") << "/srv/a.sqlite" << false;
    QTest::newRow("relative command line")
        << "a.sqlite" << QVariant() << cwd + "/a.sqlite" << false;
    QTest::newRow("setting") << "" << QVariant("/srv/b.sqlite") << "/srv/b.sqlite" << false;
    QTest::newRow("setting under home")
        << "" << QVariant("~/tickets/b.sqlite") << QDir::homePath() + "/tickets/b.sqlite" << false;
    QTest::newRow("empty setting") << "" << QVariant("") << def << true;
    QTest::newRow("nothing") << "" << QVariant() << def << true;
    // A server is named by its URI as given, never made a path.
    const QString socket = QStringLiteral("postgresql:///tickets?host=/run/postgresql");
    QTest::newRow("server on the command line")
        << socket << QVariant("/srv/b.sqlite") << socket << false;
    QTest::newRow("server in the setting") << "" << QVariant(socket) << socket << false;
    QTest::newRow("short scheme") << "postgres://clerk@db.office:5433/tickets" << QVariant()
                                  << "postgres://clerk@db.office:5433/tickets" << false;
}

void StartupTest::chooseDatabase() {
    QFETCH(QString, commandLine);
    QFETCH(QVariant, setting);
    QFETCH(QString, path);
    QFETCH(bool, isDefault);
    QCOMPARE(console::defaultDatabasePath(),
             m_dataHome.filePath(QStringLiteral("ticket-office/tickets.sqlite")));
    QSettings settings(dir(QStringLiteral("settings.conf")), QSettings::IniFormat);
    if (setting.isValid())
        settings.setValue(QString::fromLatin1(console::kDatabaseKey), setting);
    const console::DatabaseChoice choice = console::chooseDatabase(commandLine, settings);
    QCOMPARE(choice.where.target(), path);
    QCOMPARE(choice.where.isServer(), store::isServerUri(path));
    QCOMPARE(choice.isDefault, isDefault);
}

void StartupTest::onlyTheDefaultIsCreated_data() {
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QString>("content"); // "" none, "text", "sqlite"
    QTest::addColumn<int>("error");
    using E = store::OpenError;
    QTest::newRow("default missing: made") << true << "" << int(E::None);
    QTest::newRow("default foreign: kept") << true << "text" << int(E::NotDatabase);
    QTest::newRow("named missing") << false << "" << int(E::Missing);
    QTest::newRow("named foreign") << false << "text" << int(E::NotDatabase);
    QTest::newRow("named without belit") << false << "sqlite" << int(E::NoTable);
}

void StartupTest::onlyTheDefaultIsCreated() {
    QFETCH(bool, isDefault);
    QFETCH(QString, content);
    QFETCH(int, error);
    // The default lies in a folder that does not exist yet.
    const QString path =
        isDefault ? console::defaultDatabasePath() : dir(QStringLiteral("named/tickets.sqlite"));
    QFile::remove(path);
    QDir().rmpath(QFileInfo(path).absolutePath());
    if (!content.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        if (content == QLatin1String("text"))
            writeFile(path, "not a database\n");
        else
            writeOtherSqlite(path);
    }
    const QByteArray before = contentOf(path);

    console::DatabaseChoice choice;
    choice.where = file(path);
    choice.isDefault = isDefault;
    const store::OpenStatus status = console::prepareDatabase(choice);
    QCOMPARE(int(status.error), error);
    if (error == int(store::OpenError::None))
        QVERIFY(store::checkStore(file(path)).ok());
    else if (content.isEmpty())
        QVERIFY(nothingAt(path));
    else
        QCOMPARE(contentOf(path), before);
}

void StartupTest::problemsAreToldInPersian_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("named"); // what the message shows of it
    using E = store::OpenError;
    const QString path = QStringLiteral("/srv/بليط/tickets.sqlite");
    QTest::newRow("missing") << int(E::Missing) << QString::fromUtf8(texts::kDatabaseMissing)
                             << path << path;
    QTest::newRow("unreadable") << int(E::Unreadable)
                                << QString::fromUtf8(texts::kDatabaseUnreadable) << path << path;
    QTest::newRow("not a database")
        << int(E::NotDatabase) << QString::fromUtf8(texts::kDatabaseForeign) << path << path;
    QTest::newRow("no table") << int(E::NoTable) << QString::fromUtf8(texts::kDatabaseNoTable)
                              << path << path;
    QTest::newRow("other") << int(E::Failed) << QString::fromUtf8(texts::kDatabaseFailed) << path
                           << path;
    QTest::newRow("read-only") << int(E::ReadOnly) << QString::fromUtf8(texts::kDatabaseReadOnly)
                               << path << path;
    QTest::newRow("disk full") << int(E::Full) << QString::fromUtf8(texts::kDatabaseFull) << path
                               << path;
    // A server by its host and database, never its password.
    const QString server = QStringLiteral("postgresql://clerk:secret@db.office:5433/tickets");
    const QString shown = QStringLiteral("db.office:5433/tickets");
    const std::pair<E, const char*> serverCases[] = {
        {E::Unreachable, texts::kDatabaseUnreachable},
        {E::NoAnswer, texts::kServerNoAnswer},
        {E::BadPassword, texts::kServerBadPassword},
        {E::NoPassword, texts::kServerNoPassword},
        {E::PasswordFileIgnored, texts::kServerPasswordFileIgnored},
        {E::NoRole, texts::kServerNoRole},
        {E::NotAllowed, texts::kServerNotAllowed},
        {E::NoRights, texts::kServerNoRights},
        {E::BadAddress, texts::kServerBadAddress},
        {E::NoTable, texts::kServerNoTable},
    };
    for (const auto& [error, text] : serverCases)
        QTest::addRow("server, error %d", int(error))
            << int(error) << QString::fromUtf8(text) << server << shown;
    QTest::newRow("server by its socket")
        << int(E::Missing) << QString::fromUtf8(texts::kServerMissing)
        << "postgresql:///tickets?host=/run/postgresql&password=secret"
        << "/run/postgresql/tickets";
}

void StartupTest::problemsAreToldInPersian() {
    QFETCH(int, error);
    QFETCH(QString, text);
    QFETCH(QString, database);
    QFETCH(QString, named);
    shell::reportDatabaseProblem({store::OpenError(error), QStringLiteral("engine words")},
                                 store::Connection::parse(database));
    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, text.arg(named));
    QVERIFY(!shown[0].text.contains(QLatin1String("secret")));
    QCOMPARE(shown[0].title, QString::fromUtf8(texts::kErrorTitle));
    QCOMPARE(shown[0].style, shell::kStyleError);
}

// The real program, on a machine without a display and with its own home.
Run StartupTest::run(const QStringList& args, const QMap<QString, QString>& extra) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), dir(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir(QStringLiteral("home/data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir(QStringLiteral("home/config")));
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        if (it.value().isEmpty())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(TICKET_OFFICE_BINARY), args);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.code = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void StartupTest::createDatabaseWithoutDisplay() {
    const QString path = dir(QStringLiteral("new folder/tickets.sqlite"));
    QVERIFY(QDir().mkpath(dir(QStringLiteral("new folder"))));
    const Run r = run({QStringLiteral("--create-database"), path});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QVERIFY(r.out.contains(path));
    QVERIFY(store::checkStore(file(path)).ok());

    // A relative path is taken from the working folder.
    QCOMPARE(run({QStringLiteral("--create-database=relative.sqlite")}).code, 0);
    QVERIFY(store::checkStore(file(dir(QStringLiteral("relative.sqlite")))).ok());
}

// %DIR% stands for the test's folder; a ticket file "tickets.sqlite" is there.
void StartupTest::commandLineFaults_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display"); // DISPLAY for the program; empty: none
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("told"); // on stderr
    QTest::addColumn<QString>("made"); // a ticket file the command makes, or ""
    QTest::newRow("create: a missing folder is named, not made")
        << QStringList{"--create-database", "%DIR%/no such folder/new.sqlite"} << "" << 1
        << "the folder %DIR%/no such folder does not exist"
        << "";
    QTest::newRow("create: a file URI is the path it names")
        << QStringList{"--create-database", "file://%DIR%/new.sqlite"} << "" << 0 << ""
        << "%DIR%/new.sqlite";
    QTest::newRow("start: a file URI is the path it names")
        << QStringList{"--database", "file://%DIR%/tickets.sqlite"} << "" << 3 << "is ready"
        << "";
    QTest::newRow("--into-nonempty alone") << QStringList{"--into-nonempty"} << "" << 1
                                           << "--into-nonempty goes with --create-database"
                                           << "";
    // Named but not there: told and ended as no display is, never an abort.
    QTest::newRow("a display that cannot be reached")
        << QStringList{"--database", "%DIR%/tickets.sqlite"} << ":79" << 3
        << "the display \":79\" cannot be reached"
        << "";
}

void StartupTest::commandLineFaults() {
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(int, code);
    QFETCH(QString, told);
    QFETCH(QString, made);
    const auto here = [&](QString text) {
        return text.replace(QLatin1String("%DIR%"), m_dir->path());
    };
    QVERIFY(store::createStore(file(dir(QStringLiteral("tickets.sqlite")))).ok());
    for (QString& arg : args)
        arg = here(arg);
    const QStringList before = entriesBelow(m_dir->path());
    const Run r = run(args, {{QStringLiteral("DISPLAY"), display}});
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(here(told)), qPrintable(r.err));
    QStringList expected = before;
    if (!made.isEmpty()) {
        QVERIFY(store::checkStore(file(here(made))).ok());
        expected << QDir(m_dir->path()).relativeFilePath(here(made));
        expected.sort();
    }
    QCOMPARE(entriesBelow(m_dir->path()), expected);
}

// A password in a server URI is refused before any window opens, and while the refusal is on
// screen the program's command line, as ps shows it, holds the password no more.
void StartupTest::passwordLeavesTheCommandLine() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir(QStringLiteral("home/config")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(
        QStringLiteral(TICKET_OFFICE_BINARY),
        {QStringLiteral("--database"),
         QStringLiteral("postgresql://clerk:Secret1@localhost:1/tickets?password=Secret2")});
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(program.readAllStandardError()))
                                 .contains(QLatin1String("password")),
                             20000);
    QVERIFY2(!err.contains(QLatin1String("Secret")), qPrintable(err));
    // Still up: its refusal is being shown, and no other window.
    QCOMPARE(program.state(), QProcess::Running);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(program.processId()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    QVERIFY2(!shown.contains("Secret"), shown.constData());
    QVERIFY2(shown.contains("clerk:*******@localhost:1/tickets?password=*******"),
             shown.constData());
}

void StartupTest::createDatabaseRefusesAnExistingPath_data() {
    QTest::addColumn<QString>("content");
    QTest::newRow("ticket database") << "tickets";
    QTest::newRow("other file") << "text";
    QTest::newRow("empty file") << "";
}

void StartupTest::createDatabaseRefusesAnExistingPath() {
    QFETCH(QString, content);
    const QString path = dir(QStringLiteral("taken.sqlite"));
    if (content == QLatin1String("tickets"))
        QVERIFY(store::createStore(file(path)).ok());
    else
        writeFile(path, content.toUtf8());
    const QByteArray before = contentOf(path);
    const Run r = run({QStringLiteral("--create-database"), path});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY2(r.err.contains(path), qPrintable(r.err));
    QCOMPARE(contentOf(path), before);
}

void StartupTest::settingsFiles_data() {
    QTest::addColumn<QString>("content"); // FILE, OTHER, MISSING: paths; none: no file at all
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("used"); // what stderr names: a path, a server, or the settings
    const QString down = QStringLiteral("postgresql:///tickets?host=/nonexistent/socket");
    const QString hosts = QStringLiteral("postgresql://127.0.0.1:1,127.0.0.1:2/tickets");
    const int ready = console::kExitNoDisplay; // opened; only the display is missing
    const int bad = console::kExitBadDatabase;
    QTest::newRow("database/path at the top") << "database/path=FILE\n" << ready << "FILE";
    QTest::newRow("path under [database]") << "[database]\npath=FILE\n" << ready << "FILE";
    QTest::newRow("at the top, spaces, other sections") << "database/path = FILE\n[window]\nx=1\n"
                                                        << ready << "FILE";
    QTest::newRow("under [General]") << "[General]\ndatabase/path=FILE\n" << ready << "FILE";
    QTest::newRow("both forms, the same database")
        << "database/path=FILE\n[database]\npath=\"FILE\"\n"
        << ready << "FILE";
    QTest::newRow("both forms, two databases") << "database/path=FILE\n[database]\npath=OTHER\n"
                                               << bad << "settings";
    QTest::newRow("a server that is down") << "database/path=" + down + "\n" << bad << down;
    QTest::newRow("a server of two hosts, down") << "database/path=" + hosts + "\n" << bad << hosts;
    QTest::newRow("a server under [database], down") << "[database]\npath=" + down + "\n"
                                                     << bad << down;
    QTest::newRow("a named file that is missing") << "database/path=MISSING\n" << bad << "MISSING";
    QTest::newRow("no setting") << "[window]\nx=1\n" << ready << "default";
    QTest::newRow("an empty setting") << "database/path=\n" << ready << "default";
    QTest::newRow("no settings file") << "none" << ready << "default";
    QTest::newRow("a folder in place of the settings file") << "folder" << bad << "settings";
}

// Settings files as a clerk or an administrator writes them, through the real start-up: the
// database used is the one named, and a local file never takes the place of a server.
void StartupTest::settingsFiles() {
    QFETCH(QString, content);
    QFETCH(int, code);
    QFETCH(QString, used);
    const QString ticketFile = dir(QStringLiteral("named.sqlite"));
    const QString other = dir(QStringLiteral("other.sqlite"));
    const QString missing = dir(QStringLiteral("missing.sqlite"));
    QVERIFY(store::createStore(file(ticketFile)).ok());
    QVERIFY(store::createStore(file(other)).ok());
    const QString settingsPath =
        dir(QStringLiteral("home/config/ticket-office/ticket-office.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(settingsPath).absolutePath()));
    if (content == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(settingsPath));
    else if (content != QLatin1String("none"))
        writeFile(settingsPath, QString(content)
                                    .replace(QLatin1String("MISSING"), missing)
                                    .replace(QLatin1String("OTHER"), other)
                                    .replace(QLatin1String("FILE"), ticketFile)
                                    .toUtf8());
    const QString defaultFile = dir(QStringLiteral("home/data/ticket-office/tickets.sqlite"));
    const QString named = used == QLatin1String("FILE")      ? ticketFile
                          : used == QLatin1String("MISSING") ? missing
                          : used == QLatin1String("default") ? defaultFile
                          : used == QLatin1String("settings")
                              ? settingsPath
                              : store::Connection::parse(used).displayName();

    const Run r = run({});
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(named), qPrintable(r.err));
    // The default file is made only when nothing names another database.
    QCOMPARE(QFileInfo::exists(defaultFile), used == QLatin1String("default"));
    QVERIFY(nothingAt(missing));
    if (used == QLatin1String("settings"))
        QVERIFY2(!r.err.contains(ticketFile) && !r.err.contains(other), qPrintable(r.err));

    // The help says which database the settings name now.
    const Run help = run({QStringLiteral("--help")});
    QCOMPARE(help.code, console::kExitOk);
    QVERIFY2(help.out.contains(settingsPath), qPrintable(help.out));
    if (used == QLatin1String("default"))
        QVERIFY2(help.out.contains(QLatin1String("name no database")), qPrintable(help.out));
    else if (used != QLatin1String("settings"))
        QVERIFY2(help.out.contains(QLatin1String("Now the settings name:\n    ") + named),
                 qPrintable(help.out));
}

void StartupTest::unusableDatabaseIsNamedAndLeftAlone_data() {
    QTest::addColumn<bool>("bySetting");
    QTest::addColumn<QString>("content");
    QTest::newRow("--database missing") << false << "";
    QTest::newRow("--database foreign") << false << "text";
    QTest::newRow("--database without belit") << false << "sqlite";
    QTest::newRow("setting missing") << true << "";
    QTest::newRow("setting foreign") << true << "text";
}

void StartupTest::unusableDatabaseIsNamedAndLeftAlone() {
    QFETCH(bool, bySetting);
    QFETCH(QString, content);
    const QString path = dir(QStringLiteral("tickets.sqlite"));
    if (content == QLatin1String("text"))
        writeFile(path, "hello\n");
    else if (content == QLatin1String("sqlite"))
        writeOtherSqlite(path);
    const QByteArray before = contentOf(path);
    QStringList args;
    if (bySetting) {
        QSettings settings(dir(QStringLiteral("home/config/ticket-office/ticket-office.conf")),
                           QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(console::kDatabaseKey), path);
    } else {
        args = QStringList{QStringLiteral("--database"), path};
    }

    const Run r = run(args);
    QCOMPARE(r.code, console::kExitBadDatabase);
    QVERIFY2(r.err.contains(path), qPrintable(r.err));
    if (content.isEmpty())
        QVERIFY(nothingAt(path));
    else
        QCOMPARE(contentOf(path), before);
    // The default was not made in its place.
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("home/data/ticket-office/tickets.sqlite"))));
}

void StartupTest::firstStartCreatesTheDefault() {
    const QString path = dir(QStringLiteral("home/data/ticket-office/tickets.sqlite"));
    Run r = run({});
    // Made and checked; only then is the missing display told.
    QCOMPARE(r.code, console::kExitNoDisplay);
    QVERIFY2(r.err.contains(QLatin1String("display")), qPrintable(r.err));
    QVERIFY(store::checkStore(file(path)).ok());

    // A good database named on the command line is taken as it is.
    const QString named = dir(QStringLiteral("named.sqlite"));
    QVERIFY(store::createStore(file(named)).ok());
    r = run({QStringLiteral("--database"), named});
    QCOMPARE(r.code, console::kExitNoDisplay);
    QVERIFY(r.err.contains(named));
}

void StartupTest::helpAndBadOptions() {
    Run r = run({QStringLiteral("--help")});
    QCOMPARE(r.code, 0);
    QVERIFY(r.out.contains(QLatin1String("--create-database")));
    QVERIFY(r.out.contains(dir(QStringLiteral("home/data/ticket-office/tickets.sqlite"))));
    QVERIFY(r.out.contains(dir(QStringLiteral("home/config/ticket-office/ticket-office.conf"))));

    const QList<QStringList> bad = {
        {QStringLiteral("--no-such-option")},
        {QStringLiteral("stray")},
        {QStringLiteral("--database")},
        {QStringLiteral("--database="), QStringLiteral("x")},
        {QStringLiteral("--create-database"), QStringLiteral("a"), QStringLiteral("--database"),
         QStringLiteral("b")},
        {QStringLiteral("--check-database")},
        {QStringLiteral("--copy-database"), QStringLiteral("a")},
        {QStringLiteral("--copy-database"), QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("c")},
        {QStringLiteral("--check-database"), QStringLiteral("a"), QStringLiteral("--copy-database"),
         QStringLiteral("b"), QStringLiteral("c")},
    };
    for (const QStringList& args : bad) {
        r = run(args);
        QVERIFY2(r.code == console::kExitFailure, qPrintable(args.join(' ') + ": " + r.err));
        QVERIFY2(!r.err.isEmpty(), qPrintable(args.join(' ')));
    }
    QVERIFY(entriesBelow(m_dir->path()).isEmpty());
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("home/data"))));
}

void StartupTest::helpAndVersionWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")};
    QTest::newRow("--version beside --database") << QStringList{
        QStringLiteral("--database"), QStringLiteral("none.sqlite"), QStringLiteral("--version")};
}

void StartupTest::helpAndVersionWithoutDisplay() {
    QFETCH(QStringList, args);
    const Run r = run(args);
    QCOMPARE(r.code, console::kExitOk);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // Nothing is looked at or made: not the named file, not the default one.
    QVERIFY(nothingAt(dir(QStringLiteral("none.sqlite"))));
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("home/data"))));

    if (args.contains(QLatin1String("--version"))) {
        QCOMPARE(r.out, QStringLiteral("ticket-office %1\n").arg(console::kProgramVersion));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+(\\.\\d+)?$"))
                    .match(QLatin1String(console::kProgramVersion))
                    .hasMatch());
        return;
    }
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    QVERIFY2(lines.first().startsWith(QLatin1String("Usage: ticket-office ")), qPrintable(r.out));
    for (const char* option : {"--database DB", "--create-database DB", "--check-database DB",
                               "--copy-database SOURCE TARGET", "postgresql://", "-h, --help",
                               "--version", "Exit status:"})
        QVERIFY2(r.out.contains(QLatin1String(option)), option);
    // Where the database is unless one is named.
    const QString defaultPath = dir(QStringLiteral("home/data/ticket-office/tickets.sqlite"));
    const QString settingsPath =
        dir(QStringLiteral("home/config/ticket-office/ticket-office.conf"));
    QVERIFY(r.out.contains(defaultPath));
    QVERIFY(r.out.contains(settingsPath));
    // A terminal's width, the paths apart.
    for (const QString& line : lines)
        if (!line.contains(defaultPath) && !line.contains(settingsPath))
            QVERIFY2(line.size() <= 80, qPrintable(line));
    QVERIFY(r.out.endsWith(QLatin1Char('\n')));
}

void StartupTest::serverUriIsNeverMadeAFolder_data() {
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("how"); // the option naming it, or "setting"
    QTest::addColumn<int>("code");
    // Servers that answer at once that they are not there.
    const QString socket = QStringLiteral("postgresql:///tickets?host=/nonexistent/socket");
    const QString refused = QStringLiteral("postgres://clerk@127.0.0.1:1/tickets");
    // Refused for its password, before any server is asked.
    const QString password = QStringLiteral("postgres://clerk:secret@127.0.0.1:1/tickets");
    for (const QString& uri : {socket, refused, password}) {
        const char* server = uri == socket ? "socket" : uri == refused ? "host" : "password";
        QTest::addRow("%s, --database", server) << uri << "--database" << console::kExitBadDatabase;
        QTest::addRow("%s, setting", server) << uri << "setting" << console::kExitBadDatabase;
        QTest::addRow("%s, --create-database", server)
            << uri << "--create-database" << console::kExitFailure;
        QTest::addRow("%s, --check-database", server)
            << uri << "--check-database" << console::kExitBadDatabase;
    }
}

void StartupTest::serverUriIsNeverMadeAFolder() {
    QFETCH(QString, uri);
    QFETCH(QString, how);
    QFETCH(int, code);
    const store::Connection server = store::Connection::parse(uri);
    QVERIFY(server.isServer());
    const bool bySetting = how == QLatin1String("setting");
    QSettings settings(dir(QStringLiteral("home/config/ticket-office/ticket-office.conf")),
                       QSettings::IniFormat);
    if (bySetting) {
        settings.setValue(QString::fromLatin1(console::kDatabaseKey), uri);
        settings.sync();
    }

    // The start-up's choice, in the working folder.
    if (how == QLatin1String("--database") || bySetting) {
        const QString workingFolder = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir->path()));
        const console::DatabaseChoice choice =
            console::chooseDatabase(bySetting ? QString() : uri, settings);
        const store::OpenStatus status = console::prepareDatabase(choice);
        QVERIFY(QDir::setCurrent(workingFolder));
        QCOMPARE(choice.where, server);
        QVERIFY(!choice.isDefault);
        QVERIFY(!status.ok());
        QCOMPARE(entriesBelow(m_dir->path()), QStringList());
    }

    // The real program, in the same folder.
    const Run r = run(bySetting ? QStringList() : QStringList{how, uri});
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(server.displayName()), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("secret")), qPrintable(r.err));
    QCOMPARE(entriesBelow(m_dir->path()), QStringList());
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("home/data"))));
}

void StartupTest::checkDatabase_data() {
    QTest::addColumn<QString>("kind"); // a ticket file, "old" (first releases), or not one
    QTest::addColumn<bool>("twice");
    QTest::addColumn<int>("code");
    QTest::newRow("clean") << "tickets" << false << console::kExitOk;
    QTest::newRow("seats twice") << "tickets" << true << 1;
    QTest::newRow("old, clean") << "old" << false << console::kExitOk;
    QTest::newRow("old, seats twice") << "old" << true << 1;
    QTest::newRow("missing") << "" << false << console::kExitBadDatabase;
    QTest::newRow("not a database") << "text" << false << console::kExitBadDatabase;
    QTest::newRow("without belit") << "sqlite" << false << console::kExitBadDatabase;
}

void StartupTest::checkDatabase() {
    QFETCH(QString, kind);
    QFETCH(bool, twice);
    QFETCH(int, code);
    const QString path = dir(QStringLiteral("tickets.sqlite"));
    const store::ServiceKey persian = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                                       QStringLiteral("تهران"), QStringLiteral("مشهد")};
    const store::ServiceKey other = {QStringLiteral("1402/05/02"), QStringLiteral("10:00"),
                                     QStringLiteral("Tabriz"), QStringLiteral("Qom")};
    const store::ServiceKey clean = {QStringLiteral("1402/05/03"), QStringLiteral("12:00"),
                                     QStringLiteral("Yazd"), QStringLiteral("Kerman")};
    if (kind == QLatin1String("tickets") || kind == QLatin1String("old")) {
        QVERIFY(makeTicketFile(path, kind == QLatin1String("old"), twice));
        // Rows without a seat, and a seat of one service that another also has, are fine.
        QList<store::TicketRow> rows = {serviceRow(persian, QStringLiteral("a"), 1.0),
                                        serviceRow(persian, "b", 2.0),
                                        serviceRow(other, "c", 1.0),
                                        serviceRow(clean, "d", 1.0),
                                        serviceRow(clean, "e", QVariant()),
                                        serviceRow(clean, "f", QVariant()),
                                        serviceRow(clean, "g", 2.0)};
        if (twice)
            rows << serviceRow(persian, "h", 2.0) << serviceRow(other, "i", 1.0)
                 << serviceRow(other, "j", 1.0) << serviceRow(persian, "k", 3.0);
        QVERIFY(insertRows(path, rows));
    } else if (kind == QLatin1String("text")) {
        writeFile(path, "hello\n");
    } else if (kind == QLatin1String("sqlite")) {
        writeOtherSqlite(path);
    }
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    const Run r = run({QStringLiteral("--check-database"), path});
    QCOMPARE(r.code, code);
    // Nothing written: not the file, nothing beside it.
    QCOMPARE(snapshot(m_dir->path()), before);
    if (code == console::kExitBadDatabase) {
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
        return;
    }
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The last line says how the journal stands.
    QVERIFY2(lines.last().contains(kind == QLatin1String("old") ? QLatin1String("no journal yet")
                                                                : QLatin1String("agrees")),
             qPrintable(r.out));
    if (!twice) {
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].contains(path), qPrintable(r.out));
        return;
    }
    // One line per seat held twice, naming its service, the seat and how many hold it.
    QCOMPARE(lines.size(), 3);
    const auto names = [&](const QString& line, const store::ServiceKey& key, int seat, int rows) {
        for (const QString& text : {key.date, key.time, key.from, key.to})
            if (!line.contains(QLatin1Char('"') + text + QLatin1Char('"')))
                return false;
        return line.contains(
            QRegularExpression(QStringLiteral("\\b%1\\b.*\\b%2\\b").arg(seat).arg(rows)));
    };
    QVERIFY2(names(lines[0], persian, 2, 2) || names(lines[1], persian, 2, 2), qPrintable(r.out));
    QVERIFY2(names(lines[0], other, 1, 3) || names(lines[1], other, 1, 3), qPrintable(r.out));
    QVERIFY2(!r.out.contains(clean.from), qPrintable(r.out));

    // Such a file still opens for selling (its seats stay as they are) and checks the same.
    QCOMPARE(run({QStringLiteral("--database"), path}).code, console::kExitNoDisplay);
    const Run again = run({QStringLiteral("--check-database"), path});
    QCOMPARE(again.code, 1);
    // The seats the same; an old file has its journal now.
    QCOMPARE(again.out.split(QLatin1Char('\n')).mid(0, 2),
             r.out.split(QLatin1Char('\n')).mid(0, 2));
}

void StartupTest::copyDatabaseKeepsEveryValue_data() {
    QTest::addColumn<bool>("oldSource");
    QTest::newRow("from a ticket file") << false;
    QTest::newRow("from a file of the first releases") << true;
}

void StartupTest::copyDatabaseKeepsEveryValue() {
    QFETCH(bool, oldSource);
    const QString source = dir(QStringLiteral("source.sqlite"));
    const QString target = dir(QStringLiteral("target.sqlite"));
    QVERIFY(makeTicketFile(source, oldSource, true));
    QList<store::TicketRow> rows = trickyRows();
    // A row gone leaves a gap in stored order.
    QVERIFY(insertRows(source, rows.mid(0, 3)));
    QVERIFY(execute(source, {QStringLiteral("DELETE FROM belit WHERE rowid = 3")}));
    rows.removeAt(2);
    QVERIFY(insertRows(source, rows.mid(2)));
    const QList<QStringList> sourceRows = ticketRows(source);
    QCOMPARE(sourceRows.size(), rows.size());
    QVERIFY(store::createStore(file(target)).ok());
    const QByteArray sourceBytes = contentOf(source);

    const Run r = run({QStringLiteral("--copy-database"), source, target});
    QCOMPARE(r.code, console::kExitOk);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral(" %1 ").arg(rows.size())), qPrintable(r.out));
    QCOMPARE(contentOf(source), sourceBytes);
    for (const char* beside : {"-wal", "-shm", "-journal"})
        QVERIFY(!QFileInfo::exists(source + QLatin1String(beside)));
    QCOMPARE(ticketRows(target), sourceRows);
    // The seat held twice came along as it was.
    QCOMPARE(run({QStringLiteral("--check-database"), target}).code, 1);

    // And on again, into a third file: still the same rows.
    const QString third = dir(QStringLiteral("third.sqlite"));
    QVERIFY(store::createStore(file(third)).ok());
    QCOMPARE(run({QStringLiteral("--copy-database"), target, third}).code, console::kExitOk);
    QCOMPARE(ticketRows(third), sourceRows);
}

void StartupTest::copyNamesTheCounter() {
    // A file without a journal gets one entry for what it brought, naming who copied it.
    const QString source = dir(QStringLiteral("old.sqlite"));
    const QString target = dir(QStringLiteral("target.sqlite"));
    QVERIFY(makeTicketFile(source, true, false));
    QVERIFY(insertRows(source, trickyRows().mid(0, 2)));
    QVERIFY(store::createStore(file(target)).ok());
    const QString settings = dir(QStringLiteral("home/config/ticket-office/ticket-office.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(settings).path()));
    writeFile(settings, "[counter]\nname=Counter 7\nclerk=Sara\n");

    QCOMPARE(run({QStringLiteral("--copy-database"), source, target}).code, console::kExitOk);
    QCOMPARE(importedBy(target),
             QStringList({QStringLiteral("Counter 7"), QStringLiteral("Sara")}));
}

void StartupTest::copyDatabaseRefuses_data() {
    QTest::addColumn<QString>("source"); // "tickets", "empty", "bad row", "text" or "" (none)
    QTest::addColumn<QString>("target"); // "tickets" (with a row), "empty", "text" or ""
    QTest::addColumn<bool>("same");
    QTest::addColumn<int>("code");
    QTest::newRow("target holds tickets") << "tickets"
                                          << "tickets" << false << 1;
    QTest::newRow("target missing") << "tickets"
                                    << "" << false << 2;
    QTest::newRow("target not a database") << "tickets"
                                           << "text" << false << 2;
    QTest::newRow("source missing") << ""
                                    << "empty" << false << 2;
    QTest::newRow("source not a database") << "text"
                                           << "empty" << false << 2;
    QTest::newRow("source into itself") << "tickets"
                                        << "" << true << 1;
    // A number column holding a text (another program wrote it): no row is copied.
    QTest::newRow("a value the target cannot take") << "bad row"
                                                    << "empty" << false << 1;
}

void StartupTest::copyDatabaseRefuses() {
    QFETCH(QString, source);
    QFETCH(QString, target);
    QFETCH(bool, same);
    QFETCH(int, code);
    const QString sourcePath = dir(QStringLiteral("source.sqlite"));
    const QString targetPath = same ? sourcePath : dir(QStringLiteral("target.sqlite"));
    const auto make = [&](const QString& kind, const QString& path) {
        if (kind.isEmpty())
            return;
        if (kind == QLatin1String("text")) {
            writeFile(path, "hello\n");
            return;
        }
        QVERIFY(store::createStore(file(path)).ok());
        if (kind == QLatin1String("empty"))
            return;
        store::TicketRow row = trickyRows().constFirst();
        if (kind == QLatin1String("bad row"))
            row[store::Money] = QStringLiteral("صد هزار");
        QVERIFY(insertRows(path, {trickyRows().constLast(), row}));
    };
    make(source, sourcePath);
    if (!same)
        make(target, targetPath);
    const QMap<QString, QByteArray> before = snapshot(m_dir->path());

    const Run r = run({QStringLiteral("--copy-database"), sourcePath, targetPath});
    QCOMPARE(r.code, code);
    // A missing target is made first, and the message says how.
    if (target.isEmpty() && !same)
        QVERIFY2(
            r.err.contains(QStringLiteral("ticket-office --create-database '%1'").arg(targetPath)),
            qPrintable(r.err));
    QVERIFY2(!r.err.isEmpty(), qPrintable(r.out));
    QVERIFY2(r.out.isEmpty(), qPrintable(r.out));
    // Nothing made, nothing changed.
    QCOMPARE(snapshot(m_dir->path()), before);
}

void StartupTest::copyLeavesPendingSalesOut_data() {
    QTest::addColumn<bool>("server");
    QTest::newRow("file") << false;
    QTest::newRow("server") << true;
}

// A sale being typed at a counter (its companions stored, its seat held) and one that a killed
// counter left behind: the copy holds the one sold ticket and no hold, and says what it left.
void StartupTest::copyLeavesPendingSalesOut() {
    QFETCH(bool, server);
    const QString socketFolder = qEnvironmentVariable("TICKET_TEST_PG_DIR");
    const QString port = qEnvironmentVariable("TICKET_TEST_PG_PORT");
    if (server && (socketFolder.isEmpty() || port.isEmpty()))
        QSKIP("needs the test server: runs as test_startup_copy_server");
    QString source = dir(QStringLiteral("source.sqlite"));
    const QString admin = QStringLiteral("pending-admin");
    const QString name = QStringLiteral("tk_pending_") + QUuid::createUuid().toString(QUuid::Id128);
    const auto onServer = [&](const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(admin));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return query;
    };
    const auto dropAll = qScopeGuard([&] {
        if (!server)
            return;
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        QSqlDatabase::removeDatabase(admin);
    });
    if (server) {
        QSqlDatabase db = test_support::openRawDatabase(
            store::Connection::parse(
                test_support::serverUri(socketFolder, port.toInt(), QStringLiteral("postgres"))),
            admin);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        onServer(QStringLiteral("CREATE DATABASE %1").arg(name));
        source = QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
                     .arg(name, socketFolder, port);
    }
    const store::Connection where = store::Connection::parse(source);
    QVERIFY(store::createStore(where).ok());
    const store::ServiceKey key = {QStringLiteral("1403/07/01"), QStringLiteral("08:00"),
                                   QStringLiteral("تهران"), QStringLiteral("قم")};
    const auto saleOf = [&](const QString& ticketNo, int companions) {
        return store::SaleSeats{QUuid::createUuid().toString(), key, ticketNo, ticketNo,
                                companions};
    };
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> counter = store::openStore(where, &status);
    QVERIFY(counter);
    const store::SaleSeats sold = saleOf(QStringLiteral("sold"), 0);
    store::TicketRow own;
    own[store::Datee] = key.date;
    own[store::Timee] = key.time;
    own[store::From] = key.from;
    own[store::Too] = key.to;
    own[store::No] = own[store::Name] = sold.ticketNo;
    own[store::Tedad] = 1.0;
    QVERIFY(counter->storeSale(sold, own).ok());
    QVERIFY(counter->allocateSeats(saleOf(QStringLiteral("pending"), 2)).ok());
    // The killed counter: on a file a hold of a process of an earlier start of this PC, on a
    // server one whose session has ended.
    const store::SaleSeats killed = saleOf(QStringLiteral("killed"), 3);
    if (server) {
        {
            const std::unique_ptr<store::TicketStore> gone = store::openStore(where, &status);
            QVERIFY(gone && gone->allocateSeats(killed).ok());
        }
        // Its session ends on the server a moment after; the live counter's stays.
        QTRY_VERIFY([&] {
            QSqlQuery q = onServer(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                                  "datname = '%1'")
                                       .arg(name));
            return q.next() && q.value(0).toInt() == 1;
        }());
    } else {
        QVERIFY(counter->allocateSeats(killed).ok());
        QVERIFY(execute(source,
                        {QStringLiteral("UPDATE belit_hold SET boot = 'an earlier boot' "
                                        "WHERE sale = ?")},
                        {{killed.saleId}}));
    }

    const QString target = dir(QStringLiteral("target.sqlite"));
    QVERIFY(store::createStore(file(target)).ok());
    const Run r = run({QStringLiteral("--copy-database"), source, target});
    QCOMPARE(r.code, console::kExitOk);
    QVERIFY2(r.out.contains(QLatin1String("Copied 1 ticket ")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QLatin1String("Left out 2 rows of sales not yet stored")),
             qPrintable(r.out));
    const QList<QStringList> copied = ticketRows(target);
    QCOMPARE(copied.size(), 1);
    QCOMPARE(copied.first().at(store::No), QStringLiteral("text:sold"));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("t"));
        db.setDatabaseName(target);
        QVERIFY(db.open());
        QSqlQuery holds(db);
        QVERIFY(holds.exec(QStringLiteral("SELECT (SELECT count(*) FROM belit_hold) + (SELECT "
                                          "count(*) FROM belit_hold_row)")) &&
                holds.next());
        QCOMPARE(holds.value(0).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("t"));
    // The killed counter's rows are gone from the source too; the live sale's are not.
    QCOMPARE(counter->rowCount().value, 3);
}

// A server database named by its URI: the start-up takes it, and tickets go over to it and
// back unchanged.
void StartupTest::serverDatabase() {
    const QString socketFolder = qEnvironmentVariable("TICKET_TEST_PG_DIR");
    const QString port = qEnvironmentVariable("TICKET_TEST_PG_PORT");
    if (socketFolder.isEmpty() || port.isEmpty())
        QSKIP("needs the test server: runs as test_startup_server");

    // A database of this test's own on the shared server.
    const QString name = QStringLiteral("tk_copy_") + QUuid::createUuid().toString(QUuid::Id128);
    const QString admin = QStringLiteral("copy-admin");
    const auto onServer = [&](const QString& sql) {
        QSqlDatabase db = QSqlDatabase::database(admin);
        QSqlQuery query(db);
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return ok;
    };
    {
        QSqlDatabase db = test_support::openRawDatabase(
            store::Connection::parse(
                test_support::serverUri(socketFolder, port.toInt(), QStringLiteral("postgres"))),
            admin);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    }
    const auto dropAll = qScopeGuard([&] {
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        QSqlDatabase::removeDatabase(admin);
    });
    QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1").arg(name)));
    const QString server = QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
                               .arg(name, socketFolder, port);

    const QString source = dir(QStringLiteral("source.sqlite"));
    const QString back = dir(QStringLiteral("back.sqlite"));
    QVERIFY(makeTicketFile(source, false, true));
    QVERIFY(insertRows(source, trickyRows()));
    const QList<QStringList> sourceRows = ticketRows(source);
    QCOMPARE(sourceRows.size(), trickyRows().size());
    const QByteArray sourceBytes = contentOf(source);

    // A database that holds another program's tables is named, not taken, unless asked.
    const QString otherName = name + QStringLiteral("_other");
    QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1").arg(otherName)));
    const auto dropOther = qScopeGuard([&] {
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(otherName));
    });
    {
        QSqlDatabase db =
            test_support::openRawDatabase(store::Connection::parse(test_support::serverUri(
                                              socketFolder, port.toInt(), otherName)),
                                          QStringLiteral("other"));
        QVERIFY(db.isOpen());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE payroll (a text)")));
        db.close();
    }
    const QString other = QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
                              .arg(otherName, socketFolder, port);
    Run r = run({QStringLiteral("--create-database"), other});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY2(r.err.contains(QLatin1String("public.payroll")) &&
                 r.err.contains(QLatin1String("--into-nonempty")),
             qPrintable(r.err));
    r = run({QStringLiteral("--create-database"), other, QStringLiteral("--into-nonempty")});
    QVERIFY2(r.code == console::kExitOk, qPrintable(r.err));
    QVERIFY(store::checkStore(store::Connection::parse(other)).ok());

    r = run({QStringLiteral("--create-database"), server});
    QVERIFY2(r.code == console::kExitOk, qPrintable(r.err));
    // The start-up takes it from the command line and from the setting; only the missing
    // display stops the program then.
    r = run({QStringLiteral("--database"), server});
    QVERIFY2(r.code == console::kExitNoDisplay, qPrintable(r.err));
    {
        QSettings settings(dir(QStringLiteral("home/config/ticket-office/ticket-office.conf")),
                           QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(console::kDatabaseKey), server);
    }
    r = run({});
    QVERIFY2(r.code == console::kExitNoDisplay, qPrintable(r.err));
    QCOMPARE(entriesBelow(m_dir->path()), QStringList{QStringLiteral("source.sqlite")});
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("home/data"))));

    r = run({QStringLiteral("--copy-database"), source, server});
    QVERIFY2(r.code == console::kExitOk, qPrintable(r.err));
    QVERIFY2(r.out.contains(QStringLiteral(" %1 ").arg(sourceRows.size())), qPrintable(r.out));
    QCOMPARE(contentOf(source), sourceBytes);
    // The seat held twice is there on the server too.
    QCOMPARE(run({QStringLiteral("--check-database"), server}).code, 1);

    QCOMPARE(run({QStringLiteral("--create-database"), back}).code, console::kExitOk);
    r = run({QStringLiteral("--copy-database"), server, back});
    QVERIFY2(r.code == console::kExitOk, qPrintable(r.err));
    QCOMPARE(ticketRows(back), sourceRows);

    // A server that holds tickets takes no copy, and keeps what it holds.
    r = run({QStringLiteral("--copy-database"), source, server});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY2(r.err.contains(store::Connection::parse(server).displayName()), qPrintable(r.err));
    // A password belongs in libpq's own places; one in the URI is refused, and never shown.
    r = run(
        {QStringLiteral("--copy-database"), source, server + QStringLiteral("&password=secret")});
    QCOMPARE(r.code, console::kExitBadDatabase);
    QVERIFY2(r.err.contains(store::Connection::parse(server).displayName()), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QLatin1String("secret")), qPrintable(r.err));
    const QString again = dir(QStringLiteral("again.sqlite"));
    QCOMPARE(run({QStringLiteral("--create-database"), again}).code, console::kExitOk);
    QCOMPARE(run({QStringLiteral("--copy-database"), server, again}).code, console::kExitOk);
    QCOMPARE(ticketRows(again), sourceRows);
}

// --create-database run by the administrator makes tables that the counters' role, named by
// --role, can sell into; where it cannot grant, it says which grants to run.
void StartupTest::createDatabaseGrantsTheCountersRole() {
    const QString socketFolder = qEnvironmentVariable("TICKET_TEST_PG_DIR");
    const QString port = qEnvironmentVariable("TICKET_TEST_PG_PORT");
    if (socketFolder.isEmpty() || port.isEmpty())
        QSKIP("needs the test server: runs as test_startup_grants");
    // Every table the program makes has its counter rights: a table left out would fail the
    // counters' first sale.
    QSet<QString> listed;
    for (const store::postgres::TableRights& table : store::postgres::counterRights())
        listed << table.table;
    const QRegularExpression made(QStringLiteral("^CREATE TABLE (\\w+)"));
    // A function a counter calls too; a trigger's function is the server's to call.
    const QRegularExpression function(
        QStringLiteral("^CREATE (?:OR REPLACE )?FUNCTION (\\w+)\\((.*?)\\) RETURNS (\\w+)"));
    QSet<QString> listedFunctions;
    for (const store::postgres::TableRights& table : store::postgres::counterRights()) {
        if (table.kind == store::postgres::TableRights::Kind::Function)
            listedFunctions << table.table.section(QLatin1Char('('), 0, 0);
    }
    int functions = 0;
    for (const QString& statement : store::postgres::createStatements()) {
        const QString table = made.match(statement).captured(1);
        QVERIFY2(table.isEmpty() || listed.contains(table), qPrintable(table));
        const QRegularExpressionMatch called = function.match(statement);
        if (called.hasMatch() && called.captured(3) != QLatin1String("trigger")) {
            ++functions;
            QVERIFY2(listedFunctions.contains(called.captured(1)), qPrintable(called.captured(1)));
        }
    }
    QCOMPARE(functions, listedFunctions.size());

    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString name = QStringLiteral("tk_grant_") + tag;
    const QString role = QStringLiteral("tk_counter_") + tag;
    const QString admin = QStringLiteral("grant-admin");
    const auto onServer = [&](const QString& sql) {
        QSqlQuery query(QSqlDatabase::database(admin));
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning("%s: %s", qPrintable(sql), qPrintable(query.lastError().text()));
        return ok;
    };
    {
        QSqlDatabase db = test_support::openRawDatabase(
            store::Connection::parse(
                test_support::serverUri(socketFolder, port.toInt(), QStringLiteral("postgres"))),
            admin);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    }
    const auto dropAll = qScopeGuard([&] {
        onServer(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        onServer(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role));
        QSqlDatabase::removeDatabase(admin);
    });
    QVERIFY(onServer(QStringLiteral("CREATE DATABASE %1").arg(name)));
    const QString asAdmin = QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
                                .arg(name, socketFolder, port);
    const store::Connection asCounter =
        store::Connection::parse(QStringLiteral("postgresql:///%1?host=%2&port=%3&user=%4")
                                     .arg(name, socketFolder, port, role));

    // No such role yet: nothing is made, and the message says how to make it.
    Run r = run({QStringLiteral("--create-database"), asAdmin, QStringLiteral("--role"), role});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY2(r.err.contains(QStringLiteral("createuser --pwprompt ") + role), qPrintable(r.err));
    QVERIFY(onServer(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)));
    store::OpenStatus status;
    QVERIFY(!store::openStore(asCounter, &status));
    QCOMPARE(status.error, store::OpenError::NoTable);

    r = run({QStringLiteral("--create-database"), asAdmin, QStringLiteral("--role"), role});
    QVERIFY2(r.code == console::kExitOk, qPrintable(r.err));
    QVERIFY2(r.out.contains(role), qPrintable(r.out));
    // The counter sells into the administrator's tables, and only appends to the journal.
    {
        std::unique_ptr<store::TicketStore> counter = store::openStore(asCounter, &status);
        QVERIFY2(counter, qPrintable(store::describeEnglish(status, asCounter)));
        const store::ServiceKey key = {QStringLiteral("1403/01/01"), QStringLiteral("08:00"),
                                       QStringLiteral("تهران"), QStringLiteral("قم")};
        store::SaleSeats sale;
        sale.saleId = tag;
        sale.key = key;
        sale.name = QStringLiteral("مسافر");
        sale.companions = 1;
        const store::Allocation held = counter->allocateSeats(sale);
        QVERIFY2(held.ok(), qPrintable(held.status.detail));
        store::TicketRow own;
        own[store::Datee] = key.date;
        own[store::Timee] = key.time;
        own[store::From] = key.from;
        own[store::Too] = key.to;
        own[store::Name] = sale.name;
        own[store::Tedad] = 2.0;
        QVERIFY(counter->storeSale(sale, own).ok());
        QCOMPARE(counter->countService(key).value, 2);
    }
    QVERIFY(onServer(QStringLiteral("SET ROLE %1").arg(role)));
    QVERIFY(!QSqlQuery(QSqlDatabase::database(admin)).exec(QStringLiteral("DROP TABLE belit")));
    QVERIFY(onServer(QStringLiteral("RESET ROLE")));

    // Made already: the grants to run are told, for the role named.
    r = run({QStringLiteral("--create-database"), asAdmin, QStringLiteral("--role"), role});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY2(r.err.contains(
                 QStringLiteral("GRANT SELECT, INSERT ON belit_journal TO \"%1\";").arg(role)),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("GRANT EXECUTE ON FUNCTION belit_store(")),
             qPrintable(r.err));
    // --role is for a server's tables only.
    r = run({QStringLiteral("--create-database"), dir(QStringLiteral("t.sqlite")),
             QStringLiteral("--role"), role});
    QCOMPARE(r.code, console::kExitFailure);
    QVERIFY(!QFileInfo::exists(dir(QStringLiteral("t.sqlite"))));
}

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
