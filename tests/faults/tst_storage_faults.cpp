// Storage that will not take a sale: a missing file, a file that is not a ticket database,
// a read-only file or folder, a full disk. Each is real: missing and foreign files on disk,
// read-only views and a small disk mounted in a mount namespace of this process (root, as in
// CI, is not stopped by file modes). Clear messages, nothing created or changed where it must
// not be, no crash, nothing typed lost.
//
// When the persons box and then the save are both refused (the disk still full), the sale
// window once moved the focus back and forth between the two boxes, each move running the
// other box's focus-lost handler, until the stack overflowed. That case runs in a child
// process, so that a crash is reported as such.

#include "tests/faults/clerk.h"
#include "tests/faults/mounts.h"
#include "tests/faults/sale_plan.h"

#include "resources/texts.h"
#include "sale/sale_window.h"
#include "shell/data_control.h"
#include "shell/message_box.h"
#include "shell/toolkit.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <memory>
#include <unistd.h>

using faults::Clerk;
using faults::PlannedSale;

namespace {

// Every file of a folder with a digest of its bytes.
QMap<QString, QByteArray> snapshot(const QString& dir) {
    QMap<QString, QByteArray> files;
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& entry : entries) {
        QFile file(entry.filePath());
        QByteArray digest;
        if (file.open(QIODevice::ReadOnly))
            digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
        files.insert(entry.fileName(), digest);
    }
    return files;
}

QString describe(const QMap<QString, QByteArray>& files) {
    QStringList out;
    for (auto it = files.cbegin(); it != files.cend(); ++it)
        out << it.key() + QLatin1Char('=') + QString::fromLatin1(it.value().left(12));
    return out.join(QLatin1String(", "));
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool runSql(const QString& path, const QStringList& statements) {
    bool ok = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString& statement : statements)
            ok = ok && query.exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    return ok;
}

// The program's own Persian texts for a store or database failure.
QStringList knownFailureTexts(const QString& path) {
    QStringList texts{QString::fromUtf8(texts::kStoreBusy), QString::fromUtf8(texts::kStoreFull),
                      QString::fromUtf8(texts::kStoreReadOnly),
                      QString::fromUtf8(texts::kStoreFailed)};
    for (const char* withPath :
         {texts::kDatabaseMissing, texts::kDatabaseUnreadable, texts::kDatabaseForeign,
          texts::kDatabaseNoTable, texts::kDatabaseReadOnly, texts::kDatabaseFull,
          texts::kDatabaseFailed})
        texts << QString::fromUtf8(withPath).arg(QDir::toNativeSeparators(path));
    return texts;
}

QString shownTexts(const QList<shell::testing::ShownMessage>& shown) {
    QStringList out;
    for (const auto& message : shown)
        out << message.text;
    return out.join(QLatin1String(" | "));
}

// Were messages shown since the last look, each one of the clear failure texts for `path`?
bool knownMessagesShown(const QString& path, QString* shownText) {
    const auto shown = shell::testing::takeShownMessages();
    *shownText = shown.isEmpty() ? QStringLiteral("no message") : shownTexts(shown);
    qInfo("%lld messages: %s", qlonglong(shown.size()), qPrintable(shownTexts(shown)));
    const QStringList known = knownFailureTexts(path);
    return !shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [&](const auto& message) {
        return known.contains(message.text);
    });
}

PlannedSale plannedSale(int sale, int persons) {
    PlannedSale plan;
    plan.run = 1;
    plan.sale = sale;
    plan.persons = persons;
    plan.service = sale % 2;
    plan.price = 250;
    plan.paid = 800;
    return plan;
}

} // namespace

class StorageFaults final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fileRefused_data();
    void fileRefused();
    void readOnly_data();
    void readOnly();
    void createRefused_data();
    void createRefused();
    void fullDisk_data();
    void fullDisk();

private:
    QWidget* openSaleWindow();
    // Unloads the sale window and waits until it is gone with its cursors.
    void closeSaleWindow();
    void sellWhole(Clerk& clerk, const PlannedSale& plan);

    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_mounts;
};

