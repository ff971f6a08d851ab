#include "store/postgres/postgres_store.h"

#include "store/folded_text.h"
#include "store/postgres/connect_failure.h"
#include "store/postgres/counter_rights.h"
#include "store/postgres/server_address.h"
#include "store/row_values.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSysInfo>
#include <QUuid>
#include <array>

#include <pwd.h>
#include <unistd.h>

namespace store::postgres {

namespace {

// Rows appended in one statement.
constexpr int kAppendBatch = 2000;
// Rows a copy reads in one statement.
constexpr int kReadBatch = 5000;

QString newConnectionName() {
    return QStringLiteral("belit-pg-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A counter key of 62 bits, so that both halves of the two-key advisory lock are positive.
qint64 newCounterKey() {
    return qint64(QRandomGenerator::system()->generate64() & ((quint64(1) << 62) - 1));
}

QVariantList counterLockKeys(qint64 counter) {
    return {int(counter >> 31), int(counter & 0x7fffffff)};
}

// Text of a hold's or a companion row's text column: a null text is an empty one.
QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

// One text for the service lock; the unit separator cannot be typed into a box.
QString serviceLockText(const ServiceKey& key) {
    return keyTexts(key).join(QChar(0x1f));
}

// A text[] literal of the sale ids.
QString textArray(const QStringList& values) {
    QStringList quoted;
    for (QString value : values) {
        value.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        quoted << QLatin1Char('"') + value + QLatin1Char('"');
    }
    return QLatin1Char('{') + quoted.join(u',') + QLatin1Char('}');
}

// A bound value as an element of an array literal: NULL, a number written so that it reads
// back bit for bit, or a quoted text.
QString arrayElement(const QVariant& value) {
    if (value.isNull())
        return QStringLiteral("NULL");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    QString text = value.toString();
    text.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The clerk's login, so that two clerks on one PC tell apart in pg_stat_activity.
QString loginName() {
    if (const passwd* entry = getpwuid(geteuid()); entry && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER", QStringLiteral("?"));
}

// How the server lists this counter: user@host/pid. The server keeps 63 bytes of it.
QString counterName() {
    return QStringLiteral("ticket-office %1@%2/%3")
        .arg(loginName(), QSysInfo::machineHostName())
        .arg(QCoreApplication::applicationPid());
}

void removeConnection(QSqlDatabase* db) {
    const QString name = db->connectionName();
    *db = QSqlDatabase();
    // The driver goes with the connection; queries left over then free nothing on the server,
    // which drops a session's prepared statements itself.
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
}

// A new Qt connection to the server, open. libpq reads a password from its own sources
// (~/.pgpass, PGPASSWORD, a service file) unless the URI holds one. `readsAnywhere`: a store
// that only reads may have a host that takes no writes when none does.
OpenStatus connectServer(const Connection& where, QSqlDatabase* db, bool readsAnywhere) {
    QString error;
    const std::optional<ServerAddress> address = parseServerUri(where.target(), &error);
    if (!address)
        return {OpenError::BadAddress, QStringLiteral("%1: %2").arg(where.displayName(), error)};
    // A password in the address would sit in the settings and command lines in the clear.
    if (!address->password.isEmpty() ||
        std::any_of(address->options.cbegin(), address->options.cend(),
                    [](const auto& option) { return option.first == QLatin1String("password"); }))
        return {OpenError::BadAddress,
                QStringLiteral("%1: a password in the address is not taken; put it in ~/.pgpass, "
                               "PGPASSWORD or a service file")
                    .arg(where.displayName())};
    // A server that does not answer must not freeze a window for libpq's default of forever:
    // neither when connecting nor, over the network, when it vanishes while a counter waits
    // for its answer (keepalive probes then end the wait in about 20 s). The address's own
    // options come after these and win.
    QList<std::pair<QString, QString>> options = {
        {QStringLiteral("connect_timeout"), QStringLiteral("3")},
        {QStringLiteral("keepalives_idle"), QStringLiteral("10")},
        {QStringLiteral("keepalives_interval"), QStringLiteral("3")},
        {QStringLiteral("keepalives_count"), QStringLiteral("3")},
        {QStringLiteral("application_name"), counterName()}};
    if (!address->port.isEmpty())
        options.append({QStringLiteral("port"), address->port});
    const bool chosen =
        std::any_of(address->options.cbegin(), address->options.cend(), [](const auto& option) {
            return option.first == QLatin1String("target_session_attrs");
        });
    // Of several hosts (a primary and its standby, an old primary kept read-only), the one
    // that takes writes now: a counter's place, and for a copy or a check the newest tickets.
    // An address may choose otherwise itself.
    if (!connectOptions(options + address->options))
        return {OpenError::Failed,
                QStringLiteral("%1: a connection option holds a ';', which Qt's PostgreSQL "
                               "driver cannot pass")
                    .arg(where.displayName())};
    const auto attempt = [&](const QString& target) -> std::optional<QSqlError> {
        QList<std::pair<QString, QString>> all = options;
        all.append({QStringLiteral("target_session_attrs"), target});
        all << address->options;
        const std::optional<QString> connectText = connectOptions(all);
        *db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), newConnectionName());
        db->setHostName(address->host);
        db->setDatabaseName(address->database);
        db->setUserName(address->user);
        db->setConnectOptions(connectText.value_or(QString()));
        if (db->open())
            return std::nullopt;
        const QSqlError failure = db->lastError();
        removeConnection(db);
        return failure;
    };
    std::optional<QSqlError> failed = attempt(QStringLiteral("read-write"));
    if (failed && readsAnywhere && !chosen)
        failed = attempt(QStringLiteral("any"));
    if (!failed)
        return {};
    const QSqlError failure = *failed;
    QString why = failure.databaseText().trimmed();
    if (why.isEmpty())
        why = failure.text().trimmed();
    return connectFailure(why, where.displayName());
}

OpenStatus openFailure(const QSqlQuery& query) {
    return {OpenError::Failed, query.lastError().text()};
}

bool retryable(const QString& state) {
    return state == QLatin1String("40001") || state == QLatin1String("40P01");
}

} // namespace

std::unique_ptr<PostgresStore> PostgresStore::open(const Connection& where, OpenMode mode,
                                                   OpenStatus* status) {
    std::unique_ptr<PostgresStore> store(new PostgresStore(where, mode));
    *status = store->startSession();
    bool ordered = false;
    if (status->ok())
        *status = checkTicketTable(store->m_db, &store->m_columns, &ordered);
    // A role without its rights would fail at the first sale; it is told now, with the grants
    // that mend it.
    if (status->ok()) {
        const QStringList grants = missingRights(store->m_db, mode, status);
        if (status->ok() && !grants.isEmpty())
            *status = {OpenError::NoRights,
                       QStringLiteral("%1: the role may not use every ticket table")
                           .arg(where.displayName()),
                       grants.join(QLatin1Char('\n'))};
    }
    if (status->ok())
        *status = checkSchemaVersion(store->m_db);
    // Stored order comes with the first upgrade, which only a counter makes.
    if (status->ok() && !ordered && mode == OpenMode::ReadOnly)
        *status = {OpenError::Failed,
                   QStringLiteral("%1: the ticket tables must first be opened by a counter")
                       .arg(where.displayName())};
    if (status->ok() && mode == OpenMode::ReadWrite) {
        *status = upgradeSchema(store->m_db, store->m_columns);
        // Only the tables' owner brings them up to date.
        if (status->error == OpenError::Failed &&
            (status->detail.contains(QLatin1String("must be owner")) ||
             status->detail.contains(QLatin1String("permission denied"))))
            *status = {OpenError::NoRights, status->detail,
                       QStringLiteral("the tables' owner opens them once (ticket-office "
                                      "--database URI), which brings them up to date")};
        // Records of sales whose counters never came back to confirm them.
        if (status->ok() &&
            !store
                 ->run(QStringLiteral("DELETE FROM belit_stored_sale WHERE stored < now() - "
                                      "interval '7 days'"),
                       {})
                 .ok())
            *status = {OpenError::Failed, QStringLiteral("cannot tidy the stored-sale records")};
    }
    if (!status->ok())
        return nullptr;
    if (mode == OpenMode::ReadWrite)
        store->refoldKnownTexts();
    return store;
}

void PostgresStore::refoldKnownTexts() {
    // Texts folded by an earlier version of the program; one row per distinct key text. A
    // failure leaves them for the next counter.
    QList<std::pair<QVariantList, QString>> changed;
    StoreResult status;
    QSqlQuery* query =
        statement(QStringLiteral("SELECT col, text, folded FROM belit_text"), &status);
    if (!query || !exec(query, {}).ok())
        return;
    while (query->next()) {
        const QString folded = foldedText(query->value(1).toString());
        if (folded != query->value(2).toString())
            changed.append({{query->value(0), query->value(1)}, folded});
    }
    query->finish();
    if (changed.isEmpty())
        return;
    // Left for the next counter when it fails.
    static_cast<void>(transact([&] {
        StoreResult updated;
        for (const auto& [key, folded] : std::as_const(changed)) {
            updated = run(QStringLiteral("UPDATE belit_text SET folded = ?::text WHERE col = "
                                         "?::int AND text = ?::text"),
                          {folded, key.at(0), key.at(1)});
            if (!updated.ok())
                break;
        }
        return updated;
    }));
}

PostgresStore::PostgresStore(const Connection& where, OpenMode mode)
    : m_connection(where), m_mode(mode), m_counter(newCounterKey()) {}

PostgresStore::~PostgresStore() {
    endSession();
}

OpenStatus PostgresStore::startSession() {
    OpenStatus status = connectServer(m_connection, &m_db, m_mode == OpenMode::ReadOnly);
    if (!status.ok())
        return status;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // A write waits this long for another counter's lock, then reports busy (0 would mean
    // waiting for ever). Notices (an index that is not there to drop) are nothing for stderr.
    // Every statement is prepared once and its plan kept: the server would otherwise plan a
    // sale's statements again on every call, which costs more than running them.
    // A counter leaves the server's own default_transaction_read_only alone: an office that
    // turns it on takes the host out of service (a primary replaced by its standby), and the
    // counters' next writes then fail with 25006 and find the host that took over. The last
    // column: this host takes no writes now (a standby, or such a host), whatever libpq chose.
    // (Setting it at all, even to its own value, would pin it for the session.)
    query.prepare(
        QStringLiteral("SELECT set_config('lock_timeout', ?, false), %1, "
                       "set_config('client_min_messages', 'warning', false), "
                       "set_config('plan_cache_mode', 'force_generic_plan', false), "
                       "pg_is_in_recovery() OR current_setting('transaction_read_only')::bool")
            .arg(m_mode == OpenMode::ReadOnly
                     ? QStringLiteral("set_config('default_transaction_read_only', 'on', false)")
                     : QStringLiteral("''")));
    query.addBindValue(QStringLiteral("%1ms").arg(qMax(1, busyTimeoutMs())));
    if (!query.exec() || !query.next())
        status = openFailure(query);
    else if (m_mode == OpenMode::ReadWrite && query.value(4).toBool())
        status = {OpenError::Unreachable,
                  QStringLiteral("%1: the server takes no writes (a standby, or read-only)")
                      .arg(m_connection.displayName())};
    // The same key again after a reconnect keeps the holds nobody released meanwhile; a key
    // that another session holds (ours, not yet ended on the server) is given up for a new one.
    if (status.ok() && m_mode == OpenMode::ReadWrite) {
        if (!query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?::int4, ?::int4)")))
            status = openFailure(query);
        for (int attempt = 0; status.ok(); ++attempt) {
            const QVariantList keys = counterLockKeys(m_counter);
            query.bindValue(0, keys.at(0));
            query.bindValue(1, keys.at(1));
            if (!query.exec() || !query.next()) {
                status = openFailure(query);
                break;
            }
            if (query.value(0).toBool())
                break;
            if (attempt >= 8) {
                status = {OpenError::Failed, QStringLiteral("no free counter key")};
                break;
            }
            m_counter = newCounterKey();
        }
    }
    query = QSqlQuery();
    if (!status.ok()) {
        if (!m_db.isOpen())
            status.error = OpenError::Unreachable;
        removeConnection(&m_db);
    }
    m_lost = !status.ok();
    return status;
}

void PostgresStore::endSession() {
    removeConnection(&m_db);
    m_statements.clear();
}

StoreResult PostgresStore::ensureSession() {
    if (!m_lost && m_db.isOpen())
        return {};
    endSession();
    const OpenStatus status = startSession();
    if (!status.ok())
        return failure(StoreError::Disconnected, status.detail);
    return {};
}

StoreResult PostgresStore::failed(const QSqlError& error) {
    const QString state = error.nativeErrorCode();
    m_lastState = state;
    StoreError kind = StoreError::Failed;
    // The server gives every error of its own a SQLSTATE: none is libpq losing the
    // connection, which the driver may still call open when a write failed first (a server
    // killed outright). A session that was sound after all is only started again.
    if (!m_db.isOpen() || state.isEmpty() || state.startsWith(QLatin1String("08")) ||
        state == QLatin1String("57P01") || state == QLatin1String("57P02") ||
        state == QLatin1String("57P03")) {
        m_lost = true;
        kind = StoreError::Disconnected;
    } else if (state == QLatin1String("23505")) {
        kind = StoreError::SeatTaken;
    } else if (state == QLatin1String("55P03") || state == QLatin1String("57014") ||
               retryable(state)) {
        kind = StoreError::Busy;
    } else if (state.startsWith(QLatin1String("53"))) {
        kind = StoreError::Full;
    } else if (state == QLatin1String("25006")) {
        // The host stopped taking writes under this session (its standby took over): the next
        // call connects again, to the host that takes them now.
        m_lost = true;
        kind = StoreError::ReadOnlyServer;
    } else if (state == QLatin1String("42501")) {
        kind = StoreError::ReadOnly;
    }
    QString detail = error.text().trimmed();
    if (kind == StoreError::Disconnected || kind == StoreError::ReadOnlyServer)
        detail = QStringLiteral("%1: %2").arg(m_connection.displayName(), detail);
    return failure(kind, detail);
}

QSqlQuery* PostgresStore::statement(const QString& sql, StoreResult* status) {
    if (m_lost) {
        *status = failure(StoreError::Disconnected, m_connection.displayName());
        return nullptr;
    }
    auto found = m_statements.find(sql);
    if (found == m_statements.end()) {
        QSqlQuery query(m_db);
        // Not forward-only: the driver then takes a result in one piece instead of row by row
        // (a service's list reads a sixth faster); results here are a few thousand rows at most.
        query.setForwardOnly(false);
        if (!query.prepare(sql)) {
            *status = failed(query.lastError());
            return nullptr;
        }
        found = m_statements.insert(sql, query);
    }
    return &found.value();
}

StoreResult PostgresStore::exec(QSqlQuery* query, const QVariantList& values) {
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, values.at(i));
    if (query->exec())
        return {};
    return failed(query->lastError());
}

bool PostgresStore::nextRow(QSqlQuery* query, StoreResult* status) {
    if (query->next())
        return true;
    // Rows arrive one at a time: the end of the rows may be a connection lost on the way.
    if (query->lastError().isValid())
        *status = failed(query->lastError());
    return false;
}

StoreResult PostgresStore::run(const QString& sql, const QVariantList& values) {
    StoreResult status;
    QSqlQuery* query = statement(sql, &status);
    if (!query)
        return status;
    status = exec(query, values);
    query->finish();
    return status;
}

StoreResult PostgresStore::plain(const QString& sql) {
    QSqlQuery query(m_db);
    if (query.exec(sql))
        return {};
    return failed(query.lastError());
}

StoreResult PostgresStore::transact(const std::function<StoreResult()>& body, int attempts,
                                    Commit commit) {
    StoreResult status = ensureSession();
    if (!status.ok())
        return status;
    for (int attempt = 1;; ++attempt) {
        m_lastState.clear();
        // One round trip either way.
        status = plain(commit == Commit::Quick
                           ? QStringLiteral("BEGIN; SET LOCAL synchronous_commit TO off")
                           : QStringLiteral("BEGIN"));
        if (status.ok())
            status = body();
        if (status.ok() && commit == Commit::RolledBack) {
            static_cast<void>(plain(QStringLiteral("ROLLBACK")));
            return status;
        }
        // A COMMIT cut off by a lost connection may have arrived or not: Disconnected, and
        // storeSale's record tells on the next call.
        if (status.ok())
            status = plain(QStringLiteral("COMMIT"));
        if (status.ok())
            return status;
        if (m_lost)
            return status;
        // The body's failure is what the caller hears; a ROLLBACK that fails too has lost the
        // session, and the next call connects again.
        static_cast<void>(plain(QStringLiteral("ROLLBACK")));
        if (!retryable(m_lastState) || attempt >= attempts)
            return status;
    }
}

QString PostgresStore::columnList() const {
    return m_columns.join(QStringLiteral(", "));
}

QString PostgresStore::serviceWhere() const {
    return QStringLiteral("%1 = ? AND %2 = ? AND %3 = ? AND %4 = ?")
        .arg(m_columns.at(Datee), m_columns.at(Timee), m_columns.at(From), m_columns.at(Too));
}

QString PostgresStore::selectRows(const QString& tail) const {
    return QStringLiteral("SELECT row_id, %1 FROM belit %2").arg(columnList(), tail);
}

StoredRow PostgresStore::readRow(const QSqlQuery& query) const {
    StoredRow row;
    row.id = query.value(0).toLongLong();
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const int field = ordinal + 1;
        if (!query.isNull(field))
            row.values[ordinal] = rowValue(ordinal, query.value(field));
    }
    return row;
}

StoreResult PostgresStore::releaseHolds(const QString& saleId) {
    // A hold is dead when nobody holds its counter's lock: the probe then takes it until the
    // transaction ends, so two counters never release the same hold at once. Our own key
    // always answers yes to us, hence the counter test.
    return run(
        QStringLiteral("WITH gone AS (SELECT sale FROM belit_hold WHERE sale = ?::text OR (counter "
                       "<> ?::bigint AND pg_try_advisory_xact_lock((counter >> 31)::int4, (counter "
                       "& 2147483647)::int4))), rows AS (DELETE FROM belit_hold_row WHERE sale IN "
                       "(SELECT sale FROM gone) OR sale = ?::text RETURNING row_id), holds AS "
                       "(DELETE FROM belit_hold WHERE sale IN (SELECT sale FROM gone)) DELETE FROM "
                       "belit WHERE row_id IN (SELECT row_id FROM rows)"),
        {text(saleId), m_counter, text(saleId)});
}

QString PostgresStore::deadProbe() const {
    // Writes nothing, so that a read never waits for a writer's lock; its probe locks end with
    // the statement. A store that only reads never releases anything.
    if (m_mode != OpenMode::ReadWrite)
        return QStringLiteral("(false AND ?::bigint IS NULL)");
    return QStringLiteral("EXISTS (SELECT 1 FROM belit_hold WHERE counter <> ?::bigint AND "
                          "pg_try_advisory_xact_lock((counter >> 31)::int4, (counter & "
                          "2147483647)::int4))");
}

StoreResult PostgresStore::releaseAndLock(const SaleSeats& sale, Allocation* stored, bool* found) {
    // As releaseHolds, and in the same round trip the service's lock and the sale's record of
    // an earlier store. The lock comes before the statement that reads the highest seat, whose
    // snapshot then holds every seat that the counter before us committed.
    StoreResult status;
    QSqlQuery* query = statement(
        QStringLiteral(
            "WITH gone AS (SELECT sale FROM belit_hold WHERE sale = ?::text OR (counter <> "
            "?::bigint AND pg_try_advisory_xact_lock((counter >> 31)::int4, (counter & "
            "2147483647)::int4))), rows AS (DELETE FROM belit_hold_row WHERE sale IN (SELECT "
            "sale FROM gone) OR sale = ?::text RETURNING row_id), holds AS (DELETE FROM "
            "belit_hold WHERE sale IN (SELECT sale FROM gone)), removed AS (DELETE FROM belit "
            "WHERE row_id IN (SELECT row_id FROM rows)) SELECT s.row_id, s.seat, "
            "pg_advisory_xact_lock(hashtextextended(?::text, 0))::text FROM (SELECT 1) AS one "
            "LEFT JOIN belit_stored_sale s ON s.sale = ?::text"),
        &status);
    if (!query)
        return status;
    const QString saleId = text(sale.saleId);
    status = exec(query, {saleId, m_counter, saleId, serviceLockText(sale.key), saleId});
    *found = false;
    if (status.ok() && query->next() && !query->isNull(0)) {
        *found = true;
        stored->ownRow = query->value(0).toLongLong();
        stored->ownSeat = query->value(1).toDouble();
    }
    query->finish();
    return status;
}

void PostgresStore::releaseDeadHolds() {
    // Before a read, which reports its own failure: a busy table, or any other failure here,
    // is left for the next look.
    static_cast<void>(transact([&] { return releaseHolds(QString()); }));
}

Result<DepartureSeats> PostgresStore::readDepartureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    QSqlQuery* query = statement(
        QStringLiteral("SELECT (SELECT seats FROM belit_capacity WHERE %1), (SELECT count(*) FROM "
                       "belit WHERE %2) + (SELECT count(*) FROM belit_hold WHERE %1), "
                       "coalesce(floor(greatest((SELECT max(%3) FROM belit WHERE %2), (SELECT "
                       "max(seat) FROM belit_hold WHERE %1))), 0)")
            .arg(QStringLiteral("\"datee\" = ?::text AND \"timee\" = ?::text AND \"from\" = "
                                "?::text AND \"too\" = ?::text"),
                 serviceWhere(), m_columns.at(Seat)),
        &result.status);
    if (!query)
        return result;
    const QStringList texts = keyTexts(key);
    QVariantList values;
    for (int i = 0; i < 20; ++i)
        values << texts.at(i % 4);
    result.status = exec(query, values);
    if (result.ok() && nextRow(query, &result.status)) {
        result.value.ownCapacity = query->value(0).toInt();
        result.value.capacity =
            result.value.ownCapacity > 0 ? result.value.ownCapacity : defaultSeats();
        result.value.held = query->value(1).toLongLong();
        result.value.highestSeat = query->value(2).toDouble();
    } else if (result.ok()) {
        result.status = failure(StoreError::Failed, QStringLiteral("no seats read"));
    }
    query->finish();
    return result;
}

