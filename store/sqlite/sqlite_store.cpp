#include "store/sqlite/sqlite_store.h"

#include "store/folded_text.h"
#include "store/row_values.h"
#include "store/sqlite/bulk_insert.h"
#include "store/sqlite/counter_identity.h"
#include "store/sqlite/engine_statement.h"
#include "store/sqlite/sqlite_connection.h"
#include "store/sqlite/sqlite_schema.h"

#include <QSqlError>
#include <cmath>
#include <sqlite3.h>

namespace store::sqlite {

namespace {

const QString kServiceWhere =
    QStringLiteral("\"datee\" = ? AND \"timee\" = ? AND \"from\" = ? AND \"too\" = ?");

QVariantList keyValues(const ServiceKey& key) {
    QVariantList values;
    for (const QString& text : keyTexts(key))
        values << text;
    return values;
}

// Where a column stands in keyTexts(), -1 for a column outside the service key.
constexpr int keyPart(int ordinal) {
    return ordinal == Datee   ? 0
           : ordinal == Timee ? 1
           : ordinal == From  ? 2
           : ordinal == Too   ? 3
                              : -1;
}

// keyTexts' order.
constexpr int kKeyOrdinals[] = {Datee, Timee, From, Too};

// A row of a select of the row id and every column, read on the engine's interface. `key`: a
// service's key texts, which its rows hold: taken from there instead of being decoded again
// for every row.
StoredRow engineRow(const EngineStatement& query, const QStringList* key = nullptr) {
    StoredRow row;
    row.id = query.integer(0);
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const int field = ordinal + 1;
        const int part = key ? keyPart(ordinal) : -1;
        if (part >= 0) {
            row.values[ordinal] = key->at(part);
            continue;
        }
        // The usual kinds at once; anything else as rowValue makes it.
        const int type = query.type(field);
        const bool number = isNumberColumn(ordinal);
        if (type == SQLITE_NULL)
            continue;
        if (number && type == SQLITE_FLOAT)
            row.values[ordinal] = query.real(field);
        else if (!number && type == SQLITE_TEXT)
            row.values[ordinal] = query.text(field);
        else
            row.values[ordinal] = rowValue(ordinal, query.value(field));
    }
    return row;
}

} // namespace

std::unique_ptr<SqliteStore> SqliteStore::open(const Connection& where, OpenMode mode,
                                               OpenStatus* status) {
    FileGuard::checkOthers(where.target());
    QSqlDatabase db;
    FileSchema schema;
    *status = openTicketFile(where.target(), mode, &db, &schema);
    if (!status->ok())
        return nullptr;
    std::unique_ptr<SqliteStore> store(new SqliteStore(where, db, mode));
    // Once after the folding changed, not at every counter's opening: reading every known text
    // would cost more than the rest of the opening on years of history.
    if (mode == OpenMode::ReadWrite && schema.folding != kFoldingRevision)
        store->refoldKnownTexts(foldingRecord());
    return store;
}

SqliteStore::SqliteStore(const Connection& where, const QSqlDatabase& db, OpenMode mode)
    : m_connection(where), m_db(db), m_mode(mode) {
    if (mode == OpenMode::ReadWrite)
        m_guard.watch(where.target(), m_db);
}

SqliteStore::~SqliteStore() {
    rollback();
    m_statements.clear();
    m_preparedAt.clear();
    m_prepared.clear();
    m_guard.beforeClose();
    // The guard's handle too, or the connection is removed while still in use.
    m_guard.release();
    closeTicketFile(&m_db);
    m_guard.closed();
}

QSqlQuery* SqliteStore::statement(const QString& sql, StoreResult* status) {
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        QSqlQuery query(m_db);
        query.setForwardOnly(true);
        if (!query.prepare(sql)) {
            *status = storeResult(query.lastError());
            if (status->ok())
                *status = failure(StoreError::Failed, QStringLiteral("cannot prepare: ") + sql);
            return nullptr;
        }
        found = m_statements.insert(sql, query);
    }
    return &found.value();
}

