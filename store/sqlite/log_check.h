#pragma once

// Whether the write-ahead log beside a ticket file is that file's own, read without the engine,
// and what opening does with a log that is not.
//
// Every write numbers itself in the file's header page (user_version) beside the file's own
// random number (application_id), so every committed write in a log carries a header page with
// both, and the engine's change counter. The engine copies a log into its file page by page,
// the header page among them, and starts a new log only once the file holds all of the old
// one. So the file beside its own log either is as it was when the log began (one write and one
// change before the log's first), or its header is one of the log's committed header pages.
// Anything else (a backup put back from before the log began, a copy made by another program,
// another file) does not fit, and the engine would lay the log's pages over it.

#include "store/store_result.h"
#include "store/ticket_store.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>

namespace store::sqlite {

// What a log holds up to its last valid commit, as the engine reads it back after a crash.
struct LogContents {
    bool valid = false; // a log header the engine accepts
    int pageSize = 0;
    int committedFrames = 0;
    QByteArray salts;          // the header's two salts: one value per emptying of the log
    QList<qint32> files;       // the file number in each committed header page, in order
    QList<qint32> writes;      // the write number in each committed header page, in order
    QList<QByteArray> headers; // the first 100 bytes of each committed header page, in order
};
// Reads `size` bytes of the log at `offset`; false when it cannot (past its end).
using LogReader = std::function<bool(char* into, int size, qint64 offset)>;
LogContents readLog(const LogReader& read);

// A log read as far as it went, to be read on from there: a counter that looks at the log at
// every write reads each frame once, however long the log grows.
class LogScan final {
public:
    // What was added since the last read; from the start when the log began anew.
    void readOn(const LogReader& read);
    const LogContents& contents() const { return m_log; }

private:
    LogContents m_log;
    QByteArray m_head;
    bool m_bigEndian = false;
    quint32 m_sums[2] = {0, 0};
    qint64 m_frames = 0;
    // Header pages of frames not yet followed by a commit.
    QList<qint32> m_files;
    QList<qint32> m_writes;
    QList<QByteArray> m_headers;
};
LogContents readLog(const QString& logPath);

// What the engine's index of the log (in the -shm beside the file) says of it: how many frames
// are committed, their salts and the running checksum of the last. Judged as the engine judges
// it (both copies alike, its own checksum right); `valid` false when not.
struct LogIndex {
    bool valid = false;
    bool bigEndian = false; // the byte order the log's checksums are computed in
    int pageSize = 0;
    quint32 frames = 0;
    quint32 sums[2] = {0, 0};
    QByteArray salts;
};
LogIndex logIndexOf(const volatile void* firstRegion);

// Is `header` the header page of one of the log's last committed frames, as the index names
// them? Only the log's tail is read: the frames from that header page to the last must chain
// to the index's checksum, so they are the very frames the engine committed. False when it
// cannot tell (the header page is further back, or the log does not match its index).
bool isRecentCheckpointOf(const LogIndex& index, const LogReader& read, const QByteArray& header);

// Is `header` (the file's first 100 bytes) what copying this log into the file leaves there:
// one of its committed header pages, or the file as it was when the log began?
bool isCheckpointOf(const LogContents& log, const QByteArray& header);

enum class LogFit {
    Nothing,  // no log, or none of its writes would be applied
    Belongs,  // the file's own: the engine may apply it
    Stranger, // applied, it would mix pages of another content into the file
};
struct LogVerdict {
    LogFit fit = LogFit::Nothing;
    QString why; // for a stranger: what did not fit
};
// Does the log at `logPath` continue the file whose first 100 bytes are `fileHeader` (empty:
// an empty file)?
LogVerdict logFits(const QByteArray& fileHeader, const QString& logPath);

// A second name of the file's log that the counters keep beside it (hidden), so that the log's
// writes outlive someone deleting the log: opening puts it back when it still fits.
QString keptLogPath(const QString& path);

// Before the engine opens `path`, when this process has no connection to it. A log that does
// not fit the file is renamed aside (reading: left as it is and not read); a kept log puts
// back a deleted one. `*setAside` says where a stranger log went (or that it was not read),
// `*ignoreLog` that a reading connection must not read the log beside the file.
void settleLogs(const QString& path, OpenMode mode, QString* setAside, bool* ignoreLog);

} // namespace store::sqlite
