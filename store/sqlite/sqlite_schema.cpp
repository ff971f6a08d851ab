#include "store/sqlite/sqlite_schema.h"

#include "store/folded_text.h"
#include "store/journal.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/ticket_table.h"

#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <iterator>
#include <limits>
#include <sqlite3.h>

namespace store::sqlite {

namespace {

QString ticketTable() {
    // Every identifier is quoted: "from" and "no" are SQL keywords.
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        columns << QStringLiteral("\"%1\" %2")
                       .arg(columnNames().at(ordinal), isNumberColumn(ordinal)
                                                           ? QStringLiteral("REAL")
                                                           : QStringLiteral("TEXT"));
    }
    return QStringLiteral("CREATE TABLE belit (%1)").arg(columns.join(QStringLiteral(", ")));
}

const int kKeyColumns[] = {Datee, Timee, From, Too};

const QString kServiceIndex = QStringLiteral(
    "CREATE INDEX IF NOT EXISTS belit_service ON belit (\"datee\", \"timee\", \"from\", \"too\")");

// The holds of pending sales as version 2 made them.
const QStringList kHoldTablesOfVersion2 = {
    QStringLiteral(
        "CREATE TABLE belit_hold (sale TEXT PRIMARY KEY, \"datee\" TEXT, \"timee\" TEXT, "
        "\"from\" TEXT, \"too\" TEXT, \"no\" TEXT, \"name\" TEXT, companions INTEGER, "
        "seat REAL, host TEXT, boot TEXT, pid INTEGER, started TEXT)"),
    QStringLiteral("CREATE INDEX belit_hold_service ON belit_hold (\"datee\", \"timee\", \"from\", "
                   "\"too\")"),
    QStringLiteral("CREATE TABLE belit_hold_row (sale TEXT NOT NULL, row INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX belit_hold_row_sale ON belit_hold_row (sale)"),
};

// The holds of pending sales: the own seat, who holds it (see CounterIdentity) and, per sale,
// the companion rows it stored. They hold only the sales being typed, a few rows: each is one
// tree keyed by its sale and nothing else, so that a hold made and given up writes two pages
// of the log instead of five.
const QString kHoldTable = QStringLiteral(
    "CREATE TABLE %1 (sale TEXT PRIMARY KEY, \"datee\" TEXT, \"timee\" TEXT, \"from\" TEXT, "
    "\"too\" TEXT, \"no\" TEXT, \"name\" TEXT, companions INTEGER, seat REAL, host TEXT, boot "
    "TEXT, pid INTEGER, started TEXT) WITHOUT ROWID");
const QString kHoldRowTable = QStringLiteral("CREATE TABLE %1 (sale TEXT NOT NULL, row INTEGER NOT "
                                             "NULL, PRIMARY KEY (sale, row)) WITHOUT ROWID");
const QString kHoldColumns = QStringLiteral(
    "sale, \"datee\", \"timee\", \"from\", \"too\", \"no\", \"name\", companions, seat, host, "
    "boot, pid, started");

// The backstop: no seat of a service on two stored rows.
const QString kUniqueSeat = QStringLiteral("CREATE UNIQUE INDEX belit_seat ON belit (\"datee\", "
                                           "\"timee\", \"from\", \"too\", \"seat\")");

// The known texts of the four key columns, for suggestions: each with its folded form and the
// last row that holds it.
const QStringList kKnownTexts = {
    QStringLiteral("CREATE TABLE belit_text (col INTEGER NOT NULL, text TEXT NOT NULL, folded TEXT "
                   "NOT NULL, last_row INTEGER NOT NULL, PRIMARY KEY (col, text))"),
    QStringLiteral("CREATE INDEX belit_text_folded ON belit_text (col, folded)"),
};

// A key box's suggestions, the most recently sold first: read in this order and stopped at
// the few shown, whatever the number of known texts.
const QString kRecentTextIndex =
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_text_recent ON belit_text (col, last_row)");

// The journal, only ever appended to: triggers refuse every update and delete, whoever tries.
// An entry names its tickets in belit_journal_ticket; an imported lot names its range instead.
// The seats cancelled or moved tickets freed, which a later sale takes first.
const QStringList kJournalTables = {
    QStringLiteral(
        "CREATE TABLE belit_journal (entry INTEGER PRIMARY KEY, kind TEXT NOT NULL, ticket "
        "INTEGER, last_ticket INTEGER, grp INTEGER, at_utc TEXT NOT NULL, at_local TEXT NOT "
        "NULL, clerk TEXT, host TEXT, pid INTEGER, before TEXT, after TEXT, price REAL, paid "
        "REAL, refunded REAL, kept REAL, kept_percent REAL, kept_by TEXT, reason TEXT)"),
    QStringLiteral("CREATE INDEX belit_journal_group ON belit_journal (grp) WHERE grp IS NOT NULL"),
    QStringLiteral("CREATE INDEX belit_journal_lot ON belit_journal (last_ticket) WHERE "
                   "last_ticket IS NOT NULL"),
    QStringLiteral("CREATE TABLE belit_journal_ticket (entry INTEGER NOT NULL, ticket INTEGER NOT "
                   "NULL)"),
    QStringLiteral("CREATE INDEX belit_journal_ticket_ticket ON belit_journal_ticket (ticket, "
                   "entry)"),
    QStringLiteral("CREATE INDEX belit_journal_ticket_entry ON belit_journal_ticket (entry)"),
    QStringLiteral("CREATE TRIGGER belit_journal_kept BEFORE UPDATE ON belit_journal BEGIN SELECT "
                   "RAISE(ABORT, 'the journal is only appended to'); END"),
    QStringLiteral("CREATE TRIGGER belit_journal_stays BEFORE DELETE ON belit_journal BEGIN SELECT "
                   "RAISE(ABORT, 'the journal is only appended to'); END"),
    QStringLiteral("CREATE TRIGGER belit_journal_ticket_kept BEFORE UPDATE ON belit_journal_ticket "
                   "BEGIN SELECT RAISE(ABORT, 'the journal is only appended to'); END"),
    QStringLiteral("CREATE TRIGGER belit_journal_ticket_stays BEFORE DELETE ON "
                   "belit_journal_ticket BEGIN SELECT RAISE(ABORT, 'the journal is only appended "
                   "to'); END"),
    QStringLiteral("CREATE TABLE belit_freed (\"datee\" TEXT NOT NULL, \"timee\" TEXT NOT NULL, "
                   "\"from\" TEXT NOT NULL, \"too\" TEXT NOT NULL, seat REAL NOT NULL, PRIMARY "
                   "KEY (\"datee\", \"timee\", \"from\", \"too\", seat))"),
};

// A departure's own capacity, where the office set one.
const QString kCapacityTable = QStringLiteral(
    "CREATE TABLE belit_capacity (\"datee\" TEXT NOT NULL, \"timee\" TEXT NOT NULL, \"from\" "
    "TEXT NOT NULL, \"too\" TEXT NOT NULL, seats INTEGER NOT NULL, PRIMARY KEY (\"datee\", "
    "\"timee\", \"from\", \"too\"))");

// The cash reports read a clerk's entries on a counter, its closes, and a day's entries.
const QStringList kCashIndexes = {
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_counter ON belit_journal (host, "
                   "clerk, entry)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_closed ON belit_journal (host, "
                   "clerk, entry) WHERE kind = 'closed'"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_day ON belit_journal "
                   "(substr(at_local, 1, 10), entry)"),
};

const QString kVersionTable =
    QStringLiteral("CREATE TABLE belit_schema (version INTEGER NOT NULL)");
// The folding of the known texts, so that opening refolds them only after foldedText changed.
const QString kFoldingColumn =
    QStringLiteral("ALTER TABLE belit_schema ADD COLUMN folding INTEGER NOT NULL DEFAULT 0");

// A statement of an upgrade that failed, named with the engine's words; a disk that is full
// or read-only is told as such.
OpenStatus failed(const QSqlQuery& query) {
    OpenStatus status = openFailure(query.lastError());
    status.detail = QStringLiteral("%1 (in: %2)").arg(query.lastError().text(), query.lastQuery());
    return status;
}

bool exec(QSqlQuery& query, const QString& sql) {
    const bool ok = query.exec(sql);
    if (ok)
        query.finish();
    return ok;
}

// -1 when it cannot be read. Version 1 is a file of the first releases: `belit` alone,
// perhaps without its index.
int currentVersion(QSqlQuery& query) {
    if (!query.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'belit_schema'")) ||
        !query.next())
        return -1;
    const bool versioned = query.value(0).toInt() > 0;
    query.finish();
    if (!versioned)
        return 1;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM belit_schema")) || !query.next() ||
        query.isNull(0))
        return -1;
    const int version = query.value(0).toInt();
    query.finish();
    return version;
}

