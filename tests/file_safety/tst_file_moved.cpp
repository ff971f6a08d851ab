// The ticket file moved, replaced or deleted under an open store, and files the store must
// refuse, on real files through the program's own open and sale. Nothing stored may be lost,
// and nothing of ours may end up in a file that is not ours.

#include "resources/rescue_texts.h"
#include "resources/texts.h"
#include "sale/sale_window.h"
#include "shell/form_registry.h"
#include "shell/message_box.h"
#include "shell/toolkit.h"
#include "tests/file_safety/ticket_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>

using namespace file_safety;

namespace {

enum class Other { None, SameSize, OtherSize };

constexpr int kTries = 5;

// Another content written into the open file itself, as cp does.
bool writeFileOver(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

} // namespace

Q_DECLARE_METATYPE(Other)
Q_DECLARE_METATYPE(store::OpenError)

class FileMovedTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void movedUnderTheStore_data();
    void movedUnderTheStore();
    void openedAgainAfterTheEvent_data();
    void openedAgainAfterTheEvent();
    void refusedFileUnchanged_data();
    void refusedFileUnchanged();
    void saleWindowTellsWhereTheTicketsAre_data();
    void saleWindowTellsWhereTheTicketsAre();
    void saleWindowNamesWhatNoFileKeeps();

private:
    void moveOnce(int attempt);
    bool openSaleWindow(const QString& path);
    QLineEdit* box(const char* name) const;
    void typeAndTab(const char* name, const QString& text);

    QPointer<sale::SaleWindow> m_window;
};

void FileMovedTest::initTestCase() {
    shell::applyProgramFont();
    store::setBusyTimeoutMs(200);
}

void FileMovedTest::cleanup() {
    shell::testing::resetForms();
    shell::testing::reset();
    QTRY_VERIFY(m_window.isNull());
}

// ---- Moved, replaced, deleted ----

void FileMovedTest::movedUnderTheStore_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<Other>("other");
    // False: the store is closed with no write after the event, as a window closed unused.
    QTest::addColumn<bool>("saleAfter");
    QTest::newRow("replaced, other size") << Event::Replaced << Other::OtherSize << true;
    QTest::newRow("replaced, same size") << Event::Replaced << Other::SameSize << true;
    QTest::newRow("moved aside, replaced")
        << Event::MovedAsideAndReplaced << Other::SameSize << true;
    QTest::newRow("deleted") << Event::Deleted << Other::None << true;
    QTest::newRow("renamed") << Event::Renamed << Other::None << true;
    QTest::newRow("log deleted") << Event::LogDeleted << Other::None << true;
    QTest::newRow("replaced, closed unused") << Event::Replaced << Other::SameSize << false;
    QTest::newRow("deleted, closed unused") << Event::Deleted << Other::None << false;
    QTest::newRow("renamed, closed unused") << Event::Renamed << Other::None << false;
    QTest::newRow("log deleted, closed unused") << Event::LogDeleted << Other::None << false;
    QTest::newRow("log and its kept name deleted")
        << Event::LogDeletedAltogether << Other::None << true;
    QTest::newRow("log and its kept name deleted, closed unused")
        << Event::LogDeletedAltogether << Other::None << false;
}

void FileMovedTest::movedUnderTheStore() {
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt)
        moveOnce(attempt);
}

