#pragma once

#include "store/database.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

namespace store {

enum class StoreError {
    None,
    NotOpen,
    NoPendingRow, // update() with no addNew(): nothing stored
    NotEditable,  // a field write on a stored row
    BadColumn,
    NotANumber, // a number column holds a text that is not a number; `column` says which
    Busy,       // another connection holds the write lock past the busy timeout
    Full,       // disk or database full
    ReadOnly,   // file or folder not writable
    Failed,
};

struct StoreResult {
    StoreError error = StoreError::None;
    int column = -1; // the offending column for NotANumber / BadColumn
    QString detail;  // engine's own words
    bool ok() const { return error == StoreError::None; }
};

// A cursor over `belit`, in stored (rowid) order. Each cursor has its own connection, so
// it always sees what any other cursor has committed. Moving costs one indexed lookup;
// nothing loads the table into memory.
class Recordset final : public QObject {
    Q_OBJECT
public:
    explicit Recordset(QObject* parent = nullptr);
    ~Recordset() override;

    // Opens over the database at `path` (never creates it), standing on the first row.
    OpenStatus open(const QString& path);
    void close();
    bool isOpen() const;

    void moveFirst();
    void moveNext();
    void movePrevious();
    void moveLast();
    bool isBof() const; // before the first row: no current row
    bool isEof() const; // past the last row: no current row
    // Number of stored rows in the table, including rows stored through other cursors;
    // -1 on an engine error.
    qint64 recordCount() const;

    // Value of a column of the current row (stored or new); null when it holds no value or
    // there is no current row.
    QVariant field(int ordinal) const;
    QVariant field(const QString& name) const; // case-insensitive

    // Writes a value into the pending new row; refused on a stored row.
    // A QString for a number column is checked and converted by update().
    StoreResult setField(int ordinal, const QVariant& value);
    StoreResult setField(const QString& name, const QVariant& value);

    // A new, empty row becomes the current row. A pending new row is dropped first.
    void addNew();
    bool isNewRow() const;
    // Drops the pending new row; the cursor goes back to the row it stood on before.
    void cancelNew();
    // Stores the pending new row; on success the cursor stands on the stored row.
    StoreResult update();

    // rowid of the current stored row; -1 on the new row or with no current row.
    qint64 currentRowId() const;

    // Write transactions (BEGIN IMMEDIATE), for work that must be all or none.
    StoreResult beginWrite();
    StoreResult commit();
    void rollback();
    bool inTransaction() const;
    StoreResult removeRows(const QList<qint64>& rowIds);

    // Visits, in stored order, every row whose columns equal the given texts exactly
    // (binary comparison; a column with no value never matches), standing the cursor on
    // each while `onRow` runs. Uses the service index; without `onRow` the rows are only
    // counted, in the index. Afterwards the cursor is at its end.
    // Returns the number of rows visited, or -1 on an engine error.
    qint64 walkMatching(const QList<QPair<int, QString>>& equalTo,
                        const std::function<void()>& onRow);

signals:
    // The current row changed (moved, new row started or stored), for bound boxes.
    void currentChanged();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace store