EngineStatement& SqliteStore::prepared(const QString& sql) {
    // A fixed text is the same string at every call: found by where its characters are, not
    // by hashing them. The kept key shares them, so the same place and length is the same text.
    const auto hint = m_preparedAt.find(sql.constData());
    Prepared* entry = hint != m_preparedAt.end() ? hint->second : nullptr;
    if (!entry || entry->first.constData() != sql.constData() ||
        entry->first.size() != sql.size()) {
        entry = &*m_prepared.try_emplace(sql).first;
        if (entry->first.constData() == sql.constData())
            m_preparedAt[sql.constData()] = entry;
    }
    std::unique_ptr<EngineStatement>& found = entry->second;
    if (!found || !found->isPrepared())
        found = std::make_unique<EngineStatement>(sqliteHandle(m_db), sql);
    return *found;
}

StoreResult SqliteStore::run(const QString& sql, const QVariantList& values) {
    return prepared(sql).execute(values);
}

StoreResult SqliteStore::told(const StoreResult& status) {
    if (status.ok() || status.error != StoreError::Failed || m_mode == OpenMode::ReadOnly)
        return status;
    const StoreResult file = m_guard.checkFileUnchanged();
    return file.ok() ? status : file;
}

StoreResult SqliteStore::begin(Commit commit) {
    if (m_mode == OpenMode::ReadOnly)
        return failure(StoreError::ReadOnly, QStringLiteral("opened for reading only"));
    // The log is one chain: the next durable commit's sync takes a cheap one to the disk with
    // it, and a power cut before then loses only cheap ones.
    if (commit == Commit::Cheap) {
        const StoreResult cheap = run(QStringLiteral("PRAGMA synchronous=NORMAL"), {});
        if (!cheap.ok())
            return cheap;
        m_cheapCommit = true;
    }
    // A content copied over the file would otherwise be read through pages of the old one.
    m_guard.forgetCachedPages();
    // IMMEDIATE: the write lock first, so that what the transaction reads stays true, and so
    // that the guard judges the file against a log no other counter writes meanwhile.
    StoreResult status = run(QStringLiteral("BEGIN IMMEDIATE"), {});
    m_inTransaction = status.ok();
    // Nothing is written once the path no longer names the file this connection has open.
    if (status.ok())
        status = m_guard.checkBeforeWriting();
    if (!status.ok()) {
        rollback();
        commitDurably();
        if (status.error == StoreError::Moved)
            return status;
    }
    return told(status);
}

StoreResult SqliteStore::commit(const QList<TicketRow>& sold) {
    // Nothing is committed over a content that changed while the transaction read it.
    StoreResult status = m_guard.checkFileUnchanged();
    if (!status.ok()) {
        rollback();
        return status;
    }
    m_guard.committing(sold);
    status = run(QStringLiteral("COMMIT"), {});
    if (!status.ok()) {
        rollback();
        return status;
    }
    m_inTransaction = false;
    m_guard.committed();
    commitDurably();
    return status;
}

void SqliteStore::commitDurably() {
    if (!m_cheapCommit)
        return;
    m_cheapCommit = false;
    static_cast<void>(run(QStringLiteral("PRAGMA synchronous=FULL"), {}));
}

void SqliteStore::rollback() {
    if (!m_inTransaction)
        return;
    // The engine may have rolled back already after a failed statement; that is fine, and the
    // failure that led here is the one the caller hears.
    static_cast<void>(run(QStringLiteral("ROLLBACK"), {}));
    m_inTransaction = false;
    m_guard.rolledBack();
    commitDurably();
}

Result<QStringList> SqliteStore::deadHolds() {
    // Before every count and list: on the engine's interface, where an empty table costs one
    // step.
    Result<QStringList> result;
    EngineStatement& query =
        prepared(QStringLiteral("SELECT sale, host, boot, pid, started FROM belit_hold"));
    if (!query.start({})) {
        result.status = query.failure();
        return result;
    }
    while (query.next(&result.status)) {
        CounterIdentity counter;
        counter.host = query.value(1).toString();
        counter.boot = query.value(2).toString();
        counter.pid = query.value(3).toLongLong();
        counter.started = query.value(4).toString();
        if (!counter.isAlive())
            result.value << query.value(0).toString();
    }
    query.reset();
    return result;
}

StoreResult SqliteStore::releaseDeadHolds() {
    const Result<QStringList> dead = deadHolds();
    if (!dead.ok())
        return dead.status;
    for (const QString& sale : dead.value) {
        const StoreResult removed = removeSale(sale);
        if (!removed.ok())
            return removed;
    }
    return {};
}

