/*
 * Drives the real passenger list window with simulated clicks and keys, and compares its three
 * side-by-side lists with rows put into a fresh database. init() creates that database, points the
 * store at it and registers the window's factory; cleanup() takes all this down again. A typical
 * listing test adds rows, opens the window, fills the four key boxes, presses the list button and
 * reads the lists back. Message boxes are answered from preset answers, and what they showed is
 * collected afterwards. The tests of looks build a window of their own instead of going through
 * the form registry.
 */
#include "passenger_list/passenger_list_window.h"
#include "service/sale.h"
#include "shell/message_box.h"
#include "shell/note.h"
#include "shell/toolkit.h"
#include "store/ticket_store.h"
#include "store/ticket_table.h"
#include "tests/sale/window_database.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVariant>
#include <QWheelEvent>
#include <map>

using passenger_list::PassengerListWindow;

namespace {

// Turns twips into pixels at 15 to the pixel: Text1's 5640, 960, 1095, 285 becomes 376, 64, 73,
// 19. The division drops remainders, but the figures used below all divide evenly.
QRect twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

// Collects the lines in display order, so that one comparison covers their number, order and text.
QStringList items(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

using Row = std::map<int, QVariant>;

// A row of one service; the four key columns can be overridden.
Row serviceRow(const QString& name, const QVariant& mand) {
    // The balance is a QVariant so that a test can store a whole number, a fraction or no value at
    // all. Columns not named here stay as a new TicketRow has them.
    return {{store::From, QStringLiteral("تهران")},
            {store::Too, QStringLiteral("مشهد")},
            {store::Datee, QStringLiteral("1402/05/01")},
            {store::Timee, QStringLiteral("08:30")},
            {store::Name, name},
            {store::Mand, mand}};
}

} // namespace

class PassengerListTest final : public QObject {
    Q_OBJECT

private slots:
    // Global data: each test below, with each of its own data rows, is repeated for each engine
    // row.
    void initTestCase_data();
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void colours();
    void filterBoxAlignment();
    void focusAndTabOrder();

    void firstSaleOfThreePersons();
    void emptyFilterShowsMessageOnceThenLists();
    void blanksAreNotAnEmptyFilter();
    void keyMatchingNothingEmptiesTheLists();
    void rowWithoutNameOrBalanceKeepsListsAligned();
    void balanceIsPlainDecimal_data();
    void balanceIsPlainDecimal();
    void emptyTableListsNothing();
    void longListingShowsItsLastLine();
    void linesMoveTogether_data();
    void linesMoveTogether();

    void keySuggestionsTakenByKeyboard();
    void nearMatchHintAtTheDestination_data();
    void nearMatchHintAtTheDestination();

    void backUnloadsAndNextOpeningStartsEmpty();
    void titleBarCloseUnloadsAsBack();
    void printFormPrintsTheWindow();

private:
    void addRow(const Row& row) { addRows({row}); }
    void addRows(const QList<Row>& rows);
    PassengerListWindow* openList();
    void setKey(PassengerListWindow* w, const QString& date, const QString& time,
                const QString& from, const QString& to);
    void pressList(PassengerListWindow* w);