void StorageFaults::initTestCase() {
    shell::applyProgramFont();
}

void StorageFaults::init() {
    // A child run (see fullDisk) works inside its parent's folder, which outlives a crash.
    const QString parent = qEnvironmentVariable("FAULTS_CHILD");
    m_dir = parent.isEmpty() ? std::make_unique<QTemporaryDir>()
                             : std::make_unique<QTemporaryDir>(parent + QStringLiteral("/XXXXXX"));
    QVERIFY(m_dir->isValid());
    shell::registerForm(QStringLiteral("Form2"), [] { return new sale::SaleWindow; });
    shell::testing::presetAnswers({});
    shell::testing::takeShownMessages();
}

void StorageFaults::cleanup() {
    shell::testing::resetForms();
    shell::testing::reset();
    for (auto it = m_mounts.crbegin(); it != m_mounts.crend(); ++it)
        faults::unmount(*it);
    m_mounts.clear();
    m_dir.reset();
}

QWidget* StorageFaults::openSaleWindow() {
    QWidget* window = shell::showForm(QStringLiteral("Form2"));
    return window && QTest::qWaitForWindowActive(window) ? window : nullptr;
}

void StorageFaults::closeSaleWindow() {
    QPointer<QWidget> window = shell::loadedForm(QStringLiteral("Form2"));
    shell::unloadForm(QStringLiteral("Form2"));
    QTRY_VERIFY(window.isNull());
}

void StorageFaults::sellWhole(Clerk& clerk, const PlannedSale& plan) {
    clerk.typeUpToPersons(plan);
    clerk.typeFareAndLeave(plan);
}

void StorageFaults::fileRefused_data() {
    QTest::addColumn<QByteArray>("content"); // "-": no file at all
    QTest::addColumn<QStringList>("sql");    // run on an SQLite file made first
    QTest::addColumn<QList<int>>("errors");  // what the store may say

    using store::OpenError;
    QByteArray random(16384, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(random.data()), random.size() / 4);
    QTest::newRow("missing file") << QByteArray("-") << QStringList()
                                  << QList<int>{int(OpenError::Missing)};
    QTest::newRow("random bytes") << random << QStringList()
                                  << QList<int>{int(OpenError::NotDatabase)};
    QTest::newRow("text file")
        << QByteArray("date,time,from,to\n1402/05/01,08:30,a,b\n").repeated(200) << QStringList()
        << QList<int>{int(OpenError::NotDatabase)};
    // SQLite takes an empty file for an empty database; it must not become a ticket database.
    QTest::newRow("empty file") << QByteArray() << QStringList()
                                << QList<int>{int(OpenError::NotDatabase), int(OpenError::NoTable)};
    QTest::newRow("SQLite file without the ticket table")
        << QByteArray() << QStringList{QStringLiteral("CREATE TABLE notes(text TEXT)")}
        << QList<int>{int(OpenError::NoTable)};
    QTest::newRow("ticket table with other columns")
        << QByteArray() << QStringList{QStringLiteral("CREATE TABLE belit(a TEXT, b REAL)")}
        << QList<int>{int(OpenError::NoTable)};
}

