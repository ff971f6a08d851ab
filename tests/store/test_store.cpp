// The ticket table and its record cursor, on real SQLite files.

#include "store/database.h"
#include "store/number_text.h"
#include "store/recordset.h"
#include "store/sqlite_connection.h"
#include "store/ticket_table.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <map>

using namespace store;

namespace {

using Row = std::map<int, QVariant>;

// A plain connection of the test's own, beside the cursors, to look at the file.
class RawDb final {
public:
    // The random name keeps several of these apart when they are open together. m_name is declared
    // before m_db and so is ready when addDatabase needs it.
    explicit RawDb(const QString& path)
        : m_name(QUuid::createUuid().toString()),
          m_db(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name)) {
        // The SQLite driver creates a file that is missing, which the tests use to build files the
        // store did not make.
        m_db.setDatabaseName(path);
        m_db.open();
    }
    ~RawDb() {
        m_db.close();
        // removeDatabase wants no handle left on the connection, so the member is emptied first.
        // The queries are local to column() and exec() and are gone by now.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    // The first column of every row of `sql`.
    QVariantList column(const QString& sql) {
        // A statement that fails is logged and leaves the list empty; a caller that then takes
        // value(0) gets an invalid QVariant.
        QSqlQuery query(m_db);
        QVariantList values;
        if (!query.exec(sql))
            qWarning() << sql << query.lastError().text();
        while (query.next())
            values << query.value(0);
        return values;
    }
    bool exec(const QString& sql) {
        QSqlQuery query(m_db);
        const bool ok = query.exec(sql);
        if (!ok)
            qWarning() << sql << query.lastError().text();
        return ok;
    }

private:
    QString m_name;
    QSqlDatabase m_db;
};

// Runs the whole sequence a stored row needs: addNew, the fields in column order, then update. On
// success the cursor stands on the stored row. On failure the new row is not cancelled here, so a
// caller can correct it or call update again, as busyWriterWaitsThenFails does.
StoreResult storeRow(Recordset& cursor, const Row& row) {
    cursor.addNew();
    for (const auto& [ordinal, value] : row) {
        const StoreResult written = cursor.setField(ordinal, value);
        if (!written.ok())
            return written;
    }
    return cursor.update();
}

// Date, from and too are the same for every caller, so rows differ by name and time alone, which
// walkMatching relies on. Columns not named here are never written and read back as no value.
Row serviceRow(const QString& name, const QString& time = QStringLiteral("08:30")) {
    return {{From, QStringLiteral("تهران")},
            {Too, QStringLiteral("مشهد")},
            {Datee, QStringLiteral("1402/05/01")},
            {Timee, time},
            {Name, name},
            {Mand, 0}};
}

// The marker stands for a file that cannot be read, such as a folder. A comparison of before and
// after then still holds for the folder, and fails if a readable file stops being one.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The connections the cursors hold, found by the name prefix the store gives them.
QStringList cursorConnections() {
    // connectionNames() covers the whole process, RawDb's connections too. Those are named by a
    // bare UUID and do not match the prefix.
    QStringList names;
    for (const QString& name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QLatin1String("belit-")))
            names << name;
    }
    return names;
}

} // namespace

// Most tests follow one path: makeDatabase writes a new file, one or more Recordsets work on it,
// and a second Recordset or a RawDb then looks at what the file really holds. Tests share the
// folder and the serial number but no file, so they can run in any order.
class TestStore final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Counts up and never back within a run, because createDatabase refuses a path that exists.
    int m_serial = 0;

    // Gives a name only; nothing is on the disk until a test puts it there.
    QString freshPath() { return m_dir.filePath(QStringLiteral("db%1.sqlite").arg(++m_serial)); }

    // The path is filled in even on failure. The bool lets the caller's QVERIFY stop the test,
    // which it could not do from in here.
    bool makeDatabase(QString* path) {
        *path = freshPath();
        const OpenStatus status = createDatabase(*path);
        if (!status.ok())
            qWarning() << describeEnglish(status, *path);
        return status.ok();
    }

private slots:
    // Runs before each test and each of its data rows. The timeout is a setting that outlives a
    // test: connectionSettings leaves it at 1234 and busyWriterWaitsThenFails at 50.
    void init() { setBusyTimeoutMs(5000); }

    void columns_data();
    void columns();
    void createdSchema();
    void createRefusesAnExistingPath();
    void textsStoredExactly_data();
    void textsStoredExactly();
    void openRefusesWithoutChanging_data();
    void openRefusesWithoutChanging();
    void missingIndexIsAdded();
    void connectionSettings();
    void emptyTable();
    void navigation();
    void updateWithoutNewRow();
    void fieldWrites();
    void cancelNewReturns();
    void numberColumns_data();
    void numberColumns();
    void cursorsSeeEachOther();
    void anotherProgramLeavesOurLogAlone();
    void transactions();
    void busyWriterWaitsThenFails();
    void removeRows();
    void currentChangedSignal();
    void walkMatching();
    void walkUsesTheIndex();
};

