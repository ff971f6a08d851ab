#pragma once

#include <QString>

namespace store {

enum class OpenError {
    None,
    Missing,     // no file at the path
    Unreadable,  // exists but cannot be opened for reading and writing
    NotDatabase, // not an SQLite file
    NoTable,     // an SQLite file without a proper `belit`
    Exists,      // createDatabase: the path is taken
    Failed,      // anything else
};

struct OpenStatus {
    OpenError error = OpenError::None;
    QString detail; // engine's own words, for stderr / logs
    bool ok() const { return error == OpenError::None; }
};

// English description with the path, for stderr.
QString describeEnglish(const OpenStatus& status, const QString& path);

// The system's one setting: the full path of the ticket database, shared by every cursor.
void setDatabasePath(const QString& path);
QString databasePath();

// How long a write waits for another program's lock before it reports "busy".
void setBusyTimeoutMs(int ms);
int busyTimeoutMs();

// Checks that `path` is an existing ticket database, adding the service index when it
// lacks one. Never creates the file.
OpenStatus checkDatabase(const QString& path);

// Creates an empty ticket database at `path`; refuses when anything exists there.
OpenStatus createDatabase(const QString& path);

} // namespace store
