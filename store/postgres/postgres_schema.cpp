/*
 * Builds the SQL that creates the ticket database, checks an existing `belit` table, and raises
 * older databases step by step to kSchemaVersion. A new database gets the list from
 * createStatements(), which writes the newest version number at once. An existing one goes through
 * checkTicketTable(), whose quoted column names are what upgradeSchema() and its steps build their
 * statements from. Both ways share the same statement constants, so a change to one of them alters
 * new databases and upgrades alike. The steps run one after another inside upgradeSchema()'s
 * transaction, and each ends by recording its number in belit_schema.
 */
#include "store/postgres/postgres_schema.h"

#include "store/folded_text.h"
#include "store/journal.h"
#include "store/postgres/sale_functions.h"
#include "store/ticket_table.h"

#include <QSqlError>
#include <QSqlQuery>
#include <tuple>

namespace store::postgres {

namespace {

// Plain quotes are enough here because the names come from columnNames(); names read from a
// database go through quotedIdentifier() instead.
TicketColumns ownColumns() {
    TicketColumns columns;
    for (const QString& name : columnNames())
        columns << QLatin1Char('"') + name + QLatin1Char('"');
    return columns;
}

// Both indexes on `belit` take their leading columns from here, so they always agree on the order
// of the service key.
QString serviceColumns(const TicketColumns& c) {
    return QStringLiteral("%1, %2, %3, %4").arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too));
}

// Stored order is the identity column: numbers only grow, so a row stored later sorts later.
const QString kRowId =
    QStringLiteral("ALTER TABLE belit ADD COLUMN row_id bigint GENERATED ALWAYS AS IDENTITY "
                   "PRIMARY KEY");

// The index name matters beyond this statement: currentVersion() looks for `belit_service` to tell
// whether the index has to be made.
QString serviceIndex(const TicketColumns& c) {
    return QStringLiteral("CREATE INDEX belit_service ON belit (%1)").arg(serviceColumns(c));
}

// The backstop: no seat of a service on two stored rows.
QString uniqueSeat(const TicketColumns& c) {
    // The seat comes after the four service columns, so equal seat numbers on different departures
    // do not collide.
    return QStringLiteral("CREATE UNIQUE INDEX belit_seat ON belit (%1, %2)")
        .arg(serviceColumns(c), c.at(Seat));
}

// The holds of pending sales: the own seat and the counter whose session lock keeps it; per
// sale, the companion rows it stored. A stored sale is recorded until its counter knows that
// the commit arrived: a commit cut off by a lost connection is then not stored twice.
const QStringList kHoldTables = {
    QStringLiteral("CREATE TABLE belit_hold (sale text PRIMARY KEY, \"datee\" text, \"timee\" "
                   "text, \"from\" text, \"too\" text, \"no\" text, \"name\" text, companions "
                   "integer NOT NULL, seat double precision NOT NULL, counter bigint NOT NULL)"),
    QStringLiteral("CREATE INDEX belit_hold_service ON belit_hold (\"datee\", \"timee\", "
                   "\"from\", \"too\", seat)"),
    QStringLiteral("CREATE TABLE belit_hold_row (sale text NOT NULL, row_id bigint NOT NULL)"),
    QStringLiteral("CREATE INDEX belit_hold_row_sale ON belit_hold_row (sale)"),
    QStringLiteral("CREATE TABLE belit_stored_sale (sale text PRIMARY KEY, row_id bigint NOT "
                   "NULL, seat double precision NOT NULL, stored timestamptz NOT NULL DEFAULT "
                   "now())"),
};

// The known texts of the four key columns, for suggestions: each with its folded form and the
// last row that holds it. COLLATE "C": a prefix is a range of code points, as in the file.
const QStringList kKnownTexts = {
    QStringLiteral("CREATE TABLE belit_text (col integer NOT NULL, text text COLLATE \"C\" NOT "
                   "NULL, folded text COLLATE \"C\" NOT NULL, last_row bigint NOT NULL, PRIMARY "
                   "KEY (col, text))"),
    QStringLiteral("CREATE INDEX belit_text_folded ON belit_text (col, folded)"),
    QStringLiteral("CREATE INDEX belit_text_recent ON belit_text (col, last_row)"),
};