    // Replaced in init() for each run. Tests also read it directly, to learn the ids of stored
    // rows without going through the window.
    std::unique_ptr<window_test::TicketDatabase> m_db;
};

void PassengerListTest::initTestCase_data() {
    window_test::addEngineRows();
}

void PassengerListTest::initTestCase() {
    shell::applyProgramFont();
}

void PassengerListTest::init() {
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_db = std::make_unique<window_test::TicketDatabase>();
    QVERIFY(m_db->isValid());
    store::setDatabase(m_db->where());
    // A factory rather than a window: once a form has been unloaded, showing it again builds a new
    // one, which backUnloadsAndNextOpeningStartsEmpty() depends on.
    shell::registerForm(QStringLiteral("Form5"), [] { return new PassengerListWindow; });
    // One OK is kept ready for the message that an empty filter brings up. Messages recorded so
    // far are then dropped, so that later counts cover this test alone.
    shell::testing::presetAnswers({shell::kAnswerOk});
    shell::testing::takeShownMessages();
}

void PassengerListTest::cleanup() {
    // Windows are removed while the database still exists; m_db goes last.
    shell::testing::resetForms();
    shell::testing::reset();
    m_db.reset();
}

// Appends all rows in one call and in the given order, which the tests then expect to see in the
// lists. A failing QVERIFY leaves only this helper: the calling test is marked as failed but runs
// on.
void PassengerListTest::addRows(const QList<Row>& rows) {
    QList<store::TicketRow> table;
    for (const Row& values : rows) {
        store::TicketRow row;
        for (const auto& [ordinal, value] : values)
            row[ordinal] = value;
        table << row;
    }
    QVERIFY(m_db->append(table));
}

// Returns null when the form shown is not a PassengerListWindow, so callers check the result
// first. Activation is only requested here; tests that depend on focus wait for it themselves.
PassengerListWindow* PassengerListTest::openList() {
    auto* w = qobject_cast<PassengerListWindow*>(shell::showForm(QStringLiteral("Form5")));
    if (w)
        w->activateWindow();
    return w;
}

// setText() does not count as typing, so the completers of the boxes stay closed. Tests of
// suggestions send key events instead.
void PassengerListTest::setKey(PassengerListWindow* w, const QString& date, const QString& time,
                               const QString& from, const QString& to) {
    w->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(date);
    w->findChild<QLineEdit*>(QStringLiteral("Text2"))->setText(time);
    w->findChild<QLineEdit*>(QStringLiteral("Text3"))->setText(from);
    w->findChild<QLineEdit*>(QStringLiteral("Text4"))->setText(to);
}

// The click is handled before this returns, so callers can read the lists straight away.
void PassengerListTest::pressList(PassengerListWindow* w) {
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
}

void PassengerListTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightToLeft");

    // The name serves both as the label of the data row and as the object name that layout() looks
    // up. The texts are UTF-8 literals, hence fromUtf8().
    const auto row = [](const char* name, QRect geometry, const char* text, bool rtl) {
        QTest::newRow(name) << QString::fromLatin1(name) << geometry << QString::fromUtf8(text)
                            << rtl;
    };
    row("Text1", twips(5640, 960, 1095, 285), "", false);
    row("Text2", twips(5640, 1320, 1095, 285), "", false);
    row("Text3", twips(5640, 1680, 1095, 285), "", false);
    row("Text4", twips(5640, 2040, 1095, 285), "", false);
    // Of the controls in this table, only these four captions run right to left.
    row("Label8", twips(6840, 960, 1095, 255), "تاريخ حرکت :", true);
    row("Label4", twips(6840, 1320, 1095, 255), "ساعت حرکت :", true);
    row("Label2", twips(6840, 1680, 1095, 255), "مبدا :", true);
    row("Label3", twips(6840, 2040, 1095, 255), "مقصد :", true);
    // The empty text of the list rows is a filler: layout() compares texts only for labels,
    // buttons and line edits.
    row("List1", twips(4920, 720, 615, 7860), "", false);
    row("List2", twips(2160, 720, 2775, 7860), "", false);
    row("List4", twips(720, 720, 1455, 7860), "", false);
    row("Label1", twips(4680, 240, 1215, 375), "شماره صندلي", false);
    row("Label5", twips(2520, 240, 1935, 375), "نام و نام خانوادگي", false);
    row("Label6", twips(720, 240, 1575, 375), "مانده حساب", false);
    row("Command1", twips(5640, 2520, 2415, 495), "ليست مسافران", false);
    row("Command2", twips(5640, 3120, 2415, 495), "بازگشت", false);
    // The blank at the end belongs to the expected caption and is compared too.
    row("Command3", twips(5640, 3720, 2415, 495), "چاپ فرم ", false);
}

void PassengerListTest::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, rightToLeft);

    // The window is not shown: sizes, positions and texts have to be in place once it is
    // constructed.
    PassengerListWindow w;
    QCOMPARE(w.objectName(), QStringLiteral("Form5"));
    QCOMPARE(w.windowTitle(), QString::fromUtf8("ليست مسافرين"));
    QCOMPARE(w.size(), QSize(9315 / 15, 8970 / 15));
    QCOMPARE(w.layoutDirection(), Qt::RightToLeft);

    auto* control = w.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    if (qobject_cast<QLabel*>(control) || qobject_cast<QPushButton*>(control) ||
        qobject_cast<QLineEdit*>(control))
        QCOMPARE(control->property("text").toString(), text);
    // Children take over the window's right-to-left direction unless they set their own, so this
    // catches a control whose direction was not set explicitly.
    QCOMPARE(control->layoutDirection(), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (auto* list = qobject_cast<QListWidget*>(control)) {
        // A list that sorted itself would order its lines by its own texts, and line n would no
        // longer be the same passenger in all three lists.
        QVERIFY(!list->isSortingEnabled());
        QCOMPARE(list->count(), 0);
    }
}