Result<SeatChoice> PostgresStore::takeSeats(const ServiceKey& key, int seats) {
    // Under the departure's lock: what the statement reads holds every seat committed before.
    Result<SeatChoice> result;
    const Result<DepartureSeats> departure = readDepartureSeats(key);
    if (!departure.ok()) {
        result.status = departure.status;
        return result;
    }
    // The lowest run of freed seats long enough: runs are islands of consecutive seats.
    QSqlQuery* run = statement(
        QStringLiteral("SELECT min(start) FROM (SELECT min(seat) AS start, count(*) AS length FROM "
                       "(SELECT seat, seat - row_number() OVER (ORDER BY seat) AS island FROM "
                       "belit_freed WHERE \"datee\" = ?::text AND \"timee\" = ?::text AND "
                       "\"from\" = ?::text AND \"too\" = ?::text) AS f GROUP BY island) AS r WHERE "
                       "length >= ?::int"),
        &result.status);
    if (!run)
        return result;
    const QStringList texts = keyTexts(key);
    result.status = exec(run, {texts.at(0), texts.at(1), texts.at(2), texts.at(3), seats});
    SeatFacts facts;
    if (result.ok() && nextRow(run, &result.status))
        facts.freedRun = run->isNull(0) ? 0 : run->value(0).toDouble();
    run->finish();
    if (!result.ok())
        return result;
    facts.capacity = departure.value.capacity;
    facts.held = departure.value.held;
    facts.highest = departure.value.highestSeat;
    result.value = chooseSeats(facts, seats);
    if (!result.value.ok()) {
        result.status =
            failure(StoreError::NoSeats,
                    QStringLiteral("%1 seats left, %2 asked").arg(result.value.left).arg(seats));
        return result;
    }
    // Freed seats the sale takes are free no more.
    result.status = this->run(
        QStringLiteral("DELETE FROM belit_freed WHERE \"datee\" = ?::text AND \"timee\" = ?::text "
                       "AND \"from\" = ?::text AND \"too\" = ?::text AND seat >= ?::double "
                       "precision AND seat < ?::double precision"),
        {texts.at(0), texts.at(1), texts.at(2), texts.at(3), result.value.first,
         result.value.first + seats});
    return result;
}

