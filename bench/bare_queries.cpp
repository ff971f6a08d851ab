/*
 * Counts and lists a departure's tickets, finds recent texts by prefix and fetches the last row,
 * directly through SQLite's C interface or libpq. BareQueries::open() chooses the class from the
 * connection, and callers then use either through the same interface. Each class prepares a
 * statement when it is first needed and runs it again on later calls. A failed number query gives
 * -1 and a failed text query an empty list. Bound values are passed as pointers, so their bytes
 * must outlive the run of the statement.
 */
#include "bench/bare_queries.h"

#include "service/numbers.h"
#include "store/ticket_table.h"

#include <cstdlib>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <vector>

namespace bench {

namespace {

// The store's own suggestion query; on a file the unary + sends the engine to the recent-texts
// index, as the store does.
const QString kRecentTexts =
    QStringLiteral("SELECT text FROM belit_text WHERE col = %1 AND %5text >= %2 AND %5text < %3 "
                   "ORDER BY last_row DESC LIMIT %4");

// Quoting is needed because the table has a column called from, a reserved word in SQL.
QString quotedColumns() {
    QStringList quoted;
    for (const QString& name : store::columnNames())
        quoted << QLatin1Char('"') + name + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

// A prefix's range: every text that begins with it sorts below prefix + the highest code point.
QString rangeEnd(const QString& prefix) {
    // In code point order, the prefix "Te" gives a range that takes in "Tehran" and stops before
    // "Tf". An empty prefix starts at the empty text and so takes in nearly everything.
    return prefix + QString::fromUcs4(U"\U0010FFFF");
}

// Holds one connection and up to four statements. Each query resets its statement after stepping,
// which makes it ready for the next run and ends the read it held open.
class BareFile final : public BareQueries {
public:
    // Statements go first, because sqlite3_close() refuses to close a connection that still has
    // some. Finalizing a null pointer does nothing, so queries that were never used need no test.
    ~BareFile() override {
        for (sqlite3_stmt* statement : {m_count, m_list, m_texts, m_last})
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
    }

    bool open(const QString& path, QString* error) {
        // Without the create flag, a missing file is an error and does not become a new empty
        // database. The busy timeout lets a query wait up to five seconds for another connection's
        // lock.
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK ||
            sqlite3_busy_timeout(m_db, 5000) != SQLITE_OK ||
            sqlite3_exec(m_db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = QString::fromUtf8(sqlite3_errmsg(m_db));
            return false;
        }
        return true;
    }

    qint64 countService(const store::ServiceKey& key) override {
        if (!prepare(&m_count, QStringLiteral("SELECT count(*) FROM belit WHERE %1").arg(kWhere)))
            return -1;
        bindKey(m_count, key);
        // count(*) yields one row even when no ticket matches, so 0 is a real answer and -1 means
        // the step failed.
        const qint64 count =
            sqlite3_step(m_count) == SQLITE_ROW ? sqlite3_column_int64(m_count, 0) : -1;
        sqlite3_reset(m_count);
        return count;
    }

    qint64 listService(const store::ServiceKey& key, QStringList* names,
                       QStringList* balances) override {
        if (!prepare(&m_list, QStringLiteral("SELECT rowid, %1 FROM belit WHERE %2 ORDER BY rowid")
                                  .arg(quotedColumns(), kWhere)))
            return -1;
        // The row id takes result column 0, so the table's own columns are read at 1 + their
        // index. Names and balances are appended to the caller's lists, which are not cleared
        // first.
        bindKey(m_list, key);
        qint64 rows = 0;
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(m_list)) == SQLITE_ROW) {
            *names << text(m_list, 1 + store::Name);
            *balances << service::writeNumber(sqlite3_column_double(m_list, 1 + store::Mand));
            ++rows;
        }
        sqlite3_reset(m_list);
        // The loop also ends on an error; only SQLITE_DONE means that the rows were all read, so a
        // listing cut short gives -1 and not a smaller count.
        return step == SQLITE_DONE ? rows : -1;
    }

