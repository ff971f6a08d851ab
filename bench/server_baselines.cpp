/*
 * Sells tickets on a PostgreSQL server in one transaction per sale, finding the first seat either
 * under an advisory lock or from a counter row. Both ways share saleRows(), which builds one
 * statement storing the rows, journal entry, links and known texts, and sell() binds its values in
 * the same order. The counter table must exist before a CounterRow seller is constructed, since
 * its statement is prepared there; prepareDatabase() makes it.
 */
#include "bench/server_baselines.h"

#include "bench/bound_query.h"
#include "store/folded_text.h"
#include "store/journal.h"
#include "store/postgres/sale_functions.h"
#include "store/postgres/server_address.h"
#include "store/row_values.h"
#include "store/ticket_table.h"

#include <QSqlError>
#include <QUuid>
#include <cmath>

namespace bench {

namespace {

// Quoting is needed because `from` is a reserved word. The names must come in ordinal order, as
// saleRows() places its values by ordinal.
QString quotedColumns() {
    QStringList quoted;
    for (const QString& name : store::columnNames())
        quoted << QLatin1Char('"') + name + QLatin1Char('"');
    return quoted.join(QStringLiteral(", "));
}

} // namespace

// The connection gets a random name, so several can be open at once. If opening fails, *db still
// names a registered connection, which the caller has to remove; if the address does not parse,
// *db is left untouched.
bool openServer(const store::Connection& where, const QString& name, QSqlDatabase* db,
                QString* error) {
    const std::optional<store::postgres::ServerAddress> address =
        store::postgres::parseServerUri(where.target(), error);
    if (!address)
        return false;
    QList<std::pair<QString, QString>> options = address->options;
    options.append({QStringLiteral("application_name"), name});
    if (!address->port.isEmpty())
        options.append({QStringLiteral("port"), address->port});
    *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"),
                                    QUuid::createUuid().toString(QUuid::WithoutBraces));
    db->setHostName(address->host);
    db->setDatabaseName(address->database);
    db->setUserName(address->user);
    db->setConnectOptions(store::postgres::connectOptions(options).value_or(QString()));
    if (db->open())
        return true;
    *error = db->lastError().text();
    return false;
}

namespace {

// The rows of a sale whose first seat is `first` (an expression), its journal entry (`after`,
// an expression) and its known texts. Binds, in order: the own row's values but its seat; the
// first seat where `first` binds; origin, destination, ticket number, name, the first seat
// again, date, time, companions; the entry's stamp (UTC, local, clerk, host, pid), `after`'s
// value, price and paid; column, text and folded text of date, time, origin and destination.
QString saleRows(const QString& first, const QString& after) {
    QStringList own;
    for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal)
        own << (ordinal == store::Seat           ? first
                : store::isNumberColumn(ordinal) ? QStringLiteral("?::double precision")
                                                 : QStringLiteral("?::text"));
    // The parts of one statement share a snapshot and cannot see each other's new rows, so row ids
    // pass on through RETURNING. PostgreSQL runs inserting parts to the end even if the final
    // SELECT ignores them. The companions' constants follow the table's column order. For 3
    // persons the series gives first + 1 and first + 2, and the links get places 1, 2 and 3; for
    // one person the series 1 to 0 is empty.
    return QStringLiteral(
               "own AS (INSERT INTO belit (%1) VALUES (%2) RETURNING row_id), companions AS "
               "(INSERT INTO belit (%1) SELECT ?::text, ?::text, ?::text, ?::text, 1, %3 + g, 0, "
               "0, 0, 0, 0, 0, ?::text, ?::text FROM generate_series(1, ?::int) AS g ORDER BY g "
               "RETURNING row_id), entry AS (INSERT INTO belit_journal (kind, ticket, at_utc, "
               "at_local, clerk, host, pid, after, price, paid) SELECT 'sold', o.row_id, "
               "?::text, ?::text, ?::text, ?::text, ?::bigint, %4, ?::double precision, "
               "?::double precision FROM own o RETURNING entry, ticket), links AS (INSERT INTO "
               "belit_journal_ticket (entry, ticket, place) SELECT e.entry, t.row_id, t.place "
               "FROM entry e, (SELECT e2.ticket AS row_id, 1 AS place FROM entry e2 UNION ALL "
               "SELECT c.row_id, 1 + row_number() OVER (ORDER BY c.row_id) FROM companions c) AS "
               "t), known AS (%5)")
        .arg(quotedColumns(), own.join(QStringLiteral(", ")), first, after,
             store::postgres::knownTextsInsert(
                 QStringLiteral("SELECT o.row_id FROM own o"),
                 QStringLiteral("(VALUES (?::int, ?::text, ?::text), (?::int, ?::text, "
                                "?::text), (?::int, ?::text, ?::text), (?::int, ?::text, "
                                "?::text))")));
}

} // namespace