void SqliteStore::releaseDeadHoldsBeforeReading() {
    const Result<QStringList> dead = deadHolds();
    if (!dead.ok() || dead.value.isEmpty())
        return;
    if (!begin(Commit::Cheap).ok())
        return;
    // A commit that fails rolls back; the holds are left for the next look, and the read that
    // follows reports its own failure. Holds lost to a power cut are released again.
    if (releaseDeadHolds().ok())
        static_cast<void>(commit());
    else
        rollback();
}

StoreResult SqliteStore::removeSale(const QString& saleId) {
    // Nearly always there is nothing to remove (a sale's first allocation): one look at the
    // hold tables instead of three statements.
    EngineStatement& held = prepared(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM belit_hold WHERE sale = ?1) OR EXISTS "
                       "(SELECT 1 FROM belit_hold_row WHERE sale = ?1)"));
    StoreResult status = held.startOnRow({saleId});
    if (!status.ok())
        return status;
    const bool found = held.integer(0) != 0;
    held.reset();
    if (!found)
        return {};
    for (const QString& sql :
         {QStringLiteral(
              "DELETE FROM belit WHERE rowid IN (SELECT row FROM belit_hold_row WHERE sale = ?)"),
          QStringLiteral("DELETE FROM belit_hold_row WHERE sale = ?"),
          QStringLiteral("DELETE FROM belit_hold WHERE sale = ?")}) {
        const StoreResult status = run(sql, {saleId});
        if (!status.ok())
            return status;
    }
    return {};
}

StoreResult SqliteStore::insertRow(const TicketRow& row, RowId* id) {
    StoreResult status;
    // A new row never takes the number of a ticket that left the table: its entries would be
    // read as the new one's.
    // Built once: it is looked up at every row of every sale.
    static const QString sql =
        QStringLiteral("INSERT INTO belit (rowid, %1) VALUES (max(coalesce((SELECT max(rowid) FROM "
                       "belit), 0), coalesce((SELECT max(ticket) FROM belit_journal_ticket), 0)) "
                       "+ 1, ?%2)")
            .arg(columnList(), QStringLiteral(", ?").repeated(kColumnCount - 1));
    EngineStatement& insert = prepared(sql);
    QVariantList values;
    values.reserve(kColumnCount);
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        std::optional<QVariant> value = bindableValue(ordinal, row[ordinal]);
        if (!value)
            return failure(StoreError::BadValue, row[ordinal].toString(), ordinal);
        values << std::move(*value);
    }
    status = insert.execute(values);
    if (!status.ok())
        return status;
    if (id)
        *id = insert.lastRowId();
    return {};
}

namespace {

// A row's key texts as the known texts hold them; an empty box's null text is stored as an
// empty text, and known as one.
QList<std::pair<int, QString>> keyTextsOf(const TicketRow& row) {
    QList<std::pair<int, QString>> texts;
    for (const int column : kKeyOrdinals) {
        const QVariant& value = row[column];
        if (value.typeId() != QMetaType::QString)
            continue;
        texts.append({column, value.toString().isNull() ? QStringLiteral("") : value.toString()});
    }
    return texts;
}

// Each of four texts by its key, the first's column and text in ?first and the next.
QString fourTexts(int first) {
    QStringList terms;
    for (int i = first; i < first + 8; i += 2)
        terms << QStringLiteral("col = ?%1 AND text = ?%2").arg(i).arg(i + 1);
    return terms.join(QStringLiteral(" OR "));
}

} // namespace

StoreResult SqliteStore::rememberKeyTexts(const TicketRow& row, RowId id) {
    const QList<std::pair<int, QString>> texts = keyTextsOf(row);
    // A sale's texts are nearly always known already: one statement moves all four to its row.
    if (texts.size() == 4) {
        static const QString moved =
            QStringLiteral("UPDATE belit_text SET last_row = ?1 WHERE %1").arg(fourTexts(2));
        QVariantList known = {id};
        for (const auto& [column, text] : texts)
            known << column << text;
        const StoreResult status = run(moved, known);
        if (!status.ok())
            return status;
        if (sqlite3_changes(sqliteHandle(m_db)) == 4)
            return {};
    }
    for (const auto& [column, text] : texts) {
        const StoreResult status = run(knownTextUpsert(), {column, text, foldedText(text), id});
        if (!status.ok())
            return status;
    }
    return {};
}