void PassengerListTest::colours() {
    PassengerListWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The picture is read with widget coordinates below, which holds as long as one widget unit is
    // one image pixel.
    const QImage image = w.grab().toImage();

    // Filter labels: light yellow text on black.
    const QLabel* label = w.findChild<QLabel*>(QStringLiteral("Label8"));
    // One pixel in from the corner, to read the label's background and not its text.
    const QPoint corner = label->geometry().topLeft() + QPoint(1, 1);
    QCOMPARE(image.pixelColor(corner), QColor(0, 0, 0));
    // Smoothed glyph edges blend text and background, so one clearly yellow pixel is enough. The
    // limit on blue rules out white: 255, 255, 255 fails it, while 255, 255, 128 passes.
    bool hasYellow = false;
    for (int x = label->x(); x < label->x() + label->width() && !hasYellow; ++x)
        for (int y = label->y(); y < label->y() + label->height() && !hasYellow; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            hasYellow = pixel.red() > 200 && pixel.green() > 200 && pixel.blue() < 180;
        }
    QVERIFY(hasYellow);

    // The window and the headings on it share the palette's inactive window colour.
    const QColor background = QApplication::palette().color(QPalette::Inactive, QPalette::Window);
    QCOMPARE(image.pixelColor(w.width() - 3, w.height() - 3), background);
    const QLabel* heading = w.findChild<QLabel*>(QStringLiteral("Label1"));
    QCOMPARE(image.pixelColor(heading->geometry().topLeft() + QPoint(1, 1)), background);

    // The listing reads the rows itself: the window has no navigation bar, hidden or not.
    QVERIFY(!w.findChild<QWidget*>(QStringLiteral("Data1")));
}

void PassengerListTest::filterBoxAlignment() {
    // Persian text in a left-to-right box: origin and destination stand at the right edge,
    // date and time at the left, whatever the text's own direction.
    PassengerListWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Measures the empty space left and right of the drawn text. In a box 73 pixels wide whose
    // last dark pixel is at x 69, the right gap is 73 - 1 - 69 = 3.
    const auto inkSpan = [&](const char* name) {
        auto* box = w.findChild<QLineEdit*>(QLatin1String(name));
        box->setText(QStringLiteral("تهران"));
        const QImage image = box->grab().toImage();
        // With no dark pixel found, these starting values make both gaps equal to the full width,
        // so neither strict comparison below can pass on an empty picture.
        int left = image.width(), right = -1;
        // The outermost pixels are left out, so that the box's frame is not taken for text.
        for (int x = 2; x < image.width() - 2; ++x)
            for (int y = 3; y < image.height() - 3; ++y)
                if (image.pixelColor(x, y).lightness() < 100) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        return std::pair{left, image.width() - 1 - right};
    };
    for (const char* name : {"Text1", "Text2"}) {
        const auto [leftGap, rightGap] = inkSpan(name);
        QVERIFY2(leftGap < rightGap, name);
    }
    for (const char* name : {"Text3", "Text4"}) {
        const auto [leftGap, rightGap] = inkSpan(name);
        QVERIFY2(rightGap < leftGap, name);
    }
}