// These ordinals are also what gatherKnownTexts() writes to belit_text.col, so stored rows depend
// on them: a renumbered column would no longer match its known texts.
const int kKeyColumns[] = {Datee, Timee, From, Too};

// The journal, only ever appended to. A counter's role gets INSERT and SELECT on it and
// nothing more (docs/deployment.md); the triggers refuse updates and deletes to every role,
// the tables' owner too. An entry names its tickets in belit_journal_ticket (`place`: their
// order); an imported lot names its range instead. The seats cancelled or moved tickets
// freed, which a later sale takes first.
const QStringList kJournalTables = {
    QStringLiteral(
        "CREATE TABLE belit_journal (entry bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, kind "
        "text NOT NULL, ticket bigint, last_ticket bigint, grp bigint, at_utc text NOT NULL, "
        "at_local text NOT NULL, clerk text, host text, pid bigint, before text, after text, "
        "price double precision, paid double precision, refunded double precision, kept double "
        "precision, kept_percent double precision, kept_by text, reason text)"),
    QStringLiteral("CREATE INDEX belit_journal_group ON belit_journal (grp) WHERE grp IS NOT NULL"),
    QStringLiteral("CREATE INDEX belit_journal_lot ON belit_journal (last_ticket) WHERE "
                   "last_ticket IS NOT NULL"),
    QStringLiteral("CREATE TABLE belit_journal_ticket (entry bigint NOT NULL, ticket bigint NOT "
                   "NULL, place integer NOT NULL)"),
    QStringLiteral("CREATE INDEX belit_journal_ticket_ticket ON belit_journal_ticket (ticket, "
                   "entry)"),
    QStringLiteral("CREATE INDEX belit_journal_ticket_entry ON belit_journal_ticket (entry)"),
    QStringLiteral("CREATE FUNCTION belit_journal_refuse() RETURNS trigger LANGUAGE plpgsql AS $$ "
                   "BEGIN RAISE EXCEPTION 'the journal is only appended to' USING ERRCODE = "
                   "'insufficient_privilege'; END $$"),
    QStringLiteral("CREATE TRIGGER belit_journal_kept BEFORE UPDATE OR DELETE ON belit_journal "
                   "FOR EACH ROW EXECUTE FUNCTION belit_journal_refuse()"),
    QStringLiteral("CREATE TRIGGER belit_journal_whole BEFORE TRUNCATE ON belit_journal FOR EACH "
                   "STATEMENT EXECUTE FUNCTION belit_journal_refuse()"),
    QStringLiteral("CREATE TRIGGER belit_journal_ticket_kept BEFORE UPDATE OR DELETE ON "
                   "belit_journal_ticket FOR EACH ROW EXECUTE FUNCTION belit_journal_refuse()"),
    QStringLiteral("CREATE TRIGGER belit_journal_ticket_whole BEFORE TRUNCATE ON "
                   "belit_journal_ticket FOR EACH STATEMENT EXECUTE FUNCTION "
                   "belit_journal_refuse()"),
    QStringLiteral("CREATE TABLE belit_freed (\"datee\" text NOT NULL, \"timee\" text NOT NULL, "
                   "\"from\" text NOT NULL, \"too\" text NOT NULL, seat double precision NOT "
                   "NULL, PRIMARY KEY (\"datee\", \"timee\", \"from\", \"too\", seat))"),
};