    QStringList knownTexts(int column, const QString& prefix, int limit) override {
        QStringList texts;
        if (!prepare(&m_texts, kRecentTexts.arg(QStringLiteral("?1"), QStringLiteral("?2"),
                                                QStringLiteral("?3"), QStringLiteral("?4"),
                                                QStringLiteral("+"))))
            return texts;
        sqlite3_bind_int(m_texts, 1, column);
        // SQLITE_STATIC tells SQLite to use these bytes in place, so both arrays have to live
        // until the stepping is over. The next call binds new ones before it steps.
        const QByteArray start = prefix.toUtf8();
        const QByteArray end = rangeEnd(prefix).toUtf8();
        sqlite3_bind_text(m_texts, 2, start.constData(), int(start.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_texts, 3, end.constData(), int(end.size()), SQLITE_STATIC);
        sqlite3_bind_int(m_texts, 4, limit);
        while (sqlite3_step(m_texts) == SQLITE_ROW)
            texts << text(m_texts, 0);
        sqlite3_reset(m_texts);
        return texts;
    }

    qint64 lastRow() override {
        if (!prepare(&m_last,
                     QStringLiteral("SELECT rowid, %1 FROM belit ORDER BY rowid DESC LIMIT 1")
                         .arg(quotedColumns())))
            return -1;
        // Gives -1 for an empty table as well as for a failed step. The other columns are
        // selected, but only the id is read.
        const qint64 id = sqlite3_step(m_last) == SQLITE_ROW ? sqlite3_column_int64(m_last, 0) : -1;
        sqlite3_reset(m_last);
        return id;
    }

private:
    static inline const QString kWhere =
        QStringLiteral("\"datee\" = ?1 AND \"timee\" = ?2 AND \"from\" = ?3 AND \"too\" = ?4");

    // Once a statement exists `sql` is ignored, so each pointer has to go with one query text. A
    // failed prepare leaves the pointer null, and the next call tries again.
    bool prepare(sqlite3_stmt** statement, const QString& sql) {
        if (*statement)
            return true;
        const QByteArray text = sql.toUtf8();
        // The persistent flag tells SQLite that the statement will be kept and used many times.
        return sqlite3_prepare_v3(m_db, text.constData(), int(text.size()),
                                  SQLITE_PREPARE_PERSISTENT, statement, nullptr) == SQLITE_OK;
    }

    // The bytes are kept in m_key because they are bound in place; they must not change before the
    // statement has been stepped. All four are converted before the first is bound.
    void bindKey(sqlite3_stmt* statement, const store::ServiceKey& key) {
        m_key.clear();
        for (const QString* part : {&key.date, &key.time, &key.from, &key.to})
            m_key << part->toUtf8();
        // SQLite numbers parameters from 1: the date at index 0 goes to ?1, the destination at
        // index 3 to ?4.
        for (int i = 0; i < 4; ++i)
            sqlite3_bind_text(statement, i + 1, m_key.at(i).constData(), int(m_key.at(i).size()),
                              SQLITE_STATIC);
    }

    // The length comes from SQLite and not from a search for a final zero. A NULL column has no
    // bytes and becomes an empty string.
    static QString text(sqlite3_stmt* statement, int column) {
        return QString::fromUtf8(
            reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
            sqlite3_column_bytes(statement, column));
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_count = nullptr;
    sqlite3_stmt* m_list = nullptr;
    sqlite3_stmt* m_texts = nullptr;
    sqlite3_stmt* m_last = nullptr;
    QList<QByteArray> m_key;
};

// Prepared once on the server, run with text parameters and text results: libpq's plain way.
class BareServer final : public BareQueries {
public:
    // libpq wants PQfinish() even after a failed connection, and accepts null if open() was never
    // called.
    ~BareServer() override { PQfinish(m_db); }

    bool open(const QString& uri, QString* error) {
        m_db = PQconnectdb(uri.toUtf8().constData());
        if (PQstatus(m_db) != CONNECTION_OK) {
            *error = QString::fromUtf8(PQerrorMessage(m_db));
            return false;
        }
        return true;
    }

    qint64 countService(const store::ServiceKey& key) override {
        PGresult* result =
            run("count", QStringLiteral("SELECT count(*) FROM belit WHERE %1").arg(kWhere),
                keyTexts(key));
        // A null result, meaning that preparing or running failed, becomes -1. PQclear() accepts
        // null, so both outcomes share the lines below.
        const qint64 count = result && PQntuples(result) == 1
                                 ? std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10)
                                 : -1;
        PQclear(result);
        return count;
    }

    qint64 listService(const store::ServiceKey& key, QStringList* names,
                       QStringList* balances) override {
        PGresult* result =
            run("list",
                QStringLiteral("SELECT row_id, %1 FROM belit WHERE %2 ORDER BY row_id")
                    .arg(quotedColumns(), kWhere),
                keyTexts(key));
        if (!result)
            return -1;
        const int rows = PQntuples(result);
        // The row id is result column 0 here too. Values arrive as text; a NULL balance reads as
        // an empty string, which strtod() turns into 0, the same as SQLite gives for it.
        for (int row = 0; row < rows; ++row) {
            *names << QString::fromUtf8(PQgetvalue(result, row, 1 + store::Name),
                                        PQgetlength(result, row, 1 + store::Name));
            *balances << service::writeNumber(
                std::strtod(PQgetvalue(result, row, 1 + store::Mand), nullptr));
        }
        PQclear(result);
        return rows;
    }

    QStringList knownTexts(int column, const QString& prefix, int limit) override {
        QStringList texts;
        // The values are sent as text, so the casts tell the server that the column number and the
        // limit are integers. The place of the unary + stays empty, as that is meant for SQLite's
        // choice of index.
        PGresult* result =
            run("texts",
                kRecentTexts.arg(QStringLiteral("$1::int"), QStringLiteral("$2"),
                                 QStringLiteral("$3"), QStringLiteral("$4::bigint"), QString()),
                {QByteArray::number(column), prefix.toUtf8(), rangeEnd(prefix).toUtf8(),
                 QByteArray::number(limit)});
        if (!result)
            return texts;
        for (int row = 0; row < PQntuples(result); ++row)
            texts << QString::fromUtf8(PQgetvalue(result, row, 0), PQgetlength(result, row, 0));
        PQclear(result);
        return texts;
    }

    qint64 lastRow() override {
        PGresult* result = run("last",
                               QStringLiteral("SELECT row_id, %1 FROM belit ORDER BY row_id DESC "
                                              "LIMIT 1")
                                   .arg(quotedColumns()),
                               {});
        const qint64 id = result && PQntuples(result) == 1
                              ? std::strtoll(PQgetvalue(result, 0, 0), nullptr, 10)
                              : -1;
        PQclear(result);
        return id;
    }

private:
    static inline const QString kWhere =
        QStringLiteral("datee = $1 AND timee = $2 AND \"from\" = $3 AND too = $4");

    // The order must be that of $1 to $4 in kWhere.
    static QList<QByteArray> keyTexts(const store::ServiceKey& key) {
        return {key.date.toUtf8(), key.time.toUtf8(), key.from.toUtf8(), key.to.toUtf8()};
    }

    // The statement's rows, or null; prepared under `name` on first use.
    PGresult* run(const char* name, const QString& sql, const QList<QByteArray>& values) {
        // The server keeps the SQL first prepared under a name, and later texts are ignored, so
        // each name must belong to one query. A failed prepare is not recorded, and the next call
        // tries it again.
        if (!m_prepared.contains(QByteArray(name))) {
            // Without a list of types, the server works out each parameter's type from the query.
            PGresult* prepared =
                PQprepare(m_db, name, sql.toUtf8().constData(), int(values.size()), nullptr);
            const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
            PQclear(prepared);
            if (!ok)
                return nullptr;
            m_prepared << QByteArray(name);
        }
        // These pointers lead into `values`, which outlives the call. No lengths are passed,
        // because libpq reads text parameters up to their final zero, which QByteArray supplies.
        std::vector<const char*> params;
        for (const QByteArray& value : values)
            params.push_back(value.constData());
        PGresult* result =
            PQexecPrepared(m_db, name, int(params.size()), params.data(), nullptr, nullptr, 0);
        // Any other status is freed here and becomes null. A result that is returned belongs to
        // the caller, who has to clear it.
        if (PQresultStatus(result) != PGRES_TUPLES_OK) {
            PQclear(result);
            return nullptr;
        }
        return result;
    }

    PGconn* m_db = nullptr;
    QList<QByteArray> m_prepared;
};

} // namespace

// On failure the caller gets null and the message in `error`; the object made here is destroyed on
// the way out, which closes whatever it had opened.
std::unique_ptr<BareQueries> BareQueries::open(const store::Connection& where, QString* error) {
    if (where.isServer()) {
        auto server = std::make_unique<BareServer>();
        if (!server->open(where.target(), error))
            return nullptr;
        return server;
    }
    auto file = std::make_unique<BareFile>();
    if (!file->open(where.target(), error))
        return nullptr;
    return file;
}

} // namespace bench