void FileMovedTest::moveOnce(int attempt) {
    QFETCH(Event, event);
    QFETCH(Other, other);
    QFETCH(bool, saleAfter);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const EventFiles files = eventFiles(dir);
    // Named copies, not structured bindings: lambdas below capture them.
    const QString path = files.path, otherPath = files.otherPath, away = files.away;
    const int persons = 1 + attempt % 3;
    const int sales = attempt + 1;

    QVERIFY(store::createStore(store::Connection::file(path)).ok());
    store::OpenStatus status;
    std::unique_ptr<store::TicketStore> ours =
        store::openStore(store::Connection::file(path), &status);
    QVERIFY2(ours, qPrintable(status.detail));
    Tickets stored;
    for (int n = 1; n <= sales; ++n) {
        const QString ticket = QStringLiteral("A%1").arg(n);
        QVERIFY(sell(*ours, ticket, persons).ok());
        stored.insert(ticket, persons);
    }

    QByteArray otherBytes;
    Tickets otherTickets;
    if (other != Other::None) {
        // The other party's file: the same rows' shape, or one sale big enough to differ.
        const bool same = other == Other::SameSize;
        QVERIFY(
            makeTicketFile(otherPath, QStringLiteral("B"), same ? sales : 1, same ? persons : 400));
        otherTickets = *ticketsInFile(otherPath);
        if (same)
            QCOMPARE(QFileInfo(otherPath).size(), QFileInfo(path).size());
        else
            QVERIFY(QFileInfo(otherPath).size() != QFileInfo(path).size());
        otherBytes = bytesOf(otherPath);
        QVERIFY(!otherBytes.isEmpty());
    }

    QVERIFY(happen(event, path, otherPath, away));
    // From here on nothing is written: not at the path, not into our file wherever it went.
    const std::optional<QByteArray> leftAtPath = contentOf(path);
    const std::optional<QByteArray> leftAway = contentOf(away);
    const bool logDeleted = event == Event::LogDeleted || event == Event::LogDeletedAltogether;
    QCOMPARE(leftAtPath.has_value(), replaces(event) || logDeleted);
    if (replaces(event))
        QVERIFY(*leftAtPath == otherBytes);
    const auto pathAsTheyLeftIt = [&] {
        QVERIFY(contentOf(path) == leftAtPath);
        QVERIFY(contentOf(away) == leftAway);
        QVERIFY2(!QFileInfo::exists(path + QStringLiteral("-wal")), "a log beside the path");
    };

    // What the store had is still what it reads.
    QCOMPARE(ticketsInStore(*ours).value_or(Tickets()), stored);
    if (event == Event::LogDeleted) {
        // Its kept name gives the log back: the sales go on, and the last connection to close
        // takes the log into the file and removes it, its kept name too.
        if (saleAfter) {
            QVERIFY(sell(*ours, QStringLiteral("late"), 2).ok());
            stored.insert(QStringLiteral("late"), 2);
        }
        ours.reset();
        QCOMPARE(rescueFiles(path), QStringList());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("tickets.sqlite")});
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
        QCOMPARE(ticketsInFile(path).value_or(Tickets()), stored);
        return;
    }
    QString rescue;
    if (saleAfter) {
        const store::Allocation late = sell(*ours, QStringLiteral("late"), 2);
        QCOMPARE(store::errorName(late.status.error), store::errorName(store::StoreError::Moved));
        rescue = late.status.detail;
        QCOMPARE(rescueFiles(path), QStringList{rescue});
        // Again: refused again, with the same rescue file and no second one.
        const store::Allocation again = sell(*ours, QStringLiteral("later"), 1);
        QCOMPARE(store::errorName(again.status.error), store::errorName(store::StoreError::Moved));
        QCOMPARE(again.status.detail, rescue);
        pathAsTheyLeftIt();
        if (QTest::currentTestFailed())
            return;
    }
    ours.reset();
    pathAsTheyLeftIt();
    if (QTest::currentTestFailed())
        return;
    // Nothing of ours is left for a file put at the path later; our own file keeps its index.
    QCOMPARE(filesBeside(path),
             logDeleted ? QStringList{QStringLiteral("tickets.sqlite-shm")} : QStringList());

    const QStringList rescues = rescueFiles(path);
    QVERIFY2(rescues.size() == 1, qPrintable(rescues.join(QLatin1Char(' '))));
    if (saleAfter)
        QCOMPARE(rescues.first(), rescue);
    QCOMPARE(integrityOf(rescues.first()), QStringLiteral("ok"));
    // Our file wherever it went is as it was at the event (its sales since the log was last
    // copied into it are in the rescue file).
    QCOMPARE(ticketsInFile(rescues.first()).value_or(Tickets()), stored);

    // The next counter to open the path: their file as they left it, never our old log.
    ours = store::openStore(store::Connection::file(path), &status);
    if (logDeleted) {
        // Our own file, without the sales its deleted log held: those are in the rescue file.
        QVERIFY2(ours, qPrintable(status.detail));
        QCOMPARE(ticketsInStore(*ours).value_or(Tickets()), Tickets());
        QVERIFY(sell(*ours, QStringLiteral("next"), 1).ok());
        ours.reset();
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
    } else if (replaces(event)) {
        QVERIFY2(ours, qPrintable(status.detail));
        QCOMPARE(ticketsInStore(*ours).value_or(Tickets()), otherTickets);
        ours.reset();
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
        QCOMPARE(ticketsInFile(path).value_or(Tickets()), otherTickets);
    } else {
        QVERIFY(!ours);
        QCOMPARE(int(status.error), int(store::OpenError::Missing));
        QVERIFY(!QFileInfo::exists(path));
    }
}

