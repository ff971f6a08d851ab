/*
 * Inserts ticket rows through one SQLite statement, prepared at construction and reused for each
 * row. add() checks and binds a row's values, settles its row id and steps the statement. After
 * success it updates the next free number, the lowest id and the known key texts, so a failed row
 * leaves those untouched. The connection belongs to the caller and must outlive the object, whose
 * destructor finalizes the statement.
 */
#include "store/sqlite/bulk_insert.h"

#include "store/row_values.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/ticket_table.h"

#include <QStringList>
#include <algorithm>
#include <sqlite3.h>

namespace store::sqlite {

BulkInsert::BulkInsert(sqlite3* handle, RowId next) : m_handle(handle), m_next(next) {
    QStringList quoted;
    for (const QString& name : columnNames())
        quoted << QLatin1Char('"') + name + QLatin1Char('"');
    const QByteArray sql = QStringLiteral("INSERT INTO belit (%1, rowid) VALUES (?%2, ?)")
                               .arg(quoted.join(QStringLiteral(", ")),
                                    QStringLiteral(", ?").repeated(kColumnCount - 1))
                               .toUtf8();
    // A failure is not reported here: m_insert stays null and add() then returns the engine's
    // error.
    if (m_handle)
        sqlite3_prepare_v2(m_handle, sql.constData(), int(sql.size()), &m_insert, nullptr);
}

BulkInsert::~BulkInsert() {
    sqlite3_finalize(m_insert);
}

StoreResult BulkInsert::engineFailure() const {
    if (!m_handle)
        return failure(StoreError::NotOpen, QStringLiteral("no engine handle"));
    return engineResult(sqlite3_extended_errcode(m_handle),
                        QString::fromUtf8(sqlite3_errmsg(m_handle)));
}

StoreResult BulkInsert::add(const TicketRow& row, RowId id) {
    if (!m_insert)
        return engineFailure();
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        // No value at all means the column refuses this one; a null value is accepted and stored
        // as NULL.
        const std::optional<QVariant> value = bindableValue(ordinal, row[ordinal]);
        if (!value) {
            sqlite3_reset(m_insert);
            return failure(StoreError::BadValue, row[ordinal].toString(), ordinal);
        }
        const int place = ordinal + 1;
        // Bindings survive sqlite3_reset, so a null must be bound too, or the previous row's value
        // would be stored again.
        if (value->isNull()) {
            sqlite3_bind_null(m_insert, place);
        } else if (isNumberColumn(ordinal)) {
            sqlite3_bind_double(m_insert, place, value->toDouble());
        } else {
            const QString text = value->toString();
            // The length is in bytes, so 4 UTF-16 units give 8. SQLITE_TRANSIENT makes SQLite copy
            // the text, which is gone before the step.
            sqlite3_bind_text16(m_insert, place, text.utf16(), int(text.size() * sizeof(char16_t)),
                                SQLITE_TRANSIENT);
        }
    }
    // Numbered here rather than by the engine: a ticket that left the table keeps its number.
    const RowId stored = id >= 0 ? id : m_next;
    sqlite3_bind_int64(m_insert, kColumnCount + 1, stored);
    if (sqlite3_step(m_insert) != SQLITE_DONE) {
        // Read before the reset, because the handle reports on its most recent call.
        const StoreResult failed = engineFailure();
        sqlite3_reset(m_insert);
        return failed;
    }
    sqlite3_reset(m_insert);
    // With 10 next, a row given id 25 moves it to 26, while one given id 4 leaves it at 10.
    m_next = std::max(m_next, stored + 1);
    m_first = m_first < 0 ? stored : std::min(m_first, stored);
    for (const int column : {Datee, Timee, From, Too}) {
        const QVariant& value = row[column];
        if (value.typeId() == QMetaType::QString)
            m_known.insert(
                {column, value.toString().isNull() ? QStringLiteral("") : value.toString()},
                stored);
    }
    return {};
}

} // namespace store::sqlite