void PassengerListTest::focusAndTabOrder() {
    PassengerListWindow* w = openList();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // focusWidget() is null while no window of the program is active, which is why the wait above
    // has to come first.
    QStringList visited{QApplication::focusWidget()->objectName()};
    // 18 steps for 18 controls: the nineteenth name is List1 again, which shows that the tab order
    // closes into a ring.
    for (int i = 0; i < 18; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    // The buttons under the print button follow it, top to bottom.
    QCOMPARE(visited,
             (QStringList{"List1", "Text1", "Text2", "Text3", "Text4", "Command1", "List2", "List4",
                          "Command2", "Command3", "Command4", "Command5", "Command6", "Command7",
                          "Command8", "Command9", "Command10", "Command12", "List1"}));
}

void PassengerListTest::firstSaleOfThreePersons() {
    // An earlier sale of another service must not show.
    Row other = serviceRow(QStringLiteral("ديگري"), 0.0);
    // Only the time sets this row's key apart, so a listing that left the time out of its filter
    // would show it.
    other[store::Timee] = QStringLiteral("10:00");
    addRow(other);

    // Stored as the sale stores it: the companion rows first, then the sale's own row.
    service::SaleTexts entry;
    entry.key = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
                 QStringLiteral("مشهد")};
    entry.ticketNo = QStringLiteral("17");
    entry.name = QStringLiteral("رضا کريمي");
    entry.persons = QStringLiteral("3");
    entry.price = QStringLiteral("250");
    entry.total = QStringLiteral("750");
    entry.paid = QStringLiteral("800");
    entry.remaining = QStringLiteral("-50");
    {
        // The block closes the sale's store before the window reads the same database.
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> counter =
            store::openStore(store::database(), &status);
        QVERIFY(counter);
        service::Sale sale(*counter);
        const store::Allocation allocation = sale.allocate(entry);
        QVERIFY(allocation.ok());
        QCOMPARE(allocation.ownSeat, 1.0);
        // Three persons need two companion rows, and allocate() has already written them next to
        // the one row of the other service. The sale's own row follows with store().
        QCOMPARE(m_db->rows().size(), 1 + 2);
        QVERIFY(sale.store(entry).ok());
    }

    PassengerListWindow* w = openList();
    QVERIFY(w);
    setKey(w, entry.key.date, entry.key.time, entry.key.from, entry.key.to);
    auto* list1 = w->findChild<QListWidget*>(QStringLiteral("List1"));
    auto* list2 = w->findChild<QListWidget*>(QStringLiteral("List2"));
    auto* list4 = w->findChild<QListWidget*>(QStringLiteral("List4"));
    // The second press has to give the same three lines: a new listing replaces the old one and
    // does not add to it.
    for (int press = 0; press < 2; ++press) {
        pressList(w);
        QCOMPARE(items(list1), (QStringList{"1", "2", "3"}));
        QCOMPARE(items(list2), QStringList(3, entry.name));
        // The companions owe nothing; the whole balance, 750 less 800 paid, stands on the sale's
        // own row.
        QCOMPARE(items(list4), (QStringList{"0", "0", "-50"}));
        // The last line is chosen, in all three lists.
        for (const QListWidget* list : {list1, list2, list4}) {
            QCOMPARE(list->currentRow(), 2);
            QCOMPARE(list->selectedItems().size(), 1);
        }
        // The sale's own row was stored last, so the last line and the last row in the table are
        // the same passenger.
        QCOMPARE(w->chosenRow(), m_db->rows().last().id);
    }
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
}

// Pressing with empty boxes brings up the message and then lists the rows whose four key columns
// hold empty text. A column with no value at all is something else and does not match.
void PassengerListTest::emptyFilterShowsMessageOnceThenLists() {
    const Row emptyKey = {{store::From, QStringLiteral("")},
                          {store::Too, QStringLiteral("")},
                          {store::Datee, QStringLiteral("")},
                          {store::Timee, QStringLiteral("")}};
    Row first = emptyKey;
    first[store::Name] = QStringLiteral("اول");
    first[store::Mand] = 10;
    addRow(first);
    addRow(
        {{store::Name, QStringLiteral("بي کليد")}, {store::Mand, 20}}); // key columns hold no value
    addRow(serviceRow(QStringLiteral("سرويس"), 30));
    Row partlyEmpty = emptyKey;
    partlyEmpty[store::Timee] = QVariant(); // a column with no value never matches
    partlyEmpty[store::Name] = QStringLiteral("نيمه");
    addRow(partlyEmpty);
    Row second = emptyKey;
    second[store::Name] = QStringLiteral("دوم");
    second[store::Mand] = 40;
    addRow(second);

    PassengerListWindow* w = openList();
    QVERIFY(w);
    shell::testing::presetAnswers({shell::kAnswerOk});
    pressList(w);

    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text,
             QString::fromUtf8("کاربر گرامي لطفا فيلد هاي خواسته شده را تکميل نماييد"));
    QCOMPARE(shown[0].title, QString::fromUtf8("تکميل فيلد"));
    QCOMPARE(shown[0].style, 16);
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List1"))), (QStringList{"1", "2"}));
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List2"))),
             (QStringList{QStringLiteral("اول"), QStringLiteral("دوم")}));
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List4"))), (QStringList{"10", "40"}));
}