// A window opened on the path after the event, while the first one has not noticed yet: it
// works on the file now at the path, and neither connection takes the other's log.
void FileMovedTest::openedAgainAfterTheEvent_data() {
    QTest::addColumn<Event>("event");
    QTest::newRow("replaced") << Event::Replaced;
    QTest::newRow("moved aside, replaced") << Event::MovedAsideAndReplaced;
    QTest::newRow("log deleted") << Event::LogDeleted;
}

void FileMovedTest::openedAgainAfterTheEvent() {
    QFETCH(Event, event);
    for (int attempt = 1; attempt <= kTries && !QTest::currentTestFailed(); ++attempt) {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const EventFiles files = eventFiles(dir);
        // Named copies, not structured bindings: lambdas below capture them.
        const QString path = files.path, otherPath = files.otherPath, away = files.away;
        const store::Connection where = store::Connection::file(path);
        QVERIFY(store::createStore(where).ok());
        store::OpenStatus status;
        std::unique_ptr<store::TicketStore> first = store::openStore(where, &status);
        QVERIFY2(first, qPrintable(status.detail));
        Tickets stored;
        for (int n = 1; n <= attempt + 1; ++n) {
            QVERIFY(sell(*first, QStringLiteral("A%1").arg(n), 2).ok());
            stored.insert(QStringLiteral("A%1").arg(n), 2);
        }
        Tickets atPath = stored;
        if (replaces(event)) {
            QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 3, 1));
            atPath = *ticketsInFile(otherPath);
        }
        QVERIFY(happen(event, path, otherPath, away));

        std::unique_ptr<store::TicketStore> second = store::openStore(where, &status);
        QVERIFY2(second, qPrintable(status.detail));
        QCOMPARE(ticketsInStore(*second).value_or(Tickets()), atPath);
        QVERIFY(sell(*second, QStringLiteral("C1"), 1).ok());
        atPath.insert(QStringLiteral("C1"), 1);

        // A deleted log was put back before the second opened: both go on with it.
        const store::Allocation late = sell(*first, QStringLiteral("late"), 1);
        if (event == Event::LogDeleted) {
            QVERIFY(late.ok());
            atPath.insert(QStringLiteral("late"), 1);
        } else {
            QCOMPARE(store::errorName(late.status.error),
                     store::errorName(store::StoreError::Moved));
            QCOMPARE(integrityOf(late.status.detail), QStringLiteral("ok"));
            QCOMPARE(ticketsInFile(late.status.detail).value_or(Tickets()), stored);
        }
        first.reset();

        QCOMPARE(ticketsInStore(*second).value_or(Tickets()), atPath);
        QVERIFY(sell(*second, QStringLiteral("C2"), 1).ok());
        atPath.insert(QStringLiteral("C2"), 1);
        second.reset();
        QCOMPARE(integrityOf(path), QStringLiteral("ok"));
        QCOMPARE(ticketsInFile(path).value_or(Tickets()), atPath);
        // Our file moved aside is left as it was: its sales are in the rescue file.
    }
}

// ---- Refused files ----

void FileMovedTest::refusedFileUnchanged_data() {
    QTest::addColumn<Refused>("kind");
    QTest::addColumn<store::OpenError>("error");
    QTest::newRow("belit a view") << Refused::ViewRollback << store::OpenError::NoTable;
    QTest::newRow("belit a view, WAL") << Refused::ViewWal << store::OpenError::NoTable;
    QTest::newRow("other columns") << Refused::OtherColumns << store::OpenError::NoTable;
    QTest::newRow("a column short") << Refused::ColumnShort << store::OpenError::NoTable;
    QTest::newRow("damaged magic") << Refused::DamagedMagic << store::OpenError::NotDatabase;
    QTest::newRow("damaged page size") << Refused::DamagedPageSize << store::OpenError::NotDatabase;
}

