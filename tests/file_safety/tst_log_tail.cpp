// A changed file header judged from the log's last frames only: said to be the log's own only
// when those frames are the very ones the engine's index names, and never where reading the
// whole log would say otherwise. Anything it cannot tell is left to the whole log.

#include "store/sqlite/log_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sqlite3.h>

using namespace store::sqlite;

namespace {

// A file in WAL mode that keeps its log, numbered and each write numbering itself as the
// program's are.
class LoggedFile final {
public:
    // The constructor stops at the first failure and leaves m_made false, so made() must be
    // checked before the log is used. With wal_autocheckpoint=0 no commit moves frames into the
    // main file, so the log holds every write from the first on.
    LoggedFile(const QString& path, int number, int writes) : m_path(path) {
        if (sqlite3_open(QFile::encodeName(path).constData(), &m_db) != SQLITE_OK ||
            !exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0"))
            return;
        // Each pass is one transaction, so it ends in one commit. Setting user_version to n
        // changes the file header every time, which gives each write a header of its own: after 60
        // writes the last one carries 60.
        for (int n = 1; n <= writes; ++n) {
            if (!exec(QByteArray(n == 1 ? "BEGIN; CREATE TABLE t(x); PRAGMA application_id = " +
                                              QByteArray::number(number) + ";"
                                        : "BEGIN;") +
                      " INSERT INTO t VALUES (randomblob(700)); PRAGMA user_version = " +
                      QByteArray::number(n) + "; COMMIT"))
                return;
        }
        m_made = true;
    }
    // Closing the last connection makes SQLite checkpoint the log and delete it, so the object
    // must outlive every look at logPath().
    ~LoggedFile() { sqlite3_close(m_db); }
    LoggedFile(const LoggedFile&) = delete;
    LoggedFile& operator=(const LoggedFile&) = delete;

    bool made() const { return m_made; }
    QString logPath() const { return m_path + QStringLiteral("-wal"); }
    // Asks the open connection for its file object and maps the first 32768-byte region of the
    // log's shared-memory index. The 0 before the last argument means "do not create it": a region
    // that does not exist yet comes back as null with SQLITE_OK, hence the extra test.
    LogIndex index() const {
        sqlite3_file* file = nullptr;
        volatile void* region = nullptr;
        if (sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
            file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region)
            return {};
        return logIndexOf(region);
    }

private:
    bool exec(const QByteArray& sql) {
        return sqlite3_exec(m_db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    QString m_path;
    sqlite3* m_db = nullptr;
    bool m_made = false;
};

enum class Header { LastWrite, EarlyWrite, OtherFiles };
enum class Change { None, LastFrameAltered, LastFrameCut, OtherIndex };

} // namespace

class LogTailTest final : public QObject {
    Q_OBJECT

private slots:
    void judgedFromTheTail_data();
    void judgedFromTheTail();
};

void LogTailTest::judgedFromTheTail_data() {
    QTest::addColumn<int>("writes");
    QTest::addColumn<Header>("header");
    QTest::addColumn<Change>("change");
    // The two expected answers may differ in one direction only: the tail may say no where the
    // whole log says yes, never the reverse.
    QTest::addColumn<bool>("fromTail");
    QTest::addColumn<bool>("fromWholeLog");
    QTest::newRow("the last write's") << 60 << Header::LastWrite << Change::None << true << true;
    // Its frame chains from the log's own header.
    QTest::newRow("the log's only write") << 1 << Header::LastWrite << Change::None << true << true;
    QTest::newRow("a write far back: the whole log's to judge")
        << 60 << Header::EarlyWrite << Change::None << false << true;
    QTest::newRow("another file's") << 60 << Header::OtherFiles << Change::None << false << false;
    QTest::newRow("the last write's, its frame altered since")
        << 60 << Header::LastWrite << Change::LastFrameAltered << false << false;
    QTest::newRow("the last write's, the log cut short")
        << 60 << Header::LastWrite << Change::LastFrameCut << false << false;
    // The whole log is judged without any index, so a wrong one spoils only the answer from the
    // tail.
    QTest::newRow("the last write's, judged by another log's index")
        << 60 << Header::LastWrite << Change::OtherIndex << false << true;
}

void LogTailTest::judgedFromTheTail() {
    QFETCH(int, writes);
    QFETCH(Header, header);
    QFETCH(Change, change);
    QFETCH(bool, fromTail);
    QFETCH(bool, fromWholeLog);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The numbers 1 and 2 become the application_id of each file, so no header of one can equal a
    // header of the other.
    const LoggedFile ours(dir.filePath(QStringLiteral("ours.sqlite")), 1, writes);
    const LoggedFile other(dir.filePath(QStringLiteral("other.sqlite")), 2, 20);
    QVERIFY(ours.made() && other.made());

    // Read while the log is still whole: the header to judge and the frame count below come from
    // this state, not from the changed file.
    const LogContents log = readLog(ours.logPath());
    QCOMPARE(log.writes.size(), writes);
    // Index 5 is the sixth write, so an EarlyWrite row needs at least six writes; its row has 60.
    const QByteArray judged = header == Header::LastWrite ? log.headers.constLast()
                              : header == Header::EarlyWrite
                                  ? log.headers.at(5)
                                  : readLog(other.logPath()).headers.constLast();
    const LogIndex index = change == Change::OtherIndex ? other.index() : ours.index();
    QVERIFY(index.valid);
    if (change != Change::OtherIndex)
        QCOMPARE(int(index.frames), log.committedFrames);

    QFile file(ours.logPath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 frameSize = 24 + log.pageSize;
    // The log opens with a 32-byte header. With 4096-byte pages a frame takes 4120 bytes, so the
    // last of 3 frames starts at 32 + 2 * 4120 = 8272.
    const qint64 lastFrame = 32 + (log.committedFrames - 1) * frameSize;
    if (change == Change::LastFrameAltered) {
        // Every bit of one byte turned over: a byte written anew could be the one there (the
        // page holds random bytes).
        QVERIFY(file.seek(lastFrame + 24 + 1000));
        char byte = 0;
        QVERIFY(file.getChar(&byte));
        // Reading the byte moved the position on by one, so it is set back to overwrite the same
        // byte.
        QVERIFY(file.seek(lastFrame + 24 + 1000));
        QVERIFY(file.putChar(char(~byte)));
        QVERIFY(file.flush());
    } else if (change == Change::LastFrameCut) {
        // Half a frame stays behind, so the last write loses the frame that commits it, while the
        // index taken above still counts it.
        QVERIFY(file.resize(lastFrame + frameSize / 2));
    }
    // A short read counts as a failure, so a frame that runs past the end of a cut log is never
    // handed over half filled.
    const LogReader read = [&file](char* into, int size, qint64 offset) {
        return file.seek(offset) && file.read(into, size) == size;
    };

    QCOMPARE(isRecentCheckpointOf(index, read, judged), fromTail);
    // The log is read afresh through the same reader, so both answers are about the file as
    // changed.
    QCOMPARE(isCheckpointOf(readLog(read), judged), fromWholeLog);
}

QTEST_GUILESS_MAIN(LogTailTest)
#include "tst_log_tail.moc"
