#pragma once

#include "store/connection.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

} // namespace bench
