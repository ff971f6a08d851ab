#include "store/sqlite/log_check.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QtEndian>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace store::sqlite {

namespace {

constexpr int kLogHeader = 32;
constexpr int kFrameHeader = 24;
constexpr quint32 kLogMagic = 0x377f0682;
constexpr quint32 kLogVersion = 3007000;
// The header page's write number and file number (user_version, application_id).
constexpr int kWriteAt = 60;
constexpr int kFileAt = 68;

quint32 word(const unsigned char* bytes, bool bigEndian) {
    return bigEndian ? qFromBigEndian<quint32>(bytes) : qFromLittleEndian<quint32>(bytes);
}

// The log's running checksum over `size` bytes (a multiple of 8), as the engine computes it.
void checksum(const unsigned char* bytes, int size, bool bigEndian, quint32 sums[2]) {
    quint32 s1 = sums[0], s2 = sums[1];
    for (int i = 0; i < size; i += 8) {
        s1 += word(bytes + i, bigEndian) + s2;
        s2 += word(bytes + i + 4, bigEndian) + s1;
    }
    sums[0] = s1;
    sums[1] = s2;
}

struct FileHeader {
    bool read = false;
    bool empty = false;
    int pageSize = 0;
    qint32 file = 0;
    qint32 write = 0;
    QByteArray bytes;
};

FileHeader fileHeader(const QByteArray& bytes, bool empty) {
    FileHeader header;
    header.empty = empty;
    if (bytes.size() < 100)
        return header;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.constData());
    const int size = qFromBigEndian<quint16>(raw + 16);
    header.pageSize = size == 1 ? 65536 : size;
    header.write = qFromBigEndian<qint32>(raw + kWriteAt);
    header.file = qFromBigEndian<qint32>(raw + kFileAt);
    header.bytes = bytes;
    header.read = true;
    return header;
}

struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
    bool operator==(const Identity&) const = default;
};

Identity identityOf(const QString& path) {
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino, true};
}

// While the log is judged, no counter writes to it: a shared hold of the index's write,
// checkpoint and recovery locks, taken through the engine's own file methods on a connection
// that reads nothing, so that no descriptor this process closes drops a lock of its own. The
// header of the file is read through the same descriptor.
class FrozenLog final {
public:
    explicit FrozenLog(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &m_file) != SQLITE_OK ||
            !m_file || !m_file->pMethods || m_file->pMethods->iVersion < 2)
            return;
        volatile void* region = nullptr;
        if (m_file->pMethods->xShmMap(m_file, 0, 32768, 0, &region) != SQLITE_OK)
            return;
        m_mapped = true;
        // A writer holds its lock for about a millisecond; one that keeps it far longer is
        // left alone, and the log with it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            if (m_file->pMethods->xShmLock(m_file, 0, 3, SQLITE_SHM_LOCK | SQLITE_SHM_SHARED) ==
                SQLITE_OK) {
                m_held = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        } while (std::chrono::steady_clock::now() < until);
    }
    ~FrozenLog() {
        if (m_held)
            m_file->pMethods->xShmLock(m_file, 0, 3, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED);
        if (m_mapped)
            m_file->pMethods->xShmUnmap(m_file, 0);
        sqlite3_close(m_db);
    }
    FrozenLog(const FrozenLog&) = delete;
    FrozenLog& operator=(const FrozenLog&) = delete;
    bool held() const { return m_held; }
    QByteArray fileHeader() const {
        QByteArray bytes(100, Qt::Uninitialized);
        if (!m_file || m_file->pMethods->xRead(m_file, bytes.data(), 100, 0) != SQLITE_OK)
            return {};
        return bytes;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_file* m_file = nullptr;
    bool m_mapped = false;
    bool m_held = false;
};

QString asideName(const QString& path) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name;
    for (int n = 0; name.isEmpty() || QFileInfo::exists(name); ++n)
        name = QStringLiteral("%1.set-aside-%2%3-wal")
                   .arg(path, stamp, n ? QStringLiteral("-%1").arg(n) : QString());
    return name;
}