void TestStore::columns_data() {
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("number");
    const struct {
        int ordinal;
        const char* name;
        bool number;
    } rows[] = {{From, "from", false},   {Too, "too", false},      {No, "no", false},
                {Name, "name", false},   {Tedad, "tedad", true},   {Seat, "seat", true},
                {Money, "money", true},  {Total, "total", true},   {Pay, "pay", true},
                {Mand, "mand", true},    {Spare1, "spare1", true}, {Spare2, "spare2", true},
                {Datee, "datee", false}, {Timee, "timee", false}};
    for (const auto& row : rows)
        QTest::newRow(row.name) << row.ordinal << QString::fromLatin1(row.name) << row.number;
}

// Checks the column list in both directions, from ordinal to name and back. Together with the size
// check, the fourteen rows leave no column out. A name is found in any letter case, which field()
// and setField() by name also depend on.
void TestStore::columns() {
    QFETCH(int, ordinal);
    QFETCH(QString, name);
    QFETCH(bool, number);
    QCOMPARE(columnNames().size(), kColumnCount);
    QCOMPARE(columnNames().at(ordinal), name);
    QCOMPARE(columnOrdinal(name), ordinal);
    QCOMPARE(columnOrdinal(name.toUpper()), ordinal);
    QCOMPARE(isNumberColumn(ordinal), number);
}

void TestStore::createdSchema() {
    QCOMPARE(columnOrdinal(QStringLiteral("Name")), int(Name));
    QCOMPARE(columnOrdinal(QStringLiteral("nope")), -1);
    QString path;
    QVERIFY(makeDatabase(&path));
    RawDb raw(path);
    QStringList names, types;
    // Ordered by cid, the order of the columns in the table, so the comparison below fails on a
    // wrong order as well as on a wrong name.
    for (const QVariant& v :
         raw.column(QStringLiteral("SELECT name FROM pragma_table_info('belit') ORDER BY cid")))
        names << v.toString();
    for (const QVariant& v :
         raw.column(QStringLiteral("SELECT type FROM pragma_table_info('belit') ORDER BY cid")))
        types << v.toString();
    QCOMPARE(names, columnNames());
    for (int ordinal = 0; ordinal < kColumnCount; ++ordinal)
        QCOMPARE(types.at(ordinal),
                 isNumberColumn(ordinal) ? QStringLiteral("REAL") : QStringLiteral("TEXT"));
    // The order inside the index is datee, timee, from, too, not the order of the columns.
    // walkUsesTheIndex expects a search on these four together.
    QCOMPARE(raw.column(QStringLiteral(
                 "SELECT name FROM pragma_index_info('belit_service') ORDER BY seqno")),
             (QVariantList{QStringLiteral("datee"), QStringLiteral("timee"), QStringLiteral("from"),
                           QStringLiteral("too")}));
    // WAL mode is kept in the file itself, so this connection sees it without ever having asked
    // for it.
    QCOMPARE(raw.column(QStringLiteral("PRAGMA journal_mode")).value(0).toString(),
             QStringLiteral("wal"));
    QCOMPARE(raw.column(QStringLiteral("SELECT count(*) FROM belit")).value(0).toInt(), 0);
    QVERIFY(checkDatabase(path).ok());
}

void TestStore::createRefusesAnExistingPath() {
    const QString path = freshPath();
    {
        // The inner block closes the file, so its bytes are on the disk before createDatabase
        // looks at the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    QCOMPARE(createDatabase(path).error, OpenError::Exists);
    QCOMPARE(fileBytes(path), QByteArray("keep me"));
    QString ticketPath;
    QVERIFY(makeDatabase(&ticketPath));
    // A good ticket file is refused just like a foreign one: creating never opens or replaces what
    // is there.
    QCOMPARE(createDatabase(ticketPath).error, OpenError::Exists);
    QVERIFY(describeEnglish(createDatabase(path), path).contains(path));

    // A missing folder is made for the new file.
    const QString nested = m_dir.filePath(QStringLiteral("a/b/new.sqlite"));
    QVERIFY(createDatabase(nested).ok());
    QVERIFY(checkDatabase(nested).ok());
}

void TestStore::textsStoredExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("persian") << QStringLiteral("علي کاظمي");
    QTest::newRow("blanks around") << QStringLiteral("  Ali  ");
    QTest::newRow("letter case") << QStringLiteral("aLi");
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("empty box") << QString(); // an empty text, not "no value"
    QTest::newRow("injection") << QStringLiteral("x'); DROP TABLE belit; --");
    QTest::newRow("quotes") << QStringLiteral("\"no\" 'from'");
    QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc");
    QTest::newRow("outside the BMP") << QStringLiteral("\U0001F68C bus");
    QTest::newRow("digits") << QStringLiteral("007");
}

