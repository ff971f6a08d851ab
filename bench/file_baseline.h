#pragma once

#include "store/service_key.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace bench {

// The simplest correct way of selling on a ticket file, measured beside the program's sale:
// the same file (schema), opened the same way (pragmas, busy handler), each sale one write
// transaction: BEGIN IMMEDIATE, the departure's highest seat, the rows, COMMIT. No hold while
// the clerk types, no journal, no known texts, no freed seats or capacity.
class FileBaselineSeller final {
public:
    explicit FileBaselineSeller(const QString& path);
    ~FileBaselineSeller();
    FileBaselineSeller(const FileBaselineSeller&) = delete;
    FileBaselineSeller& operator=(const FileBaselineSeller&) = delete;

    const QString& error() const { return m_error; }
    // One sale of `persons` at `price` each: its first seat, 0 on failure (error() says why).
    double sell(const store::ServiceKey& key, const QString& ticketNo, const QString& name,
                int persons, double price);

private:
    bool run(QSqlQuery& query, const QVariantList& values);

    QSqlDatabase m_db;
    QSqlQuery m_begin;
    QSqlQuery m_highest;
    QSqlQuery m_insert;
    QSqlQuery m_commit;
    QString m_error;
};

} // namespace bench
