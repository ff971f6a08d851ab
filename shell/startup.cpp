#include "shell/startup.h"

#include "console/counter_settings.h"
#include "console/departure_settings.h"
#include "service/entry_rules.h"
#include "shell/about_window.h"
#include "shell/end_signals.h"
#include "shell/form_registry.h"
#include "shell/main_menu.h"
#include "shell/print_test_ticket.h"
#include "shell/program_font.h"
#include "store/ticket_store.h"

#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace shell {

namespace {

const char* const kPersonsToConfirmKey = "sale/personsToConfirm";

// On this desktop a window needs an X or Wayland display, unless a platform is forced.
bool windowsCanBeShown() {
    return !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

QtMessageHandler g_qtHandler = nullptr;

void endOnUnreachableDisplay(QtMsgType type, const QMessageLogContext& context,
                             const QString& message) {
    // Qt's other messages as ever.
    if (type != QtFatalMsg) {
        if (g_qtHandler)
            g_qtHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(message));
        return;
    }
    const QString display = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                ? qEnvironmentVariable("DISPLAY")
                                : qEnvironmentVariable("WAYLAND_DISPLAY");
    // Qt's own words (reinstall the application) would mislead; its warnings above say why.
    std::fprintf(stderr,
                 "ticket-office: the display \"%s\" cannot be reached, so there is nothing to "
                 "show the windows on.\n",
                 qPrintable(display));
    std::fflush(stderr);
    std::_Exit(console::kExitNoDisplay);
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

int startProgram(int argc, char** argv, const std::function<void()>& registerForms) {
    // First of all: ps shows the command line to everyone on this PC.
    console::hidePasswords(argc, argv);
    if (console::isConsoleCommand(argc, argv)) {
        // The sample ticket is drawn, which needs fonts and so a GUI application; without a
        // display, one that paints off screen.
        std::unique_ptr<QCoreApplication> app;
        if (isPrintTestTicket(argc, argv)) {
            if (!windowsCanBeShown())
                qputenv("QT_QPA_PLATFORM", "offscreen");
            app = std::make_unique<QGuiApplication>(argc, argv);
        } else {
            app = std::make_unique<QCoreApplication>(argc, argv);
        }
        console::nameApplication();
        return console::runConsoleCommand(printTestTicketCommand);
    }

    // Without a display the database is still checked, so that a wrong path is told on stderr.
    const bool windows = windowsCanBeShown();
    std::unique_ptr<QCoreApplication> app;
    if (windows) {
        // A display that is named but cannot be reached makes Qt abort; it is told and ends
        // as no display does.
        g_qtHandler = qInstallMessageHandler(endOnUnreachableDisplay);
        app = std::make_unique<QApplication>(argc, argv);
        qInstallMessageHandler(g_qtHandler);
    } else
        app = std::make_unique<QCoreApplication>(argc, argv);
    console::nameApplication();

    // After the application object, which takes Qt's own options off the command line.
    const console::Options options = console::parseOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        console::printError(options.error + QStringLiteral(" See ticket-office --help."));
        return console::kExitFailure;
    }
    if (windows) {
        loadQtTranslation(*app);
        applyProgramFont();
        // Every window, message boxes too, shows the package's icon rather than the window
        // manager's generic one.
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ticket-office.svg")));
    }

    const QSettings settings(QString::fromLatin1(console::kSettingsName),
                             QString::fromLatin1(console::kSettingsName));
    // Above this many persons one sale asks the clerk to confirm.
    service::setPersonsToConfirm(
        settings.value(QLatin1String(kPersonsToConfirmKey), service::kPersonsToConfirm).toInt());
    // A departure without a capacity of its own has the office's.
    QString seatsProblem;
    store::setDefaultSeats(console::departureSeatsSetting(settings, &seatsProblem));
    if (!seatsProblem.isEmpty())
        console::printError(seatsProblem);
    // The counter and the clerk the journal names.
    console::applyCounterSettings(settings);
    const console::DatabaseChoice choice = console::chooseDatabase(options.database, settings);
    if (choice.problem != console::SettingsProblem::None) {
        reportSettingsProblem(choice);
        return console::kExitBadDatabase;
    }
    const store::OpenStatus status = console::prepareDatabase(choice);
    if (!status.ok()) {
        reportDatabaseProblem(status, choice.where);
        return console::kExitBadDatabase;
    }
    reportLogSetAside(status, choice.where);
    if (!windows) {
        console::printError(
            QStringLiteral("no display to show the windows on (DISPLAY and WAYLAND_DISPLAY "
                           "are not set). The database %1 is ready.")
                .arg(choice.where.displayName()));
        return console::kExitNoDisplay;
    }

    store::setDatabase(choice.where);
    // Windows are hidden in turn (the about window hides the menu): only the exit ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    registerForm(kMainMenuForm, [] { return new MainMenu; });
    registerForm(kAboutForm, [] { return new AboutWindow; });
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
    endProgramOnSignals();
    showForm(kMainMenuForm);
    const int code = QCoreApplication::exec();
    unloadAllForms();
    return code;
}

} // namespace shell
