#include "shell/startup.h"

#include "resources/texts.h"
#include "shell/about_window.h"
#include "shell/main_menu.h"
#include "shell/message_box.h"
#include "shell/toolkit.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace shell {

namespace {

void printTo(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void printError(const QString& text) {
    printTo(stderr, QStringLiteral("ticket-office: ") + text + QLatin1Char('\n'));
}

struct Options {
    bool help = false;
    QString database;
    QString createDatabase;
    QString error; // what is wrong with the command line
};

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
    parser.addOptions({help, database, create});

    Options options;
    if (!parser.parse(arguments)) {
        options.error = parser.errorText();
        return options;
    }
    options.help = parser.isSet(help);
    options.database = parser.value(database);
    options.createDatabase = parser.value(create);
    if (!parser.positionalArguments().isEmpty())
        options.error = QStringLiteral("Unexpected argument '%1'.")
                            .arg(parser.positionalArguments().constFirst());
    else if (parser.isSet(database) && options.database.isEmpty())
        options.error = QStringLiteral("--database needs a path.");
    else if (parser.isSet(create) && options.createDatabase.isEmpty())
        options.error = QStringLiteral("--create-database needs a path.");
    else if (parser.isSet(database) && parser.isSet(create))
        options.error = QStringLiteral("Use either --database or --create-database, not both.");
    return options;
}

// What needs no window: help and creating a database. Decided before any application object
// exists, so that no display is ever asked for.
bool isConsoleCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help") ||
            arg == QLatin1String("--create-database") ||
            arg.startsWith(QLatin1String("--create-database=")))
            return true;
    }
    return false;
}

// On this desktop a window needs an X or Wayland display, unless a platform is forced.
bool windowsCanBeShown() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

void setApplicationNames() {
    // No organisation: the data folder is ~/.local/share/ticket-office.
    QCoreApplication::setApplicationName(QString::fromLatin1(kSettingsName));
}

QString settingsFile() {
    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    return settings.fileName();
}

void printHelp() {
    printTo(stdout,
            QStringLiteral(
                "Usage: ticket-office [--database PATH]\n"
                "       ticket-office --create-database PATH\n"
                "\n"
                "The ticket office: sells seats on departures and lists their passengers.\n"
                "\n"
                "  --database PATH         use the ticket database at PATH (it must exist)\n"
                "  --create-database PATH  create an empty ticket database at PATH and exit;\n"
                "                          refused when PATH exists\n"
                "  -h, --help              show this help\n"
                "\n"
                "Without --database the program uses the path saved as %1 in\n"
                "  %2\n"
                "and without that setting the file\n"
                "  %3\n"
                "which is created on the first start.\n"
                "\n"
                "Exit status: 0 done, 1 bad command line or database not created, 2 database\n"
                "cannot be used, 3 no display.\n")
                .arg(QString::fromLatin1(kDatabaseKey), settingsFile(), defaultDatabasePath()));
}

int createDatabaseCommand(const QString& given) {
    const QString path = QFileInfo(given).absoluteFilePath();
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        printError(path +
                   QStringLiteral(" already exists; nothing was changed. Choose a new path."));
        return kExitFailure;
    }
    const store::OpenStatus status = store::createDatabase(path);
    if (!status.ok()) {
        printError(QStringLiteral("the ticket database was not created: ") +
                   store::describeEnglish(status, path));
        return kExitFailure;
    }
    printTo(stdout, QStringLiteral("Created an empty ticket database at %1\n").arg(path));
    return kExitOk;
}

int runConsoleCommand() {
    const Options options = parseOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        printError(options.error + QStringLiteral(" See ticket-office --help."));
        return kExitFailure;
    }
    if (options.help) {
        printHelp();
        return kExitOk;
    }
    return createDatabaseCommand(options.createDatabase);
}

// Qt's own texts (a text box's context menu) in Persian, where the translation is installed.
void loadQtTranslation(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Persian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
    // A right-to-left translation would turn every window over; each window sets its own.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
}

} // namespace

QString defaultDatabasePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/tickets.sqlite");
}

