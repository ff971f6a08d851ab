// The disk as a power cut leaves it: a copy of the ticket file and its log taken between two
// writes of a counter that then dies, with the log cut anywhere after the last sale the clerk
// was told of (what was not yet on the disk may be gone), reopened by the next counter. And a
// backup put in place over the open file just before the power cut, beside the counter's log.

#include "tests/file_safety/seller_process.h"
#include "tests/file_safety/ticket_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <memory>

using namespace file_safety;

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A frame of the log: its 24-byte header and one page.
qint64 frameSize(const QByteArray& log) {
    return log.size() < 32 ? 0 : 24 + qFromBigEndian<quint32>(log.constData() + 8);
}

struct Reopened {
    bool opened = false;
    Tickets tickets;
    QStringList damage;
    QString setAside;
    bool soldNext = false;
};

// The next counter on the file: what it finds, once the holds of the dead counter are gone,
// and whether it sells on.
Reopened reopen(const QString& path) {
    Reopened seen;
    store::OpenStatus status;
    std::unique_ptr<store::TicketStore> next =
        store::openStore(store::Connection::file(path), &status);
    if (!next)
        return seen;
    seen.opened = true;
    seen.setAside = status.logSetAside;
    static_cast<void>(next->releaseAbandoned());
    seen.tickets = ticketsInStore(*next).value_or(Tickets());
    const store::Result<QStringList> damage = next->damage();
    seen.damage = damage.ok() ? damage.value : QStringList{damage.status.detail};
    seen.soldNext = sell(*next, QStringLiteral("N1"), 1).ok();
    return seen;
}

} // namespace

enum class Backup { OtherFile, CopyByAnotherProgram, TheFileAsItIs };
Q_DECLARE_METATYPE(Backup)

class PowerCutTest final : public QObject {
    Q_OBJECT

private slots:
    void betweenTwoWrites_data();
    void betweenTwoWrites();
    void backupPutInPlace_data();
    void backupPutInPlace();
};

void PowerCutTest::betweenTwoWrites_data() {
    QTest::addColumn<int>("persons");
    QTest::addColumn<bool>("pending"); // the next sale's seats held when the power goes
    QTest::newRow("after a sale") << 2 << false;
    QTest::newRow("a sale of one pending") << 1 << true;
    QTest::newRow("a sale of three pending") << 3 << true;
}

void PowerCutTest::betweenTwoWrites() {
    QFETCH(int, persons);
    QFETCH(bool, pending);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    Seller seller;
    QVERIFY(seller.start(path));
    Tickets told;
    for (int n = 1; n <= 3; ++n) {
        const QString ticket = QStringLiteral("A%1").arg(n);
        const QString said = seller.ask(QStringLiteral("sell %1 %2").arg(ticket).arg(persons));
        QVERIFY2(said.startsWith(QStringLiteral("stored ")), qPrintable(said));
        told.insert(ticket, persons);
    }
    // Up to here the clerk was told: on the disk at the last commit.
    const qint64 durable = QFileInfo(path + QStringLiteral("-wal")).size();
    QVERIFY(durable > 0);
    if (pending) {
        const QString said = seller.ask(QStringLiteral("hold P1 %1").arg(persons));
        QVERIFY2(said.startsWith(QStringLiteral("held ")), qPrintable(said));
    }
    const QByteArray file = bytesOf(path);
    const QByteArray log = bytesOf(path + QStringLiteral("-wal"));
    QVERIFY(seller.end(End::Killed));
    QVERIFY(!pending || log.size() > durable);

    // Every length the log may keep past the last commit that reached the disk: whole frames,
    // and one torn inside a frame.
    QList<qint64> cuts;
    for (qint64 cut = durable; cut <= log.size(); cut += frameSize(log))
        cuts << cut;
    if (log.size() > durable)
        cuts << log.size() - 100;
    for (const qint64 cut : std::as_const(cuts)) {
        QTemporaryDir after;
        QVERIFY(after.isValid());
        const QString copy = after.filePath(QStringLiteral("tickets.sqlite"));
        QVERIFY(writeFile(copy, file));
        QVERIFY(writeFile(copy + QStringLiteral("-wal"), log.left(cut)));
        const Reopened seen = reopen(copy);
        const QByteArray where = QByteArray::number(cut);
        QVERIFY2(seen.opened, where.constData());
        QVERIFY2(seen.setAside.isEmpty(), where.constData());
        QVERIFY2(seen.tickets == told, where.constData());
        QVERIFY2(seen.damage.isEmpty(), qPrintable(seen.damage.join(QLatin1Char(' '))));
        QVERIFY2(seen.soldNext, where.constData());
        QCOMPARE(integrityOf(copy), QStringLiteral("ok"));
    }
}