// The writer is closed before the reader opens, so what the reader shows has come from the file
// and not from a row the writer remembers.
void TestStore::textsStoredExactly() {
    QFETCH(QString, text);
    QString path;
    QVERIFY(makeDatabase(&path));
    {
        Recordset writer;
        QVERIFY(writer.open(path).ok());
        Row row;
        for (const int ordinal : {From, Too, No, Name, Datee, Timee})
            row[ordinal] = text;
        QVERIFY(storeRow(writer, row).ok());
        // The cursor stands on the stored row and shows what was stored.
        QCOMPARE(writer.field(Name).toString(), text);
    }
    Recordset reader;
    QVERIFY(reader.open(path).ok());
    QCOMPARE(reader.recordCount(), 1);
    for (const int ordinal : {From, Too, No, Name, Datee, Timee}) {
        const QVariant value = reader.field(ordinal);
        // Matters for the empty texts, the null one included: they must come back as a text of no
        // length, not as a missing value.
        QVERIFY(value.isValid());
        // A text of digits has to stay text. Read as a number, "007" would come back as 7.
        QCOMPARE(value.typeId(), int(QMetaType::QString));
        QCOMPARE(value.toString(), text);
    }
    QVERIFY(!reader.field(Seat).isValid()); // never written: no value
    RawDb raw(path);
    // After the injection row the table must still be there, its text having been stored as data
    // and not run.
    QCOMPARE(raw.column(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'belit'"))
                 .value(0)
                 .toInt(),
             1);
}

void TestStore::openRefusesWithoutChanging_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<OpenError>("error");
    QTest::newRow("missing") << "missing" << OpenError::Missing;
    QTest::newRow("folder") << "folder" << OpenError::Unreadable;
    QTest::newRow("empty file") << "empty" << OpenError::NotDatabase;
    QTest::newRow("text file") << "text" << OpenError::NotDatabase;
    QTest::newRow("sqlite header, garbage after") << "garbage" << OpenError::NotDatabase;
    QTest::newRow("sqlite without belit") << "other" << OpenError::NoTable;
    QTest::newRow("belit with other columns") << "wrongbelit" << OpenError::NoTable;
}

// Builds one unusable path for each kind, then checks that neither checkDatabase nor a cursor's
// open changes anything on the disk, and that the two report the same error.
void TestStore::openRefusesWithoutChanging() {
    QFETCH(QString, kind);
    QFETCH(OpenError, error);
    // A folder of its own for each row, so that the list of entries holds nothing but what this
    // case made.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tickets.db"));
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == QLatin1String("empty") || kind == QLatin1String("text") ||
               kind == QLatin1String("garbage")) {
        // For "empty" nothing is written. SQLite itself takes a file of zero bytes as a new, empty
        // database, so the store has to turn it down by a check of its own.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == QLatin1String("text"))
            file.write("date,time,from,to\n1402/05/01,08:30,a,b\n");
        // The length is given because the sixteen header bytes end in a NUL, where the conversion
        // from a plain literal would stop.
        if (kind == QLatin1String("garbage"))
            file.write(QByteArray("SQLite format 3\0", 16) + QByteArray(4096, '\x5a'));
    } else if (kind == QLatin1String("other") || kind == QLatin1String("wrongbelit")) {
        RawDb raw(path);
        QVERIFY(raw.exec(
            kind == QLatin1String("other")
                ? QStringLiteral("CREATE TABLE tickets (a TEXT)")
                : QStringLiteral("CREATE TABLE belit (\"from\" TEXT, too TEXT, name TEXT)")));
    }
    const QByteArray before = fileBytes(path);
    // The list catches files set beside the path, such as a journal or a write-ahead log, which
    // the bytes of the file alone would not show.
    const QStringList entriesBefore =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const OpenStatus checked = checkDatabase(path);
    QCOMPARE(checked.error, error);
    Recordset cursor;
    QCOMPARE(cursor.open(path).error, error);
    // After a failed open the cursor acts as closed: it stands at the end, addNew starts no row,
    // and update answers NotOpen instead of NoPendingRow.
    QVERIFY(!cursor.isOpen());
    QVERIFY(cursor.isEof());
    cursor.addNew();
    QVERIFY(!cursor.isNewRow());
    QCOMPARE(cursor.update().error, StoreError::NotOpen);
    QVERIFY(describeEnglish(checked, path).contains(path));

    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
    // Opening a missing file with SQLite's defaults would create it.
    if (kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(path));
    else
        QCOMPARE(fileBytes(path), before);
    // The cursor object is still alive here, so this asks that the failed open itself gave its
    // connection back.
    QVERIFY(cursorConnections().isEmpty());
}

void TestStore::missingIndexIsAdded() {
    const QString path = freshPath();
    {
        RawDb raw(path);
        // The first schema statement makes the table alone, which gives a file that has belit and
        // a row but no belit_service index.
        QVERIFY(raw.exec(schemaStatements().at(0)));
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO belit (name) VALUES ('old')")));
    }
    // The check is more than a look: for a file that lacks only the index it writes the index in,
    // and the row already there stays.
    QVERIFY(checkDatabase(path).ok());
    RawDb raw(path);
    QCOMPARE(raw.column(QStringLiteral(
                            "SELECT name FROM pragma_index_info('belit_service') ORDER BY seqno"))
                 .size(),
             4);
    QCOMPARE(raw.column(QStringLiteral("SELECT name FROM belit")),
             QVariantList{QStringLiteral("old")});
    // Opening again adds nothing more.
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QCOMPARE(raw.column(QStringLiteral("SELECT count(*) FROM pragma_index_list('belit')"))
                 .value(0)
                 .toInt(),
             1);
}