void PassengerListTest::blanksAreNotAnEmptyFilter() {
    Row blank = {{store::From, QStringLiteral("")},      {store::Too, QStringLiteral("")},
                 {store::Datee, QStringLiteral(" ")},    {store::Timee, QStringLiteral("")},
                 {store::Name, QStringLiteral("فاصله")}, {store::Mand, 5}};
    addRow(blank);
    PassengerListWindow* w = openList();
    QVERIFY(w);
    // A single blank in the date box is enough to avoid the message. It is also compared as typed:
    // if it were trimmed, the row stored with a blank date would not be found.
    setKey(w, QStringLiteral(" "), QString(), QString(), QString());
    pressList(w);
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List2"))),
             QStringList{QStringLiteral("فاصله")});
}

void PassengerListTest::keyMatchingNothingEmptiesTheLists() {
    addRow(serviceRow(QStringLiteral("يک"), 1));
    addRow(serviceRow(QStringLiteral("دو"), 2));
    PassengerListWindow* w = openList();
    QVERIFY(w);
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    // The lists are filled first, so that the zero counts below show that old lines are cleared.
    QCOMPARE(w->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 2);

    // A trailing blank is a different service.
    w->findChild<QLineEdit*>(QStringLiteral("Text4"))->setText(QStringLiteral("مشهد "));
    pressList(w);
    for (const char* name : {"List1", "List2", "List4"})
        QCOMPARE(w->findChild<QListWidget*>(QLatin1String(name))->count(), 0);
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
}

void PassengerListTest::rowWithoutNameOrBalanceKeepsListsAligned() {
    addRow(serviceRow(QStringLiteral("الف"), 100));
    Row bare = serviceRow(QString(), QVariant());
    // Erasing the entries leaves the columns unset, which differs from storing an empty name or a
    // zero balance.
    bare.erase(store::Name);
    bare.erase(store::Mand);
    addRow(bare);
    addRow(serviceRow(QStringLiteral("ب"), 300));

    PassengerListWindow* w = openList();
    QVERIFY(w);
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List1"))),
             (QStringList{"1", "2", "3"}));
    // The row without a name still takes a line, left empty. If it were skipped, the third
    // passenger's name would stand beside the second line's number and balance.
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List2"))),
             (QStringList{QStringLiteral("الف"), QString(), QStringLiteral("ب")}));
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List4"))),
             (QStringList{"100", QString(), "300"}));
}

void PassengerListTest::balanceIsPlainDecimal_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << QVariant(750.0) << "750";
    QTest::newRow("zero") << QVariant(0.0) << "0";
    QTest::newRow("fraction") << QVariant(12.5) << "12.5";
    // Has no exact binary form; written out with too many digits it would show a tail after the 1.
    QTest::newRow("tenth") << QVariant(0.1) << "0.1";
    QTest::newRow("negative") << QVariant(-50.0) << "-50";
    // General number formatting would turn this into an exponent form; the list has to write out
    // all the digits.
    QTest::newRow("large") << QVariant(1e15) << "1000000000000000";
    // As the sale window stores the remaining box.
    QTest::newRow("typed text") << QVariant(QStringLiteral(" 250")) << "250";
}

void PassengerListTest::balanceIsPlainDecimal() {
    QFETCH(QVariant, stored);
    QFETCH(QString, shown);
    // A text value takes the path of a real sale, so that the sale's own handling of the remaining
    // box is covered; " 250" has to come out as "250". Numbers are put into the table directly.
    if (stored.typeId() == QMetaType::QString) {
        service::SaleTexts typed;
        typed.key = {QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
                     QStringLiteral("مشهد")};
        typed.name = QStringLiteral("مسافر");
        typed.persons = QStringLiteral("1");
        typed.remaining = stored.toString();
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> counter =
            store::openStore(store::database(), &status);
        QVERIFY(counter);
        service::Sale sale(*counter);
        // With one person there are no companions to place, so store() alone writes the single row
        // that is listed.
        QVERIFY(sale.store(typed).ok());
    } else {
        addRow(serviceRow(QStringLiteral("مسافر"), stored));
    }
    PassengerListWindow* w = openList();
    QVERIFY(w);
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List4"))), QStringList{shown});
}

// With no rows there is no last line to choose, so this covers the end of a listing that found
// nothing.
void PassengerListTest::emptyTableListsNothing() {
    PassengerListWindow* w = openList();
    QVERIFY(w);
    pressList(w); // empty filter on an empty table
    QCOMPARE(shell::testing::takeShownMessages().size(), 1);
    QCOMPARE(w->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 0);
}