Allocation PostgresStore::placeSale(const SaleSeats& sale) {
    Allocation allocation;
    const Result<SeatChoice> first = takeSeats(sale.key, sale.companions + 1);
    allocation.seatsLeft = first.value.left;
    if (!first.ok()) {
        allocation.status = first.status;
        return allocation;
    }
    QSqlQuery* place = statement(
        QStringLiteral(
            "WITH first AS (SELECT ?::double precision AS seat), companions AS (INSERT INTO belit "
            "(%1) SELECT ?::text, ?::text, ?::text, ?::text, 1, first.seat + g, 0, 0, 0, 0, 0, 0, "
            "?::text, ?::text FROM first, generate_series(1, ?::int) AS g ORDER BY g RETURNING "
            "row_id), held AS (INSERT INTO belit_hold_row (sale, row_id) SELECT ?::text, row_id "
            "FROM companions), hold AS (INSERT INTO belit_hold (sale, \"datee\", \"timee\", "
            "\"from\", \"too\", \"no\", \"name\", companions, seat, counter) SELECT ?::text, "
            "?::text, ?::text, ?::text, ?::text, ?::text, ?::text, ?::int, seat, ?::bigint FROM "
            "first), %2 SELECT seat FROM first")
            .arg(columnList(),
                 knownTextsCte(QStringLiteral("SELECT max(row_id) AS row_id FROM companions "
                                              "HAVING count(*) > 0"),
                               4)),
        &allocation.status);
    if (!place)
        return allocation;
    const QStringList key = keyTexts(sale.key);
    QVariantList values;
    values << first.value.first;
    values << key.at(2) << key.at(3) << text(sale.ticketNo) << text(sale.name) << key.at(0)
           << key.at(1) << sale.companions << text(sale.saleId) << text(sale.saleId) << key.at(0)
           << key.at(1) << key.at(2) << key.at(3) << text(sale.ticketNo) << text(sale.name)
           << sale.companions << m_counter;
    TicketRow companion;
    companion[Datee] = key.at(0);
    companion[Timee] = key.at(1);
    companion[From] = key.at(2);
    companion[Too] = key.at(3);
    values << knownTextValues(companion);
    allocation.status = exec(place, values);
    if (allocation.ok() && nextRow(place, &allocation.status))
        allocation.ownSeat = place->value(0).toDouble();
    else if (allocation.ok())
        allocation.status = failure(StoreError::Failed, QStringLiteral("no seat numbered"));
    place->finish();
    return allocation;
}

