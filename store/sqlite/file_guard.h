#pragma once

#include "store/store_result.h"

#include <QSqlDatabase>
#include <QString>
#include <sys/types.h>

namespace store::sqlite {

// Watches that the path a connection opened still names the file it has open, and that the
// file's write-ahead log is still beside it. A restored backup moved over the path, the file
// deleted or renamed, or its log deleted: nothing more is written, and what this connection
// holds is saved into a new file next to the path.
class FileGuard final {
public:
    FileGuard() = default;
    ~FileGuard();
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

    // Notes the file and its log as they are now, just after opening.
    void watch(const QString& path, QSqlDatabase& db);
    // Stops watching and lets go of the connection, which may then be closed.
    void release();

    // Before this thread opens `path` again: every connection it has open there checks first,
    // so that one that no longer has the file at the path sets its log aside before the new
    // connection would take that log for the new file's. A connection of another thread is
    // only used there, and checks at its own next write.
    static void checkOthers(const QString& path);

    // Before a write: ok, or StoreError::Moved with the rescue file's path as detail.
    StoreResult check();
    // Before the connection closes: the same check, since a file renamed or deleted with no
    // write since would otherwise keep the only copy of its last sales in a log that nobody
    // opens again. Once moved, closing checkpoints nothing, so no file is written.
    void beforeClose();

    bool hasMoved() const { return m_moved; }

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool exists = false;
        bool operator==(const Identity&) const = default;
    };
    static Identity identityOf(const QString& path);
    bool engineSaysMoved();
    void rescue();
    void setAsideOurLog();

    QString m_path;
    QSqlDatabase m_db;
    Identity m_file;
    Identity m_log;
    bool m_moved = false;
    QString m_rescued; // where the tickets were saved, once moved
};

} // namespace store::sqlite