void StorageFaults::fileRefused() {
    QFETCH(QByteArray, content);
    QFETCH(QStringList, sql);
    QFETCH(QList<int>, errors);
    const QString path = m_dir->filePath(QStringLiteral("tickets.sqlite"));
    if (!sql.isEmpty())
        QVERIFY(runSql(path, sql));
    else if (content != "-")
        QVERIFY(writeFile(path, content));
    const auto before = snapshot(m_dir->path());

    const store::Connection where = store::Connection::file(path);
    QVERIFY2(errors.contains(int(store::checkStore(where).error)),
             qPrintable(store::describeEnglish(store::checkStore(where), where)));
    {
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> opened = store::openStore(where, &status);
        QVERIFY2(errors.contains(int(status.error)),
                 qPrintable(store::describeEnglish(status, where)));
        QVERIFY(!opened);
        QVERIFY(!store::describeEnglish(status, where).isEmpty());
        QVERIFY(store::describeEnglish(status, where).contains(path));
    }
    QCOMPARE(describe(snapshot(m_dir->path())), describe(before));

    // The sale window on such a file: a clear message, and a clerk who types a sale anyway
    // neither crashes it nor brings a file into being.
    store::setDatabase(where);
    QWidget* window = openSaleWindow();
    QVERIFY(window);
    Clerk clerk(window);
    const PlannedSale plan = plannedSale(1, 2);
    sellWhole(clerk, plan);
    QString shown;
    QVERIFY2(knownMessagesShown(path, &shown), qPrintable(shown));
    closeSaleWindow();
    QCOMPARE(describe(snapshot(m_dir->path())), describe(before));
}

void StorageFaults::readOnly_data() {
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("read-only file") << false;
    QTest::newRow("read-only folder") << true;
}

void StorageFaults::readOnly() {
    QFETCH(bool, folderReadOnly);
    if (!faults::canMount() && ::geteuid() == 0)
        QSKIP("root without the right to mount: file modes would not stop the writes");

    // The database, with one sale, in a folder of its own.
    const QString real = m_dir->filePath(QStringLiteral("real"));
    QVERIFY(QDir().mkpath(real));
    const QString realPath = real + QStringLiteral("/tickets.sqlite");
    QVERIFY(store::createStore(store::Connection::file(realPath)).ok());
    store::setDatabase(store::Connection::file(realPath));
    {
        QWidget* window = openSaleWindow();
        QVERIFY(window);
        Clerk clerk(window);
        sellWhole(clerk, plannedSale(0, 2));
        closeSaleWindow();
        QCOMPARE(shell::testing::takeShownMessages().size(), 0);
    }

    // The view the program gets: the same file, read-only, or writable in a read-only folder.
    QString view = real;
    if (faults::canMount()) {
        QString error;
        if (folderReadOnly) {
            view = m_dir->filePath(QStringLiteral("view"));
            QVERIFY(QDir().mkpath(view));
            QVERIFY2(faults::bindMount(real, view, true, &error), qPrintable(error));
            m_mounts << view;
            QVERIFY2(faults::bindMount(realPath, view + QStringLiteral("/tickets.sqlite"), false,
                                       &error),
                     qPrintable(error));
            m_mounts << view + QStringLiteral("/tickets.sqlite");
        } else {
            QVERIFY2(faults::bindMount(realPath, realPath, true, &error), qPrintable(error));
            m_mounts << realPath;
        }
    } else if (folderReadOnly) {
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QVERIFY(QFile::setPermissions(realPath, QFile::ReadOwner));
    }
    const QString path = view + QStringLiteral("/tickets.sqlite");
    const auto before = snapshot(real);

    store::setDatabase(store::Connection::file(path));
    QWidget* window = openSaleWindow();
    QVERIFY(window);
    Clerk clerk(window);
    const PlannedSale plan = plannedSale(1, 3);
    sellWhole(clerk, plan);
    QString shown;
    QVERIFY2(knownMessagesShown(path, &shown), qPrintable(shown));
    QString difference;
    if (clerk.salePending())
        QVERIFY2(clerk.keepsTyped(plan, &difference), qPrintable(difference));
    closeSaleWindow();

    // The ticket file is as it was. Only a read-only file in a writable folder may get the
    // engine's side files (its write-ahead log and shared index) next to it.
    auto after = snapshot(real);
    if (!folderReadOnly) {
        after.remove(QStringLiteral("tickets.sqlite-wal"));
        after.remove(QStringLiteral("tickets.sqlite-shm"));
    }
    QCOMPARE(describe(after), describe(before));
    if (!faults::canMount()) {
        QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(realPath, QFile::ReadOwner | QFile::WriteOwner);
    }
    const faults::TableCheck check = faults::checkTable(realPath);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QCOMPARE(check.rows, 2);
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
}