// To 2: the hold tables, and the unique rule where the file's seats allow it. A file that
// already holds a seat twice opens and sells without it.
OpenStatus toVersion2(QSqlDatabase&, QSqlQuery& query) {
    for (const QString& statement : kHoldTablesOfVersion2) {
        if (!exec(query, statement))
            return failed(query);
    }
    if (!query.exec(kUniqueSeat) && engineCode(query.lastError()) != kConstraint)
        return failed(query);
    query.finish();
    if (!exec(query, kVersionTable) ||
        !exec(query, QStringLiteral("INSERT INTO belit_schema (version) VALUES (2)")))
        return failed(query);
    return {};
}

// To 3: the known texts, gathered once from the rows there are.
OpenStatus toVersion3(QSqlDatabase& db, QSqlQuery& query) {
    for (const QString& statement : kKnownTexts) {
        if (!exec(query, statement))
            return failed(query);
    }
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    QSqlQuery insert(db);
    if (!insert.prepare(knownTextUpsert()))
        return failed(insert);
    for (const int column : kKeyColumns) {
        const QString name = columnNames().at(column);
        if (!rows.exec(QStringLiteral("SELECT \"%1\", max(rowid) FROM belit WHERE typeof(\"%1\") = "
                                      "'text' GROUP BY \"%1\"")
                           .arg(name)))
            return failed(rows);
        while (rows.next()) {
            const QString text = rows.value(0).toString();
            insert.bindValue(0, column);
            insert.bindValue(1, text);
            insert.bindValue(2, foldedText(text));
            insert.bindValue(3, rows.value(1));
            if (!insert.exec())
                return failed(insert);
        }
        if (rows.lastError().isValid())
            return failed(rows);
    }
    if (!exec(query, QStringLiteral("UPDATE belit_schema SET version = 3")))
        return failed(query);
    return {};
}