// A departure's own capacity, where the office set one.
// The cash reports read a clerk's entries on a counter, its closes, and a day's entries.
const QStringList kCashIndexes = {
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_counter ON belit_journal (host, "
                   "clerk, entry)"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_closed ON belit_journal (host, "
                   "clerk, entry) WHERE kind = 'closed'"),
    QStringLiteral("CREATE INDEX IF NOT EXISTS belit_journal_day ON belit_journal "
                   "((substr(at_local, 1, 10)), entry)"),
};

// The primary key allows one capacity per departure, which lets a scalar subquery read it. A
// departure without a row has no capacity of its own, and readDepartureSeats() then falls back to
// the default.
const QString kCapacityTable = QStringLiteral(
    "CREATE TABLE belit_capacity (\"datee\" text NOT NULL, \"timee\" text NOT NULL, \"from\" "
    "text NOT NULL, \"too\" text NOT NULL, seats integer NOT NULL, PRIMARY KEY (\"datee\", "
    "\"timee\", \"from\", \"too\"))");

// Holds a single row: it is inserted once, on creation or by toVersion1(), and the later steps
// update it without a WHERE.
const QString kVersionTable =
    QStringLiteral("CREATE TABLE belit_schema (version integer NOT NULL)");

// With the statement that failed, for an upgrade that did not go through.
OpenStatus failed(const QSqlQuery& query) {
    const QString error = query.lastError().text();
    // Both texts go into one arg() call, so a "%1" or "%2" that happens to stand in the error or
    // the SQL is not taken for a placeholder.
    return {OpenError::Failed, query.lastQuery().isEmpty()
                                   ? error
                                   : QStringLiteral("%1 (in: %2)").arg(error, query.lastQuery())};
}

OpenStatus newer(int version) {
    return {OpenError::Newer, QStringLiteral("its schema is version %1, this program's %2")
                                  .arg(version)
                                  .arg(kSchemaVersion)};
}

// Finishes the query only on success. After a failure it is left untouched, because failed() still
// has to read the error and the statement from it.
bool exec(QSqlQuery& query, const QString& sql) {
    const bool ok = query.exec(sql);
    if (ok)
        query.finish();
    return ok;
}

// The type names come from format_type(), which appends the modifier: a numeric column may read
// "numeric(10,2)", hence the prefix test. Integer types do not pass.
bool numberType(const QString& type) {
    return type == QLatin1String("double precision") || type == QLatin1String("real") ||
           type.startsWith(QLatin1String("numeric"));
}

// A limited column reads "character varying(40)", so the prefix is compared. The blank-padded
// "character(40)" does not match and is refused.
bool textType(const QString& type) {
    return type == QLatin1String("text") || type.startsWith(QLatin1String("character varying"));
}

// Doubles inner quotes, as SQL asks: a"b becomes "a""b". The name is taken by value because
// replace() changes it in place.
QString quotedIdentifier(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// -1: unreadable. 0: no version table, a `belit` made elsewhere. `indexed`: the service index
// is there.
int currentVersion(QSqlQuery& query, bool* indexed = nullptr) {
    // to_regclass() gives NULL for a name that does not exist where a cast to regclass would raise
    // an error. That matters on the second call from upgradeSchema(), since an error there would
    // abort the open transaction.
    if (!query.exec(QStringLiteral("SELECT to_regclass('belit_schema') IS NOT NULL, "
                                   "to_regclass('belit_service') IS NOT NULL")) ||
        !query.next())
        return -1;
    const bool versioned = query.value(0).toBool();
    if (indexed)
        *indexed = query.value(1).toBool();
    query.finish();
    if (!versioned)
        return 0;
    if (!query.exec(QStringLiteral("SELECT max(version) FROM belit_schema")) || !query.next())
        return -1;
    const int version = query.value(0).toInt();
    query.finish();
    return version;
}

bool hasRowId(QSqlQuery& query) {
    // Dropped columns keep their pg_attribute entry, so they are excluded. Without a `belit` table
    // the comparison is with NULL and the count is 0.
    return query.exec(QStringLiteral("SELECT count(*) FROM pg_attribute WHERE attrelid = "
                                     "to_regclass('belit') AND attname = 'row_id' AND NOT "
                                     "attisdropped")) &&
           query.next() && query.value(0).toInt() > 0;
}

// To 3: departures' own capacities; none is set yet.
bool toVersion3(QSqlQuery& query) {
    return exec(query, kCapacityTable) &&
           exec(query, QStringLiteral("UPDATE belit_schema SET version = 3"));
}

// To 4: the indexes of the cash reports.
bool toVersion4(QSqlQuery& query) {
    for (const QString& statement : kCashIndexes) {
        if (!exec(query, statement))
            return false;
    }
    return exec(query, QStringLiteral("UPDATE belit_schema SET version = 4"));
}

// To 5: the sale's steps as server functions.
bool toVersion5(QSqlQuery& query, const TicketColumns& columns) {
    // The functions are built with this table's own column spelling, so a table made elsewhere
    // gets functions that name its columns correctly.
    for (const QString& statement : saleFunctions(columns)) {
        if (!exec(query, statement))
            return false;
    }
    return exec(query, QStringLiteral("UPDATE belit_schema SET version = 5"));
}

} // namespace

// Reads all four columns first and writes afterwards, because the one query object serves both and
// preparing the upsert would discard an open result. Only rows above `after` count; identity
// numbers start at 1, so 0 takes in the whole table.
bool gatherKnownTexts(QSqlQuery& query, const TicketColumns& columns, qint64 after) {
    QList<std::tuple<int, QString, qint64>> found;
    for (const int column : kKeyColumns) {
        // One result row per distinct text, with the last row that holds it: the same text in rows
        // 5 and 9 gives a single entry with 9. NULLs are left out, since belit_text.text does not
        // accept them.
        query.prepare(QStringLiteral("SELECT %1, max(row_id) FROM belit WHERE row_id > ? AND %1 "
                                     "IS NOT NULL GROUP BY %1")
                          .arg(columns.at(column)));
        query.addBindValue(after);
        if (!query.exec())
            return false;
        while (query.next())
            found.append({column, query.value(0).toString(), query.value(1).toLongLong()});
        query.finish();
    }
    // Prepared once for a single tuple and run again for each text; every run binds all four
    // positions anew.
    if (!query.prepare(knownTextUpsert(1)))
        return false;
    for (const auto& [column, text, row] : std::as_const(found)) {
        query.bindValue(0, column);
        query.bindValue(1, text);
        query.bindValue(2, foldedText(text));
        query.bindValue(3, row);
        if (!query.exec())
            return false;
    }
    query.finish();
    return true;
}

namespace {

// To 1: stored order, the hold tables, and the unique rule where the seats allow it. A table
// that already holds a seat twice opens and sells without it.
bool toVersion1(QSqlQuery& query, const TicketColumns& columns) {
    // A table may carry row_id already and still have no version table; adding the column a second
    // time would fail the whole upgrade.
    const bool rowId = hasRowId(query);
    query.finish();
    if (!rowId && !exec(query, kRowId))
        return false;
    for (const QString& statement : kHoldTables) {
        if (!exec(query, statement))
            return false;
    }
    // In PostgreSQL a failed statement aborts the transaction around it. The savepoint confines a
    // failing unique index, so that the steps before it survive and those after it can still run.
    if (!exec(query, QStringLiteral("SAVEPOINT seat_rule")))
        return false;
    if (!query.exec(uniqueSeat(columns))) {
        // 23505 is unique_violation: the stored rows hold a seat twice. Only this is tolerated;
        // any other error ends the upgrade.
        if (query.lastError().nativeErrorCode() != QLatin1String("23505"))
            return false;
        if (!exec(query, QStringLiteral("ROLLBACK TO SAVEPOINT seat_rule")))
            return false;
    }
    query.finish();
    // Reached with the index built or rolled back. ROLLBACK TO keeps the savepoint itself, so it
    // is released in both cases.
    if (!exec(query, QStringLiteral("RELEASE SAVEPOINT seat_rule")))
        return false;
    for (const QString& statement : kKnownTexts) {
        if (!exec(query, statement))
            return false;
    }
    // The version table is made last, with 1 in it, even if a database several versions behind is
    // being upgraded; the steps that follow raise the number.
    return gatherKnownTexts(query, columns, 0) && exec(query, kVersionTable) &&
           exec(query, QStringLiteral("INSERT INTO belit_schema (version) VALUES (1)"));
}

// To 2: the journal. The tickets there are already came in before it: one entry for the lot.
bool toVersion2(QSqlQuery& query) {
    for (const QString& statement : kJournalTables) {
        if (!exec(query, statement))
            return false;
    }
    if (!query.prepare(importLotInsert()))
        return false;
    const JournalStamp stamp = journalStamp();
    // The order must match the placeholders of importLotInsert(). The closing 0 is the row after
    // which the lot begins, so every ticket is included.
    for (const QVariant& value :
         {QVariant(stamp.utc), QVariant(stamp.local), QVariant(stamp.clerk), QVariant(stamp.host),
          QVariant(stamp.pid), QVariant(QStringLiteral("there before the journal")),
          QVariant(qint64(0))})
        query.addBindValue(value);
    // Succeeds for an empty `belit` too; no entry is written then.
    if (!query.exec())
        return false;
    query.finish();
    return exec(query, QStringLiteral("UPDATE belit_schema SET version = 2"));
}

} // namespace

QString importLotInsert() {
    // An aggregate without GROUP BY returns one row even for an empty table, and HAVING drops it.
    // With rows 1 to 250 of which 3 were deleted in between, the entry names tickets 1 to 250 and
    // a count of 247, so the range may be wider than the count.
    return QStringLiteral(
        "INSERT INTO belit_journal (kind, ticket, last_ticket, at_utc, at_local, clerk, host, pid, "
        "after, reason) SELECT 'imported', min(row_id), max(row_id), ?::text, ?::text, ?::text, "
        "?::text, ?::bigint, json_build_object('tickets', count(*))::text, ?::text FROM belit "
        "WHERE row_id > ?::bigint HAVING count(*) > 0");
}

// `texts` must be at least 1, as an empty VALUES list is a syntax error; 2 gives two tuples and
// eight placeholders. The same column and text may not appear twice in one call, because ON
// CONFLICT DO UPDATE refuses to touch a row twice. On a conflict only last_row can change: 40
// stored and 25 offered stays 40.
QString knownTextUpsert(int texts) {
    QStringList tuples;
    for (int i = 0; i < texts; ++i)
        tuples << QStringLiteral("(?::int, ?::text, ?::text, ?::bigint)");
    return QStringLiteral("INSERT INTO belit_text (col, text, folded, last_row) VALUES %1 ON "
                          "CONFLICT (col, text) DO UPDATE SET last_row = "
                          "greatest(belit_text.last_row, excluded.last_row)")
        .arg(tuples.join(QStringLiteral(", ")));
}

QString createUniqueSeat(const TicketColumns& columns) {
    return uniqueSeat(columns);
}

// IF EXISTS, because toVersion1() leaves the index out where stored rows already share a seat.
QString dropUniqueSeat() {
    return QStringLiteral("DROP INDEX IF EXISTS belit_seat");
}

QString createServiceIndex(const TicketColumns& columns) {
    return serviceIndex(columns);
}

// An index that stays dropped is made again by the next upgradeSchema(), which looks for it even
// when the version is current.
QString dropServiceIndex() {
    return QStringLiteral("DROP INDEX IF EXISTS belit_service");
}

// The order counts: `belit` comes before its indexes, the journal before the cash indexes on it,
// and the version row last.
QStringList createStatements() {
    const TicketColumns columns = ownColumns();
    QStringList definitions;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        definitions << QStringLiteral("%1 %2").arg(
            columns.at(ordinal),
            isNumberColumn(ordinal) ? QStringLiteral("double precision") : QStringLiteral("text"));
    }
    // row_id must stay behind the ticket columns, since checkTicketTable() accepts it only as the
    // last one.
    definitions << QStringLiteral("row_id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    QStringList statements = {
        QStringLiteral("CREATE TABLE belit (%1)").arg(definitions.join(QStringLiteral(", "))),
        serviceIndex(columns)};
    statements
        << kHoldTables << uniqueSeat(columns) << kKnownTexts << kJournalTables << kCapacityTable
        << kCashIndexes << saleFunctions(columns) << kVersionTable
        << QStringLiteral("INSERT INTO belit_schema (version) VALUES (%1)").arg(kSchemaVersion);
    return statements;
}