QVariantList PostgresStore::knownTextValues(const TicketRow& row) {
    QVariantList values;
    for (const int column : {Datee, Timee, From, Too}) {
        const QVariant& value = row[column];
        if (value.typeId() != QMetaType::QString)
            continue;
        const QString known = text(value.toString());
        values << column << known << foldedText(known);
    }
    return values;
}

QString PostgresStore::knownTextsCte(const QString& rowSource, int texts) {
    // In the same statement as the rows. The text rows are locked column by column in one
    // order, so two counters selling the same day may wait for each other there but never
    // deadlock.
    QStringList tuples;
    for (int i = 0; i < texts; ++i)
        tuples << QStringLiteral("(?::int, ?::text, ?::text)");
    // A text that is its column's most recent already stays first without a write: selling
    // one day's services all day then never queues the counters on that day's row.
    return QStringLiteral("known AS (INSERT INTO belit_text (col, text, folded, last_row) SELECT "
                          "v.col, v.text, v.folded, r.row_id FROM (%1) AS r, (VALUES %2) AS v "
                          "(col, text, folded) WHERE NOT EXISTS (SELECT 1 FROM belit_text t "
                          "WHERE t.col = v.col AND t.text = v.text AND t.last_row = (SELECT "
                          "max(m.last_row) FROM belit_text m WHERE m.col = v.col)) ON CONFLICT "
                          "(col, text) DO UPDATE SET last_row = greatest(belit_text.last_row, "
                          "excluded.last_row))")
        .arg(rowSource, tuples.join(QStringLiteral(", ")));
}

StoreResult PostgresStore::writable() const {
    if (m_mode == OpenMode::ReadOnly)
        return failure(StoreError::ReadOnly, QStringLiteral("opened for reading only"));
    return {};
}

StoreResult PostgresStore::insertOwnRow(const SaleSeats& sale, const TicketRow& row, RowId* id) {
    StoreResult status;
    QVariantList values;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        const std::optional<QVariant> value = bindableValue(ordinal, row[ordinal]);
        if (!value)
            return failure(StoreError::BadValue, row[ordinal].toString(), ordinal);
        values << *value;
    }
    const QVariantList known = knownTextValues(row);
    // The row, its known texts, the end of the hold and the sale's record: one statement, one
    // commit.
    QSqlQuery* store = statement(
        QStringLiteral("WITH own AS (INSERT INTO belit (%1) VALUES (?%2) RETURNING row_id), held "
                       "AS (DELETE FROM belit_hold_row WHERE sale = ?::text RETURNING row_id), "
                       "hold AS (DELETE FROM belit_hold WHERE sale = ?::text), done AS (DELETE "
                       "FROM belit_stored_sale WHERE sale = ANY (?::text[])), record AS (INSERT "
                       "INTO belit_stored_sale (sale, row_id, seat) SELECT ?::text, row_id, "
                       "?::double precision FROM own), entry AS (INSERT INTO belit_journal (kind, "
                       "ticket, at_utc, at_local, clerk, host, pid, after, price, paid) SELECT "
                       "'sold', row_id, ?::text, ?::text, ?::text, ?::text, ?::bigint, ?::text, "
                       "?::double precision, ?::double precision FROM own RETURNING entry, "
                       "ticket), links AS (INSERT INTO belit_journal_ticket (entry, ticket, place) "
                       "SELECT entry.entry, t.row_id, t.place FROM entry, (SELECT ticket AS "
                       "row_id, 1 AS place FROM entry UNION ALL SELECT h.row_id, 1 + row_number() "
                       "OVER (ORDER BY b.%4, h.row_id) FROM held h JOIN belit b USING (row_id)) "
                       "AS t)%3 SELECT row_id FROM own")
            .arg(columnList(), QStringLiteral(", ?").repeated(kColumnCount - 1),
                 known.isEmpty() ? QString()
                                 : QStringLiteral(", ") +
                                       knownTextsCte(QStringLiteral("SELECT row_id FROM own"),
                                                     int(known.size() / 3)),
                 m_columns.at(Seat)),
        &status);
    if (!store)
        return status;
    const JournalStamp stamp = journalStamp();
    const auto amount = [&](int column) {
        return row[column].typeId() == QMetaType::Double ? row[column].toDouble() : 0.0;
    };
    values << text(sale.saleId) << text(sale.saleId) << textArray(m_confirmed) << text(sale.saleId)
           << values.at(Seat) << stamp.utc << stamp.local << stamp.clerk << stamp.host << stamp.pid
           << jsonText(rowJson(row)) << amount(Money) << amount(Pay) << known;
    status = exec(store, values);
    if (status.ok() && nextRow(store, &status))
        *id = store->value(0).toLongLong();
    else if (status.ok())
        status = failure(StoreError::Failed, QStringLiteral("no row stored"));
    store->finish();
    return status;
}

