// The ticket file moved, replaced or deleted, or its log deleted, under counters that are
// separate processes, which then quit or are killed; and the program's own --create-database
// and --check-database beside such files. Nothing stored may be lost, and every file another
// party left must stay as they left it.

#include "console/command_line.h"
#include "resources/rescue_texts.h"
#include "tests/file_safety/seller_process.h"
#include "tests/file_safety/ticket_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace file_safety;

namespace {

constexpr int kTries = 5;
constexpr int kWaitMs = 20000;

struct Run {
    int code = -1;
    QString err;
};

Run ticketOffice(const QStringList& arguments) {
    QProcess program;
    program.start(QStringLiteral(TICKET_OFFICE_PATH), arguments);
    Run run;
    if (!program.waitForFinished(kWaitMs) || program.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = program.exitCode();
    run.err = QString::fromUtf8(program.readAllStandardError());
    return run;
}

// Every file in the folder with its bytes.
QMap<QString, QByteArray> folder(const QString& dir) {
    QMap<QString, QByteArray> files;
    for (const QFileInfo& entry : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        files.insert(entry.fileName(), bytesOf(entry.filePath()));
    return files;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

Q_DECLARE_METATYPE(End)

class FileProcessesTest final : public QObject {
    Q_OBJECT

private slots:
    void countersThroughTheEvent_data();
    void countersThroughTheEvent();
    void eventWhileSelling_data();
    void eventWhileSelling();
    void copiedOverTheOpenFile_data();
    void copiedOverTheOpenFile();
    void nothingKeptIsNamed();
    void newCounterAfterTheEvent_data();
    void newCounterAfterTheEvent();
    void createRefusedBesideALog_data();
    void createRefusedBesideALog();
    void checkLeavesTheFileAsItIs_data();
    void checkLeavesTheFileAsItIs();
    void checkReportsADamagedFile();

private:
    void throughTheEventOnce(int attempt);
};

// ---- Counters through the event ----

void FileProcessesTest::countersThroughTheEvent_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("sameSize"); // of the file moved over the path
    QTest::addColumn<int>("counters");
    // False: no sale is tried after the event before the counters end.
    QTest::addColumn<bool>("saleAfter");
    QTest::addColumn<End>("end");
    QTest::newRow("replaced, other size, quit")
        << Event::Replaced << false << 1 << true << End::Quit;
    QTest::newRow("replaced, same size, killed")
        << Event::Replaced << true << 1 << true << End::Killed;
    QTest::newRow("replaced, two counters, killed")
        << Event::Replaced << true << 2 << true << End::Killed;
    QTest::newRow("replaced, quit unused") << Event::Replaced << true << 1 << false << End::Quit;
    // A power cut right after a restore: what no counter noticed went with the file it
    // replaced, yet their file must not take our log.
    QTest::newRow("replaced, killed unused")
        << Event::Replaced << true << 1 << false << End::Killed;
    QTest::newRow("moved aside, replaced, quit")
        << Event::MovedAsideAndReplaced << false << 1 << true << End::Quit;
    QTest::newRow("deleted, quit") << Event::Deleted << false << 1 << true << End::Quit;
    QTest::newRow("deleted, two counters, killed")
        << Event::Deleted << false << 2 << true << End::Killed;
    QTest::newRow("deleted, quit unused") << Event::Deleted << false << 1 << false << End::Quit;
    QTest::newRow("renamed, killed") << Event::Renamed << false << 1 << true << End::Killed;
    QTest::newRow("renamed, quit unused") << Event::Renamed << false << 1 << false << End::Quit;
    QTest::newRow("log deleted, killed") << Event::LogDeleted << false << 1 << true << End::Killed;
    QTest::newRow("log deleted, two counters, killed")
        << Event::LogDeleted << false << 2 << true << End::Killed;
    QTest::newRow("log deleted, quit") << Event::LogDeleted << false << 1 << true << End::Quit;
    QTest::newRow("log deleted, killed unused")
        << Event::LogDeleted << false << 1 << false << End::Killed;
    QTest::newRow("log and its kept name deleted, quit")
        << Event::LogDeletedAltogether << false << 1 << true << End::Quit;
    QTest::newRow("log and its kept name deleted, two counters, killed")
        << Event::LogDeletedAltogether << false << 2 << true << End::Killed;
}

void FileProcessesTest::countersThroughTheEvent() {
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt)
        throughTheEventOnce(attempt);
}

void FileProcessesTest::throughTheEventOnce(int attempt) {
    QFETCH(Event, event);
    QFETCH(bool, sameSize);
    QFETCH(int, counters);
    QFETCH(bool, saleAfter);
    QFETCH(End, end);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const EventFiles files = eventFiles(dir);
    // Named copies, not structured bindings: lambdas below capture them.
    const QString path = files.path, otherPath = files.otherPath, away = files.away;
    const int persons = 1 + attempt % 3;
    const int sales = 2 * attempt;

    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    std::vector<std::unique_ptr<Seller>> sellers;
    for (int c = 0; c < counters; ++c) {
        sellers.push_back(std::make_unique<Seller>());
        QVERIFY(sellers.back()->start(path));
    }
    Tickets stored;
    for (int n = 1; n <= sales; ++n) {
        const QString ticket = QStringLiteral("A%1").arg(n);
        const QString said =
            sellers.at(n % counters)->ask(QStringLiteral("sell %1 %2").arg(ticket).arg(persons));
        QVERIFY2(said.startsWith(QStringLiteral("stored %1 %2 ").arg(ticket).arg(persons)),
                 qPrintable(said));
        stored.insert(ticket, persons);
    }

    Tickets otherTickets;
    if (replaces(event)) {
        QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), sameSize ? sales : 1,
                               sameSize ? persons : 400));
        otherTickets = *ticketsInFile(otherPath);
        QCOMPARE(QFileInfo(otherPath).size() == QFileInfo(path).size(), sameSize);
    }
    const std::optional<QByteArray> otherBytes = contentOf(otherPath);
    QVERIFY(happen(event, path, otherPath, away));
    const std::optional<QByteArray> leftAtPath = contentOf(path);
    const std::optional<QByteArray> leftAway = contentOf(away);
    if (replaces(event))
        QVERIFY(leftAtPath == otherBytes);

    // A deleted log is put back from its kept name, and the counters go on with it.
    const bool putBack = event == Event::LogDeleted;
    QStringList told;
    if (saleAfter) {
        for (int c = 0; c < counters; ++c) {
            const QString said = sellers.at(c)->ask(QStringLiteral("sell late%1 2").arg(c));
            if (putBack) {
                QVERIFY2(said.startsWith(QStringLiteral("stored late%1 2 ").arg(c)),
                         qPrintable(said));
                stored.insert(QStringLiteral("late%1").arg(c), 2);
                continue;
            }
            const QString refused = QStringLiteral("refused late%1 Moved ").arg(c);
            QVERIFY2(said.startsWith(refused), qPrintable(said));
            told << said.mid(refused.size());
            // Refused again, with the same rescue file.
            QCOMPARE(sellers.at(c)->ask(QStringLiteral("sell again%1 1").arg(c)),
                     QStringLiteral("refused again%1 Moved %2").arg(c).arg(told.last()));
        }
        told.sort();
    }
    for (const auto& seller : sellers)
        QVERIFY(seller->end(end));
    sellers.clear();

    // The other party's files as they left them, and no log of ours beside the path. Our own
    // file at the path, its log put back, takes its log in when the last counter quits.
    if (!putBack)
        QVERIFY(contentOf(path) == leftAtPath);
    QVERIFY(contentOf(away) == leftAway);
    const bool noticed = (saleAfter || end == End::Quit) && !putBack;
    if (noticed)
        QVERIFY2(!QFileInfo::exists(path + QStringLiteral("-wal")), "a log beside the path");

    // Nothing lost: each counter that noticed saved every sale into its own rescue file.
    const QStringList rescues = rescueFiles(path);
    QCOMPARE(rescues.size(), noticed ? counters : 0);
    if (saleAfter)
        QCOMPARE(rescues, told);
    QList<Tickets> places;
    for (const QString& rescue : rescues) {
        QCOMPARE(integrityOf(rescue), QStringLiteral("ok"));
        const Tickets rescued = ticketsInFile(rescue).value_or(Tickets());
        QCOMPARE(missing(stored, {rescued}), QStringList());
        places << rescued;
    }
    if (putBack)
        places << ticketsAtPath(path).value_or(Tickets());
    const bool goneUnnoticed = event == Event::Replaced && !noticed;
    QCOMPARE(missing(stored, places), goneUnnoticed ? stored.keys() : QStringList());

    // The next counter on the path: their file as they left it and one new sale, or no file.
    Seller next;
    if (event == Event::Deleted || event == Event::Renamed) {
        QProcess probe;
        probe.start(QStringLiteral(FILE_SELLER_PATH), {path});
        QVERIFY(probe.waitForFinished(kWaitMs));
        QVERIFY(QString::fromUtf8(probe.readAllStandardOutput())
                    .startsWith(QStringLiteral("cannot-open")));
        QVERIFY(!QFileInfo::exists(path));
        return;
    }
    QVERIFY(next.start(path));
    const QString said = next.ask(QStringLiteral("sell N1 1"));
    QVERIFY2(said.startsWith(QStringLiteral("stored N1 1 ")), qPrintable(said));
    QVERIFY(next.end(End::Quit));
    QCOMPARE(integrityOf(path), QStringLiteral("ok"));
    // With the log and its kept name deleted, what the file lacks is in the rescue files.
    Tickets expected = putBack ? stored : otherTickets;
    if (event == Event::LogDeletedAltogether)
        expected.clear();
    expected.insert(QStringLiteral("N1"), 1);
    QCOMPARE(ticketsInFile(path).value_or(Tickets()), expected);
}