StoreResult SqliteStore::makeKeyTextsKnown(const TicketRow& row, RowId id) {
    const QList<std::pair<int, QString>> texts = keyTextsOf(row);
    if (texts.size() == 4) {
        static const QString known =
            QStringLiteral("SELECT count(*) FROM belit_text WHERE %1").arg(fourTexts(1));
        EngineStatement& counted = prepared(known);
        QVariantList values;
        for (const auto& [column, text] : texts)
            values << column << text;
        if (!counted.startWith(values))
            return counted.failure();
        StoreResult status;
        const qint64 found = counted.next(&status) ? counted.integer(0) : 0;
        counted.reset();
        if (!status.ok())
            return status;
        if (found == 4)
            return {};
    }
    static const QString added = QStringLiteral("INSERT INTO belit_text (col, text, folded, "
                                                "last_row) VALUES (?, ?, ?, ?) ON CONFLICT (col, "
                                                "text) DO NOTHING");
    for (const auto& [column, text] : texts) {
        const StoreResult status = run(added, {column, text, foldedText(text), id});
        if (!status.ok())
            return status;
    }
    return {};
}

Allocation SqliteStore::placeSale(const SaleSeats& sale) {
    Allocation allocation;
    const Result<SeatChoice> first = takeSeats(sale.key, sale.companions + 1);
    allocation.seatsLeft = first.value.left;
    if (!first.ok()) {
        allocation.status = first.status;
        return allocation;
    }
    const double own = first.value.first;
    const QVariantList key = keyValues(sale.key);

    TicketRow companion;
    companion[From] = sale.key.from;
    companion[Too] = sale.key.to;
    companion[No] = sale.ticketNo;
    companion[Name] = sale.name;
    companion[Tedad] = 1.0;
    for (const int ordinal : {Money, Total, Pay, Mand, Spare1, Spare2})
        companion[ordinal] = 0.0;
    companion[Datee] = sale.key.date;
    companion[Timee] = sale.key.time;
    RowId last = -1;
    for (int i = 1; i <= sale.companions; ++i) {
        companion[Seat] = own + i;
        allocation.status = insertRow(companion, &last);
        if (allocation.status.ok())
            allocation.status = run(QStringLiteral("INSERT INTO belit_hold_row (sale, row) "
                                                   "VALUES (?, ?)"),
                                    {sale.saleId, last});
        if (!allocation.status.ok())
            return allocation;
    }
    // The companions share their texts: known at once, and moved to the sale's own row when it
    // is saved. Texts known already are only read, so a hold writes nothing for them.
    if (last >= 0) {
        allocation.status = makeKeyTextsKnown(companion, last);
        if (!allocation.status.ok())
            return allocation;
    }
    const CounterIdentity& me = CounterIdentity::self();
    allocation.status =
        run(QStringLiteral("INSERT INTO belit_hold (sale, \"datee\", \"timee\", \"from\", \"too\", "
                           "\"no\", \"name\", companions, seat, host, boot, pid, started) VALUES "
                           "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {sale.saleId, key.at(0), key.at(1), key.at(2), key.at(3), sale.ticketNo, sale.name,
             sale.companions, own, me.host, me.boot, me.pid, me.started});
    if (allocation.status.ok())
        allocation.ownSeat = own;
    return allocation;
}

Result<qint64> SqliteStore::countService(const ServiceKey& key) {
    releaseDeadHoldsBeforeReading();
    Result<qint64> result;
    static const QString sql =
        QStringLiteral("SELECT count(*) FROM belit WHERE %1").arg(kServiceWhere);
    EngineStatement& count = prepared(sql);
    if (count.start(keyTexts(key)) && count.next(&result.status))
        result.value = count.integer(0);
    else if (result.ok())
        result.status = count.failure();
    count.reset();
    result.status = told(result.status);
    return result;
}