bool linkTo(const QString& from, const QString& to) {
    return ::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

void LogScan::readOn(const LogReader& read) {
    QByteArray head(kLogHeader, Qt::Uninitialized);
    if (!read(head.data(), kLogHeader, 0)) {
        *this = LogScan();
        return;
    }
    // The same log as last time, started anew or not: read on from where it stopped.
    if (!m_log.valid || head != m_head) {
        *this = LogScan();
        const auto* raw = reinterpret_cast<const unsigned char*>(head.constData());
        const quint32 magic = qFromBigEndian<quint32>(raw);
        const int pageSize = int(qFromBigEndian<quint32>(raw + 8));
        if ((magic & ~1u) != kLogMagic || qFromBigEndian<quint32>(raw + 4) != kLogVersion ||
            pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
            return;
        m_bigEndian = magic & 1;
        checksum(raw, 24, m_bigEndian, m_sums);
        if (m_sums[0] != qFromBigEndian<quint32>(raw + 24) ||
            m_sums[1] != qFromBigEndian<quint32>(raw + 28))
            return;
        m_head = head;
        m_log.valid = true;
        m_log.pageSize = pageSize;
        m_log.salts = head.mid(16, 8);
    }

    // Frames up to the first that is torn, of an earlier emptying, or out of sum; only those up
    // to the last commit among them count, as in the engine's recovery.
    // Many frames a read, one at a time near the end.
    const qint64 frameSize = kFrameHeader + m_log.pageSize;
    constexpr int kFramesARead = 64;
    QByteArray frames(int(frameSize) * kFramesARead, Qt::Uninitialized);
    for (;;) {
        int got = kFramesARead;
        const qint64 at = kLogHeader + m_frames * frameSize;
        if (!read(frames.data(), int(frameSize) * got, at)) {
            got = 1;
            if (!read(frames.data(), int(frameSize), at))
                return;
        }
        for (int i = 0; i < got; ++i) {
            const auto* bytes =
                reinterpret_cast<const unsigned char*>(frames.constData()) + i * frameSize;
            if (qFromBigEndian<quint32>(bytes) == 0 ||
                memcmp(bytes + 8, m_log.salts.constData(), 8) != 0)
                return;
            quint32 sums[2] = {m_sums[0], m_sums[1]};
            checksum(bytes, 8, m_bigEndian, sums);
            checksum(bytes + kFrameHeader, m_log.pageSize, m_bigEndian, sums);
            if (sums[0] != qFromBigEndian<quint32>(bytes + 16) ||
                sums[1] != qFromBigEndian<quint32>(bytes + 20))
                return;
            m_sums[0] = sums[0];
            m_sums[1] = sums[1];
            ++m_frames;
            if (qFromBigEndian<quint32>(bytes) == 1) {
                m_files << qFromBigEndian<qint32>(bytes + kFrameHeader + kFileAt);
                m_writes << qFromBigEndian<qint32>(bytes + kFrameHeader + kWriteAt);
                m_headers << QByteArray(reinterpret_cast<const char*>(bytes) + kFrameHeader, 100);
            }
            if (qFromBigEndian<quint32>(bytes + 4) != 0) { // a commit
                m_log.committedFrames = int(m_frames);
                m_log.files << m_files;
                m_log.writes << m_writes;
                m_log.headers << m_headers;
                m_files.clear();
                m_writes.clear();
                m_headers.clear();
            }
        }
    }
}

LogContents readLog(const LogReader& read) {
    LogScan scan;
    scan.readOn(read);
    return scan.contents();
}

LogContents readLog(const QString& logPath) {
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return readLog([&file](char* into, int size, qint64 offset) {
        return file.seek(offset) && file.read(into, size) == size;
    });
}

bool isCheckpointOf(const LogContents& log, const QByteArray& header) {
    if (log.headers.contains(header))
        return true;
    if (log.headers.isEmpty() || header.size() < 100)
        return false;
    // The file as the log began: one write, and one change of the engine's own change counter
    // (bytes 24..27), before the log's first.
    const auto* first = reinterpret_cast<const unsigned char*>(log.headers.first().constData());
    const auto* file = reinterpret_cast<const unsigned char*>(header.constData());
    // Another program's first write leaves the write number as it was.
    const qint32 write = qFromBigEndian<qint32>(file + kWriteAt);
    return (write == log.writes.first() - 1 || write == log.writes.first()) &&
           qFromBigEndian<qint32>(file + kFileAt) == log.files.first() &&
           qFromBigEndian<quint32>(file + 24) + 1 == qFromBigEndian<quint32>(first + 24);
}

LogIndex logIndexOf(const volatile void* firstRegion) {
    // Two copies of 48 bytes, the second first written: alike when no writer is midway. Values
    // in this machine's byte order; the salts as the log's header holds them.
    constexpr int kCopy = 48;
    unsigned char copies[2 * kCopy];
    memcpy(copies, const_cast<const void*>(firstRegion), sizeof copies);
    LogIndex index;
    if (memcmp(copies, copies + kCopy, kCopy) != 0)
        return index;
    const auto number = [&copies](int at) {
        quint32 value;
        memcpy(&value, copies + at, sizeof value);
        return value;
    };
    quint32 sums[2] = {0, 0};
    checksum(copies, 40, QSysInfo::ByteOrder == QSysInfo::BigEndian, sums);
    quint16 pageSize;
    memcpy(&pageSize, copies + 14, sizeof pageSize);
    if (number(0) != kLogVersion || copies[12] == 0 || sums[0] != number(40) ||
        sums[1] != number(44))
        return index;
    index.bigEndian = copies[13] != 0;
    index.pageSize = pageSize == 1 ? 65536 : pageSize;
    index.frames = number(16);
    index.sums[0] = number(24);
    index.sums[1] = number(28);
    index.salts = QByteArray(reinterpret_cast<const char*>(copies) + 32, 8);
    index.valid = index.pageSize >= 512 && (index.pageSize & (index.pageSize - 1)) == 0;
    return index;
}

bool isRecentCheckpointOf(const LogIndex& index, const LogReader& read, const QByteArray& header) {
    if (!index.valid || index.frames == 0 || header.size() < 100)
        return false;
    const qint64 frameSize = kFrameHeader + index.pageSize;
    // A sale's pages, then a few sales'; further back the whole log is read.
    for (const quint32 window : {16u, 64u}) {
        const quint32 count = qMin(window, index.frames);
        const quint32 first = index.frames - count + 1;
        QByteArray frames(int(frameSize * count), Qt::Uninitialized);
        if (!read(frames.data(), int(frames.size()), kLogHeader + (first - 1) * frameSize))
            return false;
        const auto frame = [&](quint32 number) {
            return reinterpret_cast<const unsigned char*>(frames.constData()) +
                   (number - first) * frameSize;
        };
        const unsigned char* last = frame(index.frames);
        if (qFromBigEndian<quint32>(last + 4) == 0 ||
            qFromBigEndian<quint32>(last + 16) != index.sums[0] ||
            qFromBigEndian<quint32>(last + 20) != index.sums[1])
            return false;
        // The newest header page alike, past the first frame read, whose sums start the chain.
        // The log's first frame chains from the log's header instead.
        quint32 found = 0;
        for (quint32 n = index.frames; n >= first && n > 0 && !found; --n) {
            const unsigned char* bytes = frame(n);
            if (memcmp(bytes + 8, index.salts.constData(), 8) != 0)
                return false;
            if ((n > first || n == 1) && qFromBigEndian<quint32>(bytes) == 1 &&
                memcmp(bytes + kFrameHeader, header.constData(), 100) == 0)
                found = n;
        }
        if (!found) {
            if (count == index.frames)
                return false;
            continue;
        }
        quint32 sums[2];
        if (found == 1) {
            QByteArray head(kLogHeader, Qt::Uninitialized);
            if (!read(head.data(), kLogHeader, 0) || head.mid(16, 8) != index.salts)
                return false;
            const auto* raw = reinterpret_cast<const unsigned char*>(head.constData());
            sums[0] = qFromBigEndian<quint32>(raw + 24);
            sums[1] = qFromBigEndian<quint32>(raw + 28);
        } else {
            sums[0] = qFromBigEndian<quint32>(frame(found - 1) + 16);
            sums[1] = qFromBigEndian<quint32>(frame(found - 1) + 20);
        }
        for (quint32 n = found; n <= index.frames; ++n) {
            const unsigned char* bytes = frame(n);
            checksum(bytes, 8, index.bigEndian, sums);
            checksum(bytes + kFrameHeader, index.pageSize, index.bigEndian, sums);
            if (sums[0] != qFromBigEndian<quint32>(bytes + 16) ||
                sums[1] != qFromBigEndian<quint32>(bytes + 20))
                return false;
        }
        return true;
    }
    return false;
}

LogVerdict logFits(const QByteArray& fileHead, const QString& logPath) {
    const LogContents log = readLog(logPath);
    if (!log.valid || log.committedFrames == 0)
        return {};
    const auto stranger = [](const QString& why) { return LogVerdict{LogFit::Stranger, why}; };
    // Every write of this program changes the header page; a log of other programs' writes
    // that never did cannot be judged, and is left to the engine.
    if (log.writes.isEmpty())
        return {LogFit::Belongs, {}};
    const FileHeader file = fileHeader(fileHead, fileHead.isEmpty());
    // A file made and killed before its first write reached it: the log holds its making.
    if (file.empty && log.writes.first() == 0)
        return {LogFit::Belongs, {}};
    if (!file.read)
        return stranger(QStringLiteral("the file's header cannot be read"));
    if (file.pageSize != log.pageSize)
        return stranger(QStringLiteral("its pages are of another size"));
    // A file numbered by its first write in this log had no number before.
    if (file.file != 0 && !log.files.contains(file.file))
        return stranger(QStringLiteral("it is another file's (number %1, the file's %2)")
                            .arg(log.files.last())
                            .arg(file.file));
    // The file as copying the log into it leaves it, or as it was when the log began. A copy
    // made by another program, or one put back from before the log began, is neither.
    if (!isCheckpointOf(log, file.bytes))
        return stranger(QStringLiteral("the file (write %1) is not what its log began from or "
                                       "copied into it (writes %2 to %3)")
                            .arg(file.write)
                            .arg(log.writes.first() - 1)
                            .arg(log.writes.last()));
    return {LogFit::Belongs, {}};
}

QString keptLogPath(const QString& path) {
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() +
           QStringLiteral("-wal.kept");
}

void settleLogs(const QString& path, OpenMode mode, QString* setAside, bool* ignoreLog) {
    const QString log = path + QStringLiteral("-wal");
    const QString index = path + QStringLiteral("-shm");
    const QString kept = keptLogPath(path);
    const bool logThere = QFileInfo::exists(log);
    const bool keptThere = QFileInfo::exists(kept);
    if (!logThere && !keptThere)
        return;
    const FrozenLog frozen(path);
    if (!frozen.held())
        return;
    const QByteArray header = frozen.fileHeader();
    const bool writing = mode == OpenMode::ReadWrite;
    const auto putAside = [&](const QString& which, const QString& why) {
        const QString aside = asideName(path);
        if (!QFile::rename(which, aside))
            return false;
        qWarning("the log beside %s is not its own (%s): set aside as %s", qPrintable(path),
                 qPrintable(why), qPrintable(aside));
        *setAside = aside;
        return true;
    };

    if (logThere) {
        const Identity logIdentity = identityOf(log);
        const LogVerdict verdict = logFits(header, log);
        bool logGone = false;
        if (verdict.fit == LogFit::Stranger) {
            if (!writing) {
                *ignoreLog = true;
                *setAside = log;
                return;
            }
            logGone = putAside(log, verdict.why);
        }
        if (!writing || !keptThere)
            return;
        if (identityOf(kept) == logIdentity) {
            // The set-aside log keeps what its second name held.
            if (logGone)
                QFile::remove(kept);
        } else {
            // A second name of an earlier log: gone when the log beside the file holds all
            // it held, or when the file holds it; else set aside too.
            const LogContents old = readLog(kept);
            const LogContents now = logGone ? LogContents() : readLog(log);
            const bool within =
                old.salts == now.salts && old.committedFrames <= now.committedFrames;
            const LogVerdict keptVerdict = logFits(header, kept);
            const bool inFile =
                keptVerdict.fit == LogFit::Belongs && fileHeader(header, header.isEmpty()).write ==
                                                          old.writes.value(old.writes.size() - 1);
            if (within || inFile || keptVerdict.fit == LogFit::Nothing)
                QFile::remove(kept);
            else if (!logGone)
                putAside(kept, keptVerdict.fit == LogFit::Stranger
                                   ? keptVerdict.why
                                   : QStringLiteral("an earlier log, not the one beside it"));
        }
        if (logGone)
            QFile::remove(index);
        return;
    }

    // The log was deleted, its second name is left: back it goes when it still fits.
    if (!writing)
        return;
    const LogVerdict verdict = logFits(header, kept);
    bool back = false;
    if (verdict.fit == LogFit::Belongs) {
        back = linkTo(kept, log);
        if (back)
            qWarning("the log of %s was deleted: put back from its kept copy", qPrintable(path));
    } else if (verdict.fit == LogFit::Nothing) {
        QFile::remove(kept);
    } else {
        putAside(kept, verdict.why);
    }
    // An index of the gone log must not be read over a new one.
    if (!back)
        QFile::remove(index);
}

} // namespace store::sqlite
