/*
 * Sets up a throwaway ticket database for window tests and gives them ways to disturb it from
 * outside the program. A global data row picks the engine; the database is then either an SQLite
 * file in a temporary folder or a freshly created database on a test PostgreSQL server. Rows go in
 * and out through the store, while raw SQL, refusing triggers and a rival writer use separate Qt
 * connections with unique names. The remaining helpers supply near-match test data, the expected
 * hint text and ticket rows.
 */
#include "tests/sale/window_database.h"

#include "resources/texts.h"
#include "store/ticket_store.h"
#include "tests/support/raw_database.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <QtDebug>
#include <memory>

namespace window_test {

namespace {

// Id128 gives bare hex digits without braces or hyphens. Behind a prefix that starts with a
// letter, the name can therefore stand unquoted in CREATE DATABASE.
QString uniqueName(const QString& prefix) {
    return prefix + QUuid::createUuid().toString(QUuid::Id128);
}

QString serverFolder() {
    return qEnvironmentVariable("TICKET_TEST_PG_DIR");
}

// An unset or non-numeric variable gives 0, which missingEngine() counts as no server.
int serverPort() {
    return qEnvironmentVariable("TICKET_TEST_PG_PORT").toInt();
}

// A plain connection beside the program's: to a database of the test server when one is
// named, else to the ticket file.
QSqlDatabase plainConnection(const QString& name, const QString& file,
                             const QString& serverDatabase) {
    QSqlDatabase db = test_support::openRawDatabase(
        serverDatabase.isEmpty() ? store::Connection::file(file)
                                 : store::Connection::parse(test_support::serverUri(
                                       serverFolder(), serverPort(), serverDatabase)),
        name);
    // A failed open is only reported here; the closed handle still goes back, so callers must
    // check isOpen() or let their statement fail.
    if (!db.isOpen())
        qWarning() << "plain connection:" << db.lastError().text();
    return db;
}

bool run(QSqlDatabase db, const QString& sql, const QVariantList& values) {
    QSqlQuery query(db);
    bool done = false;
    if (values.isEmpty()) {
        done = query.exec(sql); // also statements that cannot be prepared (CREATE DATABASE)
    } else {
        done = query.prepare(sql);
        // Values bind by position from 0, and a failed prepare skips both the loop and the exec,
        // so lastError() still describes the prepare.
        for (qsizetype i = 0; done && i < values.size(); ++i)
            query.bindValue(int(i), values.at(i));
        done = done && query.exec();
    }
    if (!done)
        qWarning() << sql << query.lastError().text();
    return done;
}

// One statement on a connection that lives as long as the call.
bool runOnce(const QString& file, const QString& serverDatabase, const QString& sql,
             const QVariantList& values = {}) {
    const QString name = uniqueName(QStringLiteral("plain_"));
    bool done = false;
    {
        // The handle must be gone before removeDatabase(), because Qt warns about a connection
        // still in use and breaks its queries. Hence the inner block; the query inside run() has
        // ended by then too.
        QSqlDatabase db = plainConnection(name, file, serverDatabase);
        done = db.isOpen() && run(db, sql, values);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

// PostgreSQL cannot drop the database a session is connected to, so these statements run from the
// postgres database. The empty file name is ignored because a server database is named.
bool onAdmin(const QString& sql) {
    return runOnce(QString(), QStringLiteral("postgres"), sql);
}

} // namespace

// engine() reads this column with QFETCH_GLOBAL, so the rows must be added from a test's
// initTestCase_data().
void addEngineRows() {
    QTest::addColumn<QString>("engine");
    QTest::newRow("sqlite") << kSqlite;
    QTest::newRow("postgres") << kPostgres;
}

QString engine() {
    QFETCH_GLOBAL(QString, engine);
    return engine;
}

bool onServer() {
    return engine() == kPostgres;
}

// An empty result means the chosen engine can run, which for SQLite is always the case.
QString missingEngine() {
    if (onServer() && (serverFolder().isEmpty() || serverPort() <= 0))
        return QStringLiteral("no test server: run through CTest (TICKET_TEST_PG_DIR, _PORT)");
    return {};
}

TicketDatabase::TicketDatabase() {
    QTemporaryDir folder;
    if (!folder.isValid())
        return;
    // The QTemporaryDir object ends with this constructor; without this call the folder would
    // vanish with it. From here on the destructor has to remove it.
    folder.setAutoRemove(false);
    m_folder = folder.path();
    store::Connection where = store::Connection::file(filePath(QStringLiteral("tickets.sqlite")));
    if (onServer()) {
        const QString name = uniqueName(QStringLiteral("tk_"));
        if (!onAdmin(QStringLiteral("CREATE DATABASE ") + name))
            return;
        // Stored only once the server has created the database, so the destructor drops nothing
        // that was never made. It is also set before createStore(), so a failure there still leads
        // to the drop.
        m_serverDatabase = name;
        where = store::Connection::parse(
            QStringLiteral("postgresql:///%1?host=%2&port=%3&user=postgres")
                .arg(name, serverFolder())
                .arg(serverPort()));
    }
    const store::OpenStatus status = store::createStore(where);
    if (status.ok())
        m_where = where;
    else
        qWarning() << "cannot create the tickets:" << status.detail;
}

TicketDatabase::~TicketDatabase() {
    // FORCE ends sessions that are still connected, which would otherwise make the drop fail.
    if (!m_serverDatabase.isEmpty())
        onAdmin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_serverDatabase));
    if (!m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

QString TicketDatabase::filePath(const QString& name) const {
    return m_folder + QLatin1Char('/') + name;
}

// Succeeds only if the store reports exactly as many appended rows as were given; an empty list
// therefore expects a count of 0.
bool TicketDatabase::append(const QList<store::TicketRow>& rows) const {
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> tickets = store::openStore(m_where, &status);
    if (!tickets) {
        qWarning() << "cannot open the tickets:" << status.detail;
        return false;
    }
    const store::Result<qint64> appended =
        tickets->appendRows([&](const store::TicketStore::RowSink& add) {
            for (const store::TicketRow& row : rows) {
                const store::StoreResult added = add(row);
                if (!added.ok()) {
                    qWarning() << "row refused:" << added.detail;
                    return true;
                }
            }
            return true;
        });
    if (!appended.ok())
        qWarning() << "rows not appended:" << appended.status.detail;
    return appended.ok() && appended.value == rows.size();
}

// A store that cannot be opened gives an empty list, just as one without rows would; only the
// warning tells them apart.
QList<store::StoredRow> TicketDatabase::rows() const {
    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> reader =
        store::openStore(m_where, &status, store::OpenMode::ReadOnly);
    if (!reader) {
        qWarning() << "cannot read the tickets:" << status.detail;
        return {};
    }
    const store::Result<QList<store::StoredRow>> all = reader->rowsAfter(-1, 1'000'000);
    if (!all.ok())
        qWarning() << "cannot read the tickets:" << all.status.detail;
    return all.value;
}

bool TicketDatabase::exec(const QString& sql, const QVariantList& values) const {
    return runOnce(m_where.target(), m_serverDatabase, sql, values);
}

bool TicketDatabase::refuseInserts(double seat) const {
    // A negative seat means every insert is refused. With seat 12 the condition is "NEW.seat =
    // 12", so other seats, and rows whose seat is null, still go in.
    const QString when = seat < 0 ? QString() : QStringLiteral("NEW.seat = %1").arg(seat);
    if (m_serverDatabase.isEmpty())
        return exec(QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON belit %1 "
                                   "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(when.isEmpty() ? QString() : QStringLiteral("WHEN ") + when));
    // PostgreSQL triggers call a function, so two objects are needed here. RETURN NEW lets the row
    // through; returning null would drop it silently instead of raising an error. Without a
    // condition the test becomes "IF true".
    return exec(QStringLiteral("CREATE FUNCTION refuse_rows() RETURNS trigger LANGUAGE plpgsql AS "
                               "$$ BEGIN IF %1 THEN RAISE EXCEPTION 'refused'; END IF; "
                               "RETURN NEW; END $$")
                    .arg(when.isEmpty() ? QStringLiteral("true") : when)) &&
           exec(QStringLiteral("CREATE TRIGGER refuse_rows BEFORE INSERT ON belit FOR EACH ROW "
                               "EXECUTE FUNCTION refuse_rows()"));
}

bool TicketDatabase::allowInserts() const {
    if (m_serverDatabase.isEmpty())
        return exec(QStringLiteral("DROP TRIGGER refuse_rows"));
    // The trigger depends on the function, so it has to go first. Both names are fixed, so
    // refuseInserts() can be called again only after this has succeeded.
    return exec(QStringLiteral("DROP TRIGGER refuse_rows ON belit")) &&
           exec(QStringLiteral("DROP FUNCTION refuse_rows()"));
}

OtherCounter::OtherCounter(const TicketDatabase& database)
    : m_name(uniqueName(QStringLiteral("other_counter_"))) {
    // The returned handle is dropped on purpose: Qt keeps the open connection under m_name, and
    // the other methods look it up there.
    plainConnection(m_name, database.where().target(), database.serverDatabase());
}

OtherCounter::~OtherCounter() {
    // Passing false keeps Qt from reopening a closed connection. The temporary handle ends with
    // this statement, before the name is removed.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

// Takes the write lock at once, so that other writers are held off before this connection has
// changed anything. A plain BEGIN in SQLite would wait for the first write. In PostgreSQL the
// EXCLUSIVE table lock conflicts with inserts, updates and deletes but still lets plain SELECTs
// read. The lock lasts until rollback() or the end of the connection.
bool OtherCounter::beginWrite() {
    if (QSqlDatabase::database(m_name, false).driverName() == QLatin1String("QSQLITE"))
        return exec(QStringLiteral("BEGIN IMMEDIATE"));
    // Every write of a counter adds or removes rows of the ticket table.
    return exec(QStringLiteral("BEGIN")) &&
           exec(QStringLiteral("LOCK TABLE belit IN EXCLUSIVE MODE"));
}

void OtherCounter::rollback() {
    exec(QStringLiteral("ROLLBACK"));
}

bool OtherCounter::exec(const QString& sql) {
    return run(QSqlDatabase::database(m_name, false), sql, {});
}

// Each row pairs a stored service with a typed one, both as date, time and two places, and says
// whether a hint is expected. A hint is due when the two differ only in spelling, not when they
// are identical or name different services.
void addNearMatchRows() {
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<bool>("hinted");
    const QStringList tehran{QStringLiteral("1499/09/09"), QStringLiteral("08:30"),
                             QStringLiteral("Tehran"), QString::fromUtf8("مشهد")};
    // Copies the tehran key and replaces one part, so each row built this way tests a single
    // difference.
    const auto typed = [&](int part, const QString& text) {
        QStringList key = tehran;
        key[part] = text;
        return key;
    };
    QTest::newRow("letter case") << tehran << typed(2, QStringLiteral("tEHRAN")) << true;
    QTest::newRow("blanks at the ends") << tehran << typed(3, QString::fromUtf8(" مشهد ")) << true;
    // The typed word has invisible characters around it and looks the same as the stored one. An
    // editor that strips them would turn this row into an exact match, which expects no hint.
    QTest::newRow("invisible marks")
        << tehran << typed(3, QString::fromUtf8("‏مشهد​")) << true;
    QTest::newRow("Persian digits") << tehran << typed(0, QString::fromUtf8("۱۴۹۹/۰۹/۰۹")) << true;
    QTest::newRow("Arabic-Indic digits") << tehran << typed(1, QString::fromUtf8("٠٨:٣٠")) << true;
    QTest::newRow("time without its leading zero")
        << tehran << typed(1, QStringLiteral("8:30")) << true;
    QTest::newRow("one-digit month and day")
        << tehran << typed(0, QStringLiteral("1499/9/9")) << true;
    // Arabic yeh and kaf stored, the Persian forms typed, and the other way round.
    const QStringList kerman{QStringLiteral("1499/09/09"), QStringLiteral("08:30"),
                             QString::fromUtf8("كرمان"), QString::fromUtf8("شيراز")};
    QStringList persianForms = kerman;
    persianForms[2] = QString::fromUtf8("کرمان");
    persianForms[3] = QString::fromUtf8("شیراز");
    QTest::newRow("yeh and kaf") << kerman << persianForms << true;
    QTest::newRow("yeh and kaf, stored Persian") << persianForms << kerman << true;
    QTest::newRow("typed as stored") << tehran << tehran << false;
    // A real difference in time, unlike "8:30" above, which is the stored "08:30" written shorter.
    QTest::newRow("another service") << tehran << typed(1, QStringLiteral("09:30")) << false;
    // Differences in several boxes must be forgiven together: Persian digits in the date, and both
    // letter case and a trailing blank in the first place.
    QTest::newRow("two boxes mistyped")
        << tehran
        << QStringList{QString::fromUtf8("۱۴۹۹/۰۹/۰۹"), QStringLiteral("08:30"),
                       QStringLiteral("tehran "), QString::fromUtf8("مشهد")}
        << true;
}

// Builds the expected text from the stored spelling, not the typed one. For the tehran key the
// inserted part starts «1499/09/09» «08:30» «Tehran».
QString nearMatchHint(const QStringList& stored) {
    QStringList named;
    for (const QString& text : stored)
        named << QStringLiteral("«%1»").arg(text);
    return QString::fromUtf8(texts::kSimilarService).arg(named.join(QLatin1Char(' ')));
}

// Pairs are applied in order, so a repeated ordinal keeps its last value.
store::TicketRow ticketRow(const QList<std::pair<int, QVariant>>& values) {
    store::TicketRow row;
    for (const auto& [ordinal, value] : values)
        row[ordinal] = value;
    return row;
}

} // namespace window_test