// The event while a counter sells one sale after another: a sale that passed the check just
// before is in the rescue file with the rest, and the sales stop at the first one after.
void FileProcessesTest::eventWhileSelling_data() {
    QTest::addColumn<Event>("event");
    QTest::newRow("replaced") << Event::Replaced;
    QTest::newRow("deleted") << Event::Deleted;
    QTest::newRow("renamed") << Event::Renamed;
    QTest::newRow("log deleted") << Event::LogDeleted;
    QTest::newRow("log and its kept name deleted") << Event::LogDeletedAltogether;
}

void FileProcessesTest::eventWhileSelling() {
    QFETCH(Event, event);
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const EventFiles files = eventFiles(dir);
        // Named copies, not structured bindings: lambdas below capture them.
        const QString path = files.path, otherPath = files.otherPath, away = files.away;
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        if (replaces(event))
            QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 3, 1));
        const std::optional<QByteArray> otherBytes = contentOf(otherPath);
        Seller seller;
        QVERIFY(seller.start(path));
        seller.tell(QStringLiteral("loop L 2"));
        Tickets stored;
        QString said;
        const auto collect = [&] {
            said = seller.line();
            const QStringList words = said.split(QLatin1Char(' '));
            if (words.value(0) == QLatin1String("stored"))
                stored.insert(words.value(1), words.value(2).toInt());
            return words.value(0) == QLatin1String("stored");
        };
        while (stored.size() < 3 * attempt && collect()) {
        }
        QVERIFY2(said.startsWith(QStringLiteral("stored")), qPrintable(said));
        QVERIFY(happen(event, path, otherPath, away));
        if (event == Event::LogDeleted) {
            // The log comes back from its kept name: the sales go on, every one at the path.
            for (int more = 0; more < 3; ++more)
                QVERIFY2(collect(), qPrintable(said));
            QVERIFY(seller.end(End::Killed));
            QCOMPARE(rescueFiles(path), QStringList());
            QCOMPARE(missing(stored, {ticketsAtPath(path).value_or(Tickets())}), QStringList());
            continue;
        }
        while (collect()) {
        }
        const QString moved = QStringLiteral("refused L%1 Moved ").arg(stored.size() + 1);
        QVERIFY2(said.startsWith(moved), qPrintable(said));
        const QString rescue = said.mid(moved.size());
        QVERIFY(seller.end(End::Killed));

        QCOMPARE(rescueFiles(path), QStringList{rescue});
        QCOMPARE(integrityOf(rescue), QStringLiteral("ok"));
        QCOMPARE(missing(stored, {ticketsInFile(rescue).value_or(Tickets())}), QStringList());
        if (replaces(event)) {
            QVERIFY(contentOf(path) == otherBytes);
            QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        }
    }
}