Result<qint64> PostgresStore::countService(const ServiceKey& key) {
    Result<qint64> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // The count tells in the same round trip whether a dead counter's companions are in it;
    // then they go, and the service is counted again.
    QSqlQuery* count = statement(
        QStringLiteral("SELECT count(*), %1 FROM belit WHERE %2").arg(deadProbe(), serviceWhere()),
        &result.status);
    if (!count)
        return result;
    const QStringList texts = keyTexts(key);
    for (int look = 1;; ++look) {
        result.status =
            exec(count, {m_counter, texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        const bool read = result.ok() && count->next();
        if (read)
            result.value = count->value(0).toLongLong();
        const bool dead = read && count->value(1).toBool();
        count->finish();
        if (!dead || look == 2)
            return result;
        releaseDeadHolds();
        if (m_lost)
            return result;
    }
}

StoreResult PostgresStore::visitService(const ServiceKey& key,
                                        const std::function<void(const StoredRow&)>& visit) {
    StoreResult status = ensureSession();
    if (!status.ok())
        return status;
    // As the count: the rows say whether a dead counter's companions are among them.
    QSqlQuery* walk = statement(QStringLiteral("SELECT row_id, %1, %2 FROM belit WHERE %3 ORDER "
                                               "BY row_id")
                                    .arg(columnList(), deadProbe(), serviceWhere()),
                                &status);
    if (!walk)
        return status;
    const QStringList texts = keyTexts(key);
    QList<StoredRow> rows;
    for (int look = 1;; ++look) {
        rows.clear();
        status = exec(walk, {m_counter, texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        // Read to the end first: a visitor that asks the store again must find it free.
        bool dead = false;
        while (status.ok() && nextRow(walk, &status)) {
            rows << readRow(*walk);
            dead = dead || walk->value(kColumnCount + 1).toBool();
        }
        walk->finish();
        if (!status.ok())
            return status;
        if (!dead || look == 2)
            break;
        releaseDeadHolds();
        if (m_lost)
            break;
    }
    for (const StoredRow& row : std::as_const(rows))
        visit(row);
    return status;
}

Result<qint64> PostgresStore::rowCount() {
    Result<qint64> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QSqlQuery* count = statement(QStringLiteral("SELECT count(*) FROM belit"), &result.status);
    if (!count)
        return result;
    result.status = exec(count, {});
    if (result.ok() && nextRow(count, &result.status))
        result.value = count->value(0).toLongLong();
    count->finish();
    return result;
}

Result<std::optional<StoredRow>> PostgresStore::rowAt(Step step, RowId from) {
    Result<std::optional<StoredRow>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QString tail;
    switch (step) {
    case Step::First:
        tail = QStringLiteral("ORDER BY row_id LIMIT 1");
        break;
    case Step::Last:
        tail = QStringLiteral("ORDER BY row_id DESC LIMIT 1");
        break;
    case Step::Next:
        tail = QStringLiteral("WHERE row_id > ? ORDER BY row_id LIMIT 1");
        break;
    case Step::Previous:
        tail = QStringLiteral("WHERE row_id < ? ORDER BY row_id DESC LIMIT 1");
        break;
    case Step::Same:
        tail = QStringLiteral("WHERE row_id = ?");
        break;
    }
    QSqlQuery* query = statement(selectRows(tail), &result.status);
    if (!query)
        return result;
    QVariantList values;
    if (step != Step::First && step != Step::Last)
        values << from;
    result.status = exec(query, values);
    if (result.ok() && nextRow(query, &result.status))
        result.value = readRow(*query);
    query->finish();
    return result;
}

Result<QList<StoredRow>> PostgresStore::rowsAfter(RowId from, int limit) {
    Result<QList<StoredRow>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QSqlQuery* query =
        statement(selectRows(QStringLiteral("WHERE row_id > ?::bigint ORDER BY row_id LIMIT "
                                            "?::bigint")),
                  &result.status);
    if (!query)
        return result;
    result.status = exec(query, {from, qMax(0, limit)});
    while (result.ok() && nextRow(query, &result.status))
        result.value << readRow(*query);
    query->finish();
    if (!result.ok())
        result.value.clear();
    return result;
}

Result<qint64>
PostgresStore::visitTickets(const std::function<bool(const StoredRow&)>& visit,
                            const std::function<bool(const JournalEntry&)>& visitEntry) {
    Result<qint64> result;
    // One snapshot for every batch; the rows are read once, so it is never tried again.
    result.status = transact(
        [&] {
            StoreResult status = plain(QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE "
                                                      "READ"));
            if (!status.ok())
                return status;
            QSqlQuery* held = statement(QStringLiteral("SELECT count(*) FROM belit WHERE row_id "
                                                       "IN (SELECT row_id FROM belit_hold_row)"),
                                        &status);
            if (!held)
                return status;
            status = exec(held, {});
            if (status.ok() && held->next())
                result.value = held->value(0).toLongLong();
            held->finish();
            QSqlQuery* batch =
                status.ok()
                    ? statement(selectRows(QStringLiteral(
                                    "WHERE row_id > ?::bigint AND NOT EXISTS (SELECT 1 FROM "
                                    "belit_hold_row h WHERE h.row_id = belit.row_id) ORDER BY "
                                    "row_id LIMIT ?::bigint")),
                                &status)
                    : nullptr;
            bool stopped = false;
            for (RowId last = -1; batch;) {
                status = exec(batch, {last, kReadBatch});
                int rows = 0;
                bool more = true;
                while (status.ok() && more && batch->next()) {
                    const StoredRow row = readRow(*batch);
                    last = row.id;
                    ++rows;
                    more = visit(row);
                }
                batch->finish();
                stopped = !more;
                if (!status.ok() || !more || rows < kReadBatch)
                    break;
            }
            if (status.ok() && visitEntry && !stopped)
                status = visitJournal(visitEntry);
            return status;
        },
        1);
    if (!result.ok())
        result.value = 0;
    return result;
}

Result<HeldRows> PostgresStore::heldRows() {
    Result<HeldRows> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // A hold is a gone counter's when nobody holds its counter's lock (see releaseHolds); the
    // probe's lock ends with the statement. Companion rows without their hold are nobody's.
    QSqlQuery* query = statement(
        QStringLiteral("SELECT coalesce(sum(n) FILTER (WHERE NOT gone), 0), coalesce(sum(n) "
                       "FILTER (WHERE gone), 0) FROM (SELECT count(b.row_id) AS n, h.sale IS NULL "
                       "OR (h.counter <> ?::bigint AND pg_try_advisory_xact_lock((h.counter >> "
                       "31)::int4, (h.counter & 2147483647)::int4)) AS gone FROM belit_hold_row r "
                       "JOIN belit b ON b.row_id = r.row_id LEFT JOIN belit_hold h ON h.sale = "
                       "r.sale GROUP BY r.sale, h.sale, h.counter) AS sales"),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {m_counter});
    if (result.ok() && query->next()) {
        result.value.pending = query->value(0).toLongLong();
        result.value.abandoned = query->value(1).toLongLong();
    }
    query->finish();
    return result;
}

StoreResult PostgresStore::releaseAbandoned() {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact([&] {
        const StoreResult released = releaseHolds(QString());
        if (!released.ok())
            return released;
        return run(QStringLiteral("WITH rows AS (DELETE FROM belit_hold_row WHERE sale NOT IN "
                                  "(SELECT sale FROM belit_hold) RETURNING row_id) DELETE FROM "
                                  "belit WHERE row_id IN (SELECT row_id FROM rows)"),
                   {});
    });
}

StoreResult PostgresStore::findStoredSale(const QString& saleId, Allocation* allocation,
                                          bool* found) {
    *found = false;
    StoreResult status;
    QSqlQuery* record = statement(
        QStringLiteral("SELECT row_id, seat FROM belit_stored_sale WHERE sale = ?::text"), &status);
    if (!record)
        return status;
    status = exec(record, {text(saleId)});
    if (status.ok() && nextRow(record, &status)) {
        *found = true;
        allocation->ownRow = record->value(0).toLongLong();
        allocation->ownSeat = record->value(1).toDouble();
    }
    record->finish();
    return status;
}

Allocation PostgresStore::allocateSeats(const SaleSeats& sale) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    allocation.status = transact(
        [&] {
            allocation = Allocation();
            // A sale stored by a commit whose answer was lost holds its seats for good already.
            bool stored = false;
            const StoreResult status = releaseAndLock(sale, &allocation, &stored);
            if (!status.ok() || stored)
                return status;
            allocation = placeSale(sale);
            return allocation.status;
        },
        5, Commit::Quick);
    if (!allocation.ok())
        allocation.ownSeat = 0;
    return allocation;
}

Allocation PostgresStore::storeSale(const SaleSeats& sale, const TicketRow& own) {
    Allocation allocation;
    allocation.status = writable();
    if (!allocation.ok())
        return allocation;
    bool recorded = false;
    allocation.status = transact([&] {
        allocation = Allocation();
        recorded = false;
        StoreResult status;
        // FOR UPDATE: a hold that another counter is releasing is waited for, and then gone.
        QSqlQuery* hold = statement(
            QStringLiteral("SELECT \"datee\", \"timee\", \"from\", \"too\", \"no\", \"name\", "
                           "companions, seat FROM belit_hold WHERE sale = ?::text FOR UPDATE"),
            &status);
        if (!hold)
            return status;
        status = exec(hold, {text(sale.saleId)});
        if (!status.ok())
            return status;
        std::optional<double> heldSeat;
        const bool held = hold->next();
        if (held) {
            const SaleSeats found{sale.saleId,
                                  {hold->value(0).toString(), hold->value(1).toString(),
                                   hold->value(2).toString(), hold->value(3).toString()},
                                  hold->value(4).toString(),
                                  hold->value(5).toString(),
                                  hold->value(6).toInt()};
            const QStringList key = keyTexts(sale.key);
            SaleSeats asked = sale;
            asked.key = {key.at(0), key.at(1), key.at(2), key.at(3)};
            if (found == asked)
                heldSeat = hold->value(7).toDouble();
        }
        hold->finish();

        if (!held) {
            // No hold: perhaps this very sale was stored by a commit whose answer was lost.
            status = findStoredSale(sale.saleId, &allocation, &recorded);
            if (!status.ok() || recorded)
                return status;
        }
        if (!heldSeat) {
            // Allocated again, as allocateSeats does; dead holds go here too.
            Allocation unused;
            bool stored = false;
            status = releaseAndLock(sale, &unused, &stored);
            if (!status.ok())
                return status;
            const Allocation again = placeSale(sale);
            allocation.seatsLeft = again.seatsLeft;
            if (!again.ok())
                return again.status;
            heldSeat = again.ownSeat;
        }
        TicketRow row = own;
        row[Seat] = *heldSeat;
        RowId stored = -1;
        status = insertOwnRow(sale, row, &stored);
        if (status.ok()) {
            allocation.ownSeat = *heldSeat;
            allocation.ownRow = stored;
        }
        return status;
    });
    if (allocation.ok()) {
        // The record of this sale goes with the next one, the records before it now.
        if (!recorded)
            m_confirmed.clear();
        m_confirmed << text(sale.saleId);
    } else {
        allocation.ownSeat = 0;
        allocation.ownRow = -1;
    }
    return allocation;
}

StoreResult PostgresStore::withdrawSale(const QString& saleId, Withdraw which) {
    const StoreResult status = writable();
    if (!status.ok())
        return status;
    return transact([&] {
        const StoreResult released = releaseHolds(saleId);
        if (!released.ok() || which != Withdraw::LostAnswer)
            return released;
        // A sale stored by a commit whose answer was lost: the clerk was told it was not
        // stored, so dropping it takes back its own row and its companions, as its sale entry
        // names them; an entry says they left.
        const JournalStamp stamp = journalStamp();
        const QString sql = QStringLiteral(
            "WITH record AS (DELETE FROM belit_stored_sale WHERE sale = ?::text RETURNING row_id), "
            "sold AS (SELECT j.entry FROM belit_journal j JOIN record r ON j.ticket = r.row_id "
            "WHERE j.kind = 'sold'), gone AS (DELETE FROM belit b WHERE b.row_id IN (SELECT row_id "
            "FROM record UNION SELECT t.ticket FROM belit_journal_ticket t JOIN sold USING "
            "(entry)) RETURNING b.row_id), entry AS (INSERT INTO belit_journal (kind, ticket, grp, "
            "at_utc, at_local, clerk, host, pid, reason) SELECT 'withdrawn', (SELECT row_id FROM "
            "record), (SELECT entry FROM sold), ?::text, ?::text, ?::text, ?::text, ?::bigint, "
            "'told the clerk it was not stored' FROM gone HAVING count(*) > 0 RETURNING entry) "
            "INSERT INTO belit_journal_ticket (entry, ticket, place) SELECT entry.entry, "
            "gone.row_id, row_number() OVER (ORDER BY gone.row_id) FROM entry, gone");
        return run(sql, {text(saleId), stamp.utc, stamp.local, stamp.clerk, stamp.host, stamp.pid});
    });
}

Result<QStringList> PostgresStore::texts(const QString& sql, const QVariantList& values) {
    Result<QStringList> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    QSqlQuery* query = statement(sql, &result.status);
    if (!query)
        return result;
    result.status = exec(query, values);
    while (result.ok() && nextRow(query, &result.status))
        result.value << query->value(0).toString();
    query->finish();
    if (!result.ok())
        result.value.clear();
    return result;
}

Result<QStringList> PostgresStore::knownTexts(int column, const QString& prefix, int limit) {
    // Every text that begins with the prefix sorts below prefix + the highest code point.
    const QString start = text(prefix);
    return texts(QStringLiteral("SELECT text FROM belit_text WHERE col = ?::int AND text >= "
                                "?::text AND text < ?::text ORDER BY last_row DESC LIMIT "
                                "?::bigint"),
                 {column, start, start + QString::fromUcs4(U"\U0010FFFF"), qMax(0, limit)});
}

Result<QStringList> PostgresStore::similarTexts(int column, const QString& text) {
    return texts(QStringLiteral("SELECT text FROM belit_text WHERE col = ?::int AND folded = "
                                "?::text ORDER BY last_row DESC"),
                 {column, foldedText(text)});
}

Result<DepartureSeats> PostgresStore::departureSeats(const ServiceKey& key) {
    Result<DepartureSeats> result;
    result.status = ensureSession();
    if (result.ok())
        result = readDepartureSeats(key);
    return result;
}

Result<DepartureSeats> PostgresStore::setCapacity(const ServiceKey& key, int seats) {
    Result<DepartureSeats> result;
    const QStringList texts = keyTexts(key);
    result.status = writable();
    if (!result.ok())
        return result;
    result.status = transact([&] {
        result.value = DepartureSeats();
        // Under the departure's lock, as a sale numbers its seats: none slips in meanwhile.
        StoreResult status = releaseHolds(QString());
        if (status.ok())
            status = run(QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?::text, "
                                        "0))"),
                         {serviceLockText(key)});
        if (!status.ok())
            return status;
        const Result<DepartureSeats> now = readDepartureSeats(key);
        result.value = now.value;
        if (!now.ok())
            return now.status;
        if (seats > 0 && (now.value.held > seats || now.value.highestSeat > seats))
            return failure(StoreError::NoSeats, QStringLiteral("%1 seats held, the highest %2")
                                                    .arg(now.value.held)
                                                    .arg(now.value.highestSeat));
        status = seats > 0
                     ? run(QStringLiteral("INSERT INTO belit_capacity (\"datee\", \"timee\", "
                                          "\"from\", \"too\", seats) VALUES (?::text, ?::text, "
                                          "?::text, ?::text, ?::int) ON CONFLICT (\"datee\", "
                                          "\"timee\", \"from\", \"too\") DO UPDATE SET seats = "
                                          "excluded.seats"),
                           {texts.at(0), texts.at(1), texts.at(2), texts.at(3), seats})
                     : run(QStringLiteral("DELETE FROM belit_capacity WHERE \"datee\" = ?::text "
                                          "AND \"timee\" = ?::text AND \"from\" = ?::text AND "
                                          "\"too\" = ?::text"),
                           {texts.at(0), texts.at(1), texts.at(2), texts.at(3)});
        result.value.ownCapacity = qMax(0, seats);
        result.value.capacity = seats > 0 ? seats : defaultSeats();
        return status;
    });
    return result;
}

Result<QList<OverCapacity>> PostgresStore::departuresOverCapacity() {
    Result<QList<OverCapacity>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    // Tables no counter has brought up to date since capacities came have none of their own.
    const Result<QStringList> table =
        texts(QStringLiteral("SELECT coalesce(to_regclass('belit_capacity')::text, '')"), {});
    if (!table.ok()) {
        result.status = table.status;
        return result;
    }
    const TicketColumns& c = m_columns;
    const QString own =
        table.value.value(0).isEmpty()
            ? QStringLiteral("NULL::int")
            : QStringLiteral("(SELECT k.seats FROM belit_capacity k WHERE k.\"datee\" = b.%1 AND "
                             "k.\"timee\" = b.%2 AND k.\"from\" = b.%3 AND k.\"too\" = b.%4)")
                  .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too));
    QSqlQuery* query = statement(
        QStringLiteral("SELECT * FROM (SELECT b.%1 AS d, b.%2 AS t, b.%3 AS f, b.%4 AS k, "
                       "coalesce(%6, ?::int) AS capacity, count(*) AS tickets, max(b.%5) AS top "
                       "FROM belit b WHERE b.%1 IS NOT NULL AND b.%2 IS NOT NULL AND b.%3 IS NOT "
                       "NULL AND b.%4 IS NOT NULL GROUP BY b.%1, b.%2, b.%3, b.%4) AS s WHERE "
                       "capacity > 0 AND (tickets > capacity OR top > capacity) ORDER BY d "
                       "COLLATE \"C\", t COLLATE \"C\", f COLLATE \"C\", k COLLATE \"C\"")
            .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too), c.at(Seat), own),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {defaultSeats()});
    while (result.ok() && query->next()) {
        result.value << OverCapacity{{query->value(0).toString(), query->value(1).toString(),
                                      query->value(2).toString(), query->value(3).toString()},
                                     query->value(4).toInt(),
                                     query->value(5).toLongLong(),
                                     query->value(6).toDouble()};
    }
    query->finish();
    return result;
}