OpenStatus newer(int version) {
    return {OpenError::Newer, QStringLiteral("its schema is version %1, this program's %2")
                                  .arg(version)
                                  .arg(kSchemaVersion)};
}

// To 4: the journal. The tickets there are already came in before it: one entry for the lot,
// which costs the same for ten rows or a million.
OpenStatus toVersion4(QSqlDatabase& db, QSqlQuery& query) {
    for (const QString& statement : kJournalTables) {
        if (!exec(query, statement))
            return failed(query);
    }
    QSqlQuery insert(db);
    if (!insert.prepare(importLotInsert()))
        return failed(insert);
    const JournalStamp stamp = journalStamp();
    for (const QVariant& value :
         {QVariant(stamp.utc), QVariant(stamp.local), QVariant(stamp.clerk), QVariant(stamp.host),
          QVariant(stamp.pid), QVariant(QStringLiteral("there before the journal")), QVariant(0)})
        insert.addBindValue(value);
    if (!insert.exec())
        return failed(insert);
    if (!exec(query, QStringLiteral("UPDATE belit_schema SET version = 4")))
        return failed(query);
    return {};
}

// To 5: departures' own capacities; none is set yet.
OpenStatus toVersion5(QSqlDatabase&, QSqlQuery& query) {
    if (!exec(query, kCapacityTable) ||
        !exec(query, QStringLiteral("UPDATE belit_schema SET version = 5")))
        return failed(query);
    return {};
}

// To 6: the indexes of the cash reports.
OpenStatus toVersion6(QSqlDatabase&, QSqlQuery& query) {
    for (const QString& statement : kCashIndexes) {
        if (!exec(query, statement))
            return failed(query);
    }
    if (!exec(query, QStringLiteral("UPDATE belit_schema SET version = 6")))
        return failed(query);
    return {};
}

// To 7: the index of the suggestions.
OpenStatus toVersion7(QSqlDatabase&, QSqlQuery& query) {
    if (!exec(query, kRecentTextIndex) ||
        !exec(query, QStringLiteral("UPDATE belit_schema SET version = 7")))
        return failed(query);
    return {};
}

// To 8: the folding recorded; 0, so that the first counter folds them once more.
OpenStatus toVersion8(QSqlDatabase&, QSqlQuery& query) {
    // A file that has the column already (put back to an earlier version by hand) keeps it.
    if (!query.exec(QStringLiteral("SELECT count(*) FROM pragma_table_info('belit_schema') WHERE "
                                   "name = 'folding'")) ||
        !query.next())
        return failed(query);
    const bool recorded = query.value(0).toInt() > 0;
    query.finish();
    if ((!recorded && !exec(query, kFoldingColumn)) ||
        !exec(query, QStringLiteral("UPDATE belit_schema SET version = 8")))
        return failed(query);
    return {};
}

