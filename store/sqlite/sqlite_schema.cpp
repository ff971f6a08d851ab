#include "store/sqlite/sqlite_schema.h"

#include "store/folded_text.h"
#include "store/journal.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/ticket_table.h"

#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <functional>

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

// The holds of pending sales: the own seat, who holds it (see CounterIdentity) and, per sale,
// the companion rows it stored.
const QStringList kHoldTables = {
    QStringLiteral(
        "CREATE TABLE belit_hold (sale TEXT PRIMARY KEY, \"datee\" TEXT, \"timee\" TEXT, "
        "\"from\" TEXT, \"too\" TEXT, \"no\" TEXT, \"name\" TEXT, companions INTEGER, "
        "seat REAL, host TEXT, boot TEXT, pid INTEGER, started TEXT)"),
    QStringLiteral("CREATE INDEX belit_hold_service ON belit_hold (\"datee\", \"timee\", \"from\", "
                   "\"too\")"),
    QStringLiteral("CREATE TABLE belit_hold_row (sale TEXT NOT NULL, row INTEGER NOT NULL)"),
    QStringLiteral("CREATE INDEX belit_hold_row_sale ON belit_hold_row (sale)"),
};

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

const QString kVersionTable =
    QStringLiteral("CREATE TABLE belit_schema (version INTEGER NOT NULL)");

OpenStatus failed(const QSqlQuery& query) {
    return {OpenError::Failed, query.lastError().text()};
}

bool exec(QSqlQuery& query, const QString& sql) {
    const bool ok = query.exec(sql);
    if (ok)
        query.finish();
    return ok;
}

bool tableExists(QSqlDatabase& db, const QString& name) {
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                 "name = ?"));
    query.addBindValue(name);
    return query.exec() && query.next() && query.value(0).toInt() > 0;
}

// Version 1 is a file of the first releases: `belit` alone, perhaps without its index.
int currentVersion(QSqlDatabase& db) {
    if (!tableExists(db, QStringLiteral("belit_schema")))
        return 1;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT max(version) FROM belit_schema")) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// To 2: the hold tables, and the unique rule where the file's seats allow it. A file that
// already holds a seat twice opens and sells without it.
bool toVersion2(QSqlDatabase&, QSqlQuery& query) {
    for (const QString& statement : kHoldTables) {
        if (!exec(query, statement))
            return false;
    }
    if (!query.exec(kUniqueSeat) && engineCode(query.lastError()) != kConstraint)
        return false;
    query.finish();
    return exec(query, kVersionTable) &&
           exec(query, QStringLiteral("INSERT INTO belit_schema (version) VALUES (2)"));
}

// To 3: the known texts, gathered once from the rows there are.
bool toVersion3(QSqlDatabase& db, QSqlQuery& query) {
    for (const QString& statement : kKnownTexts) {
        if (!exec(query, statement))
            return false;
    }
    QSqlQuery rows(db);
    rows.setForwardOnly(true);
    QSqlQuery insert(db);
    insert.prepare(knownTextUpsert());
    for (const int column : kKeyColumns) {
        const QString name = columnNames().at(column);
        if (!rows.exec(QStringLiteral("SELECT \"%1\", max(rowid) FROM belit WHERE typeof(\"%1\") = "
                                      "'text' GROUP BY \"%1\"")
                           .arg(name)))
            return false;
        while (rows.next()) {
            const QString text = rows.value(0).toString();
            insert.bindValue(0, column);
            insert.bindValue(1, text);
            insert.bindValue(2, foldedText(text));
            insert.bindValue(3, rows.value(1));
            if (!insert.exec())
                return false;
        }
    }
    return exec(query, QStringLiteral("UPDATE belit_schema SET version = 3"));
}

// To 4: the journal. The tickets there are already came in before it: one entry for the lot,
// which costs the same for ten rows or a million.
bool toVersion4(QSqlDatabase& db, QSqlQuery& query) {
    for (const QString& statement : kJournalTables) {
        if (!exec(query, statement))
            return false;
    }
    QSqlQuery insert(db);
    if (!insert.prepare(importLotInsert()))
        return false;
    const JournalStamp stamp = journalStamp();
    for (const QVariant& value :
         {QVariant(stamp.utc), QVariant(stamp.local), QVariant(stamp.clerk), QVariant(stamp.host),
          QVariant(stamp.pid), QVariant(QStringLiteral("there before the journal")), QVariant(0)})
        insert.addBindValue(value);
    if (!insert.exec())
        return false;
    return exec(query, QStringLiteral("UPDATE belit_schema SET version = 4"));
}

// To 5: departures' own capacities; none is set yet.
bool toVersion5(QSqlDatabase&, QSqlQuery& query) {
    return exec(query, kCapacityTable) &&
           exec(query, QStringLiteral("UPDATE belit_schema SET version = 5"));
}

} // namespace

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

QStringList createStatements() {
    QStringList statements = {ticketTable(), kServiceIndex};
    statements
        << kHoldTables << kUniqueSeat << kKnownTexts << kJournalTables << kCapacityTable
        << kVersionTable
        << QStringLiteral("INSERT INTO belit_schema (version) VALUES (%1)").arg(kSchemaVersion);
    return statements;
}

OpenStatus checkTicketTable(QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT type FROM sqlite_master WHERE name = 'belit'")))
        return openFailure(query.lastError());
    if (!query.next() || query.value(0).toString() != QLatin1String("table"))
        return {OpenError::NoTable, {}};
    query.finish();
    if (!query.exec(QStringLiteral("SELECT name FROM pragma_table_info('belit') ORDER BY cid")))
        return openFailure(query.lastError());
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    if (names.size() != kColumnCount)
        return {OpenError::NoTable, {}};
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        if (columnOrdinal(names.at(ordinal)) != ordinal)
            return {OpenError::NoTable, {}};
    }
    return {};
}

OpenStatus upgradeSchema(QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!exec(query, kServiceIndex))
        return failed(query);
    const std::function<bool(QSqlDatabase&, QSqlQuery&)> upgrades[] = {toVersion2, toVersion3,
                                                                       toVersion4, toVersion5};
    for (;;) {
        if (!exec(query, QStringLiteral("BEGIN IMMEDIATE")))
            return failed(query);
        const int version = currentVersion(db);
        if (version < 1) {
            exec(query, QStringLiteral("ROLLBACK"));
            return {OpenError::Failed, QStringLiteral("unreadable schema version")};
        }
        if (version >= kSchemaVersion)
            return exec(query, QStringLiteral("COMMIT")) ? OpenStatus() : failed(query);
        if (!upgrades[version - 1](db, query) || !exec(query, QStringLiteral("COMMIT"))) {
            const OpenStatus status = failed(query);
            exec(query, QStringLiteral("ROLLBACK"));
            return status;
        }
    }
}

} // namespace store::sqlite