BaselineSeller::BaselineSeller(const store::Connection& where, Way way, const QString& name)
    : m_way(way) {
    if (!openServer(where, name, &m_db, &m_error))
        return;
    m_lock = QSqlQuery(m_db);
    m_highest = QSqlQuery(m_db);
    m_insert = QSqlQuery(m_db);
    bool prepared = false;
    if (way == Way::AdvisoryLock) {
        prepared =
            m_lock.prepare(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?::text, "
                                          "0))")) &&
            m_highest.prepare(QStringLiteral(
                "SELECT coalesce(max(\"seat\"), 0) FROM belit WHERE \"datee\" = ?::text AND "
                "\"timee\" = ?::text AND \"from\" = ?::text AND \"too\" = ?::text")) &&
            m_insert.prepare(QStringLiteral("WITH %1 SELECT 1")
                                 .arg(saleRows(QStringLiteral("?::double precision"),
                                               QStringLiteral("?::text"))));
    } else {
        // A new departure with 3 persons stores next 4 and returns 4 - 3 = 1. A sale of 2 then
        // proposes 3, moves next to 4 + 3 - 1 = 6 and returns 6 - 2 = 4. The upsert locks the
        // departure's row until the commit, so sales on it queue. The seat is known only on the
        // server, so it is merged into the journal's JSON there.
        prepared = m_insert.prepare(
            QStringLiteral("WITH n AS (INSERT INTO bench_next_seat AS s (service, next) VALUES "
                           "(?::text, ?::int + 1) ON CONFLICT (service) DO UPDATE SET next = "
                           "s.next + excluded.next - 1 RETURNING s.next - ?::int AS first), %1 "
                           "SELECT first FROM n")
                .arg(saleRows(QStringLiteral("(SELECT first FROM n)"),
                              QStringLiteral("(?::jsonb || jsonb_build_object('seat', (SELECT "
                                             "first FROM n)))::text"))));
    }
    // The prepare calls stop at the first failure, so at most one query holds an error.
    if (!prepared)
        m_error = (m_insert.lastError().isValid()    ? m_insert.lastError()
                   : m_highest.lastError().isValid() ? m_highest.lastError()
                                                     : m_lock.lastError())
                      .text();
}

// Qt wants every query and handle on a connection gone before it is removed, so the name is read
// first and the members are emptied. The name is empty if no connection was added.
BaselineSeller::~BaselineSeller() {
    const QString name = m_db.connectionName();
    m_lock = QSqlQuery();
    m_highest = QSqlQuery();
    m_insert = QSqlQuery();
    m_db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

bool BaselineSeller::prepareDatabase(const store::Connection& where, QString* error) {
    QSqlDatabase db;
    bool made = openServer(where, QStringLiteral("bench-baseline"), &db, error);
    if (made) {
        QSqlQuery query(db);
        made = query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS bench_next_seat (service "
                                         "text PRIMARY KEY, next integer NOT NULL)"));
        if (!made)
            *error = query.lastError().text();
    }
    const QString name = db.connectionName();
    db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
    return made;
}

