/*
 * Turns a finished query's result into stored rows by parsing libpq's text fields directly. The
 * driver's result handle is unwrapped first, then the column count and types are checked, and only
 * then is any field parsed. Rows gather in a local list, so a refusal at any step leaves the
 * caller's outputs untouched.
 */
#include "store/postgres/result_rows.h"

#include "store/ticket_table.h"

#include <QSqlResult>
#include <charconv>
#include <libpq-fe.h>

namespace store::postgres {

namespace {

// The server's own type numbers (pg_type), fixed since its first releases.
constexpr Oid kBool = 16;
constexpr Oid kBigint = 20;
constexpr Oid kText = 25;
constexpr Oid kVarchar = 1043;
constexpr Oid kDouble = 701;

const PGresult* resultOf(const QSqlQuery& query) {
    const QVariant handle = query.result() ? query.result()->handle() : QVariant();
    // The driver names it by libpq's struct.
    if (!handle.isValid() || (qstrcmp(handle.typeName(), "pg_result*") != 0 &&
                              qstrcmp(handle.typeName(), "PGresult*") != 0))
        return nullptr;
    // The variant holds the pointer itself, hence the extra indirection. The result still belongs
    // to the query and must not be cleared here.
    return *static_cast<PGresult* const*>(handle.data());
}

} // namespace

bool readResultRows(const QSqlQuery& query, QList<StoredRow>* rows, bool* dead) {
    const PGresult* result = resultOf(query);
    // Two more than the ticket columns: with fourteen of them, the id is field 0, ordinal n is
    // field n + 1 and the probe is field 15.
    const int columns = kColumnCount + 2;
    if (!result || PQresultStatus(result) != PGRES_TUPLES_OK || PQnfields(result) != columns ||
        PQbinaryTuples(result))
        return false;
    if (PQftype(result, 0) != kBigint || PQftype(result, columns - 1) != kBool)
        return false;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const Oid type = PQftype(result, ordinal + 1);
        if (isNumberColumn(ordinal) ? type != kDouble : type != kText && type != kVarchar)
            return false;
    }
    const int count = PQntuples(result);
    QList<StoredRow> read;
    read.reserve(count);
    bool anyDead = false;
    for (int r = 0; r < count; ++r) {
        StoredRow row;
        const char* id = PQgetvalue(result, r, 0);
        if (std::from_chars(id, id + PQgetlength(result, r, 0), row.id).ec != std::errc())
            return false;
        for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
            const int field = ordinal + 1;
            // A null comes back from libpq as an empty string, which would fail the number parse
            // below and refuse the whole result.
            if (PQgetisnull(result, r, field))
                continue;
            const char* value = PQgetvalue(result, r, field);
            const int length = PQgetlength(result, r, field);
            if (!isNumberColumn(ordinal)) {
                row.values[ordinal] = QString::fromUtf8(value, length);
                continue;
            }
            // The server writes a double's shortest text that reads back exactly.
            double number = 0;
            if (std::from_chars(value, value + length, number).ec != std::errc())
                return false;
            row.values[ordinal] = number;
        }
        // Booleans arrive as 't' or 'f'; a null probe reads as an empty string and so counts as
        // false.
        anyDead = anyDead || *PQgetvalue(result, r, columns - 1) == 't';
        read << std::move(row);
    }
    *rows = std::move(read);
    *dead = anyDead;
    return true;
}

} // namespace store::postgres
