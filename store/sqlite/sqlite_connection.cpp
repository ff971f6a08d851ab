#include "store/sqlite/sqlite_connection.h"

#include "store/file_kind.h"
#include "store/sqlite/log_check.h"
#include "store/sqlite/sqlite_schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store::sqlite {

namespace {

constexpr int kBusy = SQLITE_BUSY;
constexpr int kLocked = SQLITE_LOCKED;
constexpr int kReadOnly = SQLITE_READONLY;
constexpr int kCorrupt = SQLITE_CORRUPT;
constexpr int kFull = SQLITE_FULL;
constexpr int kNotADb = SQLITE_NOTADB;
constexpr int kCantOpen = SQLITE_CANTOPEN;

// Connections this process holds open, by file. Closing any descriptor of a file drops every
// POSIX lock the process holds on it, and another program that then believes itself the last
// user deletes the write-ahead log under our open connections. So a file with connections
// open is never opened outside the engine.
// Guards the tables below and every open and close; recursive, as creating a file closes the
// connection that made it.
std::recursive_mutex& fileTablesLock() {
    static std::recursive_mutex lock;
    return lock;
}

QHash<QString, int>& openConnections() {
    static QHash<QString, int> counts;
    return counts;
}

QHash<QString, QString>& connectionFiles() {
    static QHash<QString, QString> files;
    return files;
}

QString fileKey(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Is the file an SQLite database? Only its header is read; nothing is written. On the system's
// own calls: every counter's opening runs this, and file objects cost more than the checks.
OpenError precheck(const QString& path, OpenMode mode, bool firstConnection) {
    if (path.isEmpty())
        return OpenError::Missing;
    const QByteArray name = QFile::encodeName(path);
    struct stat info = {};
    if (::stat(name.constData(), &info) != 0)
        return OpenError::Missing;
    if (!S_ISREG(info.st_mode) || ::access(name.constData(), R_OK) != 0)
        return OpenError::Unreadable;
    // A counter writes every sale, and its log and index beside the file.
    if (mode == OpenMode::ReadWrite) {
        const auto writable = [](const QByteArray& file) {
            return ::access(file.constData(), W_OK) == 0;
        };
        // The folder, where the engine makes them, or else both there already.
        const bool sideFiles = writable(QFile::encodeName(QFileInfo(path).absolutePath())) ||
                               (writable(name + "-wal") && writable(name + "-shm"));
        if (!writable(name) || !sideFiles)
            return OpenError::ReadOnly;
    }
    if (!firstConnection)
        return OpenError::None; // checked when its first connection opened
    switch (fileKindOf(path)) {
    case FileKind::Sqlite:
        return OpenError::None;
    case FileKind::Unreadable:
        return OpenError::Unreadable;
    case FileKind::Access:
    case FileKind::Other:
        break;
    }
    return OpenError::NotDatabase;
}

// What the engine is told to do for a writing connection, alive as long as the connection.
struct ConnectionHooks {
    int timeoutMs = 5000;
    QElapsedTimer waiting;
    // The log's length when this connection last copied it into the file.
    int framesAtLastCopy = 0;
};

// SQLite's own busy handler sleeps longer and longer, so one counter can keep the lock
// while the others doze for seconds. Short, jittered waits keep every counter's turn near.
int busyHandler(void* context, int attempt) {
    auto* hooks = static_cast<ConnectionHooks*>(context);
    if (attempt == 0)
        hooks->waiting.start();
    if (hooks->waiting.elapsed() >= hooks->timeoutMs)
        return 0;
    // A sale holds the lock for about a millisecond: a waiter that sleeps longer than a tenth
    // of that loses its turn to the counter that has just committed.
    std::this_thread::sleep_for(
        std::chrono::microseconds(20 + QRandomGenerator::global()->bounded(100)));
    return 1;
}

// The engine's own rule copies the log into the file after every commit once the log holds
// 1,000 pages, and the log starts anew only when nobody is reading it. With several counters
// somebody nearly always is, so the log stays long and every commit copied it, with two disk
// syncs of its own. Copied once every 1,000 pages the log grows by, as one counter has it.
constexpr int kCopyEveryFrames = 1000;

int logWritten(void* context, sqlite3* handle, const char* database, int frames) {
    auto* hooks = static_cast<ConnectionHooks*>(context);
    // Started anew since.
    if (frames < hooks->framesAtLastCopy)
        hooks->framesAtLastCopy = 0;
    if (frames - hooks->framesAtLastCopy < kCopyEveryFrames)
        return SQLITE_OK;
    hooks->framesAtLastCopy = frames;
    // A copy cut short by a reader, or refused, leaves the log as it is: the next one goes on.
    sqlite3_wal_checkpoint_v2(handle, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

QHash<QString, ConnectionHooks*>& connectionHooks() {
    static QHash<QString, ConnectionHooks*> hooks;
    return hooks;
}

bool installHooks(QSqlDatabase& db) {
    sqlite3* handle = sqliteHandle(db);
    if (!handle)
        return false;
    auto* hooks = new ConnectionHooks;
    hooks->timeoutMs = busyTimeoutMs();
    connectionHooks().insert(db.connectionName(), hooks);
    sqlite3_wal_hook(handle, logWritten, hooks);
    return sqlite3_busy_handler(handle, busyHandler, hooks) == SQLITE_OK;
}

// WAL lets readers go on while a sale is written, and the file guard watches its log. The
// engine answers with the mode it could set: a file it cannot give a log is refused.
OpenStatus useWriteAheadLog(sqlite3* handle) {
    if (!handle)
        return {OpenError::Failed, QStringLiteral("no SQLite handle")};
    sqlite3_stmt* statement = nullptr;
    int code = sqlite3_prepare_v2(handle, "PRAGMA journal_mode=WAL", -1, &statement, nullptr);
    QString mode;
    if (code == SQLITE_OK) {
        code = sqlite3_step(statement);
        if (code == SQLITE_ROW)
            mode =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    if (code != SQLITE_ROW)
        return engineOpenFailure(handle, code == SQLITE_DONE ? SQLITE_ERROR : code);
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return {
            OpenError::Failed,
            QStringLiteral("the file cannot keep a write-ahead log (journal mode %1)").arg(mode)};
    return {};
}

OpenStatus setPragmas(sqlite3* handle) {
    const OpenStatus logged = useWriteAheadLog(handle);
    if (!logged.ok())
        return logged;
    // FULL: a commit survives a power cut.
    const int code = sqlite3_exec(handle, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? OpenStatus() : engineOpenFailure(handle, code);
}

QString newConnectionName() {
    return QStringLiteral("belit-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace

sqlite3* sqliteHandle(QSqlDatabase& db) {
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.data());
}

int engineCode(const QSqlError& error) {
    if (error.type() == QSqlError::NoError)
        return 0;
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok ? code & 0xff : -1;
}

StoreResult engineResult(int extendedCode, const QString& text) {
    StoreResult result;
    switch (extendedCode & 0xff) {
    case 0:
    case SQLITE_DONE:
        return result;
    case kBusy:
    case kLocked:
        result.error = StoreError::Busy;
        break;
    case kFull:
        result.error = StoreError::Full;
        break;
    case kReadOnly:
        result.error = StoreError::ReadOnly;
        break;
    case kConstraint:
        // Only a unique rule refusing the row is a seat another counter took; a trigger or a
        // check refusing it is not, and leaving the persons box again would not help.
        result.error =
            extendedCode == SQLITE_CONSTRAINT_UNIQUE ? StoreError::SeatTaken : StoreError::Failed;
        break;
    default:
        result.error = StoreError::Failed;
        break;
    }
    result.detail = text;
    return result;
}

StoreResult storeResult(const QSqlError& error) {
    if (error.type() == QSqlError::NoError)
        return {};
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return engineResult(ok ? code : SQLITE_ERROR, error.text());
}

OpenStatus openFailure(const QSqlError& error) {
    const int code = engineCode(error);
    const OpenError kind = code == kNotADb || code == kCorrupt ? OpenError::NotDatabase
                           : code == kCantOpen                 ? OpenError::Unreadable
                           : code == kReadOnly                 ? OpenError::ReadOnly
                           : code == kFull                     ? OpenError::Full
                                                               : OpenError::Failed;
    return {kind, error.text()};
}

OpenStatus engineOpenFailure(sqlite3* handle, int code) {
    return openFailure(QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(handle)),
                                 QSqlError::StatementError, QString::number(code)));
}

OpenStatus openTicketFile(const QString& path, OpenMode mode, QSqlDatabase* db,
                          FileSchema* schema) {
    // The whole open at once: a header read by one thread while another opens the same file
    // would drop that connection's locks when it closes its descriptor.
    const std::lock_guard lock(fileTablesLock());
    const QString key = fileKey(path);
    const bool firstConnection = openConnections().value(key) == 0;
    const OpenError pre = precheck(path, mode, firstConnection);
    if (pre != OpenError::None)
        return {pre, {}};

    // The first connection of this process: a log beside the file that is not its own goes
    // before the engine would lay it over the file. Later ones share the log the first judged.
    QString setAside;
    bool ignoreLog = false;
    if (firstConnection)
        settleLogs(path, mode, &setAside, &ignoreLog);

    const QString name = newConnectionName();
    *db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    // mode=rw / ro: the engine itself refuses to create a file that vanished since the check.
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    // A reading connection makes a -wal and -shm beside a WAL file and cannot remove them
    // again. With no log, index or journal there, no counter has the file open and the file
    // alone holds everything: it is read as it is, and nothing is made beside it.
    const auto alone = [&path] {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            if (QFileInfo::exists(path + QLatin1String(suffix)))
                return false;
        }
        return true;
    };
    url.setQuery(mode == OpenMode::ReadWrite ? QStringLiteral("mode=rw")
                 : ignoreLog || alone()      ? QStringLiteral("mode=ro&immutable=1")
                                             : QStringLiteral("mode=ro"));
    db->setDatabaseName(url.toString(QUrl::FullyEncoded));
    db->setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs()));
    OpenStatus status;
    if (!db->open())
        status = openFailure(db->lastError());
    FileSchema found;
    if (status.ok())
        status = checkTicketFile(*db, &found);
    // The upgrade before the log: a file whose upgrade fails is left exactly as it was. A file
    // with nothing to upgrade is not locked for it: every counter opens it so.
    if (status.ok() && mode == OpenMode::ReadWrite) {
        if (!installHooks(*db))
            status = {OpenError::Failed, QStringLiteral("no SQLite handle")};
        if (status.ok() && !found.current) {
            status = upgradeSchema(*db);
            if (found.version < kSchemaVersion)
                found.folding = 0;
        }
        if (status.ok())
            status = setPragmas(sqliteHandle(*db));
        // An upgrade that gave the file its number wrote it to the log only, and the guard's
        // first look at the file would take the file for another's content: it is copied in.
        // A reader in the way can stop the copy short; then the guard refuses as before.
        if (status.ok() && !found.current)
            sqlite3_wal_checkpoint_v2(sqliteHandle(*db), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                      nullptr, nullptr);
    }
    if (schema)
        *schema = found;
    if (status.ok()) {
        ++openConnections()[key];
        connectionFiles().insert(name, key);
        status.logSetAside = setAside;
    } else {
        closeTicketFile(db);
    }
    return status;
}

OpenStatus createTicketFile(const QString& path) {
    const std::lock_guard lock(fileTablesLock());
    const QFileInfo info(path);
    if (path.isEmpty())
        return {OpenError::Failed, QStringLiteral("no path given")};
    if (info.exists() || info.isSymLink())
        return {OpenError::Exists, {}};
    // A log or journal without its file may hold tickets: a new file would take them over.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (QFileInfo(path + QLatin1String(suffix)).exists())
            return {OpenError::Exists,
                    QStringLiteral("%1%2 exists").arg(path, QLatin1String(suffix))};
    }
    if (QFileInfo::exists(keptLogPath(path)))
        return {OpenError::Exists, QStringLiteral("%1 exists").arg(keptLogPath(path))};
    if (!QDir().mkpath(info.absolutePath()))
        return {OpenError::Failed,
                QStringLiteral("cannot create the folder %1").arg(info.absolutePath())};
    {
        // NewOnly: claims the path atomically, so an existing file is never overwritten.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                return {OpenError::Exists, {}};
            return {OpenError::Failed, file.errorString()};
        }
    }