Result<QList<TwiceSeat>> PostgresStore::seatsHeldTwice() {
    Result<QList<TwiceSeat>> result;
    result.status = ensureSession();
    if (!result.ok())
        return result;
    const TicketColumns& c = m_columns;
    // COLLATE "C": the order of code points, as the file engine sorts.
    QSqlQuery* query = statement(
        QStringLiteral("SELECT %1, %2, %3, %4, %5, count(*) FROM belit WHERE %1 IS NOT NULL AND "
                       "%2 IS NOT NULL AND %3 IS NOT NULL AND %4 IS NOT NULL AND %5 IS NOT NULL "
                       "GROUP BY %1, %2, %3, %4, %5 HAVING count(*) > 1 ORDER BY %1 COLLATE "
                       "\"C\", %2 COLLATE \"C\", %3 COLLATE \"C\", %4 COLLATE \"C\", %5")
            .arg(c.at(Datee), c.at(Timee), c.at(From), c.at(Too), c.at(Seat)),
        &result.status);
    if (!query)
        return result;
    result.status = exec(query, {});
    while (result.ok() && nextRow(query, &result.status)) {
        result.value << TwiceSeat{{query->value(0).toString(), query->value(1).toString(),
                                   query->value(2).toString(), query->value(3).toString()},
                                  query->value(4).toDouble(),
                                  query->value(5).toLongLong()};
    }
    query->finish();
    return result;
}