void StorageFaults::createRefused_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
    QTest::newRow("full disk") << QStringLiteral("full");
    QTest::newRow("disk with 16 KiB left") << QStringLiteral("nearly full");
}

// The program's --create-database where the file cannot be made: a clear message naming the
// path, a failure exit, and no half-made file left to be taken for a database later.
void StorageFaults::createRefused() {
    QFETCH(QString, where);
    if (!faults::canMount())
        QSKIP("no right to mount here");
    const QString folder = m_dir->filePath(QStringLiteral("target"));
    QVERIFY(QDir().mkpath(folder));
    QString error;
    if (where == QLatin1String("read-only")) {
        QVERIFY2(faults::bindMount(folder, folder, true, &error), qPrintable(error));
    } else {
        QVERIFY2(faults::mountSmallDisk(folder, 64 * 1024, &error), qPrintable(error));
        QFile filler(folder + QStringLiteral("/filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const qint64 wanted = where == QLatin1String("full") ? 64 * 1024 : 48 * 1024;
        const QByteArray page(4096, 'x');
        while (filler.size() < wanted && filler.write(page) == page.size()) {
        }
    }
    m_mounts << folder;
    const auto before = snapshot(folder);

    const QString path = folder + QStringLiteral("/tickets.sqlite");
    QProcess program;
    program.start(QStringLiteral(TICKET_OFFICE_PATH), {QStringLiteral("--create-database"), path});
    QVERIFY(program.waitForFinished(60000));
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() != 0, qPrintable(said));
    QVERIFY2(said.contains(path), qPrintable(said));
    QCOMPARE(describe(snapshot(folder)), describe(before));
}

void StorageFaults::fullDisk_data() {
    QTest::addColumn<bool>("goOn"); // the clerk types on to the save while the disk is full
    QTest::newRow("leaving the box again") << false;
    QTest::newRow("going on to the save") << true;
}

void StorageFaults::fullDisk() {
    QFETCH(bool, goOn);
    if (!faults::canMount())
        QSKIP("no right to mount a small disk here");
    if (goOn && !qEnvironmentVariableIsSet("FAULTS_CHILD")) {
        // Run apart (see the note at the top), so that a crash is reported as such and the
        // rest of the run goes on.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("FAULTS_CHILD"), m_dir->path());
        environment.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        environment.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("-maxwarnings"), QStringLiteral("50"),
                     QStringLiteral("fullDisk:") + QString::fromUtf8(QTest::currentDataTag())});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(120000);
        if (!ended)
            child.kill();
        child.waitForFinished();
        const QString output = QString::fromUtf8(child.readAll()).right(3000);
        const bool crashed = !ended || child.exitStatus() == QProcess::CrashExit;
        QVERIFY2(!crashed, qPrintable(output));
        QVERIFY2(child.exitCode() == 0, qPrintable(output));
        return;
    }
    const QString disk = m_dir->filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(disk));
    QString error;
    QVERIFY2(faults::mountSmallDisk(disk, 1 << 20, &error), qPrintable(error));
    m_mounts << disk;
    const QString path = disk + QStringLiteral("/tickets.sqlite");
    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    store::setDatabase(store::Connection::file(path));

    QWidget* window = openSaleWindow();
    QVERIFY(window);
    Clerk clerk(window);
    int sale = 0;
    qint64 persons = 0;
    const auto sellOne = [&](int n) {
        const PlannedSale plan = plannedSale(sale++, n);
        sellWhole(clerk, plan);
        persons += n;
    };
    sellOne(3);
    QCOMPARE(shell::testing::takeShownMessages().size(), 0);

    // Fill the disk to the last byte.
    const QString fillerPath = disk + QStringLiteral("/filler");
    {
        QFile filler(fillerPath);
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        for (qint64 chunk = 65536; chunk > 0; chunk /= 2) {
            const QByteArray bytes(int(chunk), 'x');
            while (filler.write(bytes) == chunk) {
            }
        }
    }

    // Sell until the disk says no; it must, within a few sales.
    PlannedSale failed;
    QString failedBox;
    QList<shell::testing::ShownMessage> shown;
    for (int attempt = 0; attempt < 20 && failedBox.isEmpty(); ++attempt) {
        failed = plannedSale(sale++, 3);
        clerk.typeUpToPersons(failed);
        shown = shell::testing::takeShownMessages();
        if (!shown.isEmpty()) {
            failedBox = QStringLiteral("Text7");
            break;
        }
        clerk.typeFareAndLeave(failed);
        shown = shell::testing::takeShownMessages();
        if (shown.isEmpty()) {
            persons += failed.persons;
            continue;
        }
        failedBox = QStringLiteral("Text12");
        if (goOn) {
            // Which write first finds no room is chance: the log reuses its space for a while.
            // The persons box passed again on the full disk is refused as well.
            clerk.leaveAgain(QStringLiteral("Text7"));
            const auto again = shell::testing::takeShownMessages();
            if (!again.isEmpty()) {
                failedBox = QStringLiteral("Text7");
                shown = again;
            }
        }
    }
    QVERIFY2(!failedBox.isEmpty(), "the full disk took every sale");
    qInfo("full disk refused the sale on leaving %s: %s", qPrintable(failedBox),
          qPrintable(shownTexts(shown)));
    const QStringList clear{QString::fromUtf8(texts::kStoreFull),
                            QString::fromUtf8(texts::kStoreFailed)};
    for (const auto& message : shown)
        QVERIFY2(clear.contains(message.text), qPrintable(shownTexts(shown)));
    QVERIFY(clerk.salePending());
    QString difference;
    QVERIFY2(clerk.keepsTyped(failed, &difference, failedBox == QLatin1String("Text7") ? 7 : 9),
             qPrintable(difference));

    // Nothing half stored: the file is sound and holds every stored sale whole.
    faults::TableCheck check = faults::checkTable(path);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    QCOMPARE(check.persons, persons);

    // The clerk goes on regardless while the disk is still full: refused again, said again,
    // nothing lost, no crash.
    if (goOn) {
        QCOMPARE(failedBox, QStringLiteral("Text7"));
        clerk.typeFareAndLeave(failed);
        shown = shell::testing::takeShownMessages();
        QVERIFY2(!shown.isEmpty(), "the save on a full disk said nothing");
        for (const auto& message : shown)
            QVERIFY2(clear.contains(message.text), qPrintable(shownTexts(shown)));
        QVERIFY(clerk.salePending());
        QVERIFY2(clerk.keepsTyped(failed, &difference), qPrintable(difference));
        clerk.leaveAgain(QStringLiteral("Text7"));
        QVERIFY(!shell::testing::takeShownMessages().isEmpty());
        QVERIFY(clerk.salePending());
    }
    check = faults::checkTable(path);
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    QCOMPARE(check.persons, persons);

    // Room again: leaving the box again stores the sale, once.
    QVERIFY(QFile::remove(fillerPath));
    clerk.leaveAgain(failedBox);
    if (failedBox == QLatin1String("Text7"))
        clerk.typeFareAndLeave(failed);
    QCOMPARE(shownTexts(shell::testing::takeShownMessages()), QString());
    QVERIFY(!clerk.salePending());
    persons += failed.persons;
    sellOne(2);
    closeSaleWindow();

    check = faults::checkTable(path);
    QCOMPARE(check.integrity, QStringLiteral("ok"));
    QVERIFY2(check.problems.isEmpty(), qPrintable(check.problems.join(QLatin1Char('\n'))));
    QCOMPARE(check.ownMissing, 0);
    QCOMPARE(check.complete, sale);
    QCOMPARE(check.rows, persons);
}

int main(int argc, char** argv) {
    // Before any thread exists.
    const bool mounts = faults::enterPrivateMountNamespace();
    QApplication app(argc, argv);
    if (!mounts)
        qInfo("no mount namespace of our own: read-only cases use file modes, the full disk is "
              "skipped");
    StorageFaults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_storage_faults.moc"