void FileMovedTest::refusedFileUnchanged() {
    QFETCH(Refused, kind);
    QFETCH(store::OpenError, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    QVERIFY(makeRefused(kind, path));
    QCOMPARE(filesBeside(path), QStringList());
    const QByteArray before = bytesOf(path);
    QVERIFY(!before.isEmpty());

    const store::Connection where = store::Connection::file(path);
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        for (const store::OpenMode mode : {store::OpenMode::ReadWrite, store::OpenMode::ReadOnly}) {
            store::OpenStatus status;
            const std::unique_ptr<store::TicketStore> opened =
                store::openStore(where, &status, mode);
            QVERIFY(!opened);
            QCOMPARE(int(status.error), int(error));
            QVERIFY(bytesOf(path) == before);
            QCOMPARE(filesBeside(path), QStringList());
        }
        QCOMPARE(int(store::checkStore(where).error), int(error));
        QVERIFY(bytesOf(path) == before);
        QCOMPARE(filesBeside(path), QStringList());
    }
}

// ---- The sale window ----

// The sale window on the file at `path`, shown and active, with no message left from before.
bool FileMovedTest::openSaleWindow(const QString& path) {
    store::setDatabase(store::Connection::file(path));
    shell::registerForm(QStringLiteral("Form2"), [] { return new sale::SaleWindow; });
    shell::testing::presetAnswers({});
    shell::testing::takeShownMessages();
    m_window = qobject_cast<sale::SaleWindow*>(shell::showForm(QStringLiteral("Form2")));
    return m_window && QTest::qWaitForWindowActive(m_window);
}

QLineEdit* FileMovedTest::box(const char* name) const {
    auto* found = m_window ? m_window->findChild<QLineEdit*>(QLatin1String(name)) : nullptr;
    if (!found)
        qFatal("no %s in the sale window", name);
    return found;
}

void FileMovedTest::typeAndTab(const char* name, const QString& text) {
    QCOMPARE(QApplication::focusWidget(), box(name));
    QTest::keyClicks(box(name), text);
    QTest::keyClick(box(name), Qt::Key_Tab);
}

void FileMovedTest::saleWindowTellsWhereTheTicketsAre_data() {
    QTest::addColumn<Event>("event");
    QTest::addColumn<bool>("atSave"); // false: at leaving the persons box
    const std::pair<const char*, Event> events[] = {
        {"replaced", Event::Replaced},
        {"deleted", Event::Deleted},
        {"renamed", Event::Renamed},
        {"log and its kept name deleted", Event::LogDeletedAltogether}};
    for (const auto& [name, event] : events) {
        QTest::addRow("%s, at the persons box", name) << event << false;
        QTest::addRow("%s, at the save", name) << event << true;
    }
}