void TestStore::connectionSettings() {
    QString path;
    QVERIFY(makeDatabase(&path));
    // Set before the cursors open, since the connections are expected to carry this value from the
    // start.
    setBusyTimeoutMs(1234);
    QCOMPARE(busyTimeoutMs(), 1234);
    {
        Recordset first;
        Recordset second;
        QVERIFY(first.open(path).ok());
        QVERIFY(second.open(path).ok());
        const QStringList names = cursorConnections();
        QCOMPARE(names.size(), 2);
        for (const QString& name : names) {
            // The synchronous setting and the busy timeout belong to a connection, not to the
            // file, so they have to be asked on the cursors' own connections; a RawDb would show
            // its own. The false keeps database() from opening a closed one. The query ends with
            // each turn, before its connection is closed below.
            QSqlQuery query(QSqlDatabase::database(name, false));
            QVERIFY(query.exec(QStringLiteral("PRAGMA synchronous")) && query.next());
            QCOMPARE(query.value(0).toInt(), 2); // FULL
            QVERIFY(query.exec(QStringLiteral("PRAGMA journal_mode")) && query.next());
            QCOMPARE(query.value(0).toString(), QStringLiteral("wal"));
            QVERIFY(query.exec(QStringLiteral("PRAGMA busy_timeout")) && query.next());
            QCOMPARE(query.value(0).toInt(), 1234);
        }
        first.close();
        // close() removes its own connection and leaves the other cursor's alone.
        QVERIFY(!first.isOpen());
        QCOMPARE(cursorConnections().size(), 1);
        // A closed cursor can open again.
        QVERIFY(first.open(path).ok());
        QCOMPARE(cursorConnections().size(), 2);
    }
    QVERIFY(cursorConnections().isEmpty());
}

// With no rows the cursor is before the first and past the last at once, and no move changes that.
// moveNext comes a second time so that it is also tried right after moveLast.
void TestStore::emptyTable() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QVERIFY(cursor.isBof() && cursor.isEof());
    QCOMPARE(cursor.recordCount(), 0);
    for (auto move : {&Recordset::moveFirst, &Recordset::moveNext, &Recordset::movePrevious,
                      &Recordset::moveLast, &Recordset::moveNext}) {
        (cursor.*move)();
        QVERIFY(cursor.isBof() && cursor.isEof());
        QVERIFY(!cursor.field(Name).isValid());
        QCOMPARE(cursor.currentRowId(), -1);
    }
    QCOMPARE(cursor.setField(Name, QStringLiteral("x")).error, StoreError::NotEditable);
}

// Walks three rows and one step beyond them at both ends. The places before the first row and past
// the last are real positions: moving further out stays there, and one step back lands on the
// nearest row.
void TestStore::navigation() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    for (const char* name : {"a", "b", "c"})
        QVERIFY(storeRow(cursor, serviceRow(QString::fromLatin1(name))).ok());
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("c"));

    const auto names = [&] { return cursor.field(QStringLiteral("NAME")).toString(); };
    cursor.moveFirst();
    QVERIFY(!cursor.isBof() && !cursor.isEof());
    QCOMPARE(names(), QStringLiteral("a"));
    const qint64 firstId = cursor.currentRowId();
    QVERIFY(firstId > 0);
    cursor.moveNext();
    QCOMPARE(names(), QStringLiteral("b"));
    cursor.moveNext();
    QCOMPARE(names(), QStringLiteral("c"));
    cursor.moveNext();
    QVERIFY(cursor.isEof() && !cursor.isBof());
    QVERIFY(!cursor.field(Name).isValid());
    cursor.moveNext(); // stays past the end
    QVERIFY(cursor.isEof());
    cursor.movePrevious();
    QCOMPARE(names(), QStringLiteral("c"));
    cursor.movePrevious();
    cursor.movePrevious();
    QCOMPARE(names(), QStringLiteral("a"));
    cursor.movePrevious();
    QVERIFY(cursor.isBof() && !cursor.isEof());
    cursor.movePrevious();
    QVERIFY(cursor.isBof());
    cursor.moveNext();
    // The same row id as at the start, so the step back from before the first row returns to the
    // same record and not merely to one of equal name.
    QCOMPARE(cursor.currentRowId(), firstId);
    cursor.moveLast();
    QCOMPARE(names(), QStringLiteral("c"));
    // serviceRow gave the int 0; a REAL column hands it back as a double.
    QCOMPARE(cursor.field(Mand), QVariant(0.0));
    QCOMPARE(cursor.field(QStringLiteral("Mand")), QVariant(0.0));
    QVERIFY(!cursor.field(QStringLiteral("nope")).isValid());
    // Ordinals run from 0 to 13, so 14 is the first one outside.
    QVERIFY(!cursor.field(14).isValid());
    QCOMPARE(cursor.recordCount(), 3);
}