// ---- A backup copied over the open file ----

namespace {

enum class Copy { OtherSize, SameSize, Older };
enum class When { BetweenSales, DuringASale, BeforeQuitting };

// What cp or a restore does: the same file, its content rewritten in place.
bool writeOver(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

Q_DECLARE_METATYPE(Copy)
Q_DECLARE_METATYPE(When)

// Another content written into the open file (the same inode), or an earlier copy of it put
// back, under one or two counters: no counter writes into it again, none mixes it with its
// own pages, every sale stored is in the file at the path or in a counter's rescue, and every
// file there is sound. Each row is tried kTries times and tells its line of the table.
void FileProcessesTest::copiedOverTheOpenFile_data() {
    QTest::addColumn<Copy>("copy");
    QTest::addColumn<When>("when");
    QTest::addColumn<int>("counters");
    QTest::addColumn<End>("end");
    QTest::newRow("other size, between sales, quit")
        << Copy::OtherSize << When::BetweenSales << 1 << End::Quit;
    QTest::newRow("same size, between sales, killed")
        << Copy::SameSize << When::BetweenSales << 1 << End::Killed;
    QTest::newRow("same size, between sales, two counters, killed")
        << Copy::SameSize << When::BetweenSales << 2 << End::Killed;
    QTest::newRow("other size, during a sale, killed")
        << Copy::OtherSize << When::DuringASale << 1 << End::Killed;
    QTest::newRow("same size, during a sale, two counters, quit")
        << Copy::SameSize << When::DuringASale << 2 << End::Quit;
    QTest::newRow("same size, then quit unused")
        << Copy::SameSize << When::BeforeQuitting << 1 << End::Quit;
    QTest::newRow("older copy, between sales, quit")
        << Copy::Older << When::BetweenSales << 1 << End::Quit;
    QTest::newRow("older copy, during a sale, two counters, killed")
        << Copy::Older << When::DuringASale << 2 << End::Killed;
}

void FileProcessesTest::copiedOverTheOpenFile() {
    QFETCH(Copy, copy);
    QFETCH(When, when);
    QFETCH(int, counters);
    QFETCH(End, end);
    int lost = 0;
    QStringList unsound;
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
        const QString otherPath = dir.filePath(QStringLiteral("other.sqlite"));
        const int persons = 1 + attempt % 3;
        const int sales = 2 * attempt;
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        std::vector<std::unique_ptr<Seller>> sellers;
        for (int c = 0; c < counters; ++c) {
            sellers.push_back(std::make_unique<Seller>());
            QVERIFY(sellers.back()->start(path));
        }
        Tickets stored;
        QByteArray older;
        for (int n = 1; n <= sales; ++n) {
            const QString ticket = QStringLiteral("A%1").arg(n);
            const QString said = sellers.at(n % counters)
                                     ->ask(QStringLiteral("sell %1 %2").arg(ticket).arg(persons));
            QVERIFY2(said.startsWith(QStringLiteral("stored ")), qPrintable(said));
            stored.insert(ticket, persons);
            if (n == 1)
                older = snapshotOf(path); // a backup made while the counters sell
        }
        QByteArray written = older;
        if (copy != Copy::Older) {
            const bool same = copy == Copy::SameSize;
            QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), same ? sales : 1,
                                   same ? persons : 400));
            written = bytesOf(otherPath);
            QCOMPARE(written.size() == QFileInfo(path).size(), same);
        }

        QStringList rescues;
        const auto refusedWithRescue = [&](const QString& said, const QString& ticket) {
            const QString moved = QStringLiteral("refused %1 Moved ").arg(ticket);
            if (!said.startsWith(moved))
                return false;
            rescues << said.mid(moved.size());
            return true;
        };
        if (when == When::DuringASale) {
            Seller& looping = *sellers.front();
            looping.tell(QStringLiteral("loop L 2"));
            QString said;
            for (int n = 0; n < 2 * attempt; ++n) {
                said = looping.line();
                QVERIFY2(said.startsWith(QStringLiteral("stored L")), qPrintable(said));
                stored.insert(said.section(QLatin1Char(' '), 1, 1), 2);
            }
            QVERIFY(writeOver(path, written));
            for (said = looping.line(); said.startsWith(QStringLiteral("stored L"));
                 said = looping.line())
                stored.insert(said.section(QLatin1Char(' '), 1, 1), 2);
            QVERIFY2(refusedWithRescue(said, said.section(QLatin1Char(' '), 1, 1)),
                     qPrintable(said));
        } else {
            QVERIFY(writeOver(path, written));
        }
        if (when != When::BeforeQuitting) {
            for (int c = when == When::DuringASale ? 1 : 0; c < counters; ++c) {
                const QString ticket = QStringLiteral("late%1").arg(c);
                const QString said = sellers.at(c)->ask(QStringLiteral("sell %1 1").arg(ticket));
                QVERIFY2(refusedWithRescue(said, ticket), qPrintable(said));
            }
        }
        for (const auto& seller : sellers)
            QVERIFY(seller->end(end));
        sellers.clear();

        // Nothing of ours went into their content, and no log of ours is left beside it.
        QVERIFY(contentOf(path) == written);
        QVERIFY2(!QFileInfo::exists(path + QStringLiteral("-wal")), "a log beside the path");
        rescues.sort();
        if (when == When::BeforeQuitting)
            rescues = rescueFiles(path);
        QCOMPARE(rescueFiles(path), rescues);
        QCOMPARE(rescues.size(), counters);
        QList<Tickets> places = {ticketsInFile(path).value_or(Tickets())};
        QStringList files = rescues;
        files << path;
        for (const QString& file : std::as_const(files)) {
            const QString verdict = integrityOf(file);
            if (verdict != QLatin1String("ok"))
                unsound << QFileInfo(file).fileName() + QStringLiteral(": ") + verdict;
        }
        for (const QString& rescue : std::as_const(rescues)) {
            places << ticketsInFile(rescue).value_or(Tickets());
            // Its note says where it is; one that found the content written over names each
            // ticket it keeps (one that found the log set aside first keeps all it saw).
            const QString note = QString::fromUtf8(
                bytesOf(rescue.chopped(int(qstrlen(".sqlite"))) + QStringLiteral(".txt")));
            const QString moved = QString::fromUtf8(texts::rescue::kMoved).arg(path, rescue);
            const QString overwritten =
                QString::fromUtf8(texts::rescue::kOverwritten).arg(path, rescue);
            QVERIFY2(note.startsWith(moved) || note.startsWith(overwritten), qPrintable(note));
            for (const QString& ticket : places.constLast().keys()) {
                QVERIFY2(note.startsWith(moved) ||
                             note.contains(QLatin1Char('\n') + ticket + QLatin1Char(' ')),
                         qPrintable(ticket + QStringLiteral(" not in the note: ") + note));
            }
        }
        lost += int(missing(stored, places).size());

        // The next counter works on the content now at the path.
        Seller next;
        QVERIFY(next.start(path));
        const QString said = next.ask(QStringLiteral("sell N1 1"));
        QVERIFY2(said.startsWith(QStringLiteral("stored N1 1 ")), qPrintable(said));
        QVERIFY(next.end(End::Quit));
        const QString verdict = integrityOf(path);
        if (verdict != QLatin1String("ok"))
            unsound << QStringLiteral("after the next counter: ") + verdict;
        QCOMPARE(ticketsInFile(path).value_or(Tickets()).value(QStringLiteral("N1")), 1);
    }
    qInfo("put-back table | %s | %d | %d | %s", QTest::currentDataTag(), kTries, lost,
          unsound.isEmpty() ? "ok" : qPrintable(unsound.join(QStringLiteral("; "))));
    QCOMPARE(lost, 0);
    QCOMPARE(unsound, QStringList());
}