// A backup put in place, then the power cut: the counter's log beside a file it does not
// belong to is set aside and kept, never laid over it; beside a copy of its own file as it
// stands, it is applied as it would be after any crash.
void PowerCutTest::backupPutInPlace_data() {
    QTest::addColumn<Backup>("backup");
    QTest::newRow("another ticket file") << Backup::OtherFile;
    QTest::newRow("a copy of ours made by another program") << Backup::CopyByAnotherProgram;
    QTest::newRow("our file as it is") << Backup::TheFileAsItIs;
}

void PowerCutTest::backupPutInPlace() {
    QFETCH(Backup, backup);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    Seller seller;
    QVERIFY(seller.start(path));
    Tickets ours;
    QByteArray copyOfOurs;
    for (int n = 1; n <= 3; ++n) {
        const QString ticket = QStringLiteral("A%1").arg(n);
        const QString said = seller.ask(QStringLiteral("sell %1 2").arg(ticket));
        QVERIFY2(said.startsWith(QStringLiteral("stored ")), qPrintable(said));
        ours.insert(ticket, 2);
        if (n == 1)
            copyOfOurs = snapshotOf(path);
    }
    QByteArray put;
    Tickets theirs;
    switch (backup) {
    case Backup::OtherFile: {
        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        QVERIFY(makeTicketFile(other, QStringLiteral("B"), 2, 1));
        put = bytesOf(other);
        theirs = *ticketsInFile(other);
        break;
    }
    case Backup::CopyByAnotherProgram:
        put = copyOfOurs;
        theirs = {{QStringLiteral("A1"), 2}};
        break;
    case Backup::TheFileAsItIs:
        put = bytesOf(path);
        theirs = ours;
        break;
    }
    QVERIFY(!put.isEmpty());
    const QByteArray log = bytesOf(path + QStringLiteral("-wal"));
    QVERIFY(seller.end(End::Killed));

    QTemporaryDir after;
    QVERIFY(after.isValid());
    const QString copy = after.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(writeFile(copy, put));
    QVERIFY(writeFile(copy + QStringLiteral("-wal"), log));
    const bool stranger = backup != Backup::TheFileAsItIs;

    // A reading look (--check-database) reads the file without the log, and moves nothing.
    {
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> look =
            store::openStore(store::Connection::file(copy), &status, store::OpenMode::ReadOnly);
        QVERIFY2(look, qPrintable(status.detail));
        QCOMPARE(status.logSetAside, stranger ? copy + QStringLiteral("-wal") : QString());
        QCOMPARE(ticketsInStore(*look).value_or(Tickets()), theirs);
    }
    QVERIFY(bytesOf(copy) == put);
    QVERIFY(bytesOf(copy + QStringLiteral("-wal")) == log);

    const Reopened seen = reopen(copy);
    QVERIFY(seen.opened);
    QCOMPARE(seen.tickets, theirs);
    QCOMPARE(seen.damage, QStringList());
    QVERIFY(seen.soldNext);
    QCOMPARE(integrityOf(copy), QStringLiteral("ok"));
    if (stranger) {
        // Kept, under a name that says so, for whoever looks into it.
        QVERIFY2(seen.setAside.startsWith(copy + QStringLiteral(".set-aside-")),
                 qPrintable(seen.setAside));
        QVERIFY(bytesOf(seen.setAside) == log);
    } else {
        QCOMPARE(seen.setAside, QString());
    }
}

QTEST_GUILESS_MAIN(PowerCutTest)
#include "tst_power_cut.moc"