// update() stores a new row and nothing else. Without a row begun by addNew it must report
// NoPendingRow and leave the count, the position and the values as they were, also right after a
// row was stored.
void TestStore::updateWithoutNewRow() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QCOMPARE(cursor.update().error, StoreError::NoPendingRow); // empty table
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("a"))).ok());
    const qint64 id = cursor.currentRowId();
    QCOMPARE(cursor.update().error, StoreError::NoPendingRow); // right after a stored row
    cursor.moveFirst();
    QCOMPARE(cursor.update().error, StoreError::NoPendingRow);
    QCOMPARE(cursor.recordCount(), 1);
    QCOMPARE(cursor.currentRowId(), id);
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("a"));
}

void TestStore::fieldWrites() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("a"))).ok());
    cursor.moveFirst();
    // Stored rows cannot be edited, by ordinal or by name. Writing needs addNew first.
    QCOMPARE(cursor.setField(Name, QStringLiteral("b")).error, StoreError::NotEditable);
    QCOMPARE(cursor.setField(QStringLiteral("name"), QStringLiteral("b")).error,
             StoreError::NotEditable);
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("a"));

    cursor.addNew();
    QVERIFY(cursor.isNewRow());
    QVERIFY(!cursor.isBof() && !cursor.isEof());
    QCOMPARE(cursor.currentRowId(), -1);
    QVERIFY(!cursor.field(Name).isValid()); // a new row starts empty
    // Ordinals on both sides of the range and an unknown name are refused, but the new row
    // outlives the errors and is stored further down.
    QCOMPARE(cursor.setField(14, 1).error, StoreError::BadColumn);
    QCOMPARE(cursor.setField(-1, 1).error, StoreError::BadColumn);
    QCOMPARE(cursor.setField(QStringLiteral("seats"), 1).error, StoreError::BadColumn);
    QVERIFY(cursor.setField(QStringLiteral("NAME"), QStringLiteral("b")).ok());
    QVERIFY(cursor.setField(QStringLiteral("Tedad"), QStringLiteral(" 3")).ok());
    // The new row shows what was written, as written, until it is stored.
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("b"));
    QCOMPARE(cursor.field(Tedad), QVariant(QStringLiteral(" 3")));
    QVERIFY(cursor.update().ok());
    QVERIFY(!cursor.isNewRow());
    // The text " 3" becomes the number 3.0 only when update stores the row; until then field()
    // gives back the text.
    QCOMPARE(cursor.field(Tedad), QVariant(3.0));
    QCOMPARE(cursor.setField(Name, QStringLiteral("c")).error, StoreError::NotEditable);
    QCOMPARE(cursor.recordCount(), 2);
}

void TestStore::cancelNewReturns() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("a"))).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("b"))).ok());
    cursor.moveFirst();
    // The id is kept to show that cancelNew returns to the very row the cursor left, here the
    // first of two and not the last one stored.
    const qint64 id = cursor.currentRowId();
    cursor.addNew();
    QVERIFY(cursor.setField(Name, QStringLiteral("dropped")).ok());
    cursor.cancelNew();
    QVERIFY(!cursor.isNewRow());
    QCOMPARE(cursor.currentRowId(), id);
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("a"));

    // Moving drops the new row too, and moves on from where the cursor stood.
    cursor.addNew();
    QVERIFY(cursor.setField(Name, QStringLiteral("dropped")).ok());
    cursor.moveNext();
    QVERIFY(!cursor.isNewRow());
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("b"));
    QCOMPARE(cursor.update().error, StoreError::NoPendingRow);
    QCOMPARE(cursor.recordCount(), 2);
}

// For accepted values the third column is what must be read back, and an invalid QVariant there
// means no value. For refused ones it is not looked at.
void TestStore::numberColumns_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QVariant>("stored");
    const QVariant none;
    QTest::newRow("digits") << QVariant(QStringLiteral("750")) << true << QVariant(750.0);
    QTest::newRow("written with a leading blank")
        << QVariant(QStringLiteral(" 750")) << true << QVariant(750.0);
    QTest::newRow("blanks around")
        << QVariant(QStringLiteral("\t12.75  ")) << true << QVariant(12.75);
    QTest::newRow("negative") << QVariant(QStringLiteral("-50")) << true << QVariant(-50.0);
    // Persian and Arabic-Indic digits are different characters that can look alike, so each set
    // has a row.
    QTest::newRow("persian digit") << QVariant(QStringLiteral("۳")) << true << QVariant(3.0);
    QTest::newRow("persian digits") << QVariant(QStringLiteral("۱۲۵۰")) << true << QVariant(1250.0);
    QTest::newRow("arabic-indic digit") << QVariant(QStringLiteral("٣")) << true << QVariant(3.0);
    QTest::newRow("exponent") << QVariant(QStringLiteral("1.5E+3")) << true << QVariant(1500.0);
    // An empty amount is stored as no value, not as zero and not as an error. Blanks alone count
    // as empty too.
    QTest::newRow("empty text") << QVariant(QStringLiteral("")) << true << none;
    QTest::newRow("null text") << QVariant(QString()) << true << none;
    QTest::newRow("only blanks") << QVariant(QStringLiteral("   ")) << true << none;
    QTest::newRow("no value") << none << true << none;
    QTest::newRow("small whole number") << QVariant(1) << true << QVariant(1.0);
    QTest::newRow("double") << QVariant(0.5) << true << QVariant(0.5);
    QTest::newRow("letters after digits") << QVariant(QStringLiteral("250abc")) << false << none;
    QTest::newRow("letters") << QVariant(QStringLiteral("abc")) << false << none;
    QTest::newRow("comma") << QVariant(QStringLiteral("1,5")) << false << none;
    QTest::newRow("blank inside") << QVariant(QStringLiteral("1 50")) << false << none;
    QTest::newRow("sign only") << QVariant(QStringLiteral("-")) << false << none;
    QTest::newRow("exponent without digits") << QVariant(QStringLiteral("1E")) << false << none;
    QTest::newRow("hexadecimal") << QVariant(QStringLiteral("&H10")) << false << none;
    QTest::newRow("infinity text") << QVariant(QStringLiteral(" Infinity")) << false << none;
    QTest::newRow("nan text") << QVariant(QStringLiteral(" NaN")) << false << none;
    // Well formed, but past the largest double, so it must be refused instead of being stored as
    // infinity.
    QTest::newRow("too large") << QVariant(QStringLiteral("1e999")) << false << none;
    QTest::newRow("infinite double") << QVariant(qInf()) << false << none;
}