StoreResult SqliteStore::visitService(const ServiceKey& key,
                                      const std::function<void(const StoredRow&)>& visit) {
    releaseDeadHoldsBeforeReading();
    StoreResult status;
    // Statement texts built once: formatting them again costs as much as a short read.
    static const QString sql =
        selectRows(QStringLiteral("WHERE %1 ORDER BY rowid").arg(kServiceWhere));
    EngineStatement& walk = prepared(sql);
    const QStringList texts = keyTexts(key);
    if (!walk.start(texts))
        return walk.failure();
    // A column of text affinity holds a matching value only as a text of the key's very bytes,
    // which reads back as the key itself where the key is well-formed.
    bool shareable = true;
    for (int part = 0; part < 4; ++part)
        shareable = shareable && QStringView(texts.at(part)).isValidUtf16() &&
                    walk.hasTextAffinity(1 + kKeyOrdinals[part]);
    while (walk.next(&status))
        visit(engineRow(walk, shareable ? &texts : nullptr));
    walk.reset();
    return told(status);
}

Result<std::optional<StoredRow>> SqliteStore::rowAt(Step step, RowId from) {
    Result<std::optional<StoredRow>> result;
    // In Step's order.
    static const QString steps[] = {
        selectRows(QStringLiteral("ORDER BY rowid LIMIT 1")),
        selectRows(QStringLiteral("ORDER BY rowid DESC LIMIT 1")),
        selectRows(QStringLiteral("WHERE rowid > ? ORDER BY rowid LIMIT 1")),
        selectRows(QStringLiteral("WHERE rowid < ? ORDER BY rowid DESC LIMIT 1")),
        selectRows(QStringLiteral("WHERE rowid = ?")),
    };
    static_assert(int(Step::First) == 0 && int(Step::Last) == 1 && int(Step::Next) == 2 &&
                  int(Step::Previous) == 3 && int(Step::Same) == 4);
    EngineStatement& query = prepared(steps[int(step)]);
    if (!query.start({})) {
        result.status = query.failure();
        return result;
    }
    if (step != Step::First && step != Step::Last)
        query.bind(1, from);
    if (query.next(&result.status))
        result.value = engineRow(query);
    query.reset();
    return result;
}

Result<QList<StoredRow>> SqliteStore::rowsAfter(RowId from, int limit) {
    Result<QList<StoredRow>> result;
    static const QString sql = selectRows(QStringLiteral("WHERE rowid > ? ORDER BY rowid LIMIT ?"));
    EngineStatement& query = prepared(sql);
    if (!query.start({})) {
        result.status = query.failure();
        return result;
    }
    query.bind(1, from);
    query.bind(2, qMax(0, limit));
    while (query.next(&result.status))
        result.value << engineRow(query);
    query.reset();
    if (!result.ok())
        result.value.clear();
    return result;
}

bool SqliteStore::hasHoldTables() {
    StoreResult status;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
                       "('belit_hold', 'belit_hold_row')"),
        &status);
    const bool found = query && query->exec() && query->next() && query->value(0).toInt() == 2;
    if (query)
        query->finish();
    return found;
}

Result<qint64>
SqliteStore::visitTickets(const std::function<bool(const StoredRow&)>& visit,
                          const std::function<bool(const JournalEntry&)>& visitEntry) {
    Result<qint64> result;
    // A read transaction: the log's state at its first read is all it sees.
    result.status = run(QStringLiteral("BEGIN"), {});
    if (!result.ok())
        return result;
    m_inTransaction = true;
    // A file of the first releases has no holds.
    const bool holds = hasHoldTables();
    if (holds) {
        QSqlQuery* held = statement(QStringLiteral("SELECT count(*) FROM belit WHERE rowid IN "
                                                   "(SELECT row FROM belit_hold_row)"),
                                    &result.status);
        if (held && held->exec() && held->next())
            result.value = held->value(0).toLongLong();
        else if (held)
            result.status = storeResult(held->lastError());
        if (held)
            held->finish();
    }
    QSqlQuery* walk =
        result.ok() ? statement(selectRows(holds ? QStringLiteral("WHERE rowid NOT IN (SELECT row "
                                                                  "FROM belit_hold_row) ORDER BY "
                                                                  "rowid")
                                                 : QStringLiteral("ORDER BY rowid")),
                                &result.status)
                    : nullptr;
    bool stopped = false;
    if (walk) {
        if (walk->exec()) {
            while (walk->next()) {
                if (!visit(readRow(*walk))) {
                    stopped = true;
                    break;
                }
            }
            result.status = storeResult(walk->lastError());
        } else {
            result.status = storeResult(walk->lastError());
        }
        walk->finish();
    }
    if (result.ok() && visitEntry && !stopped)
        result.status = visitJournal(visitEntry);
    rollback(); // it only read
    if (!result.ok())
        result.value = 0;
    return result;
}