void FileMovedTest::saleWindowTellsWhereTheTicketsAre() {
    QFETCH(Event, event);
    QFETCH(bool, atSave);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const EventFiles files = eventFiles(dir);
    // Named copies, not structured bindings: lambdas below capture them.
    const QString path = files.path, otherPath = files.otherPath, away = files.away;
    QVERIFY(makeTicketFile(path, QStringLiteral("W"), 1, 1));
    QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 3, 1));
    QVERIFY(openSaleWindow(path));
    QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    const QStringList typed = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"),
                               QStringLiteral("Tehran"),     QStringLiteral("Mashhad"),
                               QStringLiteral("W2"),         QStringLiteral("Passenger W2")};
    const char* const boxes[] = {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6"};
    for (int i = 0; i < typed.size(); ++i)
        typeAndTab(boxes[i], typed.at(i));
    std::optional<QByteArray> leftAtPath;
    const auto strike = [&] {
        QVERIFY(happen(event, path, otherPath, away));
        leftAtPath = contentOf(path);
    };
    if (!atSave)
        strike();
    typeAndTab("Text7", QStringLiteral("2"));
    const char* refusedBox = "Text7";
    if (atSave) {
        QCOMPARE(shell::testing::takeShownMessages().size(), 0);
        strike();
        typeAndTab("Text9", QStringLiteral("1000"));
        typeAndTab("Text10", QString());
        typeAndTab("Text11", QStringLiteral("2000"));
        typeAndTab("Text12", QString());
        refusedBox = "Text12";
    }

    const QStringList rescues = rescueFiles(path);
    QCOMPARE(rescues.size(), 1);
    const QString told = QString::fromUtf8(texts::kStoreMoved).arg(rescues.first());
    QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text, told);
    QCOMPARE(shown.first().style, shell::kStyleError);
    // The sale stays pending as typed, back in the refused box; leaving it again tells again.
    QCOMPARE(QApplication::focusWidget(), box(refusedBox));
    QCOMPARE(box("Text5")->text(), QStringLiteral("W2"));
    QCOMPARE(box("Text6")->text(), QStringLiteral("Passenger W2"));
    QCOMPARE(box("Text7")->text(), QStringLiteral("2"));
    QVERIFY(!box("Text5")->isReadOnly());
    QTest::keyClick(box(refusedBox), Qt::Key_Tab);
    shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text, told);
    QCOMPARE(QApplication::focusWidget(), box(refusedBox));

    // The sale stored before is in the rescue file; the pending one nowhere, not even the
    // companion held at the save, and no hold is carried over either.
    const Tickets rescued = ticketsInFile(rescues.first()).value_or(Tickets());
    QCOMPARE(rescued.value(QStringLiteral("W1")), 1);
    QCOMPARE(rescued.value(QStringLiteral("W2")), 0);
    QCOMPARE(holdsInFile(rescues.first()), 0);
    QVERIFY(contentOf(path) == leftAtPath);
    shell::testing::resetForms();
    QTRY_VERIFY(m_window.isNull());
    QVERIFY(contentOf(path) == leftAtPath);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    QCOMPARE(rescueFiles(path), rescues);
}

// A file written over while no file can be made to keep the window's sales (a full disk): the
// clerk is told that none was kept, and which tickets must be entered again.
void FileMovedTest::saleWindowNamesWhatNoFileKeeps() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const OwnDataHome dataHome(dir);
    const QString path = dir.filePath(QStringLiteral("tickets.sqlite"));
    const QString otherPath = dir.filePath(QStringLiteral("other.sqlite"));
    QVERIFY(makeTicketFile(path, QStringLiteral("W"), 0, 1));
    QVERIFY(makeTicketFile(otherPath, QStringLiteral("B"), 3, 1));
    QVERIFY(openSaleWindow(path));
    auto* newPassenger = m_window->findChild<QPushButton*>(QStringLiteral("Command1"));
    const auto typeSale = [&](const QString& ticket) {
        QTest::mouseClick(newPassenger, Qt::LeftButton);
        const QStringList typed = {QStringLiteral("1402/05/01"),
                                   QStringLiteral("08:30"),
                                   QStringLiteral("Tehran"),
                                   QStringLiteral("Mashhad"),
                                   ticket,
                                   QStringLiteral("Passenger ") + ticket,
                                   QStringLiteral("2")};
        const char* const boxes[] = {"Text1", "Text2", "Text3", "Text4", "Text5", "Text6", "Text7"};
        for (int i = 0; i < typed.size(); ++i)
            typeAndTab(boxes[i], typed.at(i));
    };
    typeSale(QStringLiteral("W1"));
    typeAndTab("Text9", QStringLiteral("1000"));
    typeAndTab("Text10", QString());
    typeAndTab("Text11", QStringLiteral("2000"));
    typeAndTab("Text12", QString());
    QCOMPARE(shell::testing::takeShownMessages().size(), 0);

    QVERIFY(writeFileOver(path, bytesOf(otherPath)));
    // Room for a short note, none for a ticket file; as it was afterwards.
    rlimit limit = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlim_t before = limit.rlim_cur;
    const auto restore = qScopeGuard([&] {
        limit.rlim_cur = before;
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    typeSale(QStringLiteral("W2"));

    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().text,
             QString::fromUtf8(texts::kStoreMovedNotKept) + QLatin1Char('\n') +
                 QString::fromUtf8(texts::rescue::kUnsaved)
                     .arg(QStringLiteral("W1 Passenger W1 (1402/05/01 08:30 Tehran - Mashhad) "
                                         "\u00d72")));
    QCOMPARE(rescueFiles(path), QStringList());
}

QTEST_MAIN(FileMovedTest)
#include "tst_file_moved.moc"
