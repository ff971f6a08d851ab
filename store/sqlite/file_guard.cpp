#include "store/sqlite/file_guard.h"

#include "resources/rescue_texts.h"
#include "store/sqlite/log_check.h"
#include "store/sqlite/sqlite_connection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QtDebug>
#include <QtEndian>
#include <limits>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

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

// A ticket as the clerk knows it: its number and passenger, and the departure. The rows of one
// sale are named once, with their count.
QStringList named(const QList<TicketRow>& rows) {
    QStringList names;
    QList<int> counts;
    for (const TicketRow& row : rows) {
        const QString name =
            QStringLiteral("%1 %2 (%3 %4 %5 - %6)")
                .arg(row[No].toString(), row[Name].toString(), row[Datee].toString(),
                     row[Timee].toString(), row[From].toString(), row[Too].toString());
        if (!names.isEmpty() && names.constLast() == name) {
            ++counts.last();
            continue;
        }
        names << name;
        counts << 1;
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (counts.at(i) > 1)
            names[i] += QStringLiteral(" \u00d7%1").arg(counts.at(i));
    }
    return names;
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
    sqlite3_finalize(m_fileNumberRead);
    sqlite3_finalize(m_writeNumberRead);
    m_fileNumberRead = nullptr;
    m_writeNumberRead = nullptr;
    m_db = QSqlDatabase();
}

void FileGuard::closed() {
    const QString kept = keptLogPath(m_path);
    if (!m_path.isEmpty() && !m_moved && m_log.exists && !identityOf(m_path + kLogSuffix).exists &&
        identityOf(kept) == m_log)
        QFile::remove(kept);
    m_path.clear();
}

// A second name of the log, made once per log: the engine keeps one log while any counter has
// the file open, and removes it only once it is emptied into the file.
void FileGuard::keepLog() {
    if (!m_log.exists)
        return;
    const QString kept = keptLogPath(m_path);
    const Identity already = identityOf(kept);
    // Another log's second name is opening's to judge, never to be written over here.
    if (already.exists)
        return;
    const QString fresh = kept + QStringLiteral(".%1").arg(::getpid());
    QFile::remove(fresh);
    if (::link(QFile::encodeName(m_path + kLogSuffix).constData(),
               QFile::encodeName(fresh).constData()) != 0)
        return;
    if (!(identityOf(fresh) == m_log) ||
        ::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(kept).constData()) != 0)
        QFile::remove(fresh);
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
    const Stamp engine = engineStamp();
    m_fileNumber = engine.file;
    m_lastWrite = engine.write;
    const Stamp inFile = fileStamp();
    m_lastInFile = inFile.write;
    m_fileHeader = inFile.header;
    keepLog();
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

StoreResult FileGuard::check(Lock lock) {
    return check(lock, m_fileNumber != 0 ? fileStamp() : Stamp());
}

StoreResult FileGuard::check(Lock lock, const Stamp& inFile) {
    // Content written over the file first: its log set aside by another counter would
    // otherwise look like a move, and this connection would save the new content as ours.
    if (!m_moved && m_fileNumber != 0) {
        if (lock == Lock::Held || inFile.header == m_fileHeader) {
            if (const StoreResult file = acceptFileHeader(inFile); !file.ok())
                return file;
        } else if (!inFile.read || inFile.file != m_fileNumber || inFile.write < m_lastInFile) {
            return overwritten(QStringLiteral("its content was rewritten"));
        }
    }
    if (!m_moved) {
        const bool fileThere = !engineSaysMoved() && identityOf(m_path) == m_file;
        const bool logGone = m_log.exists && !(identityOf(m_path + kLogSuffix) == m_log) &&
                             !(fileThere && putLogBack());
        m_moved = !fileThere || logGone;
        if (m_moved) {
            qWarning("ticket file %s was moved, replaced or deleted", qPrintable(m_path));
            rescue();
            setAsideOurLog();
        }
    }
    return m_moved ? movedResult() : StoreResult();
}

// The log's name deleted under the file: its second name gives it back, the same log, so that
// every counter goes on with it.
bool FileGuard::putLogBack() {
    const QString log = m_path + kLogSuffix;
    if (identityOf(log).exists || !(identityOf(keptLogPath(m_path)) == m_log) ||
        ::link(QFile::encodeName(keptLogPath(m_path)).constData(),
               QFile::encodeName(log).constData()) != 0)
        return false;
    qWarning("the log of ticket file %s was deleted: put back", qPrintable(m_path));
    return identityOf(log) == m_log;
}

