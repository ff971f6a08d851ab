#include "store/sqlite/file_guard.h"

#include "store/sqlite/sqlite_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtDebug>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace store::sqlite {

namespace {

const QString kLogSuffix = QStringLiteral("-wal");
const QString kSharedMemorySuffix = QStringLiteral("-shm");

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// The guards of the process, with the file each watches and the thread its connection lives
// on: a connection is only ever used on its own thread.
struct Watched {
    FileGuard* guard;
    QString file;
    std::thread::id thread;
};

std::mutex& watchingLock() {
    static std::mutex lock;
    return lock;
}

QList<Watched>& watching() {
    static QList<Watched> guards;
    return guards;
}

void stopWatching(FileGuard* guard) {
    const std::lock_guard lock(watchingLock());
    watching().removeIf([guard](const Watched& watched) { return watched.guard == guard; });
}

// The rescued copy holds tickets only: the companion rows of sales not yet stored, and their
// holds, go, as they would from a copy. Nobody else knows the new file yet.
bool leavePendingSalesOut(const QString& path) {
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                              nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_stmt* holds = nullptr;
        ok = sqlite3_prepare_v2(db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name "
                                "IN ('belit_hold', 'belit_hold_row')",
                                -1, &holds, nullptr) == SQLITE_OK &&
             sqlite3_step(holds) == SQLITE_ROW;
        const bool hasHolds = ok && sqlite3_column_int(holds, 0) == 2;
        sqlite3_finalize(holds);
        // A file of the first releases has no holds to leave out.
        if (ok && hasHolds)
            ok = sqlite3_exec(db,
                              "BEGIN IMMEDIATE; DELETE FROM belit WHERE rowid IN (SELECT row FROM "
                              "belit_hold_row); DELETE FROM belit_hold_row; DELETE FROM "
                              "belit_hold; COMMIT",
                              nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok)
            qWarning("could not leave pending sales out of %s: %s", qPrintable(path),
                     sqlite3_errmsg(db));
    }
    sqlite3_close(db);
    return ok;
}

} // namespace

FileGuard::~FileGuard() {
    release();
}

void FileGuard::release() {
    stopWatching(this);
    m_db = QSqlDatabase();
    m_path.clear();
}

void FileGuard::checkOthers(const QString& path) {
    const QString key = absolute(path);
    QList<FileGuard*> guards;
    {
        const std::lock_guard lock(watchingLock());
        for (const Watched& watched : std::as_const(watching())) {
            if (watched.file == key && watched.thread == std::this_thread::get_id())
                guards << watched.guard;
        }
    }
    // Only what the check does matters here (the rescue, the log set aside): the guard's own
    // store hears of it at its next write. Connections of other threads check at theirs.
    for (FileGuard* guard : std::as_const(guards))
        static_cast<void>(guard->check());
}

FileGuard::Identity FileGuard::identityOf(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

void FileGuard::watch(const QString& path, QSqlDatabase& db) {
    m_path = path;
    m_db = db;
    m_file = identityOf(path);
    m_log = identityOf(path + kLogSuffix);
    stopWatching(this);
    const std::lock_guard lock(watchingLock());
    watching().append({this, absolute(path), std::this_thread::get_id()});
}

bool FileGuard::engineSaysMoved() {
    sqlite3* handle = sqliteHandle(m_db);
    int moved = 0;
    return handle &&
           sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
           moved != 0;
}

StoreResult FileGuard::check() {
    if (!m_moved) {
        const bool logGone = m_log.exists && !(identityOf(m_path + kLogSuffix) == m_log);
        m_moved = engineSaysMoved() || !(identityOf(m_path) == m_file) || logGone;
        if (m_moved) {
            qWarning("ticket file %s was moved, replaced or deleted", qPrintable(m_path));
            rescue();
            setAsideOurLog();
        }
    }
    return m_moved ? failure(StoreError::Moved, m_rescued) : StoreResult();
}

void FileGuard::beforeClose() {
    if (m_path.isEmpty() || !m_db.isOpen())
        return;
    // Closing: there is no one left to tell but the log, which check() warns.
    static_cast<void>(check());
    sqlite3* handle = sqliteHandle(m_db);
    if (m_moved && handle)
        sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

// Every ticket this connection sees (the file it has open and its log, which it still holds
// even when deleted) into a new file beside the path, or in the data folder if that fails.
void FileGuard::rescue() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QFileInfo original(m_path);
    const QStringList folders = {original.absolutePath(),
                                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)};
    for (const QString& folder : folders) {
        QDir().mkpath(folder);
        QString target;
        for (int n = 0; target.isEmpty() || QFileInfo::exists(target); ++n) {
            target = QStringLiteral("%1/%2.rescued-%3%4.sqlite")
                         .arg(folder, original.completeBaseName(), stamp,
                              n ? QStringLiteral("-%1").arg(n) : QString());
        }
        QSqlQuery query(m_db);
        query.prepare(QStringLiteral("VACUUM INTO ?"));
        query.addBindValue(target);
        if (query.exec() && leavePendingSalesOut(target)) {
            m_rescued = target;
            return;
        }
        qWarning("could not save the tickets into %s: %s", qPrintable(target),
                 qPrintable(query.lastError().text()));
        QFile::remove(target);
    }
}

// A log left beside a file it does not belong to would be applied to that file by the next
// program that opens it, or to whatever file is put at the path later. When our file no
// longer stands at the path, our log and its index go aside, next to the rescued copy that
// holds what they held.
void FileGuard::setAsideOurLog() {
    if (identityOf(m_path) == m_file || !m_log.exists ||
        !(identityOf(m_path + kLogSuffix) == m_log))
        return;
    const QString aside = (m_rescued.isEmpty() ? m_path : m_rescued) + QStringLiteral(".old");
    QFile::rename(m_path + kLogSuffix, aside + kLogSuffix);
    QFile::rename(m_path + kSharedMemorySuffix, aside + kSharedMemorySuffix);
}

} // namespace store::sqlite