bool BaselineSeller::run(QSqlQuery& query, const QVariantList& values) {
    return runBound(query, values, &m_error);
}

double BaselineSeller::sell(const store::ServiceKey& key, const QString& ticketNo,
                            const QString& name, int persons, double price) {
    // An earlier error ends the sale only when the connection is not open; otherwise it is
    // cleared, so a failed sale does not block the next.
    if (!m_error.isEmpty() && !m_db.isOpen())
        return 0;
    m_error.clear();
    const QStringList texts = store::keyTexts(key);
    store::TicketRow own;
    own[store::Datee] = texts.at(0);
    own[store::Timee] = texts.at(1);
    own[store::From] = texts.at(2);
    own[store::Too] = texts.at(3);
    own[store::No] = ticketNo;
    own[store::Name] = name;
    own[store::Tedad] = double(persons);
    own[store::Money] = price;
    own[store::Total] = price * persons;
    own[store::Pay] = price * persons;
    own[store::Mand] = 0.0;
    // The order here must match the placeholders of saleRows(). The first seat is bound twice for
    // AdvisoryLock, in the own row and for the companions, and not for CounterRow, where it is a
    // subquery.
    const auto values = [&](double first) {
        QVariantList bound;
        for (int ordinal = 0; ordinal < store::kColumnCount; ++ordinal) {
            if (ordinal != store::Seat)
                bound << own[ordinal];
            else if (m_way == Way::AdvisoryLock)
                bound << first;
        }
        bound << texts.at(2) << texts.at(3) << ticketNo << name;
        if (m_way == Way::AdvisoryLock)
            bound << first;
        bound << texts.at(0) << texts.at(1) << persons - 1;
        const store::JournalStamp stamp = store::journalStamp();
        store::TicketRow stored = own;
        stored[store::Seat] = first;
        bound << stamp.utc << stamp.local << stamp.clerk << stamp.host << stamp.pid
              << store::jsonText(store::rowJson(stored)) << price << price * persons;
        for (const int column : {store::Datee, store::Timee, store::From, store::Too})
            bound << column << own[column] << store::foldedText(own[column].toString());
        return bound;
    };
    if (m_way == Way::CounterRow) {
        const QString service = texts.join(QChar(0x1f));
        // `persons` goes in twice, for the stored next seat and for the subtraction in RETURNING.
        // The seat 0 given to values() reaches only the JSON, where the server's merge replaces
        // it.
        if (!run(m_insert, QVariantList{service, persons, persons} + values(0)) || !m_insert.next())
            return 0;
        const double first = m_insert.value(0).toDouble();
        m_insert.finish();
        return first;
    }
    if (!m_db.transaction()) {
        m_error = m_db.lastError().text();
        return 0;
    }
    double first = 0;
    // The lock is a statement of its own before the read: under PostgreSQL's default isolation the
    // read then takes a new snapshot and sees what the previous lock holder committed. The lock
    // lasts until commit or rollback.
    if (run(m_lock, {texts.join(QChar(0x1f))}) &&
        run(m_highest, {texts.at(0), texts.at(1), texts.at(2), texts.at(3)}) && m_highest.next()) {
        // Seats are doubles, so the highest is rounded down first: 7 gives 8, and no rows give 1.
        first = std::floor(m_highest.value(0).toDouble()) + 1;
        m_lock.finish();
        m_highest.finish();
        if (!run(m_insert, values(first)))
            first = 0;
        m_insert.finish();
    }
    if (first > 0 && m_db.commit())
        return first;
    // A failed commit has left no text yet, so it is fetched before the rollback can replace it.
    if (m_error.isEmpty())
        m_error = m_db.lastError().text();
    m_db.rollback();
    return 0;
}

} // namespace bench
