/*
 * Reads the command line into Options, checks it, and runs the commands that end without opening a
 * window. isConsoleCommand() and hidePasswords() work on the raw argv, while runConsoleCommand()
 * takes its arguments from QCoreApplication, which must exist by then. parseOptions() prints
 * nothing: it leaves a message in Options::error, and runConsoleCommand() prints that and stops
 * before any command runs. Errors go to stderr through printError(), the help and results printed
 * here to stdout, and the commands' outcome is returned as the exit status.
 */
#include "console/command_line.h"

#include "console/counter_settings.h"
#include "console/database_commands.h"
#include "console/database_setting.h"
#include "store/ticket_store.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace console {

namespace {

// The 8-bit copy lives until the end of the fputs statement, so its pointer is good for that call.
// The flush keeps the text in order with what goes to the other stream.
void printTo(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Which database a start without --database would open, as the settings name it now.
QString databaseNow() {
    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    // The empty first argument stands for a start without --database, so the settings and the
    // default file decide.
    const DatabaseChoice choice = chooseDatabase({}, settings);
    // The problems are dealt with first; isDefault and where are read only when there is none.
    switch (choice.problem) {
    case SettingsProblem::Unreadable:
        return QStringLiteral(
            "  The settings file cannot be read: the program starts on no database.\n");
    case SettingsProblem::TwoDatabases:
        return QStringLiteral(
            "  The settings file names two different databases: the program starts\n"
            "  on neither.\n");
    case SettingsProblem::None:
        break;
    }
    if (choice.isDefault)
        return QStringLiteral("  Now the settings name no database: the default file is used.\n");
    return QStringLiteral("  Now the settings name:\n    %1\n").arg(choice.where.displayName());
}

QString settingsFile() {
    // Built with the same two names as in databaseNow(), so the help shows the path of the very
    // file whose setting it reports.
    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    return settings.fileName();
}

// One row per option: what is typed, then what it does, a line each. The first column is as
// wide as its longest entry, so that a new option is one more row.
struct OptionHelp {
    // Latin-1, one byte a character, so that qstrlen() gives the width in columns. Options without
    // a short form start with four spaces, which puts their dashes under those of "-h, --help".
    const char* names;
    QStringList lines;
};

QString optionTable() {
    const QList<OptionHelp> options = {
        {"    --database DB",
         {QStringLiteral("use the ticket database DB; it must exist."),
          QStringLiteral("DB: a file, or a PostgreSQL URI such as"),
          QStringLiteral("postgresql://HOST/DATABASE or"),
          QStringLiteral("postgresql:///DB?host=/run/postgresql")}},
        {"    --create-database DB",
         {QStringLiteral("create an empty ticket database and exit"),
          QStringLiteral("(a new file, or the tables in an empty"),
          QStringLiteral("server database); refused when DB exists")}},
        {"    --role NAME",
         {QStringLiteral("with --create-database on a server: the"),
          QStringLiteral("counters' role, granted what a counter"),
          QStringLiteral("needs (default: the URI's user)")}},
        {"    --into-nonempty",
         {QStringLiteral("with --create-database: make the tables in"),
          QStringLiteral("a server database that holds other tables")}},
        {"    --check-database DB",
         {QStringLiteral("print each service with a seat held twice;"),
          QStringLiteral("exit 0: none, 1: some, 2: DB unreadable")}},
        {"    --copy-database SOURCE TARGET",
         {QStringLiteral("copy every ticket of SOURCE (a ticket"),
          QStringLiteral("database, or an Access .mdb/.accdb file)"),
          QStringLiteral("into the empty ticket database TARGET;"),
          QStringLiteral("its tickets are never changed, and a sale"),
          QStringLiteral("still being typed is left out")}},
        {"    --print-test-ticket",
         {QStringLiteral("print a sample ticket on the ticket"),
          QStringLiteral("printer ([tickets] printer= in the"),
          QStringLiteral("settings), say where it went and exit;"),
          QStringLiteral("needs no display")}},
        {"    --cash-report DATE",
         {QStringLiteral("print the day report of the counters' cash"),
          QStringLiteral("for DATE (yyyy-mm-dd, the day the money"),
          QStringLiteral("changed hands) of --database DB or the"),
          QStringLiteral("settings' database, and exit; with"),
          QStringLiteral("--counter NAME one counter's, with --json"),
          QStringLiteral("as one JSON object; exit 2: DB unreadable")}},
        {"-h, --help", {QStringLiteral("show this help and exit")}},
        {"    --version", {QStringLiteral("show the version and exit")}},
    };
    // The longest entry now is the one for --copy-database, 33 characters with its four spaces.
    // Padded by two and set in by two, the descriptions begin after 37 columns.
    qsizetype width = 0;
    for (const OptionHelp& o : options)
        width = std::max(width, qsizetype(qstrlen(o.names)));
    QString table;
    for (const OptionHelp& o : options) {
        QString names = QString::fromLatin1(o.names).leftJustified(width + 2);
        for (const QString& line : o.lines) {
            table += QStringLiteral("  ") + names + line + QLatin1Char('\n');
            // fill() keeps the length, so the next lines of the same option get blanks of equal
            // width and stand under the first description.
            names.fill(QLatin1Char(' '));
        }
    }
    return table;
}

QString helpText() {
    // arg() binds to the literal it follows, so optionTable() and databaseNow() are joined on
    // without being searched for place markers. The first call fills its three markers in one
    // pass, so a percent sign in a path does no harm. The exit codes are chained, and each arg()
    // there fills the lowest marker left: their order must stay that of %1 to %4.
    return QStringLiteral("Usage: ticket-office [OPTION]...\n"
                          "Sell seats on a passenger terminal's departures and list their\n"
                          "passengers, in Persian windows.\n"
                          "\n"
                          "Options:\n") +
           optionTable() +
           QStringLiteral("\n"
                          "The database:\n"
                          "  Without --database the program uses the path saved in the settings\n"
                          "  file\n"
                          "    %2\n"
                          "  as path=PATH-OR-URI under [database] (or a line %1= at its top),\n"
                          "  and without that setting the file\n"
                          "    %3\n"
                          "  which is created on the first start. A database named on the\n"
                          "  command line or in the settings is never created or changed.\n")
               .arg(QString::fromLatin1(kDatabaseKey), settingsFile(), defaultDatabasePath()) +
           databaseNow() +
           QStringLiteral("\n"
                          "Exit status:\n"
                          "  %1  done\n"
                          "  %2  bad command line, or the database was not created\n"
                          "  %3  the database cannot be used\n"
                          "  %4  no display to show the windows on\n")
               .arg(kExitOk)
               .arg(kExitFailure)
               .arg(kExitBadDatabase)
               .arg(kExitNoDisplay);
}

// The grants an administrator runs, a line each, for what the program could not grant.
QString grantsToRun(const store::OpenStatus& status) {
    // With nothing to grant the result is empty, so the caller can append it without a test.
    if (status.fix.isEmpty())
        return {};
    // The copy is needed because replace() changes the string in place and status is const. The
    // leading spaces are repeated after each line break, so that several grants stand in one
    // column.
    return QStringLiteral(" To let the counters' role use the tables, their owner runs:\n    ") +
           QString(status.fix).replace(QLatin1Char('\n'), QStringLiteral("\n    "));
}

// Refusals are tested from the special to the general, and each returns kExitFailure after one
// message. kExitOk means that createStore() reported success.
int createDatabaseCommand(const QString& given, bool intoNonEmpty, const QString& role) {
    const store::Connection where = store::Connection::parse(given);
    // A mistyped folder would otherwise be made, and the tickets kept where nobody looks.
    if (where.isFile()) {
        // absolutePath() drops the file name: /srv/office/tickets.db gives /srv/office, and a bare
        // file name gives the current folder.
        const QString folder = QFileInfo(where.target()).absolutePath();
        if (!QFileInfo(folder).isDir()) {
            printError(QStringLiteral("the folder %1 does not exist; nothing was created. Make "
                                      "the folder first, or choose another path.")
                           .arg(folder));
            return kExitFailure;
        }
    }
    const store::OpenStatus status = store::createStore(
        where, intoNonEmpty ? store::CreateInto::NonEmpty : store::CreateInto::Empty, role);
    // Here detail completes the sentence after the database's name. This case must come before the
    // general Exists branch, which would say that the server already holds ticket tables and would
    // not mention --into-nonempty.
    if (status.error == store::OpenError::Exists && where.isServer() && !status.detail.isEmpty()) {
        printError(QStringLiteral("%1 %2; nothing was changed. Give --into-nonempty as well to "
                                  "make the ticket tables beside them.")
                       .arg(where.displayName(), status.detail));
        return kExitFailure;
    }
    // What is left of Exists: a server without a detail, a file that is there already, and a file
    // path whose detail names something left beside it.
    if (status.error == store::OpenError::Exists) {
        if (where.isServer())
            printError(where.displayName() +
                       QStringLiteral(" already holds ticket tables; nothing was changed.") +
                       grantsToRun(status));
        else if (status.detail.isEmpty())
            printError(where.displayName() +
                       QStringLiteral(" already exists; nothing was changed. Choose a new path."));
        else // a left log or journal: it may hold the tickets of a file that is gone
            printError(status.detail +
                       QStringLiteral(" and may hold tickets; nothing was changed. Choose a new "
                                      "path, or bring back the file it belongs to."));
        return kExitFailure;
    }
    // Errors other than Exists arrive here and are put into words by describeEnglish().
    if (!status.ok()) {
        printError(QStringLiteral("the ticket database was not created: ") +
                   store::describeEnglish(status, where));
        return kExitFailure;
    }
    printTo(stdout,
            QStringLiteral("Created an empty ticket database at %1\n").arg(where.displayName()));
    if (!status.detail.isEmpty()) // the role that was granted the counters' rights
        printTo(stdout, status.detail + QLatin1Char('\n'));
    return kExitOk;
}

} // namespace

// Adds the program's name and the line break, so callers pass the bare message without either.
void printError(const QString& text) {
    printTo(stderr, QStringLiteral("ticket-office: ") + text + QLatin1Char('\n'));
}

// Gives back the options with error empty when the line can be used. It calls parse() and not
// process(), because process() would print and end the program by itself. When parse() fails, only
// error is filled in.
Options parseOptions(const QStringList& arguments) {
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption database(QStringLiteral("database"),
                                      QStringLiteral("Use the ticket database at PATH."),
                                      QStringLiteral("PATH"));
    const QCommandLineOption create(QStringLiteral("create-database"),
                                    QStringLiteral("Create an empty ticket database and exit."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
    const QCommandLineOption check(
        QStringLiteral("check-database"),
        QStringLiteral("Print each service with a seat held twice and exit."),
        QStringLiteral("DB"));
    const QCommandLineOption copy(
        QStringLiteral("copy-database"),
        QStringLiteral("Copy every ticket of SOURCE into TARGET and exit."),
        QStringLiteral("SOURCE"));
    const QCommandLineOption intoNonEmpty(
        QStringLiteral("into-nonempty"),
        QStringLiteral("With --create-database: beside other tables of a server database."));
    const QCommandLineOption role(
        QStringLiteral("role"),
        QStringLiteral("With --create-database on a server: the counters' role."),
        QStringLiteral("NAME"));
    const QCommandLineOption testTicket(
        QStringLiteral("print-test-ticket"),
        QStringLiteral("Print a sample ticket on the ticket printer and exit."));
    const QCommandLineOption cash(QStringLiteral("cash-report"),
                                  QStringLiteral("Print the day report of the cash and exit."),
                                  QStringLiteral("DATE"));
    const QCommandLineOption counter(QStringLiteral("counter"),
                                     QStringLiteral("With --cash-report: one counter's."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("With --cash-report: as JSON."));
    // An option missing from this list is rejected as unknown. A new one also needs a row in
    // optionTable() to appear in the help, and a new console command has to be named in
    // isConsoleCommand().
    parser.addOptions({help, version, database, create, check, copy, intoNonEmpty, role, testTicket,
                       cash, counter, json});

    Options options;
    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    options.help = parser.isSet(help);
    options.version = parser.isSet(version);
    // value() gives an empty string for an option that was not typed, so the checks below ask
    // isSet() to tell "--database=" from no --database at all.
    options.database = parser.value(database);
    options.createDatabase = parser.value(create);
    options.intoNonEmpty = parser.isSet(intoNonEmpty);
    options.role = parser.value(role);
    options.checkDatabase = parser.value(check);
    options.copySource = parser.value(copy);
    options.printTestTicket = parser.isSet(testTicket);
    options.cashReportSet = parser.isSet(cash);
    options.cashReport = parser.value(cash);
    options.counter = parser.value(counter);
    options.json = parser.isSet(json);
    QStringList positional = parser.positionalArguments();
    // The parser gives an option one value, so SOURCE is the option's value and TARGET the first
    // loose argument. "--copy-database a.mdb b.db" sets copySource to a.mdb and copyTarget to
    // b.db; a third name stays in positional and is refused below.
    if (parser.isSet(copy) && !positional.isEmpty())
        options.copyTarget = positional.takeFirst();
    // The cash report reads the database --database names, or the settings'.
    const int commands = int(parser.isSet(database) && !parser.isSet(cash)) +
                         int(parser.isSet(create)) + int(parser.isSet(cash)) +
                         int(parser.isSet(check)) + int(parser.isSet(copy)) +
                         int(parser.isSet(testTicket));
    // The first match gives the message, so a missing value is reported before a clash of
    // commands. The number in commands is 1 for --cash-report with --database, which is allowed,
    // and 2 for --check-database with --database, which reaches the last branch. Zero is no error:
    // it is a line without a command. --help and --version are not counted.
    if (!positional.isEmpty())
        options.error = QStringLiteral("Unexpected argument '%1'.").arg(positional.constFirst());
    else if (parser.isSet(database) && options.database.isEmpty())
        options.error = QStringLiteral("--database needs a path.");
    else if (parser.isSet(create) && options.createDatabase.isEmpty())
        options.error = QStringLiteral("--create-database needs a path.");
    else if (parser.isSet(check) && options.checkDatabase.isEmpty())
        options.error = QStringLiteral("--check-database needs a database.");
    else if (parser.isSet(copy) && (options.copySource.isEmpty() || options.copyTarget.isEmpty()))
        options.error = QStringLiteral("--copy-database needs a SOURCE and a TARGET.");
    else if (parser.isSet(cash) && options.cashReport.isEmpty())
        options.error = QStringLiteral("--cash-report needs a date.");
    else if ((parser.isSet(counter) || options.json) && !parser.isSet(cash))
        options.error = QStringLiteral("--counter and --json go with --cash-report.");
    else if (parser.isSet(counter) && options.counter.isEmpty())
        options.error = QStringLiteral("--counter needs a name.");
    else if (options.intoNonEmpty && !parser.isSet(create))
        options.error = QStringLiteral("--into-nonempty goes with --create-database.");
    else if (parser.isSet(role) &&
             (!parser.isSet(create) || !store::isServerUri(options.createDatabase)))
        options.error = QStringLiteral("--role goes with --create-database on a server.");
    else if (parser.isSet(role) && options.role.isEmpty())
        options.error = QStringLiteral("--role needs a name.");
    else if (commands > 1)
        options.error = QStringLiteral("Use one of --database, --create-database, "
                                       "--check-database, --copy-database, "
                                       "--print-test-ticket and --cash-report.");
    return options;
}

namespace {

// Overwrites from up to, but not including, to. The length stays the same, so pointers into the
// argument remain good, and an empty range changes nothing.
void blankOut(char* from, const char* to) {
    for (; from < to; ++from)
        *from = '*';
}

// One argument: every server URI in it, also after "--database=".
void hidePasswordsIn(char* arg) {
    // scheme points at the colon of "://", and the step of 3 lands at most on the terminating
    // null, where strstr() finds nothing and the loop ends.
    for (char* scheme = arg; (scheme = std::strstr(scheme, "://")) != nullptr; scheme += 3) {
        const QByteArray before = QByteArray(arg, int(scheme - arg)).toLower();
        if (!before.endsWith("postgresql") && !before.endsWith("postgres"))
            continue;
        char* authority = scheme + 3;
        // strcspn() stops at the terminating null when none of these characters follows, so
        // authorityEnd stays inside the argument.
        char* authorityEnd = authority + std::strcspn(authority, "/?#");
        // user:PASSWORD@host; the last '@' ends the user part.
        char* at = nullptr;
        // The scan runs to the end and keeps the last hit, so a password may itself contain '@':
        // user:a@b@host becomes user:***@host.
        for (char* c = authority; c < authorityEnd; ++c) {
            if (*c == '@')
                at = c;
        }
        if (at) {
            // The first colon parts the user from the password, and later ones belong to the
            // password. The search ends at the '@', so the colon before a port is not found.
            // Without a colon there is no password here to blank.
            if (char* colon = static_cast<char*>(std::memchr(authority, ':', at - authority)))
                blankOut(colon + 1, at);
        }
        char* query = std::strchr(authorityEnd, '?');
        if (!query)
            continue;
        // Walks the parameters after the '?', which can carry a password too:
        // "?host=db&password=abc" becomes "?host=db&password=***".
        for (char* item = query + 1; *item;) {
            char* itemEnd = item + std::strcspn(item, "&#");
            char* equals = static_cast<char*>(std::memchr(item, '=', itemEnd - item));
            // A parameter without '=' has no value to blank. The name is compared in lower case,
            // so "Password=" counts as well.
            if (equals && QByteArray(item, int(equals - item)).toLower() == "password")
                blankOut(equals + 1, itemEnd);
            // Only '&' leads to a further parameter. At the end of the string itemEnd is the
            // terminating null, and a step beyond it would read outside the argument.
            if (*itemEnd != '&')
                break;
            item = itemEnd + 1;
        }
    }
}

} // namespace

void nameApplication() {
    // No organisation: the data folder is ~/.local/share/ticket-office.
    QCoreApplication::setApplicationName(QString::fromLatin1(kSettingsName));
}

// Writes into the argv strings themselves and skips the program's name. What was blanked cannot be
// had back from argv, so code that needs the password must have read it before this call.
void hidePasswords(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        hidePasswordsIn(argv[i]);
}

// Needs no QCoreApplication, since it looks at argv alone. This is a search for known words at any
// position, not a check: whether the line makes sense is left to parseOptions().
bool isConsoleCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help") ||
            arg == QLatin1String("--version") || arg == QLatin1String("--print-test-ticket"))
            return true;
        // These commands take a value, which may be typed after a space or after '='.
        // "--check-database=a.db" matches by the second test, while a longer word such as
        // "--check-databases" matches neither.
        for (const char* command :
             {"--create-database", "--check-database", "--copy-database", "--cash-report"}) {
            if (arg == QLatin1String(command) ||
                arg.startsWith(QLatin1String(command) + QLatin1Char('=')))
                return true;
        }
    }
    return false;
}

// The callback prints the sample ticket and is called only for --print-test-ticket; its result
// becomes the exit status.
int runConsoleCommand(const std::function<int()>& printTestTicket) {
    const Options options = parseOptions(QCoreApplication::arguments());
    // Tested before --help and --version, so a faulty line fails even when it also asks for the
    // help.
    if (!options.error.isEmpty()) {
        printError(options.error + QStringLiteral(" See ticket-office --help."));
        return kExitFailure;
    }
    if (options.help) {
        printTo(stdout, helpText());
        return kExitOk;
    }
    if (options.version) {
        printTo(stdout, QStringLiteral("ticket-office %1\n").arg(QLatin1String(kProgramVersion)));
        return kExitOk;
    }
    // A non-empty value is enough to know the command, because parseOptions() has refused an empty
    // one.
    if (!options.checkDatabase.isEmpty())
        return checkDatabaseCommand(options.checkDatabase);
    if (options.cashReportSet)
        return cashReportCommand(options.database, options.cashReport, options.counter,
                                 options.json);
    if (!options.copySource.isEmpty()) {
        // The copy's journal entry names this counter and its clerk, as a sale here would.
        applyCounterSettings(
            QSettings(QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName)));
        return copyDatabaseCommand(options.copySource, options.copyTarget);
    }
    if (options.printTestTicket)
        return printTestTicket();
    // What is left is taken to be --create-database, without a test. The function is therefore for
    // lines that isConsoleCommand() accepts; on a line without a command, createDatabase would be
    // empty here.
    return createDatabaseCommand(options.createDatabase, options.intoNonEmpty, options.role);
}

} // namespace console