// To 9: the hold tables as one tree each, their pending holds kept.
OpenStatus toVersion9(QSqlDatabase&, QSqlQuery& query) {
    const QStringList statements = {
        kHoldTable.arg(QStringLiteral("belit_hold_kept")),
        // A hold without its sale could never be saved nor given up by its counter.
        QStringLiteral("INSERT INTO belit_hold_kept (%1) SELECT %1 FROM belit_hold WHERE sale IS "
                       "NOT NULL")
            .arg(kHoldColumns),
        QStringLiteral("DROP TABLE belit_hold"),
        QStringLiteral("ALTER TABLE belit_hold_kept RENAME TO belit_hold"),
        kHoldRowTable.arg(QStringLiteral("belit_hold_row_kept")),
        QStringLiteral(
            "INSERT OR IGNORE INTO belit_hold_row_kept (sale, row) SELECT sale, row FROM "
            "belit_hold_row"),
        QStringLiteral("DROP TABLE belit_hold_row"),
        QStringLiteral("ALTER TABLE belit_hold_row_kept RENAME TO belit_hold_row"),
        QStringLiteral("UPDATE belit_schema SET version = 9"),
    };
    for (const QString& statement : statements) {
        if (!exec(query, statement))
            return failed(query);
    }
    return {};
}

} // namespace

QString foldingRecord() {
    return QStringLiteral("UPDATE belit_schema SET folding = %1").arg(kFoldingRevision);
}

QString importLotInsert() {
    return QStringLiteral(
        "INSERT INTO belit_journal (kind, ticket, last_ticket, at_utc, at_local, clerk, host, pid, "
        "after, reason) SELECT 'imported', min(rowid), max(rowid), ?, ?, ?, ?, ?, "
        "json_object('tickets', count(*)), ? FROM belit WHERE rowid > ? HAVING count(*) > 0");
}

QString knownTextUpsert() {
    return QStringLiteral(
        "INSERT INTO belit_text (col, text, folded, last_row) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (col, text) DO UPDATE SET last_row = excluded.last_row");
}

QString createUniqueSeat() {
    return kUniqueSeat;
}

QString dropUniqueSeat() {
    return QStringLiteral("DROP INDEX IF EXISTS belit_seat");
}

QString createServiceIndex() {
    return kServiceIndex;
}

QString dropServiceIndex() {
    return QStringLiteral("DROP INDEX IF EXISTS belit_service");
}

QString fileNumberPragma() {
    return QStringLiteral("PRAGMA application_id = %1")
        .arg(QRandomGenerator::system()->bounded(1, std::numeric_limits<qint32>::max()));
}

QStringList createStatements() {
    QStringList statements = {ticketTable(), kServiceIndex};
    statements << kHoldTable.arg(QStringLiteral("belit_hold"))
               << kHoldRowTable.arg(QStringLiteral("belit_hold_row")) << kUniqueSeat << kKnownTexts
               << kRecentTextIndex << kJournalTables << kCapacityTable << kCashIndexes
               << kVersionTable << kFoldingColumn
               << QStringLiteral("INSERT INTO belit_schema (version, folding) VALUES (%1, %2)")
                      .arg(kSchemaVersion)
                      .arg(kFoldingRevision);
    return statements;
}

