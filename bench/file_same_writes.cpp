/*
 * Sells tickets by stepping prepared statements through SQLite's C interface, a sale being two
 * write transactions. The constructor opens the ticket file and prepares the statements; sell()
 * keeps the sale's texts in members, picks the first seat, runs hold() under synchronous=NORMAL
 * and commits, then runs save() under synchronous=FULL. save() relies on the rows hold() left
 * under the same sale name. Statements and bound texts are shared, so one object makes one sale at
 * a time, and an error kept in m_error ends later sales at once.
 */
#include "bench/file_same_writes.h"

#include "store/sqlite/sqlite_connection.h"

#include <sqlite3.h>

namespace bench {

namespace {

// The statements in the order of FileSameWritesSeller::Statement. A departure's texts are ?1
// to ?4 (date, time, from, to) wherever they are bound.
constexpr const char* kStatements[] = {
    "SELECT seat FROM belit WHERE \"datee\" = ?1 AND \"timee\" = ?2 AND \"from\" = ?3 AND \"too\" "
    "= ?4 ORDER BY seat DESC LIMIT 1",
    "SELECT seat FROM belit_freed WHERE \"datee\" = ?1 AND \"timee\" = ?2 AND \"from\" = ?3 AND "
    "\"too\" = ?4 ORDER BY seat",
    "INSERT INTO belit (\"datee\", \"timee\", \"from\", \"too\", \"no\", \"name\", seat, tedad, "
    "money, total, pay, mand, spare1, spare2) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
    "?10, 0, 0, 0)",
    "INSERT INTO belit_hold_row (sale, row) VALUES (?, ?)",
    "INSERT INTO belit_hold (\"datee\", \"timee\", \"from\", \"too\", \"no\", \"name\", sale, "
    "companions, seat, host, boot, pid, started) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "'host', 'boot', 1, 'started')",
    // Known texts by column: the date 12, the time 13, from 0, to 1.
    "SELECT count(*) FROM belit_text WHERE col = 12 AND text = ?1 OR col = 13 AND text = ?2 OR "
    "col = 0 AND text = ?3 OR col = 1 AND text = ?4",
    "INSERT INTO belit_text (col, text, folded, last_row) VALUES (?1, ?2, ?2, ?3) ON CONFLICT "
    "(col, text) DO NOTHING",
    "SELECT seat FROM belit_hold WHERE sale = ?",
    "UPDATE belit_text SET last_row = ?5 WHERE col = 12 AND text = ?1 OR col = 13 AND text = ?2 "
    "OR col = 0 AND text = ?3 OR col = 1 AND text = ?4",
    "SELECT rowid FROM belit WHERE rowid IN (SELECT row FROM belit_hold_row WHERE sale = ?) "
    "ORDER BY seat",
    "INSERT INTO belit_journal (kind, ticket, at_utc, at_local, clerk, host, pid, after, price, "
    "paid) VALUES ('sold', ?, strftime('%Y-%m-%dT%H:%M:%fZ'), datetime('now', 'localtime'), "
    "'clerk', 'host', 1, ?, ?, ?)",
    "INSERT INTO belit_journal_ticket (entry, ticket) VALUES (?, ?)",
    "DELETE FROM belit_hold_row WHERE sale = ?",
    "DELETE FROM belit_hold WHERE sale = ?",
};
// The constructor indexes this array by the enum, which is private to the class, so the count is a
// plain number here: a new statement needs enum, array position and number changed together.
static_assert(std::size(kStatements) == 14);

// SQLITE_STATIC makes SQLite keep the pointer without copying, so the buffer must stay alive and
// unchanged until the statement has been stepped. Hence the sale's texts are members; a local may
// be bound only if it outlives the step.
void bindText(sqlite3_stmt* statement, int place, const QByteArray& text) {
    sqlite3_bind_text(statement, place, text.constData(), int(text.size()), SQLITE_STATIC);
}

} // namespace

FileSameWritesSeller::FileSameWritesSeller(const QString& path) {
    const store::OpenStatus status =
        store::sqlite::openTicketFile(path, store::OpenMode::ReadWrite, &m_db);
    m_handle = status.ok() ? store::sqlite::sqliteHandle(m_db) : nullptr;
    if (!m_handle) {
        m_error =
            status.detail.isEmpty() ? QStringLiteral("cannot open %1").arg(path) : status.detail;
        return;
    }
    for (int i = 0; i < StatementCount; ++i) {
        if (sqlite3_prepare_v3(m_handle, kStatements[i], -1, SQLITE_PREPARE_PERSISTENT,
                               &m_statements[i], nullptr) != SQLITE_OK) {
            fail();
            return;
        }
    }
}