DatabaseChoice chooseDatabase(const QString& commandLinePath, const QSettings& settings) {
    if (!commandLinePath.isEmpty())
        return {QFileInfo(commandLinePath).absoluteFilePath(), false};
    QString saved = settings.value(QString::fromLatin1(kDatabaseKey)).toString();
    if (saved.startsWith(QLatin1String("~/")))
        saved = QDir::homePath() + saved.mid(1);
    if (!saved.isEmpty())
        return {QFileInfo(saved).absoluteFilePath(), false};
    return {QFileInfo(defaultDatabasePath()).absoluteFilePath(), true};
}

store::OpenStatus prepareDatabase(const DatabaseChoice& choice) {
    const QFileInfo info(choice.path);
    if (choice.isDefault && !info.exists() && !info.isSymLink()) {
        if (!QDir().mkpath(info.absolutePath()))
            return {store::OpenError::Failed,
                    QStringLiteral("cannot make the folder %1").arg(info.absolutePath())};
        const store::OpenStatus created = store::createDatabase(choice.path);
        if (!created.ok())
            return created;
    }
    return store::checkDatabase(choice.path);
}

QString databaseProblemText(const store::OpenStatus& status, const QString& path) {
    const char* text = texts::kDatabaseFailed;
    switch (status.error) {
    case store::OpenError::Missing:
        text = texts::kDatabaseMissing;
        break;
    case store::OpenError::Unreadable:
        text = texts::kDatabaseUnreadable;
        break;
    case store::OpenError::NotDatabase:
        text = texts::kDatabaseForeign;
        break;
    case store::OpenError::NoTable:
        text = texts::kDatabaseNoTable;
        break;
    case store::OpenError::None:
    case store::OpenError::Exists:
    case store::OpenError::Failed:
        break;
    }
    return QString::fromUtf8(text).arg(path);
}

void reportDatabaseProblem(const store::OpenStatus& status, const QString& path) {
    printError(store::describeEnglish(status, path));
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        messageBox(nullptr, databaseProblemText(status, path), kStyleError,
                   QString::fromUtf8(texts::kErrorTitle));
}

int startProgram(int argc, char** argv, const std::function<void()>& registerForms) {
    if (isConsoleCommand(argc, argv)) {
        QCoreApplication app(argc, argv);
        setApplicationNames();
        return runConsoleCommand();
    }

    // Without a display the database is still checked, so that a wrong path is told on stderr.
    const bool windows = windowsCanBeShown();
    std::unique_ptr<QCoreApplication> app;
    if (windows)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    setApplicationNames();

    // After the application object, which takes Qt's own options off the command line.
    const Options options = parseOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        printError(options.error + QStringLiteral(" See ticket-office --help."));
        return kExitFailure;
    }
    if (windows) {
        loadQtTranslation(*app);
        applyProgramFont();
    }

    const QSettings settings(QString::fromLatin1(kSettingsName),
                             QString::fromLatin1(kSettingsName));
    const DatabaseChoice choice = chooseDatabase(options.database, settings);
    const store::OpenStatus status = prepareDatabase(choice);
    if (!status.ok()) {
        reportDatabaseProblem(status, choice.path);
        return kExitBadDatabase;
    }
    if (!windows) {
        printError(QStringLiteral("no display to show the windows on (DISPLAY and WAYLAND_DISPLAY "
                                  "are not set). The database %1 is ready.")
                       .arg(choice.path));
        return kExitNoDisplay;
    }

    store::setDatabasePath(choice.path);
    // Windows are hidden in turn (the about window hides the menu): only the exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    registerForm(QStringLiteral("Form1"), [] { return new MainMenu; });
    registerForm(QStringLiteral("Form3"), [] { return new AboutWindow; });
    if (registerForms)
        registerForms();
    // Should a window let the clerk close the last one that shows, nothing could end the
    // program any more: it ends then.
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, qApp, [] {
        const QWidgetList windows = QApplication::topLevelWidgets();
        const bool formShown = std::any_of(windows.cbegin(), windows.cend(), [](QWidget* w) {
            return qobject_cast<Form*>(w) && w->isVisible();
        });
        if (!formShown)
            endProgram();
    });
    showForm(QStringLiteral("Form1"));
    const int code = QCoreApplication::exec();
    unloadAllForms();
    return code;
}

} // namespace shell