// A counter started on the path after the event, before the running one noticed: it works on
// the file now at the path; neither loses a sale, and their file keeps its own tickets.
// No file can be made to keep this counter's sales (a full disk): the refusal and the note
// beside the path name each of them, and none is said to be kept.
void FileProcessesTest::nothingKeptIsNamed() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const OwnDataHome dataHome(dir);
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    const QString otherPath = dir.filePath(QStringLiteral("other.sqlite"));
    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 1, 1));
    Seller seller;
    QVERIFY(seller.start(path));
    QVERIFY(seller.ask(QStringLiteral("sell A1 2")).startsWith(QStringLiteral("stored A1 2 ")));
    QVERIFY(seller.ask(QStringLiteral("sell A2 1")).startsWith(QStringLiteral("stored A2 1 ")));
    // Room for a short note, none for a ticket file.
    QCOMPARE(seller.ask(QStringLiteral("limit 4096")), QStringLiteral("limited"));
    const QByteArray written = bytesOf(otherPath);
    QVERIFY(writeOver(path, written));

    QCOMPARE(seller.ask(QStringLiteral("sell late 1")), QStringLiteral("refused late Moved"));
    const QString unsaved = seller.line();
    const QString a1 = saleTexts(QStringLiteral("A1"), 2).ticketNo + QLatin1Char(' ') +
                       saleTexts(QStringLiteral("A1"), 2).name;
    const QString a2 = saleTexts(QStringLiteral("A2"), 1).ticketNo + QLatin1Char(' ') +
                       saleTexts(QStringLiteral("A2"), 1).name;
    QVERIFY2(unsaved.startsWith(QStringLiteral("unsaved ")), qPrintable(unsaved));
    const QStringList named = unsaved.mid(8).split(QStringLiteral("; "));
    QCOMPARE(named.size(), 2);
    QVERIFY2(named.at(0).startsWith(a1 + QLatin1Char(' ')) &&
                 named.at(0).endsWith(QStringLiteral(" \u00d72")),
             qPrintable(named.at(0)));
    QVERIFY2(named.at(1).startsWith(a2 + QLatin1Char(' ')) && !named.at(1).contains(QChar(0x00d7)),
             qPrintable(named.at(1)));
    QVERIFY(seller.end(End::Quit));

    QCOMPARE(rescueFiles(path), QStringList());
    QVERIFY(contentOf(path) == written);
    const QStringList notes =
        QDir(dir.path()).entryList({QStringLiteral("tickets.rescued-*.txt")}, QDir::Files);
    QCOMPARE(notes.size(), 1);
    const QString note = QString::fromUtf8(bytesOf(dir.filePath(notes.first())));
    QVERIFY2(note.startsWith(QString::fromUtf8(texts::rescue::kNotKept).arg(path)),
             qPrintable(note));
    QVERIFY2(note.contains(QString::fromUtf8(texts::rescue::kUnsaved).arg(named.join(u'\n'))),
             qPrintable(note));
}

