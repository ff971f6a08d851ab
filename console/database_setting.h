#pragma once

#include "store/ticket_store.h"

#include <QString>

class QSettings;

namespace console {

// The settings holding the database path ("database/path").
inline constexpr char kSettingsName[] = "ticket-office";
inline constexpr char kDatabaseKey[] = "database/path";

// A settings file that cannot be trusted to say which database: nothing is opened then.
enum class SettingsProblem {
    None,
    Unreadable,   // there, but not a file that can be read
    TwoDatabases, // `database/path=` at the top and `path=` under [database] differ
};

struct DatabaseChoice {
    store::Connection where; // a file (absolute path) or a server
    bool isDefault = false;  // neither the command line nor the setting named it
    SettingsProblem problem = SettingsProblem::None;
    QString settingsFile; // where the setting was looked for
};

// The file in the user's data folder used when nothing names another.
QString defaultDatabasePath();
// The command line's file path or server URI if given, else the setting's, else the default
// file. The setting is read in both forms: `database/path=` at the top of the file, as
// people write it, and `path=` under `[database]`, as Qt writes it.
DatabaseChoice chooseDatabase(const QString& commandLine, const QSettings& settings);
// Makes the default file when it is missing (nothing else is ever created), then checks.
store::OpenStatus prepareDatabase(const DatabaseChoice& choice);

} // namespace console