Result<HeldRows> SqliteStore::heldRows() {
    Result<HeldRows> result;
    if (!hasHoldTables())
        return result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT h.sale, h.host, h.boot, h.pid, h.started, count(b.rowid) FROM "
                       "belit_hold_row r JOIN belit b ON b.rowid = r.row LEFT JOIN belit_hold h "
                       "ON h.sale = r.sale GROUP BY r.sale"),
        &result.status);
    if (!query)
        return result;
    if (!query->exec()) {
        result.status = storeResult(query->lastError());
        return result;
    }
    while (query->next()) {
        CounterIdentity counter;
        counter.host = query->value(1).toString();
        counter.boot = query->value(2).toString();
        counter.pid = query->value(3).toLongLong();
        counter.started = query->value(4).toString();
        // Companion rows without their hold are no counter's any more.
        const bool gone = query->isNull(0) || !counter.isAlive();
        (gone ? result.value.abandoned : result.value.pending) += query->value(5).toLongLong();
    }
    result.status = storeResult(query->lastError());
    query->finish();
    return result;
}

StoreResult SqliteStore::releaseAbandoned() {
    StoreResult status = begin();
    if (!status.ok())
        return status;
    status = releaseDeadHolds();
    // Companion rows whose hold is gone belong to nobody.
    if (status.ok())
        status = run(QStringLiteral("DELETE FROM belit WHERE rowid IN (SELECT row FROM "
                                    "belit_hold_row WHERE sale NOT IN (SELECT sale FROM "
                                    "belit_hold))"),
                     {});
    if (status.ok())
        status = run(QStringLiteral("DELETE FROM belit_hold_row WHERE sale NOT IN (SELECT sale "
                                    "FROM belit_hold)"),
                     {});
    if (status.ok())
        status = commit();
    if (!status.ok())
        rollback();
    return status;
}

Allocation SqliteStore::allocateSeats(const SaleSeats& sale) {
    Allocation allocation;
    // The hold only keeps other counters off the seats while the clerk types: a power cut
    // ends the sale anyway, so it need not wait for the disk. The save is the sale's one
    // durable commit.
    allocation.status = begin(Commit::Cheap);
    if (!allocation.ok())
        return allocation;
    allocation.status = releaseDeadHolds();
    if (allocation.ok())
        allocation.status = removeSale(sale.saleId);
    if (allocation.ok())
        allocation = placeSale(sale);
    if (allocation.ok())
        allocation.status = commit();
    if (!allocation.ok()) {
        rollback();
        allocation.ownSeat = 0;
        allocation.status = told(allocation.status);
    }
    return allocation;
}

