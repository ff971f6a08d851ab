#pragma once

#include <QString>

namespace store {

// Where the tickets are: a database file on this PC, or a PostgreSQL server that the counters
// of a terminal share. Given as a file path or as a libpq URI (postgresql://… or postgres://…).
class Connection final {
public:
    enum class Engine { None, SqliteFile, Postgres };

    Connection() = default;
    // A URI names a server, a file:// URI the file it names; anything else is a file path,
    // made absolute.
    static Connection parse(const QString& text);
    static Connection file(const QString& path);

    Engine engine() const { return m_engine; }
    bool isValid() const { return m_engine != Engine::None; }
    bool isFile() const { return m_engine == Engine::SqliteFile; }
    bool isServer() const { return m_engine == Engine::Postgres; }

    // The absolute file path, or the URI as given.
    const QString& target() const { return m_target; }
    // For messages and logs: the path, or host and database of a server. Never a password.
    QString displayName() const;

    bool operator==(const Connection&) const = default;

private:
    Engine m_engine = Engine::None;
    QString m_target;
};

// Is the text a PostgreSQL connection URI rather than a path?
bool isServerUri(const QString& text);

} // namespace store