OpenStatus checkTicketTable(QSqlDatabase& db, TicketColumns* columns, bool* ordered) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The LEFT JOIN still returns the relation's kind if it has no columns. Positive attnum values
    // skip the system columns, and sorting by attnum gives the table's column order, on which the
    // ordinals below rest.
    if (!query.exec(QStringLiteral(
            "SELECT c.relkind, a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_class c "
            "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT "
            "a.attisdropped WHERE c.oid = to_regclass('belit') ORDER BY a.attnum")))
        return failed(query);
    QStringList names;
    QStringList types;
    QString kind;
    while (query.next()) {
        kind = query.value(0).toString();
        names << query.value(1).toString();
        types << query.value(2).toString();
    }
    query.finish();
    // "r" is an ordinary table and "p" a partitioned one. If `belit` does not exist, no row was
    // read and the empty kind ends here as well.
    if (kind != QLatin1String("r") && kind != QLatin1String("p"))
        return {OpenError::NoTable, {}};
    // Fourteen columns, and this program's stored order after them once upgraded.
    const bool rowId = names.size() == kColumnCount + 1 &&
                       names.last() == QLatin1String("row_id") &&
                       types.last() == QLatin1String("bigint");
    // An additional column passes only as a trailing bigint row_id; any other makes the table
    // unusable.
    if (names.size() != kColumnCount && !rowId)
        return {OpenError::NoTable, QStringLiteral("belit has %1 columns").arg(names.size())};
    *ordered = rowId;
    // Filled while the columns are checked, so after a refusal the list may be incomplete; it is
    // meant for use only with an ok status.
    columns->clear();
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        // The position has to match as well as the name, because the rest of the program addresses
        // columns by ordinal.
        if (columnOrdinal(names.at(ordinal)) != ordinal)
            return {
                OpenError::NoTable,
                QStringLiteral("column %1 of belit is %2").arg(ordinal + 1).arg(names.at(ordinal))};
        const bool fits =
            isNumberColumn(ordinal) ? numberType(types.at(ordinal)) : textType(types.at(ordinal));
        if (!fits)
            return {OpenError::NoTable, QStringLiteral("column %1 of belit is of type %2")
                                            .arg(names.at(ordinal), types.at(ordinal))};
        *columns << quotedIdentifier(names.at(ordinal));
    }
    return {};
}