Result<qint64> PostgresStore::appendRows(const std::function<bool(const RowSink& add)>& produce) {
    return appendBulk(false, [&](const CopySink& sink) {
        return produce([&](const TicketRow& values) { return sink.ticket({-1, values}); });
    });
}

Result<qint64> PostgresStore::appendCopy(const std::function<bool(const CopySink& add)>& produce) {
    return appendBulk(true, produce);
}

Result<qint64> PostgresStore::appendBulk(bool keepIds,
                                         const std::function<bool(const CopySink& add)>& produce) {
    Result<qint64> result;
    result.status = writable();
    if (!result.ok())
        return result;
    // A batch goes in as one array per column, unnested in the batch's order: one statement
    // of fourteen values rather than fourteen values a row.
    QStringList arrays;
    QStringList columns;
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
        arrays << (isNumberColumn(ordinal) ? QStringLiteral("?::double precision[]")
                                           : QStringLiteral("?::text[]"));
        columns << QStringLiteral("c%1").arg(ordinal);
    }
    if (keepIds) {
        arrays << QStringLiteral("?::bigint[]");
        columns << QStringLiteral("id");
    }
    const QString insert =
        QStringLiteral("INSERT INTO belit (%1%4) %5 SELECT %2 FROM unnest(%3) WITH ORDINALITY AS "
                       "batch (%2, n) ORDER BY n")
            .arg(columnList(), columns.join(QStringLiteral(", ")),
                 arrays.join(QStringLiteral(", ")),
                 keepIds ? QStringLiteral(", row_id") : QString(),
                 keepIds ? QStringLiteral("OVERRIDING SYSTEM VALUE") : QString());
    std::array<QString, kColumnCount + 1> batch;
    int rows = 0;
    const auto flush = [&] {
        if (rows == 0)
            return StoreResult();
        QVariantList values;
        for (int column = 0; column < kColumnCount + (keepIds ? 1 : 0); ++column) {
            values << QStringLiteral("{%1}").arg(batch[column]);
            batch[column].clear();
        }
        rows = 0;
        return run(insert, values);
    };
    // Entries and their tickets go in as JSON records of the journal's own row types.
    QJsonArray entryBatch;
    QJsonArray linkBatch;
    qint64 entries = 0;
    const auto flushEntries = [&] {
        StoreResult status;
        if (!entryBatch.isEmpty())
            status =
                run(QStringLiteral("INSERT INTO belit_journal OVERRIDING SYSTEM VALUE SELECT * "
                                   "FROM json_populate_recordset(NULL::belit_journal, "
                                   "?::json)"),
                    {QString::fromUtf8(QJsonDocument(entryBatch).toJson(QJsonDocument::Compact))});
        if (status.ok() && !linkBatch.isEmpty())
            status =
                run(QStringLiteral("INSERT INTO belit_journal_ticket SELECT * FROM "
                                   "json_populate_recordset(NULL::belit_journal_ticket, "
                                   "?::json)"),
                    {QString::fromUtf8(QJsonDocument(linkBatch).toJson(QJsonDocument::Compact))});
        entryBatch = QJsonArray();
        linkBatch = QJsonArray();
        return status;
    };
    // The rows are read once from `produce`, so the transaction is never tried again.
    result.status = transact(
        [&] {
            RowId before = 0;
            QSqlQuery* last = statement(
                QStringLiteral("SELECT coalesce(max(row_id), 0) FROM belit"), &result.status);
            if (!last)
                return result.status;
            StoreResult status = exec(last, {});
            if (status.ok() && nextRow(last, &status))
                before = last->value(0).toLongLong();
            last->finish();
            // Rows that already hold a seat twice are copied as they are; the copy then has
            // no rule. Without it and the service index, built again at the end, the rows also
            // go in faster. A role that does not own the table copies under both.
            bool ruleDropped = false;
            if (status.ok())
                status = plain(QStringLiteral("SAVEPOINT seat_rule"));
            if (status.ok()) {
                status = plain(dropUniqueSeat());
                if (status.ok())
                    status = plain(dropServiceIndex());
                ruleDropped = status.ok();
                if (!ruleDropped && m_lastState == QLatin1String("42501"))
                    status = plain(QStringLiteral("ROLLBACK TO SAVEPOINT seat_rule"));
            }
            if (status.ok())
                status = plain(QStringLiteral("RELEASE SAVEPOINT seat_rule"));
            if (!status.ok())
                return status;
            StoreResult added;
            const CopySink sink{
                [&](const StoredRow& row) {
                    if (!added.ok())
                        return added;
                    std::array<QString, kColumnCount + 1> elements;
                    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal) {
                        const std::optional<QVariant> value =
                            bindableValue(ordinal, row.values[ordinal]);
                        if (!value) {
                            added = failure(StoreError::BadValue, row.values[ordinal].toString(),
                                            ordinal);
                            return added;
                        }
                        elements[ordinal] = arrayElement(*value);
                    }
                    elements[kColumnCount] = QString::number(row.id);
                    for (int column = 0; column < kColumnCount + (keepIds ? 1 : 0); ++column) {
                        if (rows > 0)
                            batch[column] += QLatin1Char(',');
                        batch[column] += elements[column];
                    }
                    ++result.value;
                    if (++rows == kAppendBatch)
                        added = flush();
                    return added;
                },
                [&](const JournalEntry& entry) {
                    if (!added.ok())
                        return added;
                    entryBatch.append(entryRecord(entry));
                    int place = 0;
                    for (const RowId ticket : entry.tickets)
                        linkBatch.append(QJsonObject{
                            {"entry", entry.entry}, {"ticket", ticket}, {"place", ++place}});
                    ++entries;
                    if (entryBatch.size() >= kAppendBatch)
                        added = flushEntries();
                    return added;
                }};
            const bool produced = produce(sink);
            if (!added.ok())
                return added;
            if (!produced)
                return failure(StoreError::Failed, QStringLiteral("the rows' source failed"));
            status = flush();
            if (status.ok())
                status = flushEntries();
            // Numbers go on after every ticket and entry copied, whatever the source left.
            // The sequences are moved on by drawing numbers, which a counter's role may do;
            // setting them needs the tables' owner.
            const auto advance = [&](const QString& sequence, const QString& highest) {
                return run(QStringLiteral("WITH top AS (SELECT (%2) AS m), drawn AS (SELECT "
                                          "nextval(%1) AS v) SELECT count(nextval(%1)) FROM top, "
                                          "drawn, generate_series(1, greatest(coalesce(top.m, 0) "
                                          "- drawn.v, 0))")
                               .arg(sequence, highest),
                           {});
            };
            if (status.ok() && keepIds)
                status = advance(QStringLiteral("pg_get_serial_sequence('belit', 'row_id')"),
                                 QStringLiteral("SELECT greatest((SELECT max(row_id) FROM belit), "
                                                "(SELECT max(ticket) FROM belit_journal_ticket))"));
            if (status.ok() && entries > 0)
                status = advance(QStringLiteral("pg_get_serial_sequence('belit_journal', 'entry')"),
                                 QStringLiteral("SELECT max(entry) FROM belit_journal"));
            // Seats that cancelled or moved tickets freed, and no ticket holds now, are free in
            // the copy too: the journal says which.
            if (status.ok() && entries > 0)
                status = run(
                    QStringLiteral(
                        "INSERT INTO belit_freed (\"datee\", \"timee\", \"from\", \"too\", seat) "
                        "SELECT d, t, f, o, s FROM (SELECT before::json->>'datee' AS d, "
                        "before::json->>'timee' AS t, before::json->>'from' AS f, "
                        "before::json->>'too' AS o, CASE WHEN json_typeof(before::json->'seat') = "
                        "'number' THEN (before::json->>'seat')::double precision END AS s FROM "
                        "belit_journal WHERE kind IN ('cancelled', 'moved')) AS gone WHERE d IS "
                        "NOT NULL AND t IS NOT NULL AND f IS NOT NULL AND o IS NOT NULL AND s >= 1 "
                        "AND s = floor(s) AND NOT EXISTS (SELECT 1 FROM belit b WHERE b.%1 = d AND "
                        "b.%2 = t AND b.%3 = f AND b.%4 = o AND b.%5 = s) ON CONFLICT DO NOTHING")
                        .arg(m_columns.at(Datee), m_columns.at(Timee), m_columns.at(From),
                             m_columns.at(Too), m_columns.at(Seat)),
                    {});
            if (status.ok() && entries == 0) {
                const JournalStamp stamp = journalStamp();
                status = run(importLotInsert(), {stamp.utc, stamp.local, stamp.clerk, stamp.host,
                                                 stamp.pid, QStringLiteral("copied in"), before});
            }
            if (!status.ok())
                return status;
            {
                QSqlQuery gather(m_db);
                gather.setForwardOnly(true);
                if (!gatherKnownTexts(gather, m_columns, before))
                    return failed(gather.lastError());
            }
            if (!ruleDropped)
                return status;
            status = plain(createServiceIndex(m_columns));
            if (status.ok())
                status = plain(QStringLiteral("SAVEPOINT seat_rule"));
            if (!status.ok())
                return status;
            // A table that had no rule, and a role that may not make one, stay without.
            status = plain(createUniqueSeat(m_columns));
            if (status.error == StoreError::SeatTaken ||
                (!status.ok() && m_lastState == QLatin1String("42501")))
                status = plain(QStringLiteral("ROLLBACK TO SAVEPOINT seat_rule"));
            if (status.ok())
                status = plain(QStringLiteral("RELEASE SAVEPOINT seat_rule"));
            return status;
        },
        1);
    if (!result.ok())
        result.value = 0;
    return result;
}

