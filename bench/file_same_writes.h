#pragma once

#include "store/service_key.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <array>

struct sqlite3;
struct sqlite3_stmt;

namespace bench {

// The writes the program's sale makes, done the leanest way on SQLite's own interface and
// measured beside it: what a sale costs on this file whatever the program around it. The same
// two write transactions (the hold at the persons box, committed without waiting for the disk;
// the save, the one durable commit), each numbering its write in the file's header; the same
// rows, hold rows, known texts, journal entry and ticket links. No file guard, no look for
// dead counters' holds, no rescue copy, no values checked or converted.
class FileSameWritesSeller final {
public:
    explicit FileSameWritesSeller(const QString& path);
    ~FileSameWritesSeller();
    FileSameWritesSeller(const FileSameWritesSeller&) = delete;
    FileSameWritesSeller& operator=(const FileSameWritesSeller&) = delete;

    const QString& error() const { return m_error; }
    // One sale of `persons` (at least 1) at `price` each: its first seat, 0 on failure.
    double sell(const store::ServiceKey& key, const QString& ticketNo, const QString& name,
                int persons, double price);

private:
    enum Statement {
        Highest,
        Freed,
        InsertRow,
        InsertHoldRow,
        InsertHold,
        CountTexts,
        AddText,
        ReadHold,
        MoveTexts,
        Companions,
        InsertEntry,
        InsertLink,
        DeleteHoldRows,
        DeleteHold,
        StatementCount
    };

    bool exec(const char* sql);
    bool step(Statement which, bool row = false);
    bool numberWrite();
    bool hold(double first, int persons);
    bool save(double first, int persons, double price);
    void bindService(sqlite3_stmt* statement);
    void bindRow(double seat, double persons, double price);
    bool fail();

    QSqlDatabase m_db;
    sqlite3* m_handle = nullptr;
    std::array<sqlite3_stmt*, StatementCount> m_statements{};
    // The sale's texts as UTF-8, alive while bound.
    std::array<QByteArray, 4> m_service;
    QByteArray m_ticketNo;
    QByteArray m_name;
    QByteArray m_sale;
    int m_writeNumber = 0;
    qint64 m_sales = 0;
    QString m_error;
};

} // namespace bench