// Older versions pass, and so does 0 for a missing version table; bringing them up to date is left
// to upgradeSchema().
OpenStatus checkSchemaVersion(QSqlDatabase& db) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    const int version = currentVersion(query);
    if (version < 0)
        return failed(query);
    return version > kSchemaVersion ? newer(version) : OpenStatus();
}

OpenStatus upgradeSchema(QSqlDatabase& db, const TicketColumns& columns) {
    QSqlQuery query(db);
    query.setForwardOnly(true);
    bool indexed = false;
    // A first look without the lock, which spares an up-to-date database the transaction. Any
    // other outcome, an unreadable or newer version included, is decided by the second look below.
    int version = currentVersion(query, &indexed);
    if (version == kSchemaVersion && indexed)
        return {};
    if (!exec(query, QStringLiteral("BEGIN")))
        return failed(query);
    // The status is built before the call, so it already holds the error and the statement when
    // ROLLBACK replaces both in the query.
    const auto abandon = [&](OpenStatus status) {
        exec(query, QStringLiteral("ROLLBACK"));
        return status;
    };
    // A transaction-level lock: COMMIT or ROLLBACK releases it, so no path has to unlock it.
    if (!exec(query, QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock)))
        return abandon(failed(query));
    // Again under the lock: another counter may have upgraded meanwhile.
    version = currentVersion(query, &indexed);
    if (version < 0)
        return abandon(failed(query));
    if (version > kSchemaVersion)
        return abandon(newer(version));
    // Also the only change made when the version is current and just the index is missing.
    if (!indexed && !exec(query, serviceIndex(columns)))
        return abandon(failed(query));
    // `version` keeps the number found at the start and the conditions let every later step run:
    // from 3, toVersion4() and toVersion5() run and the others are skipped. A new step needs its
    // own condition at the end and a higher kSchemaVersion.
    if (version == 0 && !toVersion1(query, columns))
        return abandon(
            {OpenError::Failed,
             QStringLiteral("upgrading the schema from version 0: %1").arg(failed(query).detail)});
    if (version <= 1 && !toVersion2(query))
        return abandon(
            {OpenError::Failed,
             QStringLiteral("upgrading the schema from version 1: %1").arg(failed(query).detail)});
    if (version <= 2 && !toVersion3(query))
        return abandon(
            {OpenError::Failed,
             QStringLiteral("upgrading the schema from version 2: %1").arg(failed(query).detail)});
    if (version <= 3 && !toVersion4(query))
        return abandon(
            {OpenError::Failed,
             QStringLiteral("upgrading the schema from version 3: %1").arg(failed(query).detail)});
    if (version <= 4 && !toVersion5(query, columns))
        return abandon(
            {OpenError::Failed,
             QStringLiteral("upgrading the schema from version 4: %1").arg(failed(query).detail)});
    if (!exec(query, QStringLiteral("COMMIT")))
        return abandon(failed(query));
    return {};
}

} // namespace store::postgres