void FileProcessesTest::newCounterAfterTheEvent_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<End>("end");
    QTest::newRow("replaced, quit") << Event::Replaced << End::Quit;
    QTest::newRow("replaced, killed") << Event::Replaced << End::Killed;
    QTest::newRow("log deleted, quit") << Event::LogDeleted << End::Quit;
    QTest::newRow("log deleted, killed") << Event::LogDeleted << End::Killed;
}

void FileProcessesTest::newCounterAfterTheEvent() {
    QFETCH(Event, event);
    QFETCH(End, end);
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
        const QString otherPath = dir.filePath(QStringLiteral("other.sqlite"));
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        Seller first;
        QVERIFY(first.start(path));
        Tickets stored;
        for (int n = 1; n <= attempt + 1; ++n) {
            const QString ticket = QStringLiteral("A%1").arg(n);
            QVERIFY(first.ask(QStringLiteral("sell %1 2").arg(ticket))
                        .startsWith(QStringLiteral("stored")));
            stored.insert(ticket, 2);
        }
        Tickets theirs = stored;
        if (replaces(event)) {
            QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 3, 1));
            theirs = *ticketsInFile(otherPath);
        }
        QVERIFY(happen(event, path, otherPath, {}));

        Seller second;
        QVERIFY(second.start(path));
        Tickets storedBySecond;
        QStringList rescues;
        const auto secondSells = [&](const QString& ticket) {
            const QString said = second.ask(QStringLiteral("sell %1 1").arg(ticket));
            const QString moved = QStringLiteral("refused %1 Moved ").arg(ticket);
            if (said.startsWith(QStringLiteral("stored")))
                storedBySecond.insert(ticket, 1);
            else if (said.startsWith(moved))
                rescues << said.mid(moved.size());
            else
                QFAIL(qPrintable(said));
        };
        secondSells(QStringLiteral("C1"));
        // A deleted log was put back by the second counter's opening: both go on with it.
        const QString late = first.ask(QStringLiteral("sell late 1"));
        QString firstRescue;
        if (event == Event::LogDeleted) {
            QVERIFY2(late.startsWith(QStringLiteral("stored late 1 ")), qPrintable(late));
            stored.insert(QStringLiteral("late"), 1);
            theirs = stored;
        } else {
            QVERIFY2(late.startsWith(QStringLiteral("refused late Moved ")), qPrintable(late));
            firstRescue = late.mid(QStringLiteral("refused late Moved ").size());
        }
        secondSells(QStringLiteral("C2"));
        QVERIFY(first.end(end));
        QVERIFY(second.end(end));

        if (!firstRescue.isEmpty()) {
            QCOMPARE(integrityOf(firstRescue), QStringLiteral("ok"));
            QCOMPARE(missing(stored, {ticketsInFile(firstRescue).value_or(Tickets())}),
                     QStringList());
        }
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
        const Tickets atPath = ticketsAtPath(path).value_or(Tickets());
        QCOMPARE(missing(theirs, {atPath}), QStringList());
        QList<Tickets> places = {atPath};
        for (const QString& rescue : std::as_const(rescues))
            places << ticketsInFile(rescue).value_or(Tickets());
        QCOMPARE(missing(storedBySecond, places), QStringList());
        if (!rescues.isEmpty())
            qInfo("attempt %d: the new counter was stopped too", attempt);
    }
}