void TestStore::numberColumns() {
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    QFETCH(QVariant, stored);
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    cursor.addNew();
    QVERIFY(cursor.setField(Name, QStringLiteral("n")).ok());
    QVERIFY(cursor.setField(Money, value).ok()); // checked when the row is stored
    const StoreResult result = cursor.update();
    if (!accepted) {
        // The result names the column as well as the error, so a caller can point at the wrong
        // field.
        QCOMPARE(result.error, StoreError::NotANumber);
        QCOMPARE(result.column, int(Money));
        QVERIFY(cursor.isNewRow()); // kept, so the clerk can correct it
        QCOMPARE(cursor.recordCount(), 0);
        // Corrected, the same row stores.
        QVERIFY(cursor.setField(Money, QStringLiteral("250")).ok());
        QVERIFY(cursor.update().ok());
        QCOMPARE(cursor.recordCount(), 1);
        return;
    }
    QVERIFY(result.ok());
    // Read through a second cursor with a connection of its own, so the value comes from the file.
    // The writing cursor must show the same converted value.
    Recordset reader;
    QVERIFY(reader.open(path).ok());
    QCOMPARE(reader.field(Name).toString(), QStringLiteral("n"));
    QCOMPARE(reader.field(Money), stored);
    QCOMPARE(cursor.field(Money), stored);
    QVERIFY(!reader.field(Total).isValid());
}

// Three cursors share a file, each with its own connection. The row stored through data2 comes
// first for all of them, so the order is that of storing and not that of the cursors.
void TestStore::cursorsSeeEachOther() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset data1, data2, list;
    for (Recordset* cursor : {&data1, &data2, &list})
        QVERIFY(cursor->open(path).ok());
    QVERIFY(storeRow(data2, serviceRow(QStringLiteral("companion"))).ok());
    QVERIFY(storeRow(data1, serviceRow(QStringLiteral("own"))).ok());
    for (Recordset* cursor : {&data1, &data2, &list}) {
        QCOMPARE(cursor->recordCount(), 2);
        cursor->moveFirst();
        QCOMPARE(cursor->field(Name).toString(), QStringLiteral("companion"));
        cursor->moveNext();
        QCOMPARE(cursor->field(Name).toString(), QStringLiteral("own"));
    }
    // A cursor that stood at its end finds a row stored since.
    list.moveNext();
    // The end is a position and not a remembered count: after the next row is stored, movePrevious
    // looks at the table anew and lands on it.
    QVERIFY(list.isEof());
    QVERIFY(storeRow(data2, serviceRow(QStringLiteral("later"))).ok());
    list.movePrevious();
    QCOMPARE(list.field(Name).toString(), QStringLiteral("later"));
}

// Opening a second cursor must not drop the locks the first one holds: another program
// closing the file would then delete the write-ahead log under us and later sales vanish.
void TestStore::anotherProgramLeavesOurLogAlone() {
    // The second program must be a real one. POSIX file locks belong to a process, so a connection
    // opened in this one could not show whether they are still held.
    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    if (sqlite3.isEmpty())
        QSKIP("the sqlite3 tool is not installed");
    QString path;
    QVERIFY(makeDatabase(&path));
    {
        // Two cursors on purpose. Closing any descriptor of a file drops all the locks its process
        // has on it, so it is the second open that could cost the first cursor its locks.
        Recordset data1, data2;
        QVERIFY(data1.open(path).ok());
        QVERIFY(data2.open(path).ok());
        QVERIFY(storeRow(data2, serviceRow(QStringLiteral("before"))).ok());

        QProcess other;
        other.start(sqlite3, {path, QStringLiteral("SELECT count(*) FROM belit;")});
        QVERIFY(other.waitForFinished(30000));
        QCOMPARE(other.exitCode(), 0);
        // The last connection to close a WAL database deletes the log. If it is still here, the
        // tool saw that others had the file open.
        QVERIFY(QFileInfo::exists(path + QStringLiteral("-wal")));

        QVERIFY(storeRow(data1, serviceRow(QStringLiteral("after"))).ok());
    }
    // Both cursors are closed by now, so the count covers what reached the file, with the row
    // stored after the tool had come and gone.
    Recordset fresh;
    QVERIFY(fresh.open(path).ok());
    QCOMPARE(fresh.recordCount(), 2);
}