void PassengerListTest::longListingShowsItsLastLine() {
    QList<Row> rows;
    // 80 lines are far more than a list 524 pixels high can show, so the last one is visible only
    // if the lists have scrolled.
    for (int i = 1; i <= 80; ++i)
        rows << serviceRow(QStringLiteral("مسافر %1").arg(i), i);
    addRows(rows);
    PassengerListWindow* w = openList();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    auto* list1 = w->findChild<QListWidget*>(QStringLiteral("List1"));
    auto* list2 = w->findChild<QListWidget*>(QStringLiteral("List2"));
    auto* list4 = w->findChild<QListWidget*>(QStringLiteral("List4"));
    QCOMPARE(list1->count(), 80);
    for (const QListWidget* list : {list1, list2, list4}) {
        QCOMPARE(list->currentRow(), 79);
        // The whole line has to lie inside the visible area, not just its upper edge.
        QVERIFY(list->viewport()->rect().contains(list->visualItemRect(list->item(79))));
        QCOMPARE(list->verticalScrollBar()->value(), list1->verticalScrollBar()->value());
    }
    QCOMPARE(items(list4).last(), "80");
}

// Whatever the clerk does in one list, the other two show and choose the same lines; the
// chosen line names its stored row. The first name is longer than its list is wide, and must
// not scroll that list apart from the others.
void PassengerListTest::linesMoveTogether_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("action");
    // Three lists times five actions make 15 rows for each engine. The action is streamed as a C
    // string, which QTest stores as a QString.
    for (const char* list : {"List1", "List2", "List4"})
        for (const char* action : {"click", "keys", "scroll bar", "wheel", "control click"})
            QTest::addRow("%s, %s", list, action) << QString::fromLatin1(list) << action;
}

void PassengerListTest::linesMoveTogether() {
    QFETCH(QString, list);
    QFETCH(QString, action);
    QList<Row> rows;
    for (int i = 1; i <= 80; ++i) {
        rows << serviceRow(
            i == 1 ? QStringLiteral("مسافري با نامي بسيار بلند که در ستون خود جا نمي شود")
                   : QStringLiteral("مسافر %1").arg(i),
            i);
        // After each tenth passenger comes a row of the other service, 8 in all. From the eleventh
        // passenger on, line and table position differ: line index 10 is table index 11. A chosen
        // row worked out from its line number alone would be wrong.
        if (i % 10 == 0) { // another service's rows stand between, unlisted
            Row other = serviceRow(QStringLiteral("ديگري"), 0);
            other[store::Timee] = QStringLiteral("10:00");
            rows << other;
        }
    }
    addRows(rows);
    // The ids expected for the lines, in listing order. The time is enough to tell the two
    // services apart.
    QList<store::RowId> listedIds;
    for (const store::StoredRow& row : m_db->rows())
        if (row.values[store::Timee] == QStringLiteral("08:30"))
            listedIds << row.id;

    PassengerListWindow* w = openList();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowExposed(w));
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    const QList<QListWidget*> lists{w->findChild<QListWidget*>(QStringLiteral("List1")),
                                    w->findChild<QListWidget*>(QStringLiteral("List2")),
                                    w->findChild<QListWidget*>(QStringLiteral("List4"))};
    auto* acted = w->findChild<QListWidget*>(list);
    QCOMPARE(listedIds.size(), 80);
    QCOMPARE(w->chosenRow(), listedIds.last());

    // Stays -1 only for the control click, where it means that no line is chosen afterwards.
    int chosen = -1;
    if (action == QLatin1String("click")) {
        acted->verticalScrollBar()->setValue(0);
        QTest::mouseClick(acted->viewport(), Qt::LeftButton, {},
                          acted->visualItemRect(acted->item(3)).center());
        chosen = 3;
    } else if (action == QLatin1String("keys")) {
        acted->setFocus();
        // Home goes to line index 0 and two steps down reach index 2, whatever was chosen before.
        QTest::keyClick(acted, Qt::Key_Home);
        QTest::keyClick(acted, Qt::Key_Down);
        QTest::keyClick(acted, Qt::Key_Down);
        chosen = 2;
    } else if (action == QLatin1String("scroll bar")) {
        acted->verticalScrollBar()->setValue(0);
        // Checked at this end as well, because the comparison after the actions sees only the
        // final position, which is the bottom.
        for (const QListWidget* shown : lists)
            QCOMPARE(shown->indexAt(QPoint(2, 2)).row(), 0);
        acted->verticalScrollBar()->setValue(acted->verticalScrollBar()->maximum());
        chosen = 79; // scrolling leaves the choice as it was
    } else if (action == QLatin1String("wheel")) {
        const QPoint at = acted->viewport()->rect().center();
        // A notch is 120 units and a positive angle scrolls up, so this is five notches up from
        // the end where the listing stopped. Scrolling down from there would move nothing.
        QWheelEvent wheel(at, acted->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * 5),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(acted->viewport(), &wheel);
        QVERIFY(acted->verticalScrollBar()->value() < acted->verticalScrollBar()->maximum());
        chosen = 79;
    } else {
        // With Control held, a click on the chosen line takes the choice away, and the other two
        // lists have to follow.
        QTest::mouseClick(acted->viewport(), Qt::LeftButton, Qt::ControlModifier,
                          acted->visualItemRect(acted->currentItem()).center());
    }

    // The line at the top of the first list is the reference. Equal scroll bar values alone would
    // not show that the same lines are in view.
    const int top = lists[0]->indexAt(QPoint(2, 2)).row();
    for (const QListWidget* shown : lists) {
        QCOMPARE(shown->verticalScrollBar()->value(), acted->verticalScrollBar()->value());
        QCOMPARE(shown->indexAt(QPoint(2, 2)).row(), top);
        // A horizontal bar would take height from one list, and its last lines would no longer
        // level with the others.
        QCOMPARE(shown->horizontalScrollBar()->isVisible(), false);
        QCOMPARE(shown->selectedItems().size(), chosen < 0 ? 0 : 1);
        // Without a selection the current row is not compared, since Qt keeps the current item and
        // the selection apart.
        if (chosen >= 0)
            QCOMPARE(shown->currentRow(), chosen);
    }
    if (action == QLatin1String("scroll bar")) // the last line, at the very end of each list
        QCOMPARE(lists[0]->indexAt(lists[0]->viewport()->rect().bottomLeft() + QPoint(2, -2)).row(),
                 79);
    // No chosen line gives an empty optional; otherwise the line index has to lead to the id of
    // the row behind it.
    QCOMPARE(w->chosenRow(), chosen < 0 ? std::optional<store::RowId>() : listedIds.at(chosen));
}

