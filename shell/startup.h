#pragma once

#include "store/database.h"

#include <QString>
#include <functional>

class QSettings;

namespace shell {

// The whole program: the command line (--database PATH, --create-database PATH), the
// database setting, then the main menu. `registerForms` registers the windows that live
// outside the shell (the sale window, the passenger list).
int startProgram(int argc, char** argv, const std::function<void()>& registerForms);

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;     // bad command line, --create-database refused
inline constexpr int kExitBadDatabase = 2; // the chosen database cannot be used
inline constexpr int kExitNoDisplay = 3;   // nothing to show the windows on

// The settings holding the database path ("database/path").
inline constexpr char kSettingsName[] = "ticket-office";
inline constexpr char kDatabaseKey[] = "database/path";

struct DatabaseChoice {
    QString path;           // absolute
    bool isDefault = false; // neither the command line nor the setting named it
};

// The file in the user's data folder used when nothing names another.
QString defaultDatabasePath();
// The command line's path if given, else the setting's, else the default file.
DatabaseChoice chooseDatabase(const QString& commandLinePath, const QSettings& settings);
// Makes the default file when it is missing (nothing else is ever created), then checks.
store::OpenStatus prepareDatabase(const DatabaseChoice& choice);
// The Persian text for a database that cannot be used.
QString databaseProblemText(const store::OpenStatus& status, const QString& path);
// English on stderr and, when windows can be shown, the Persian message box.
void reportDatabaseProblem(const store::OpenStatus& status, const QString& path);

} // namespace shell
