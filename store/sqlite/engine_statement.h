#pragma once

// A statement on SQLite's own interface. The driver copies every value of a row twice (into
// its cache, then out as a variant) and has the engine re-encode every text as UTF-16 first:
// for a service's list that is three quarters of the time, beside a query of a tenth of a
// millisecond. Binding through it costs more than the engine's own step (a name formatted and
// hashed for every value), which a sale's forty statements pay under the write lock.

#include "store/store_result.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace store::sqlite {

class EngineStatement final {
public:
    // Prepared once for the connection's life; a failure is kept and told by every call.
    EngineStatement(sqlite3* handle, const QString& sql);
    ~EngineStatement();
    EngineStatement(const EngineStatement&) = delete;
    EngineStatement& operator=(const EngineStatement&) = delete;

    bool isPrepared() const { return m_statement != nullptr; }

    // Binds from 1, as the engine counts. False when the statement could not be prepared.
    bool start(const QStringList& texts);
    // The values bound as the driver binds them: no value, a null text or null bytes as null;
    // whole numbers, reals and bytes as such; any other value as its text.
    bool startWith(const QVariantList& values);
    void bind(int place, qint64 value);
    void bind(int place, const QVariant& value);

    // Starts with `texts` a statement that always gives a row (of aggregates) and steps onto it:
    // ok there, else the failure (or that there was no row), the statement reset.
    StoreResult startOnRow(const QStringList& texts);
    // Runs a statement that returns no rows (or whose rows nobody reads) with `values`.
    StoreResult execute(const QVariantList& values);
    // The row id the connection's last insert made.
    qint64 lastRowId() const;

    // True on a row; false at the end (status untouched) or on a failure (status set).
    bool next(StoreResult* status);
    // Ready for the next use, its locks on the file let go.
    void reset();

    qint64 integer(int field) const;
    // Is the field a table column of text affinity (declared TEXT, CHAR or CLOB, not INT)? Such
    // a column stores numbers given to it as texts.
    bool hasTextAffinity(int field) const;
    bool isNull(int field) const;
    // The engine's type of the field's value (SQLITE_TEXT, SQLITE_FLOAT, ...).
    int type(int field) const;
    double real(int field) const;
    // A text field's text exactly as it was bound.
    QString text(int field) const;
    // The value as the driver reads it: integers as qlonglong, reals as double, texts as
    // QString, blobs as QByteArray; no value as an invalid variant.
    QVariant value(int field) const;

    StoreResult failure() const;

private:
    // A well-formed text as UTF-8 from the place's own buffer; any other as UTF-16, copied.
    void bindText(int place, QStringView text);

    sqlite3* m_handle;
    sqlite3_stmt* m_statement = nullptr;
    QString m_sql;
    StoreResult m_unprepared; // why preparing failed, as the engine said then
    // Each place's text in UTF-8, bound without a copy: unchanged until the place is bound
    // again, and let go by the engine before it is written.
    std::vector<QByteArray> m_utf8;
};

} // namespace store::sqlite