FileSameWritesSeller::~FileSameWritesSeller() {
    // Statements go before the connection, which SQLite does not fully close while one is left.
    // Finalizing a null entry does nothing.
    for (sqlite3_stmt* statement : m_statements)
        sqlite3_finalize(statement);
    if (m_db.isValid())
        store::sqlite::closeTicketFile(&m_db);
}

bool FileSameWritesSeller::fail() {
    m_error = QString::fromUtf8(sqlite3_errmsg(m_handle));
    return false;
}

bool FileSameWritesSeller::exec(const char* sql) {
    return sqlite3_exec(m_handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK || fail();
}

// Steps once; with `row`, onto a row that is left for the caller to read and reset.
bool FileSameWritesSeller::step(Statement which, bool row) {
    sqlite3_stmt* statement = m_statements[which];
    const int code = sqlite3_step(statement);
    if (row && code == SQLITE_ROW)
        return true;
    // A statement must be reset before it can be bound again, after an error too. The reset
    // reports the failed step's error once more, so fail() still finds its message.
    sqlite3_reset(statement);
    if (code == SQLITE_DONE && !row)
        return true;
    // A row that was not asked for counts as success. Being done when a row was asked for is a
    // failure, which is how save() stops on a missing hold.
    return code == SQLITE_ROW || fail();
}

// The write's number in the file's header, as every write of the program's has it.
bool FileSameWritesSeller::numberWrite() {
    const QByteArray number = "PRAGMA user_version = " + QByteArray::number(++m_writeNumber);
    return exec(number.constData());
}

void FileSameWritesSeller::bindService(sqlite3_stmt* statement) {
    for (int i = 0; i < 4; ++i)
        bindText(statement, i + 1, m_service[i]);
}

// Only binds; the caller steps InsertRow. The product fills both total and pay: 3 persons at
// 250000 give 750000, a companion's 1 at 0 gives 0.
void FileSameWritesSeller::bindRow(double seat, double persons, double price) {
    sqlite3_stmt* insert = m_statements[InsertRow];
    bindService(insert);
    bindText(insert, 5, m_ticketNo);
    bindText(insert, 6, m_name);
    sqlite3_bind_double(insert, 7, seat);
    sqlite3_bind_double(insert, 8, persons);
    sqlite3_bind_double(insert, 9, price);
    sqlite3_bind_double(insert, 10, price * persons);
}

// Needs the transaction sell() began. Companions get their rows now, the buyer's seat only an
// entry in belit_hold: with first 8 and 3 persons, rows are made for seats 9 and 10, and save()
// adds seat 8.
bool FileSameWritesSeller::hold(double first, int persons) {
    sqlite3_stmt* freed = m_statements[Freed];
    bindService(freed);
    while (sqlite3_step(freed) == SQLITE_ROW)
        continue;
    sqlite3_reset(freed);
    qint64 lastCompanion = -1;
    for (int i = 1; i < persons; ++i) {
        bindRow(first + i, 1, 0);
        if (!step(InsertRow))
            return false;
        // Taken before the hold row's insert, which can replace the connection's last rowid.
        lastCompanion = sqlite3_last_insert_rowid(m_handle);
        sqlite3_stmt* held = m_statements[InsertHoldRow];
        bindText(held, 1, m_sale);
        sqlite3_bind_int64(held, 2, lastCompanion);
        if (!step(InsertHoldRow))
            return false;
    }
    // The companions' texts known at once: read when known, else added.
    if (persons > 1) {
        sqlite3_stmt* count = m_statements[CountTexts];
        bindService(count);
        if (!step(CountTexts, true))
            return false;
        const int known = sqlite3_column_int(count, 0);
        sqlite3_reset(count);
        const int columns[] = {12, 13, 0, 1};
        // `columns` and m_service run in the same order. A known departure counts 4 and adds
        // nothing; if only the date is new the count is 3, all four are tried, and the conflict
        // clause skips the three present.
        for (int i = 0; known < 4 && i < 4; ++i) {
            sqlite3_stmt* add = m_statements[AddText];
            sqlite3_bind_int(add, 1, columns[i]);
            bindText(add, 2, m_service[i]);
            sqlite3_bind_int64(add, 3, lastCompanion);
            if (!step(AddText))
                return false;
        }
    }
    sqlite3_stmt* hold = m_statements[InsertHold];
    bindService(hold);
    bindText(hold, 5, m_ticketNo);
    bindText(hold, 6, m_name);
    bindText(hold, 7, m_sale);
    sqlite3_bind_int(hold, 8, persons - 1);
    sqlite3_bind_double(hold, 9, first);
    return step(InsertHold);
}

bool FileSameWritesSeller::save(double first, int persons, double price) {
    sqlite3_stmt* read = m_statements[ReadHold];
    bindText(read, 1, m_sale);
    if (!step(ReadHold, true))
        return false;
    sqlite3_reset(read);
    bindRow(first, persons, price);
    if (!step(InsertRow))
        return false;
    const qint64 own = sqlite3_last_insert_rowid(m_handle);
    sqlite3_stmt* move = m_statements[MoveTexts];
    bindService(move);
    sqlite3_bind_int64(move, 5, own);
    if (!step(MoveTexts))
        return false;
    QList<qint64> tickets = {own};
    // The companions are found through belit_hold_row, so this must run before its rows are
    // deleted below. The list becomes the own row, then the companions by seat.
    sqlite3_stmt* companions = m_statements[Companions];
    bindText(companions, 1, m_sale);
    while (sqlite3_step(companions) == SQLITE_ROW)
        tickets << sqlite3_column_int64(companions, 0);
    sqlite3_reset(companions);
    // The entry's copy of the row, about as long as the program's.
    const QByteArray after =
        QByteArrayLiteral("{\"datee\":\"") + m_service[0] + "\",\"timee\":\"" + m_service[1] +
        "\",\"from\":\"" + m_service[2] + "\",\"too\":\"" + m_service[3] + "\",\"no\":\"" +
        m_ticketNo + "\",\"name\":\"" + m_name + "\",\"tedad\":" + QByteArray::number(persons) +
        ",\"seat\":" + QByteArray::number(first) + ",\"money\":" + QByteArray::number(price) +
        ",\"total\":" + QByteArray::number(price * persons) +
        ",\"pay\":" + QByteArray::number(price * persons) +
        ",\"mand\":0,\"spare1\":0,\"spare2\":0}";
    sqlite3_stmt* entry = m_statements[InsertEntry];
    sqlite3_bind_int64(entry, 1, own);
    bindText(entry, 2, after);
    sqlite3_bind_double(entry, 3, price);
    sqlite3_bind_double(entry, 4, price * persons);
    if (!step(InsertEntry))
        return false;
    const qint64 entryId = sqlite3_last_insert_rowid(m_handle);
    for (const qint64 ticket : tickets) {
        sqlite3_stmt* link = m_statements[InsertLink];
        sqlite3_bind_int64(link, 1, entryId);
        sqlite3_bind_int64(link, 2, ticket);
        if (!step(InsertLink))
            return false;
    }
    for (const Statement deletion : {DeleteHoldRows, DeleteHold}) {
        bindText(m_statements[deletion], 1, m_sale);
        if (!step(deletion))
            return false;
    }
    return true;
}

double FileSameWritesSeller::sell(const store::ServiceKey& key, const QString& ticketNo,
                                  const QString& name, int persons, double price) {
    if (!m_handle || !m_error.isEmpty())
        return 0;
    m_service = {key.date.toUtf8(), key.time.toUtf8(), key.from.toUtf8(), key.to.toUtf8()};
    m_ticketNo = ticketNo.toUtf8();
    m_name = name.toUtf8();
    m_sale = "sale-" + QByteArray::number(++m_sales);
    // The persons box: the seats and companions held, not waiting for the disk.
    if (!exec("PRAGMA synchronous=NORMAL") || !exec("BEGIN IMMEDIATE") || !numberWrite())
        return 0;
    // BEGIN IMMEDIATE already holds the write lock, so no other writer can add a higher seat
    // between this read and the hold's commit. No row gives first 1; a highest seat of 7 gives 8.
    sqlite3_stmt* highest = m_statements[Highest];
    bindService(highest);
    const double first =
        (sqlite3_step(highest) == SQLITE_ROW ? sqlite3_column_double(highest, 0) : 0) + 1;
    sqlite3_reset(highest);
    bool ok = hold(first, persons) && exec("COMMIT");
    // SQLite changes this level only outside a transaction, so it is set between the hold's commit
    // and the save's BEGIN.
    ok = exec("PRAGMA synchronous=FULL") && ok;
    // The save: the sale's one durable commit.
    ok = ok && exec("BEGIN IMMEDIATE") && numberWrite() && save(first, persons, price) &&
         exec("COMMIT");
    if (ok)
        return first;
    // Not run through exec(), so a failing rollback leaves m_error as it is. It undoes only the
    // open transaction; a hold already committed stays in the file.
    sqlite3_exec(m_handle, "ROLLBACK", nullptr, nullptr, nullptr);
    return 0;
}

} // namespace bench