    OpenStatus status;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), newConnectionName());
        db.setDatabaseName(path);
        if (!db.open())
            status = {OpenError::Failed, db.lastError().text()};
        else
            status = useWriteAheadLog(sqliteHandle(db));
        if (status.ok()) {
            QSqlQuery query(db);
            QStringList statements = {QStringLiteral("BEGIN IMMEDIATE")};
            statements << createStatements() << fileNumberPragma() << QStringLiteral("COMMIT");
            for (const QString& statement : std::as_const(statements)) {
                if (!query.exec(statement)) {
                    status = {OpenError::Failed, query.lastError().text()};
                    break;
                }
                query.finish();
            }
        }
        closeTicketFile(&db);
    }
    if (!status.ok()) {
        for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            QFile::remove(path + suffix);
    }
    return status;
}

void closeTicketFile(QSqlDatabase* db) {
    const std::lock_guard lock(fileTablesLock());
    const QString name = db->connectionName();
    const auto file = connectionFiles().constFind(name);
    if (file != connectionFiles().constEnd()) {
        if (--openConnections()[*file] <= 0)
            openConnections().remove(*file);
        connectionFiles().erase(file);
    }
    db->close();
    *db = QSqlDatabase();
    if (!name.isEmpty())
        QSqlDatabase::removeDatabase(name);
    delete connectionHooks().take(name);
}

} // namespace store::sqlite