// ---- --create-database beside a left log ----

void FileProcessesTest::createRefusedBesideALog_data() {
    QTest::addColumn<QString>("left");
    QTest::newRow("-wal and -shm of a counter killed after its file was deleted") << QString();
    QTest::newRow("-wal") << QStringLiteral("-wal");
    QTest::newRow("-shm") << QStringLiteral("-shm");
    QTest::newRow("-journal") << QStringLiteral("-journal");
}

void FileProcessesTest::createRefusedBesideALog() {
    QFETCH(QString, left);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    if (left.isEmpty()) {
        // What a counter killed after its file was deleted leaves beside the path.
        QVERIFY(store::createStore(store::Connection::file(path)).ok());
        Seller seller;
        QVERIFY(seller.start(path));
        QVERIFY(seller.ask(QStringLiteral("sell A1 2")).startsWith(QStringLiteral("stored")));
        QVERIFY(happen(Event::Deleted, path, {}, {}));
        QVERIFY(seller.end(End::Killed));
        QCOMPARE(filesBeside(path), (QStringList{QStringLiteral("tickets.sqlite-shm"),
                                                 QStringLiteral("tickets.sqlite-wal")}));
    } else {
        QVERIFY(writeFile(path + left, QByteArray(4096, '\x5a')));
    }
    const QMap<QString, QByteArray> before = folder(dir.path());

    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const Run run = ticketOffice({QStringLiteral("--create-database"), path});
        QCOMPARE(run.code, console::kExitFailure);
        QVERIFY2(run.err.contains(path), qPrintable(run.err));
        // The message names the left file, not the path, which does not exist.
        QVERIFY2(run.err.contains(path + (left.isEmpty() ? QStringLiteral("-wal") : left) +
                                  QStringLiteral(" exists and may hold tickets")),
                 qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(folder(dir.path()) == before);
    }
}