Allocation SqliteStore::storeSale(const SaleSeats& sale, const TicketRow& own) {
    Allocation allocation;
    allocation.status = begin();
    if (!allocation.ok())
        return allocation;
    const auto fail = [&](const StoreResult& status) {
        rollback();
        allocation.status = told(status);
        allocation.ownSeat = 0;
        return allocation;
    };
    StoreResult status = releaseDeadHolds();
    if (!status.ok())
        return fail(status);

    // The hold as the allocation left it; gone or different means the seats are given again.
    EngineStatement& hold =
        prepared(QStringLiteral("SELECT \"datee\", \"timee\", \"from\", \"too\", \"no\", "
                                "\"name\", companions, seat FROM belit_hold WHERE sale = ?"));
    if (!hold.startWith({sale.saleId}))
        return fail(hold.failure());
    std::optional<double> heldSeat;
    if (hold.next(&status)) {
        const SaleSeats held{sale.saleId,
                             {hold.value(0).toString(), hold.value(1).toString(),
                              hold.value(2).toString(), hold.value(3).toString()},
                             hold.value(4).toString(),
                             hold.value(5).toString(),
                             hold.value(6).toInt()};
        const QVariantList key = keyValues(sale.key);
        SaleSeats asked = sale;
        asked.key = {key.at(0).toString(), key.at(1).toString(), key.at(2).toString(),
                     key.at(3).toString()};
        if (held == asked)
            heldSeat = hold.value(7).toDouble();
    }
    hold.reset();
    if (!status.ok())
        return fail(status);
    if (!heldSeat) {
        status = removeSale(sale.saleId);
        if (!status.ok())
            return fail(status);
        const Allocation again = placeSale(sale);
        allocation.seatsLeft = again.seatsLeft;
        if (!again.ok())
            return fail(again.status);
        heldSeat = again.ownSeat;
    }

    TicketRow row = own;
    row[Seat] = *heldSeat;
    RowId stored = -1;
    status = insertRow(row, &stored);
    if (status.ok())
        status = rememberKeyTexts(row, stored);
    // The sale's entry names its group: the own row, then the companions in seat order. The
    // sale's rows as stored go to the guard, for a rescue should the file be written over
    // under us.
    JournalEntry sold;
    sold.kind = kind::Sold;
    sold.ticket = stored;
    sold.tickets = {stored};
    QList<TicketRow> rows = {row};
    if (status.ok()) {
        static const QString sql = selectRows(QStringLiteral(
            "WHERE rowid IN (SELECT row FROM belit_hold_row WHERE sale = ?) ORDER BY seat, rowid"));
        EngineStatement& companions = prepared(sql);
        if (!companions.startWith({sale.saleId}))
            status = companions.failure();
        else
            while (companions.next(&status)) {
                const StoredRow companion = engineRow(companions);
                sold.tickets << companion.id;
                rows << companion.values;
            }
        companions.reset();
    }
    sold.after = rowJson(row);
    sold.price = row[Money].typeId() == QMetaType::Double ? row[Money].toDouble() : 0.0;
    sold.paid = row[Pay].typeId() == QMetaType::Double ? row[Pay].toDouble() : 0.0;
    if (status.ok())
        status = insertEntry(sold).status;
    if (status.ok())
        status = run(QStringLiteral("DELETE FROM belit_hold_row WHERE sale = ?"), {sale.saleId});
    if (status.ok())
        status = run(QStringLiteral("DELETE FROM belit_hold WHERE sale = ?"), {sale.saleId});
    if (status.ok())
        status = commit(rows);
    if (!status.ok())
        return fail(status);
    allocation.ownSeat = *heldSeat;
    allocation.ownRow = stored;
    return allocation;
}

StoreResult SqliteStore::withdrawSale(const QString& saleId, Withdraw which) {
    // A pending sale's hold, like its making, need not wait for the disk.
    StoreResult status = begin(which == Withdraw::Pending ? Commit::Cheap : Commit::Durable);
    if (!status.ok())
        return status;
    status = removeSale(saleId);
    if (status.ok())
        status = commit();
    if (!status.ok())
        rollback();
    return told(status);
}

Result<QStringList> SqliteStore::knownTexts(int column, const QString& prefix, int limit) {
    // Every text that begins with the prefix sorts below prefix + the highest code point. The
    // unary + keeps the engine off the (col, text) range, which would sort every date of a
    // year's history: walking the recent-texts index newest first stops at the few shown.
    const QString end = prefix + QString::fromUcs4(U"\U0010FFFF");
    return texts(QStringLiteral("SELECT text FROM belit_text WHERE col = ? AND +text >= ? AND "
                                "+text < ? ORDER BY last_row DESC LIMIT ?"),
                 {column, prefix.isNull() ? QStringLiteral("") : prefix, end, limit});
}

Result<DepartureSeats> SqliteStore::departureSeats(const ServiceKey& key) {
    releaseDeadHoldsBeforeReading();
    return readDepartureSeats(key);
}

Result<QStringList> SqliteStore::damage() {
    Result<QStringList> result = texts(QStringLiteral("PRAGMA integrity_check"), {});
    if (result.value == QStringList{QStringLiteral("ok")})
        result.value.clear();
    return result;
}

Result<qint64> SqliteStore::appendRows(const std::function<bool(const RowSink& add)>& produce) {
    return appendBulk([&](BulkInsert& bulk, qint64* rows, bool* imported) {
        *imported = true;
        StoreResult added;
        const bool produced = produce([&](const TicketRow& row) {
            added = bulk.add(row);
            if (added.ok())
                ++*rows;
            return added;
        });
        return !added.ok() ? added
               : !produced ? failure(StoreError::Failed, QStringLiteral("the rows' source failed"))
                           : StoreResult();
    });
}