void TestStore::transactions() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset writer, reader;
    QVERIFY(writer.open(path).ok());
    QVERIFY(reader.open(path).ok());

    // Inside beginWrite the rows go into the open transaction, and update does not commit them by
    // itself. The writer sees its own rows at once, the reader only after commit.
    QVERIFY(writer.beginWrite().ok());
    QVERIFY(writer.inTransaction());
    QVERIFY(storeRow(writer, serviceRow(QStringLiteral("a"))).ok());
    QVERIFY(storeRow(writer, serviceRow(QStringLiteral("b"))).ok());
    QCOMPARE(writer.recordCount(), 2);
    QCOMPARE(reader.recordCount(), 0); // not committed yet
    writer.rollback();
    QVERIFY(!writer.inTransaction());
    QCOMPARE(writer.recordCount(), 0);
    QCOMPARE(reader.recordCount(), 0);

    QVERIFY(writer.beginWrite().ok());
    // The refused second begin leaves the first transaction open: the row stored next is still
    // committed by the one commit below.
    QCOMPARE(writer.beginWrite().error, StoreError::Failed); // no nesting
    QVERIFY(storeRow(writer, serviceRow(QStringLiteral("c"))).ok());
    QVERIFY(writer.commit().ok());
    QCOMPARE(reader.recordCount(), 1);
    QCOMPARE(writer.commit().error, StoreError::Failed); // nothing to commit

    // A cursor closed in the middle of a transaction keeps nothing of it.
    QVERIFY(writer.beginWrite().ok());
    QVERIFY(storeRow(writer, serviceRow(QStringLiteral("d"))).ok());
    // No commit came first, so closing has to undo the row. The reader still counts only "c".
    writer.close();
    QCOMPARE(reader.recordCount(), 1);
}

void TestStore::busyWriterWaitsThenFails() {
    QString path;
    QVERIFY(makeDatabase(&path));
    // Short, so that the two refused writes below cost about 50 ms each instead of five seconds.
    setBusyTimeoutMs(50);
    Recordset first, second;
    QVERIFY(first.open(path).ok());
    QVERIFY(second.open(path).ok());
    QVERIFY(first.beginWrite().ok());
    // first has written nothing yet, so beginWrite must take the write lock at once and not at the
    // first row.
    QCOMPARE(second.beginWrite().error, StoreError::Busy);
    QCOMPARE(storeRow(second, serviceRow(QStringLiteral("x"))).error, StoreError::Busy);
    QVERIFY(second.isNewRow()); // nothing lost: the row can be stored once the lock is gone
    // Readers are never held up by a writer.
    QCOMPARE(second.recordCount(), 0);
    QVERIFY(first.commit().ok());
    // update alone is enough. The fields set before the refusal are still in the new row, and
    // another addNew would start an empty one.
    QVERIFY(second.update().ok());
    QCOMPARE(first.recordCount(), 1);
}

void TestStore::removeRows() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor, other;
    QVERIFY(cursor.open(path).ok());
    QVERIFY(other.open(path).ok());
    QList<qint64> ids;
    for (const char* name : {"a", "b", "c"}) {
        QVERIFY(storeRow(cursor, serviceRow(QString::fromLatin1(name))).ok());
        ids << cursor.currentRowId();
    }
    // Inside a transaction the removal waits for its end, so rollback brings both rows back.
    // Called without one, as below, removeRows begins and ends its own.
    QVERIFY(cursor.beginWrite().ok());
    QVERIFY(cursor.removeRows({ids.at(0), ids.at(2)}).ok());
    cursor.rollback();
    QCOMPARE(other.recordCount(), 3);
    QVERIFY(cursor.removeRows({ids.at(0), ids.at(2)}).ok()); // its own transaction
    QVERIFY(!cursor.inTransaction());
    QCOMPARE(other.recordCount(), 1);
    other.moveFirst();
    QCOMPARE(other.field(Name).toString(), QStringLiteral("b"));
    QVERIFY(cursor.removeRows({}).ok());
    QVERIFY(cursor.removeRows({ids.at(0)}).ok()); // already gone: nothing happens
    QCOMPARE(other.recordCount(), 1);
}

void TestStore::currentChangedSignal() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    // Connected before open, since opening already sends one signal.
    QSignalSpy spy(&cursor, &Recordset::currentChanged);
    QVERIFY(cursor.open(path).ok());
    QCOMPARE(spy.count(), 1); // standing on the first row (here: none)
    cursor.addNew();
    QCOMPARE(spy.count(), 2);
    cursor.cancelNew();
    QCOMPARE(spy.count(), 3);
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("a"))).ok());
    // addNew and the storing update send one each; the six setField calls between them send none.
    QCOMPARE(spy.count(), 5); // new row, stored row
    cursor.moveFirst();
    cursor.moveNext();
    cursor.movePrevious();
    cursor.moveLast();
    // One for each of the four moves, even though the table has a single row and moveNext only
    // steps past its end.
    QCOMPARE(spy.count(), 9);
    QCOMPARE(cursor.update().error, StoreError::NoPendingRow);
    QCOMPARE(spy.count(), 9);
}