// Each key box offers the texts of its column, most recently sold first; Down and Enter take
// one, and the listing then finds the service.
void PassengerListTest::keySuggestionsTakenByKeyboard() {
    // The two rows share date and destination but differ in origin and time. The shared texts have
    // to be offered once, the others with the newer row's text first.
    Row older = serviceRow(QStringLiteral("قديمي"), 1);
    Row newer = serviceRow(QStringLiteral("تازه"), 2);
    newer[store::From] = QStringLiteral("تبريز");
    newer[store::Timee] = QStringLiteral("08:45");
    addRows({older, newer});

    PassengerListWindow* w = openList();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // Types the prefix, sees what is offered, takes the first with Down and Enter.
    const auto choose = [&](const char* name, const QString& prefix, const QStringList& offered) {
        auto* box = w->findChild<QLineEdit*>(QLatin1String(name));
        QTest::mouseClick(box, Qt::LeftButton);
        for (const QChar c : prefix) {
            // ASCII characters go through keyClick(). The Persian letters have no key code to
            // match, so they are sent as an unknown key that carries its text.
            if (c.unicode() < 0x80)
                QTest::keyClick(box, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QAbstractItemView* popup = box->completer()->popup();
        // The popup may open a little after the last key, so this waits for it.
        QTRY_VERIFY(popup->isVisible());
        QStringList shown;
        for (int i = 0; i < popup->model()->rowCount(); ++i)
            shown << popup->model()->index(i, 0).data().toString();
        QCOMPARE(shown, offered);
        QCOMPARE(popup->layoutDirection(), Qt::RightToLeft);
        // The keys go to the popup, which takes the keyboard while it is open.
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        QVERIFY(!popup->isVisible());
        QCOMPARE(box->text(), offered.first());
    };
    choose("Text1", QStringLiteral("14"), {QStringLiteral("1402/05/01")});
    // Both times begin with "08:"; the newer row's 08:45 comes first, though by order of the clock
    // it would be second.
    choose("Text2", QStringLiteral("08:"), {QStringLiteral("08:45"), QStringLiteral("08:30")});
    choose("Text3", QStringLiteral("ت"), {QStringLiteral("تبريز"), QStringLiteral("تهران")});
    choose("Text4", QStringLiteral("م"), {QStringLiteral("مشهد")});
    // A failed check inside choose() ends only that call, so the test has to stop here by itself.
    if (QTest::currentTestFailed())
        return;
    pressList(w);
    // The first suggestion in each box belongs to the newer row, so together they name its service
    // and list it alone.
    QCOMPARE(items(w->findChild<QListWidget*>(QStringLiteral("List2"))),
             QStringList{QStringLiteral("تازه")});
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
}

// Leaving the destination box of a key that matches no stored service, but differs from one
// only in how it was typed, names the stored texts; the boxes stay as typed.
void PassengerListTest::nearMatchHintAtTheDestination_data() {
    window_test::addNearMatchRows();
}

void PassengerListTest::nearMatchHintAtTheDestination() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, typed);
    QFETCH(bool, hinted);
    // Both text lists hold the key in the order date, time, origin, destination.
    addRow({{store::Datee, stored.at(0)},
            {store::Timee, stored.at(1)},
            {store::From, stored.at(2)},
            {store::Too, stored.at(3)},
            {store::Name, QStringLiteral("مسافر")}});

    PassengerListWindow* w = openList();
    QVERIFY(w);
    QVERIFY(QTest::qWaitForWindowActive(w));
    // The destination is left empty at first. It is filled once its box has the focus, because
    // leaving that box is what brings up the hint.
    setKey(w, typed.at(0), typed.at(1), typed.at(2), QString());
    auto* destination = w->findChild<QLineEdit*>(QStringLiteral("Text4"));
    QTest::mouseClick(destination, Qt::LeftButton);
    destination->setText(typed.at(3));
    // The complete key is in the boxes by now, yet no note may show before the destination is
    // left.
    QCOMPARE(shell::shownNote(), QString());
    QTest::keyClick(destination, Qt::Key_Tab);
    QCOMPARE(shell::shownNote(), hinted ? window_test::nearMatchHint(stored) : QString());
    QCOMPARE(destination->text(), typed.at(3));
    QCOMPARE(w->findChild<QLineEdit*>(QStringLiteral("Text1"))->text(), typed.at(0));
    // The hint is a note beside the work, not a message box the clerk has to answer.
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
}

