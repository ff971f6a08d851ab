#pragma once

#include "store/sqlite/log_check.h"
#include "store/store_result.h"
#include "store/ticket_row.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <sys/types.h>

struct sqlite3_stmt;

namespace store::sqlite {

// Watches that the path a connection opened still names the file it has open, that the
// file's write-ahead log is still beside it, and that the file's content is still the one its
// counters wrote. A restored backup moved over the path, the file deleted or renamed, or its
// log deleted with no second name to put back: nothing more is written, and what this
// connection holds is saved into a new file next to the path. A backup copied over the open file
// (the same file, its content rewritten, or put back to an older copy): nothing more is written,
// and the sales this connection stored are saved so. A note beside the saved file says what
// happened, what it keeps and which tickets no file keeps.
//
// Every write numbers itself in the file's header (user_version), beside the random number the
// file was given when made (application_id). Before a write and before its commit the header is
// read from the file itself, past the engine's cached pages and its log: a file of another
// number, one whose count went back, or one whose header is none that copying the log into the
// file leaves there (a copy made by another program of the same file, say), is not the file
// this connection wrote.
//
// The log keeps a second, hidden name beside the file while it is open (keptLogPath), so that
// someone deleting the log loses no sale: the counter that notices puts the same log back and
// goes on, and when every counter died first, the next one to open the file puts it back when
// it still fits the file. A file moved away is not written to again; its sales since the log
// was last copied into it are in the rescued file.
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
    // After the connection closed: when the engine emptied the log into the file and removed
    // it, its second name goes too.
    void closed();

    // Before this thread opens `path` again: every connection it has open there checks first,
    // so that one that no longer has the file at the path sets its log aside before the new
    // connection would take that log for the new file's. A connection of another thread is
    // only used there, and checks at its own next write.
    static void checkOthers(const QString& path);

    // Before a write: ok, or StoreError::Moved with the rescue file's path as detail (empty
    // when none could be made) and the tickets no file keeps now as `unsaved`. Only with the
    // write lock held is a file header that changed judged against the log (no counter starts
    // the log anew then); without it, only its numbers are.
    enum class Lock { Held, None };
    StoreResult check(Lock lock = Lock::None);

    // Before a write transaction begins: the pages this connection has cached may be another
    // content's (the file's header changed), so they are read again.
    void forgetCachedPages();
    // First thing in a write transaction, with the write lock held: the file is still the one
    // written here (as check(Lock::Held), Moved when not); the write's number is then set.
    StoreResult checkBeforeWriting();
    // Before the commit and before the log goes into the file: the file's own header is still
    // as this connection left it, or later.
    StoreResult checkFileUnchanged();
    // The transaction is committing `sold`, the rows of a stored sale; committed() once it did.
    void committing(const QList<TicketRow>& sold);
    void committed();
    void rolledBack();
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
    void saveTickets(const QString& stamp);
    void writeNote(const QString& stamp) const;
    StoreResult movedResult() const;
    void setAsideOurLog();

    // The file's number and its last write's number (and, read from the file, its header).
    struct Stamp {
        qint32 file = 0;
        qint32 write = 0;
        bool read = false;
        QByteArray header;
    };
    Stamp engineStamp();
    Stamp fileStamp();
    // The file's header changed since last read: only copying the log into the file does that.
    // `*inFile` is then read again should a counter copy the log into the file meanwhile.
    bool headerFromLog(Stamp* inFile);
    // check() on a header read already.
    StoreResult check(Lock lock, const Stamp& inFile);
    bool inWriteTransaction();
    LogIndex logIndex();
    // The file's header read now is still this connection's file: ok, or overwritten.
    StoreResult acceptFileHeader(Stamp inFile);
    void keepLog();
    bool putLogBack();
    // The content under the path is no longer what this connection wrote.
    StoreResult overwritten(const QString& why);
    bool rescueSold(const QString& target);

    QString m_path;
    QSqlDatabase m_db;
    // engineStamp's, on the engine's own interface: they run at every write.
    sqlite3_stmt* m_fileNumberRead = nullptr;
    sqlite3_stmt* m_writeNumberRead = nullptr;
    Identity m_file;
    Identity m_log;
    bool m_moved = false;
    bool m_overwritten = false;
    QString m_rescued; // where the tickets were saved, once moved
    qint32 m_fileNumber = 0;
    qint32 m_lastWrite = 0;     // the last write this connection saw or made
    qint32 m_lastInFile = 0;    // the last write the file itself held when read
    QByteArray m_fileHeader;    // the file's first 100 bytes when last read
    LogScan m_logScan;          // the log as far as this connection read it
    qint32 m_pendingWrite = 0;  // this transaction's write
    QList<TicketRow> m_sold;    // rows of the sales this connection stored
    QList<TicketRow> m_selling; // rows of the sale being committed
    QList<TicketRow> m_unsaved; // of m_sold, what no rescued file keeps
};

} // namespace store::sqlite