// Five rows with the same date, from and too, which differ in time: two at 08:30, one at 09:30,
// one with an empty time and one with none.
void TestStore::walkMatching() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("a"))).ok());
    QVERIFY(
        storeRow(cursor, serviceRow(QStringLiteral("other time"), QStringLiteral("09:30"))).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("blank time"), QStringLiteral(""))).ok());
    Row noTime = serviceRow(QStringLiteral("no time"));
    // Not writing the field leaves the column without a value, which is not the same as the empty
    // text of the row before.
    noTime.erase(Timee);
    QVERIFY(storeRow(cursor, noTime).ok());
    QVERIFY(storeRow(cursor, serviceRow(QStringLiteral("b"))).ok());

    const auto key = [](const QString& time) {
        return QList<QPair<int, QString>>{{Datee, QStringLiteral("1402/05/01")},
                                          {Timee, time},
                                          {From, QStringLiteral("تهران")},
                                          {Too, QStringLiteral("مشهد")}};
    };
    QStringList seen;
    QList<qint64> ids;
    // The callback takes no row: the cursor itself stands on each match in turn, so the fields are
    // read from it as usual. A QVERIFY in there leaves only the callback, not the test.
    const qint64 found = cursor.walkMatching(key(QStringLiteral("08:30")), [&] {
        seen << cursor.field(QStringLiteral("Name")).toString();
        ids << cursor.currentRowId();
        QVERIFY(!cursor.isEof());
    });
    QCOMPARE(found, 2);
    QCOMPARE(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Without a callback the walk only counts, and must come to the same number.
    QCOMPARE(cursor.walkMatching(key(QStringLiteral("08:30")), {}), 2);
    // Matches come in the order they were stored.
    QVERIFY(ids.at(0) > 0 && ids.at(0) < ids.at(1));
    QVERIFY(cursor.isEof());
    QVERIFY(!cursor.field(Name).isValid());

    // An empty key text matches an empty text only, never a column with no value; a null
    // text (an empty box) is an empty text.
    seen.clear();
    QCOMPARE(cursor.walkMatching(key(QStringLiteral("")),
                                 [&] { seen << cursor.field(Name).toString(); }),
             1);
    QCOMPARE(seen, QStringList{QStringLiteral("blank time")});
    QCOMPARE(cursor.walkMatching(key(QString()), {}), 1);
    // Texts match exactly, so one blank at the end finds nothing.
    QCOMPARE(cursor.walkMatching(key(QStringLiteral("08:30 ")), {}), 0);
    // A column that does not exist gives -1, so that a wrong key cannot be taken for one without
    // matches.
    QCOMPARE(cursor.walkMatching({{14, QStringLiteral("x")}}, {}), -1);
    // After a walk the cursor moves on as usual.
    cursor.moveFirst();
    QCOMPARE(cursor.field(Name).toString(), QStringLiteral("a"));
}

void TestStore::walkUsesTheIndex() {
    QString path;
    QVERIFY(makeDatabase(&path));
    Recordset cursor;
    QVERIFY(cursor.open(path).ok());
    const QStringList names = cursorConnections();
    QCOMPARE(names.size(), 1);
    // The plan is asked on the cursor's own connection, and there must be exactly one to pick.
    QSqlQuery plan(QSqlDatabase::database(names.first(), false));
    const QList<int> key = {Datee, Timee, From, Too};
    // The rows, and the count alone when nobody looks at the rows.
    for (const QString& sql : {detail::matchingQuery(key), detail::matchingCountQuery(key)}) {
        QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql));
        // Each query has four placeholders, one for each key column. The values do not matter,
        // since only the plan is read.
        for (int i = 0; i < 4; ++i)
            plan.bindValue(i, QStringLiteral("x"));
        QVERIFY(plan.exec());
        QStringList steps;
        // The fourth column of the plan holds the text that describes the step.
        while (plan.next())
            steps << plan.value(3).toString();
        QCOMPARE(steps.size(), 1); // one search, no sort of its own
        // Looked for in two parts, because SQLite writes "USING INDEX" or "USING COVERING INDEX"
        // when the index alone answers the query, as it can for a count. All four columns must be
        // in the search: with fewer, the rest would be checked row by row.
        QVERIFY2(steps.first().contains(QLatin1String("INDEX belit_service (datee=? AND timee=? "
                                                      "AND from=? AND too=?)")),
                 qPrintable(steps.first()));
        QVERIFY2(steps.first().startsWith(QLatin1String("SEARCH belit USING")),
                 qPrintable(steps.first()));
    }
}

QTEST_GUILESS_MAIN(TestStore)
#include "test_store.moc"
