#pragma once

#include "store/connection.h"
#include "store/service_key.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

namespace bench {

// A connection of its own to the server `where` names, open; `name` is its application_name.
bool openServer(const store::Connection& where, const QString& name, QSqlDatabase* db,
                QString* error);

// The simplest correct ways of selling on a server's ticket tables, measured beside the
// program's sale: each sale in one transaction of its own (no hold while the clerk types, no
// record for a lost answer), storing what the program's sale stores in the end: the own row,
// its companions, the sale's journal entry with its tickets, and the key texts as known.
//   AdvisoryLock: the departure's highest seat read under a transaction-level advisory lock on
//   the departure (the program's own lock key), then the rows; BEGIN, lock, read, write, COMMIT.
//   CounterRow: a row per departure holding its next seat, moved on by the statement that
//   stores the rows; one statement. Freed seats and capacities are not looked at.
class BaselineSeller final {
public:
    enum class Way { AdvisoryLock, CounterRow };

    // A connection of its own to the server `where` names; `name` is its application_name.
    BaselineSeller(const store::Connection& where, Way way, const QString& name);
    ~BaselineSeller();
    BaselineSeller(const BaselineSeller&) = delete;
    BaselineSeller& operator=(const BaselineSeller&) = delete;

    // The counter rows' table, for CounterRow; once per database.
    static bool prepareDatabase(const store::Connection& where, QString* error);

    const QString& error() const { return m_error; }
    // One sale of `persons` at `price` each: its first seat, 0 on failure (error() says why).
    double sell(const store::ServiceKey& key, const QString& ticketNo, const QString& name,
                int persons, double price);

private:
    bool run(QSqlQuery& query, const QVariantList& values);

    Way m_way;
    QSqlDatabase m_db;
    QSqlQuery m_lock;
    QSqlQuery m_highest;
    QSqlQuery m_insert;
    QString m_error;
};

} // namespace bench