// ---- --check-database changes nothing ----

void FileProcessesTest::checkLeavesTheFileAsItIs_data() {
    QTest::addColumn<std::optional<Refused>>("refused");
    QTest::addColumn<bool>("inUse"); // a counter has it open meanwhile
    QTest::newRow("belit a view") << std::optional(Refused::ViewRollback) << false;
    QTest::newRow("belit a view, WAL") << std::optional(Refused::ViewWal) << false;
    QTest::newRow("other columns") << std::optional(Refused::OtherColumns) << false;
    QTest::newRow("a column short") << std::optional(Refused::ColumnShort) << false;
    QTest::newRow("damaged magic") << std::optional(Refused::DamagedMagic) << false;
    QTest::newRow("damaged page size") << std::optional(Refused::DamagedPageSize) << false;
    QTest::newRow("ticket file") << std::optional<Refused>() << false;
    QTest::newRow("ticket file in use") << std::optional<Refused>() << true;
}

void FileProcessesTest::checkLeavesTheFileAsItIs() {
    QFETCH(std::optional<Refused>, refused);
    QFETCH(bool, inUse);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    if (refused)
        QVERIFY(makeRefused(*refused, path));
    else
        QVERIFY(makeTicketFile(path, QStringLiteral("A"), 3, 2));
    Seller seller;
    if (inUse) {
        QVERIFY(seller.start(path));
        QVERIFY(seller.ask(QStringLiteral("sell B1 1")).startsWith(QStringLiteral("stored")));
    }
    QMap<QString, QByteArray> before = folder(dir.path());
    // The index of a file in use is the counters' shared memory, not the file's content.
    before.remove(QStringLiteral("tickets.sqlite-shm"));

    for (int attempt = 1; attempt <= kTries; ++attempt) {
        const Run run = ticketOffice({QStringLiteral("--check-database"), path});
        QCOMPARE(run.code, refused ? console::kExitBadDatabase : console::kExitOk);
        QMap<QString, QByteArray> after = folder(dir.path());
        QCOMPARE(after.contains(QStringLiteral("tickets.sqlite-shm")), inUse);
        after.remove(QStringLiteral("tickets.sqlite-shm"));
        QCOMPARE(after.keys(), before.keys());
        QVERIFY(after == before);
    }
    if (inUse) {
        QVERIFY(seller.ask(QStringLiteral("sell B2 1")).startsWith(QStringLiteral("stored")));
        QVERIFY(seller.end(End::Quit));
        QCOMPARE(ticketsInFile(path).value_or(Tickets()).size(), 5);
    }
}

// The engine's own integrity check: a file that opens but is damaged inside is reported, and
// left as it is.
void FileProcessesTest::checkReportsADamagedFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(makeDamagedIndex(path));
    QVERIFY(integrityOf(path) != QLatin1String("ok"));
    const QMap<QString, QByteArray> before = folder(dir.path());
    const Run run = ticketOffice({QStringLiteral("--check-database"), path});
    QCOMPARE(run.code, console::kExitFailure);
    QVERIFY2(run.err.contains(path + QStringLiteral(" is damaged: ")), qPrintable(run.err));
    QVERIFY(folder(dir.path()) == before);
}

QTEST_GUILESS_MAIN(FileProcessesTest)
#include "tst_file_processes.moc"