OpenStatus checkTicketFile(QSqlDatabase& db, FileSchema* schema) {
    // On the engine's own interface, as every counter's opening runs it: a table-valued pragma
    // costs more to prepare than the rest of the opening.
    sqlite3* handle = sqliteHandle(db);
    if (!handle)
        return {OpenError::Failed, QStringLiteral("no SQLite handle")};
    // The first statement reads the file's schema: a file that is no database fails here. The
    // service index is found in the same prepare; without it (or the table) the table alone is
    // prepared again.
    sqlite3_stmt* statement = nullptr;
    bool serviceIndexed = true;
    int code = sqlite3_prepare_v2(handle, "SELECT * FROM belit INDEXED BY belit_service", -1,
                                  &statement, nullptr);
    if (code == SQLITE_ERROR) {
        serviceIndexed = false;
        code = sqlite3_prepare_v2(handle, "SELECT * FROM belit", -1, &statement, nullptr);
    }
    QStringList names;
    for (int i = 0; code == SQLITE_OK && i < sqlite3_column_count(statement); ++i)
        names << QString::fromUtf8(sqlite3_column_name(statement, i));
    sqlite3_finalize(statement);
    if (code != SQLITE_OK)
        return code == SQLITE_ERROR ? OpenStatus{OpenError::NoTable, {}}
                                    : engineOpenFailure(handle, code);
    // A table, not a view.
    if (sqlite3_table_column_metadata(handle, "main", "belit", nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr) != SQLITE_OK ||
        names.size() != kColumnCount)
        return {OpenError::NoTable, {}};
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        if (columnOrdinal(names.at(ordinal)) != ordinal)
            return {OpenError::NoTable, {}};
    }
    const auto has = [&](const char* table, const char* column) {
        return sqlite3_table_column_metadata(handle, "main", table, column, nullptr, nullptr,
                                             nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    *schema = {};
    // Version 1 is a file of the first releases: `belit` alone, perhaps without its index.
    if (!has("belit_schema", nullptr)) {
        schema->version = 1;
    } else {
        code = sqlite3_prepare_v2(handle,
                                  has("belit_schema", "folding")
                                      ? "SELECT max(version), max(folding) FROM belit_schema"
                                      : "SELECT max(version), 0 FROM belit_schema",
                                  -1, &statement, nullptr);
        const bool read = code == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
                          sqlite3_column_type(statement, 0) != SQLITE_NULL;
        if (read) {
            schema->version = sqlite3_column_int(statement, 0);
            schema->folding = sqlite3_column_int(statement, 1);
        }
        sqlite3_finalize(statement);
        if (!read)
            return {OpenError::Failed, QStringLiteral("the schema version cannot be read: %1")
                                           .arg(QString::fromUtf8(sqlite3_errmsg(handle)))};
    }
    if (schema->version > kSchemaVersion)
        return newer(schema->version);
    code = sqlite3_prepare_v2(handle, "PRAGMA application_id", -1, &statement, nullptr);
    const bool numbered = code == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW &&
                          sqlite3_column_int(statement, 0) != 0;
    sqlite3_finalize(statement);
    schema->current = schema->version == kSchemaVersion && serviceIndexed && numbered;
    return {};
}

OpenStatus upgradeSchema(QSqlDatabase& db) {
    using Upgrade = OpenStatus (*)(QSqlDatabase&, QSqlQuery&);
    // upgrades[n - 1] takes a file from version n to n + 1.
    const Upgrade upgrades[] = {toVersion2, toVersion3, toVersion4, toVersion5,
                                toVersion6, toVersion7, toVersion8, toVersion9};
    static_assert(std::size(upgrades) == kSchemaVersion - 1);

    QSqlQuery query(db);
    query.setForwardOnly(true);
    // One transaction: the file is upgraded whole, or stays as it was.
    if (!exec(query, QStringLiteral("BEGIN IMMEDIATE")))
        return failed(query);
    const auto abandon = [&](const OpenStatus& status) {
        // The failure is what is told; a ROLLBACK that fails too ends with the connection.
        query.finish();
        exec(query, QStringLiteral("ROLLBACK"));
        return status;
    };
    // Read again under the write lock: another counter may have upgraded meanwhile.
    const int version = currentVersion(query);
    if (version < 0)
        return abandon({OpenError::Failed, QStringLiteral("the schema version cannot be read: %1")
                                               .arg(query.lastError().text())});
    if (version > kSchemaVersion)
        return abandon(newer(version));
    if (!exec(query, kServiceIndex))
        return abandon(failed(query));
    // A file of earlier releases gets its number.
    if (!query.exec(QStringLiteral("PRAGMA application_id")) || !query.next())
        return abandon(failed(query));
    const bool numbered = query.value(0).toInt() != 0;
    query.finish();
    if (!numbered && !exec(query, fileNumberPragma()))
        return abandon(failed(query));
    for (int from = version; from < kSchemaVersion; ++from) {
        const OpenStatus step = upgrades[from - 1](db, query);
        if (!step.ok())
            return abandon({step.error, QStringLiteral("upgrading the schema from version %1: %2")
                                            .arg(from)
                                            .arg(step.detail)});
    }
    if (!exec(query, QStringLiteral("COMMIT")))
        return abandon(failed(query));
    return {};
}

} // namespace store::sqlite
