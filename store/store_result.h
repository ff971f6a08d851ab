#pragma once

#include <QString>
#include <QStringList>

#include <utility>

namespace store {

class Connection;

enum class OpenError {
    None,
    Missing,     // no file at the path, or no such database on the server
    Unreadable,  // exists but cannot be opened for reading and writing
    NotDatabase, // not a database file of this program's engine
    NoTable,     // a database without a proper `belit`
    Exists,      // creating: the place is taken
    ReadOnly,    // the file, or the folder its log goes in, cannot be written
    Full,        // the disk has no room left
    Unreachable, // no server there (refused, no socket, unknown host), or one taking no writes
    NoAnswer,    // a server that does not answer within the connect timeout
    BadPassword, // the server refused the password
    NoPassword,  // the server asks for a password and libpq found none
    PasswordFileIgnored, // the password file is open to others, so libpq does not read it
    NoRole,              // no such role (user) on the server
    NotAllowed,          // the server's pg_hba.conf lets this user not in (no line, or peer)
    NoRights,            // the role may not use the ticket tables; `fix` holds the grants
    BadAddress,          // a URI that cannot be used: a bad option or port, a password in it
    Newer,               // made by a newer version of the program: its tables are of a later schema
    Failed,              // anything else
};

struct OpenStatus {
    OpenStatus(OpenError error = OpenError::None, QString detail = {}, QString fix = {})
        : error(error), detail(std::move(detail)), fix(std::move(fix)) {}
    OpenError error;
    QString detail; // engine's own words, for stderr / logs
    QString fix;    // what the administrator runs to mend it, when the program knows
    // Opened, but a log found beside the file was not its own: where it was set aside (reading:
    // the log, left as it was and not read).
    QString logSetAside;
    bool ok() const { return error == OpenError::None; }
};

// English description naming the database, for stderr.
QString describeEnglish(const OpenStatus& status, const Connection& where);

enum class StoreError {
    None,
    NotOpen,
    BadValue,  // a value a column cannot take (a number column given a text); `column` says which
    Busy,      // another counter holds the lock past the wait allowed
    Full,      // disk or database full
    ReadOnly,  // file or folder not writable
    SeatTaken, // the unique rule on (service, seat) refused a row
    Disconnected, // the server went away; the next call reconnects
    // The server takes no writes now (a standby, or a primary taken out of service); the next
    // call connects again, to the host that takes them.
    ReadOnlyServer,
    Moved,   // the file was moved, replaced or deleted under the program
    TooMany, // a persons count no sale has
    Gone,    // the ticket is no longer stored: cancelled meanwhile, or never a ticket
    NoSeats, // the departure's capacity cannot take the persons (or a lower capacity)
    Failed,
};

// The error's name as the code spells it, for logs and test output.
QString errorName(StoreError error);

struct [[nodiscard]] StoreResult {
    StoreError error = StoreError::None;
    int column = -1; // the offending column for BadValue
    QString detail;  // engine's own words
    // Moved: each ticket this program stored that no file keeps now, named on a line.
    QStringList unsaved;
    bool ok() const { return error == StoreError::None; }
};

inline StoreResult failure(StoreError error, const QString& detail = {}, int column = -1) {
    return {error, column, detail, {}};
}

// A value, or why there is none.
template <typename T> struct [[nodiscard]] Result {
    T value{};
    StoreResult status;
    bool ok() const { return status.ok(); }
};

} // namespace store