OpenStatus createTicketTables(const Connection& where, CreateInto into,
                              const QString& counterRole) {
    QSqlDatabase db;
    OpenStatus status = connectServer(where, &db, false);
    if (!status.ok())
        return status;
    {
        QSqlQuery query(db);
        const auto exec = [&](const QString& sql) {
            if (!status.ok())
                return false;
            if (!query.exec(sql))
                status = openFailure(query);
            return status.ok();
        };
        // The counters' role: the one named, else the address's user; the tables' maker needs
        // no grants of its own.
        QString role = counterRole;
        if (role.isEmpty()) {
            QString ignored;
            role = parseServerUri(where.target(), &ignored).value_or(ServerAddress()).user;
        }
        QString maker;
        if (exec(QStringLiteral("SELECT current_user")) && query.next())
            maker = query.value(0).toString();
        query.finish();
        const bool grants = !role.isEmpty() && role != maker;
        exec(QStringLiteral("BEGIN"));
        exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(kSchemaLock));
        if (exec(QStringLiteral("SELECT to_regclass('belit') IS NOT NULL")) && query.next() &&
            query.value(0).toBool())
            status = {OpenError::Exists,
                      {},
                      grants ? grantStatements(counterRights(), role).join(QLatin1Char('\n'))
                             : QString()};
        query.finish();
        // Another program's tables: a wrong database named, most likely.
        if (into == CreateInto::Empty &&
            exec(QStringLiteral("SELECT string_agg(quote_ident(n.nspname) || '.' || "
                                "quote_ident(c.relname), ', ' ORDER BY n.nspname, c.relname), "
                                "count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                "c.relnamespace WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f') AND "
                                "n.nspname NOT IN ('pg_catalog', 'information_schema') AND "
                                "n.nspname NOT LIKE 'pg\\_toast%'")) &&
            query.next() && query.value(1).toLongLong() > 0) {
            const qlonglong tables = query.value(1).toLongLong();
            QString names = query.value(0).toString();
            if (names.size() > 200)
                names = names.left(200) + QStringLiteral("…");
            status = {OpenError::Exists,
                      QStringLiteral("holds %1 other %2 (%3)")
                          .arg(tables)
                          .arg(tables == 1 ? QStringLiteral("table") : QStringLiteral("tables"))
                          .arg(names)};
        }
        for (const QString& statement : createStatements())
            exec(statement);
        if (status.ok() && grants) {
            status = grantCounterRights(db, role);
            if (status.ok())
                status.detail =
                    QStringLiteral("The role %1 may use the tables as a counter does.").arg(role);
        }
        if (!exec(QStringLiteral("COMMIT")))
            query.exec(QStringLiteral("ROLLBACK"));
    }
    removeConnection(&db);
    return status;
}

} // namespace store::postgres