Result<qint64> SqliteStore::appendCopy(const std::function<bool(const CopySink& add)>& produce) {
    return appendBulk([&](BulkInsert& bulk, qint64* rows, bool* imported) {
        StoreResult added;
        qint64 entries = 0;
        const CopySink sink{[&](const StoredRow& row) {
                                if (!added.ok())
                                    return added;
                                added = bulk.add(row.values, row.id);
                                if (added.ok())
                                    ++*rows;
                                return added;
                            },
                            [&](const JournalEntry& entry) {
                                if (!added.ok())
                                    return added;
                                added = insertEntry(entry, EntryStamp::Kept).status;
                                if (added.ok())
                                    ++entries;
                                return added;
                            }};
        const bool produced = produce(sink);
        *imported = entries == 0;
        return !added.ok() ? added
               : !produced ? failure(StoreError::Failed, QStringLiteral("the rows' source failed"))
                           : StoreResult();
    });
}

Result<qint64> SqliteStore::appendBulk(
    const std::function<StoreResult(BulkInsert&, qint64* rows, bool* imported)>& fill) {
    Result<qint64> result;
    result.status = begin();
    for (const QString& sql : {dropUniqueSeat(), dropServiceIndex()}) {
        if (result.ok())
            result.status = run(sql, {});
    }
    // Numbers after every ticket there is or was.
    RowId next = 1;
    if (result.ok()) {
        QSqlQuery* top = statement(
            QStringLiteral("SELECT max(coalesce((SELECT max(rowid) FROM belit), 0), "
                           "coalesce((SELECT max(ticket) FROM belit_journal_ticket), 0)) + 1"),
            &result.status);
        if (top && top->exec() && top->next())
            next = top->value(0).toLongLong();
        else if (top)
            result.status = storeResult(top->lastError());
        if (top)
            top->finish();
    }
    if (!result.ok()) {
        rollback();
        return result;
    }
    BulkInsert bulk(sqliteHandle(m_db), next);
    bool imported = false;
    result.status = fill(bulk, &result.value, &imported);
    // Seats that cancelled or moved tickets freed, and no ticket holds now, are free in the
    // copy too: the journal says which.
    if (result.ok() && !imported)
        result.status = run(
            QStringLiteral(
                "INSERT OR IGNORE INTO belit_freed (\"datee\", \"timee\", \"from\", \"too\", "
                "seat) SELECT d, t, f, o, s FROM (SELECT json_extract(before, '$.datee') AS d, "
                "json_extract(before, '$.timee') AS t, json_extract(before, '$.from') AS f, "
                "json_extract(before, '$.too') AS o, json_extract(before, '$.seat') AS s FROM "
                "belit_journal WHERE kind IN ('cancelled', 'moved')) AS gone WHERE typeof(d) = "
                "'text' AND typeof(t) = 'text' AND typeof(f) = 'text' AND typeof(o) = 'text' AND "
                "s >= 1 AND s = CAST(s AS INTEGER) AND NOT EXISTS (SELECT 1 FROM belit b WHERE "
                "b.\"datee\" = d AND b.\"timee\" = t AND b.\"from\" = f AND b.\"too\" = o AND "
                "b.seat = s)"),
            {});
    if (result.ok() && imported && bulk.first() >= 0) {
        const JournalStamp stamp = journalStamp();
        result.status =
            run(importLotInsert(), {stamp.utc, stamp.local, stamp.clerk, stamp.host, stamp.pid,
                                    QStringLiteral("copied in"), bulk.first() - 1});
    }
    if (result.ok())
        result.status = run(createServiceIndex(), {});
    // Rows that already hold a seat twice are copied as they are; the copy then has no rule.
    if (result.ok()) {
        const StoreResult unique = run(createUniqueSeat(), {});
        if (!unique.ok() && unique.error != StoreError::SeatTaken)
            result.status = unique;
    }
    for (auto known = bulk.knownTexts().cbegin(); result.ok() && known != bulk.knownTexts().cend();
         ++known) {
        const auto& [column, text] = known.key();
        result.status = run(knownTextUpsert(), {column, text, foldedText(text), known.value()});
    }
    if (result.ok())
        result.status = commit();
    if (!result.ok()) {
        rollback();
        result.value = 0;
    }
    return result;
}

} // namespace store::sqlite
