#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#ifndef TICKET_OFFICE_VERSION
#error "TICKET_OFFICE_VERSION comes from the project's version in CMake"
#endif

namespace console {

// The project's version, as `ticket-office --version` shows it.
inline constexpr char kProgramVersion[] = TICKET_OFFICE_VERSION;

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // bad command line, --create-database refused
inline constexpr int kExitBadDatabase = 2; // the chosen database cannot be used
inline constexpr int kExitNoDisplay = 3;   // nothing to show the windows on

struct Options {
    bool help = false;
    bool version = false;
    QString database;
    QString createDatabase;
    bool intoNonEmpty = false; // --create-database beside other tables of a server database
    QString role;              // --create-database on a server: the counters' role
    QString checkDatabase;
    QString copySource;
    QString copyTarget;
    bool printTestTicket = false;
    QString cashReport; // the day
    QString counter;    // with --cash-report: one counter's
    bool json = false;  // with --cash-report
    bool cashReportSet = false;
    QString error; // what is wrong with the command line
};

// The program's own options; Qt's have been taken off by the application object.
Options parseOptions(const QStringList& arguments);

// What needs no window: help, the version, the database commands and the sample ticket. Decided
// from the raw arguments, before any application object exists, so that no display is ever
// asked for.
bool isConsoleCommand(int argc, char** argv);
// Runs such a command on the application's arguments; returns the exit code. The sample ticket
// is drawn, so whoever links the drawing hands its command in.
int runConsoleCommand(const std::function<int()>& printTestTicket);

// The application's name, which places its data folder (and so the default database).
void nameApplication();

// Overwrites, in the program's own command line, each password that a server URI among the
// arguments carries (user:PASSWORD@ or password=PASSWORD) with '*', so that ps and
// /proc/PID/cmdline no longer show it. Such a URI is still refused as one with a password.
void hidePasswords(int argc, char** argv);

// A line on stderr, after the program's name.
void printError(const QString& text);

} // namespace console