void PassengerListTest::backUnloadsAndNextOpeningStartsEmpty() {
    addRow(serviceRow(QStringLiteral("يک"), 1));
    PassengerListWindow* w = openList();
    QVERIFY(w);
    setKey(w, QStringLiteral("1402/05/01"), QStringLiteral("08:30"), QStringLiteral("تهران"),
           QStringLiteral("مشهد"));
    pressList(w);
    // A QPointer turns null when its object is deleted, which lets the test see the deletion
    // without touching the old window.
    QPointer<PassengerListWindow> first = w;
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Command2")), Qt::LeftButton);
    // The form counts as unloaded straight after the click. The window object itself may be
    // deleted only once events are processed, so that check waits.
    QVERIFY(!shell::loadedForm(QStringLiteral("Form5")));
    QTRY_VERIFY(first.isNull());

    // The old pointer must not be used after the deletion, so it is replaced by the new window's.
    w = openList();
    QVERIFY(w);
    for (const char* name : {"Text1", "Text2", "Text3", "Text4"})
        QVERIFY(w->findChild<QLineEdit*>(QLatin1String(name))->text().isEmpty());
    QCOMPARE(w->findChild<QListWidget*>(QStringLiteral("List1"))->count(), 0);
}

void PassengerListTest::titleBarCloseUnloadsAsBack() {
    PassengerListWindow* w = openList();
    QVERIFY(w);
    QPointer<PassengerListWindow> guard = w;
    // Closing the window, as its title bar does, has to end like the back button: the form
    // unloaded at once, the object deleted soon after.
    w->close();
    QVERIFY(!shell::loadedForm(QStringLiteral("Form5")));
    QTRY_VERIFY(guard.isNull());
}

void PassengerListTest::printFormPrintsTheWindow() {
    const QString pdf = m_db->filePath(QStringLiteral("list.pdf"));
    // Has to be set before the button is pressed, so that the output goes into a file the test can
    // inspect.
    shell::testing::setPrintToFile(pdf);
    PassengerListWindow* w = openList();
    QVERIFY(w);
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("Command3")), Qt::LeftButton);
    // Put back before the checks, since a failing check returns from the function at that point.
    shell::testing::setPrintToFile(QString());
    // The size of a file that does not exist is 0 as well, so this covers both a missing and an
    // empty printout.
    QVERIFY(QFileInfo(pdf).size() > 0);
    QVERIFY(shell::testing::takeShownMessages().isEmpty());
}

QTEST_MAIN(PassengerListTest)
#include "test_passenger_list.moc"