void FileGuard::beforeClose() {
    if (m_path.isEmpty() || !m_db.isOpen())
        return;
    // Closing: there is no one left to tell but the log, which check() warns. The last
    // connection to close would copy the log into whatever content is at the path now, so the
    // file is judged with the write lock held, when it can be had.
    QSqlQuery lock(m_db);
    const bool held = lock.exec(QStringLiteral("BEGIN IMMEDIATE"));
    static_cast<void>(check(held ? Lock::Held : Lock::None));
    if (held)
        static_cast<void>(checkFileUnchanged());
    if (held)
        lock.exec(QStringLiteral("ROLLBACK"));
    lock.finish();
    sqlite3* handle = sqliteHandle(m_db);
    if (m_moved && handle)
        sqlite3_db_config(handle, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

namespace {

// A number the engine keeps in the file's header, read by a pragma prepared once.
bool headerNumber(sqlite3* handle, const char* pragma, sqlite3_stmt** statement, qint32* value) {
    if (!*statement && sqlite3_prepare_v3(handle, pragma, -1, SQLITE_PREPARE_PERSISTENT, statement,
                                          nullptr) != SQLITE_OK) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
        return false;
    }
    const bool read = sqlite3_step(*statement) == SQLITE_ROW;
    if (read)
        *value = sqlite3_column_int(*statement, 0);
    sqlite3_reset(*statement);
    return read;
}

} // namespace

// As the engine sees them: the log's latest header page, or the file's.
FileGuard::Stamp FileGuard::engineStamp() {
    sqlite3* handle = sqliteHandle(m_db);
    Stamp stamp;
    stamp.read = handle &&
                 headerNumber(handle, "PRAGMA application_id", &m_fileNumberRead, &stamp.file) &&
                 headerNumber(handle, "PRAGMA user_version", &m_writeNumberRead, &stamp.write);
    return stamp;
}

// The file's first 100 bytes: the write's number at 60, the file's at 68, big-endian. Read
// through the engine's own descriptor, which closing no other descriptor could unlock.
FileGuard::Stamp FileGuard::fileStamp() {
    sqlite3* handle = sqliteHandle(m_db);
    sqlite3_file* file = nullptr;
    if (!handle ||
        sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods)
        return {};
    QByteArray header(100, Qt::Uninitialized);
    if (file->pMethods->xRead(file, header.data(), int(header.size()), 0) != SQLITE_OK)
        return {};
    const auto* raw = reinterpret_cast<const unsigned char*>(header.constData());
    return {qFromBigEndian<qint32>(raw + 68), qFromBigEndian<qint32>(raw + 60), true, header};
}

bool FileGuard::inWriteTransaction() {
    sqlite3* handle = sqliteHandle(m_db);
    return handle && sqlite3_txn_state(handle, "main") == SQLITE_TXN_WRITE;
}

// The engine's own index of the log, mapped as it maps it: a -shm renamed or written over is
// not the one this connection uses.
LogIndex FileGuard::logIndex() {
    sqlite3* handle = sqliteHandle(m_db);
    sqlite3_file* file = nullptr;
    volatile void* region = nullptr;
    if (!handle ||
        sqlite3_file_control(handle, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 ||
        file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region)
        return {};
    return logIndexOf(region);
}

// The log as the engine reads it, through its own descriptor: the log may have lost its name.
bool FileGuard::headerFromLog(Stamp* inFile) {
    sqlite3* handle = sqliteHandle(m_db);
    sqlite3_file* log = nullptr;
    if (!handle ||
        sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK ||
        !log || !log->pMethods)
        return false;
    const LogReader read = [log](char* into, int size, qint64 offset) {
        return log->pMethods->xRead(log, into, size, offset) == SQLITE_OK;
    };
    // With the write lock held nobody starts the log anew or adds to it, nor to its index: the
    // log's last frames, which the usual checkpoint copies the header from, settle it quickly.
    if (inWriteTransaction() && isRecentCheckpointOf(logIndex(), read, inFile->header))
        return true;
    // A counter may copy the log into the file, or start it anew, while it is read: a header
    // that changed meanwhile is judged again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A log that holds nothing lays no page over the file, whatever the file is.
        m_logScan.readOn(read);
        const LogContents& contents = m_logScan.contents();
        if (contents.committedFrames == 0 || isCheckpointOf(contents, inFile->header))
            return true;
        const Stamp again = fileStamp();
        if (!again.read || again.header == inFile->header)
            return false;
        *inFile = again;
    }
    return false;
}

StoreResult FileGuard::acceptFileHeader(Stamp inFile) {
    if (inFile.read && inFile.header != m_fileHeader && !headerFromLog(&inFile))
        return overwritten(QStringLiteral("its header is none its log wrote"));
    if (!inFile.read || inFile.file != m_fileNumber || inFile.write < m_lastInFile)
        return overwritten(QStringLiteral("its content was rewritten"));
    m_fileHeader = inFile.header;
    m_lastInFile = inFile.write;
    return {};
}

void FileGuard::forgetCachedPages() {
    // Only copying the log into the file, or another content written over it, changes the
    // file's header: with the header as last read, the pages cached are still the file's.
    const Stamp inFile = fileStamp();
    if (inFile.read && inFile.header == m_fileHeader)
        return;
    if (sqlite3* handle = sqliteHandle(m_db))
        sqlite3_db_release_memory(handle);
}

StoreResult FileGuard::checkBeforeWriting() {
    // One read of the header serves both checks: with the write lock held only a checkpoint
    // changes it meanwhile, which the check before the commit judges.
    const Stamp inFile = fileStamp();
    if (const StoreResult there = check(Lock::Held, inFile); !there.ok())
        return there;
    const Stamp engine = engineStamp();
    if (!engine.read || !inFile.read)
        return overwritten(QStringLiteral("its header cannot be read"));
    if (engine.file != m_fileNumber || inFile.file != m_fileNumber)
        return overwritten(QStringLiteral("it holds another file's content"));
    // The log only ever holds later writes than the file: a file ahead of it, or either behind
    // what was seen, was put back.
    if (engine.write < m_lastWrite || inFile.write < m_lastInFile || inFile.write > engine.write)
        return overwritten(QStringLiteral("it went back to an earlier copy"));
    if (const StoreResult file = acceptFileHeader(inFile); !file.ok())
        return file;
    m_lastWrite = engine.write;
    m_pendingWrite = engine.write == std::numeric_limits<qint32>::max() ? 1 : engine.write + 1;
    // A pragma takes no bound value; the text is this program's own number.
    sqlite3* handle = sqliteHandle(m_db);
    const QByteArray number = "PRAGMA user_version = " + QByteArray::number(m_pendingWrite);
    if (!handle)
        return failure(StoreError::NotOpen, QStringLiteral("no engine handle"));
    if (sqlite3_exec(handle, number.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return engineResult(sqlite3_extended_errcode(handle),
                            QString::fromUtf8(sqlite3_errmsg(handle)));
    return {};
}

StoreResult FileGuard::checkFileUnchanged() {
    if (m_path.isEmpty())
        return {};
    if (m_moved)
        return movedResult();
    return acceptFileHeader(fileStamp());
}

void FileGuard::committing(const QList<TicketRow>& sold) {
    m_selling = sold;
}

void FileGuard::committed() {
    m_sold << m_selling;
    m_selling.clear();
    m_lastWrite = m_pendingWrite;
}

void FileGuard::rolledBack() {
    m_selling.clear();
}

StoreResult FileGuard::overwritten(const QString& why) {
    qWarning("ticket file %s was written over while open: %s", qPrintable(m_path), qPrintable(why));
    m_moved = true;
    m_overwritten = true;
    rescue();
    setAsideOurLog();
    return movedResult();
}

StoreResult FileGuard::movedResult() const {
    StoreResult moved = failure(StoreError::Moved, m_rescued);
    moved.unsaved = named(m_unsaved);
    return moved;
}

// The sales this connection stored into a new ticket file: what a content written over the
// open file may lack. What other counters and earlier runs stored is not known here. A row the
// file refuses is left out and named; the rest are kept.
bool FileGuard::rescueSold(const QString& target) {
    if (!createTicketFile(target).ok())
        return false;
    QSqlDatabase db;
    if (!openTicketFile(target, OpenMode::ReadWrite, &db).ok())
        return false;
    bool saved = true;
    QList<TicketRow> refused;
    {
        QStringList columns;
        for (const QString& name : columnNames())
            columns << QLatin1Char('"') + name + QLatin1Char('"');
        QSqlQuery insert(db);
        saved = insert.exec(QStringLiteral("BEGIN IMMEDIATE")) &&
                insert.prepare(QStringLiteral("INSERT INTO belit (%1) VALUES (?%2)")
                                   .arg(columns.join(QStringLiteral(", ")),
                                        QStringLiteral(", ?").repeated(kColumnCount - 1)));
        for (const TicketRow& row : std::as_const(m_sold)) {
            if (!saved)
                break;
            for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
                insert.bindValue(ordinal, row[ordinal]);
            if (!insert.exec()) {
                qWarning("could not save a sale into %s: %s", qPrintable(target),
                         qPrintable(insert.lastError().text()));
                refused << row;
            }
        }
        saved = saved && insert.exec(QStringLiteral("COMMIT"));
        insert.finish();
    }
    closeTicketFile(&db);
    if (saved)
        m_unsaved = refused;
    return saved;
}

// Every ticket this connection sees (the file it has open and its log, which it still holds
// even when deleted) into a new file beside the path, or in the data folder if that fails. A
// content written over the open file leaves only the sales this connection stored to save.
void FileGuard::rescue() {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    saveTickets(stamp);
    writeNote(stamp);
}

void FileGuard::saveTickets(const QString& stamp) {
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
        if (m_overwritten) {
            if (rescueSold(target)) {
                m_rescued = target;
                return;
            }
            for (const char* suffix : {"", "-wal", "-shm"})
                QFile::remove(target + QLatin1String(suffix));
            continue;
        }
        QSqlQuery query(m_db);
        // Found with the write lock held: that transaction, which wrote nothing yet, ends here.
        if (sqlite3* handle = sqliteHandle(m_db); handle && !sqlite3_get_autocommit(handle))
            query.exec(QStringLiteral("ROLLBACK"));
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
    // Nowhere: what this connection stored is named, the rest stays in the file and its log.
    m_unsaved = m_sold;
}

// Beside the rescued file (or where it would have been), for whoever finds it: what happened,
// what it keeps and what no file keeps.
void FileGuard::writeNote(const QString& stamp) const {
    QString text;
    if (m_rescued.isEmpty())
        text = QString::fromUtf8(texts::rescue::kNotKept).arg(m_path);
    else if (!m_overwritten)
        text = QString::fromUtf8(texts::rescue::kMoved).arg(m_path, m_rescued);
    else {
        text = QString::fromUtf8(texts::rescue::kOverwritten).arg(m_path, m_rescued);
        QList<TicketRow> kept = m_sold;
        kept.removeIf([this](const TicketRow& row) { return m_unsaved.contains(row); });
        text += QLatin1String("\n\n") +
                (kept.isEmpty() ? QString::fromUtf8(texts::rescue::kNoneSold)
                                : QString::fromUtf8(texts::rescue::kKept) + QLatin1Char('\n') +
                                      named(kept).join(QLatin1Char('\n')));
    }
    if (!m_unsaved.isEmpty())
        text += QLatin1String("\n\n") + QString::fromUtf8(texts::rescue::kUnsaved)
                                            .arg(named(m_unsaved).join(QLatin1Char('\n')));
    const QFileInfo original(m_path);
    const QStringList places =
        m_rescued.isEmpty()
            ? QStringList{original.absolutePath(),
                          QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)}
            : QStringList{QFileInfo(m_rescued).absolutePath()};
    const QString base =
        m_rescued.isEmpty()
            ? QStringLiteral("%1.rescued-%2").arg(original.completeBaseName(), stamp)
            : QFileInfo(m_rescued).completeBaseName();
    for (const QString& folder : places) {
        QSaveFile note(QStringLiteral("%1/%2.txt").arg(folder, base));
        if (note.open(QIODevice::WriteOnly) &&
            note.write((text + QLatin1Char('\n')).toUtf8()) >= 0 && note.commit())
            return;
        qWarning("could not write the note %s: %s", qPrintable(note.fileName()),
                 qPrintable(note.errorString()));
    }
}

// A log left beside a file it does not belong to would be applied to that file by the next
// program that opens it, or to whatever file is put at the path later. When our file no
// longer stands at the path, or another content was written into it, our log and its index
// go aside, next to the rescued copy that holds what they held.
void FileGuard::setAsideOurLog() {
    if ((!m_overwritten && identityOf(m_path) == m_file) || !m_log.exists ||
        !(identityOf(m_path + kLogSuffix) == m_log))
        return;
    const QString aside = (m_rescued.isEmpty() ? m_path : m_rescued) + QStringLiteral(".old");
    QFile::rename(m_path + kLogSuffix, aside + kLogSuffix);
    QFile::rename(m_path + kSharedMemorySuffix, aside + kSharedMemorySuffix);
    // The log set aside holds what its second name held.
    if (identityOf(keptLogPath(m_path)) == m_log)
        QFile::remove(keptLogPath(m_path));
}

} // namespace store::sqlite
