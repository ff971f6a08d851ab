#pragma once

#include "store/connection.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <utility>

namespace bench {

// Empty ticket databases for benchmark runs: files in a temporary folder, or databases of
// their own on the server that TICKET_BENCH_PG_URI (else TICKET_TEST_PG_URI) names
// (postgresql:///DB?host=DIR&port=P&user=U, a role that may create databases). Server
// databases are dropped with this object.
class Databases final {
public:
    Databases();
    // Databases on the server that `serverUri` names instead.
    explicit Databases(QString serverUri);
    ~Databases();
    Databases(const Databases&) = delete;
    Databases& operator=(const Databases&) = delete;

    static bool serverGiven();
    // A new empty ticket database (tables made); invalid on failure, and `error` says why.
    store::Connection create(bool server, const QString& label, QString* error);

private:
    QTemporaryDir m_dir;
    QString m_serverUri;
    QStringList m_serverDatabases;
    int m_made = 0;
};

// Large ticket databases made and filled once a run, on first use, and kept for every benchmark
// after: one for each engine and label.
class FilledDatabases final {
public:
    // Fills the new empty database at `where`; false, and `error` says why, when it could not.
    using Fill = std::function<bool(const store::Connection& where, QString* error)>;

    // The database `label` on the server or a file; filled by `fill` when first asked for, with
    // the time it took and `what` it holds said on stderr. Invalid when it could not be made or
    // filled.
    store::Connection where(bool server, const QString& label, const QString& what,
                            const Fill& fill);

private:
    Databases m_databases;
    std::map<std::pair<bool, QString>, store::Connection> m_filled;
};

} // namespace bench
