// A balance paid later, through the real passenger list: its button, its dialog, and what the
// store holds after it, on each engine.

#include "passenger_list/passenger_list_window.h"
#include "resources/cash_texts.h"
#include "service/numbers.h"
#include "service/sale.h"
#include "shell/message_box.h"
#include "shell/toolkit.h"
#include "store/ticket_store.h"
#include "tests/passenger_list/dialog_driver.h"
#include "tests/sale/window_database.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

using passenger_list::PassengerListWindow;

namespace {

QString utf8(const char* text) {
    return QString::fromUtf8(text);
}

// Used twice: as the key of the sale stored below and as the texts typed into the list's four key
// boxes. Both have to be the same texts, or the listing would not find the sale.
const store::ServiceKey kListed{QStringLiteral("1420/01/10"), QStringLiteral("08:30"),
                                QStringLiteral("تهران"), QStringLiteral("مشهد")};

} // namespace

class ListPaymentTest final : public QObject {
    Q_OBJECT

private slots:
    // Global data: the rows of payTheBalance_data() are run again for each engine row added here.
    void initTestCase_data() { window_test::addEngineRows(); }
    void initTestCase() { shell::applyProgramFont(); }
    void init();
    void cleanup();

    void payTheBalance_data();
    void payTheBalance();

private:
    std::unique_ptr<window_test::TicketDatabase> m_db;
};

// Runs before each data row, so the seven rows of a payment table do not see each other's sales or
// payments.
void ListPaymentTest::init() {
    if (const QString missing = window_test::missingEngine(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    m_db = std::make_unique<window_test::TicketDatabase>();
    QVERIFY(m_db->isValid());
    store::setDatabase(m_db->where());
    shell::registerForm(QStringLiteral("Form5"), [] { return new PassengerListWindow; });
    shell::testing::presetAnswers({});
    // The result is dropped on purpose: the call empties the record, because payTheBalance()
    // compares the number of messages shown with the number of answers.
    shell::testing::takeShownMessages();
}

// The forms go before the database, so no window outlives the file or server data it was opened
// on.
void ListPaymentTest::cleanup() {
    shell::testing::resetForms();
    shell::testing::reset();
    m_db.reset();
}

// An empty "typed" leaves the offered amount alone. "answers" does two jobs: it answers the
// message boxes in order, and its length is the number of boxes expected.
void ListPaymentTest::payTheBalance_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("way");
    QTest::addColumn<QList<int>>("answers");
    QTest::addColumn<double>("pay"); // on the group's own row afterwards
    QTest::addColumn<double>("overpaid");
    // A sale of 2 at 100 with 50 paid; its companion's line is chosen.
    QTest::newRow("part") << QStringLiteral("100") << QStringLiteral("enter")
                          << QList<int>{shell::kAnswerYes, shell::kAnswerOk} << 150.0 << 0.0;
    QTest::newRow("the whole balance as offered")
        << QString() << QStringLiteral("enter") << QList<int>{shell::kAnswerYes, shell::kAnswerOk}
        << 200.0 << 0.0;
    // 50 already paid and 180 more make 230, which is 30 over the total of 200.
    QTest::newRow("more, confirmed")
        << QStringLiteral("180") << QStringLiteral("enter")
        << QList<int>{shell::kAnswerYes, shell::kAnswerOk} << 230.0 << 30.0;
    QTest::newRow("more, not confirmed") << QStringLiteral("180") << QStringLiteral("enter")
                                         << QList<int>{shell::kAnswerNo} << 50.0 << 0.0;
    // Here the amount is within the balance, so the single No refuses the ordinary confirmation;
    // the row above refuses an amount that is too large.
    QTest::newRow("no to what happens") << QStringLiteral("100") << QStringLiteral("enter")
                                        << QList<int>{shell::kAnswerNo} << 50.0 << 0.0;
    QTest::newRow("escape") << QStringLiteral("100") << QStringLiteral("escape") << QList<int>{}
                            << 50.0 << 0.0;
    QTest::newRow("cancel button")
        << QStringLiteral("100") << QStringLiteral("cancel") << QList<int>{} << 50.0 << 0.0;
}

// Stores a sale through the service, lists it in the window, pays from the chosen line and then
// reads the rows and the journal back from the store.
void ListPaymentTest::payTheBalance() {
    QFETCH(QString, typed);
    QFETCH(QString, way);
    QFETCH(QList<int>, answers);
    QFETCH(double, pay);
    QFETCH(double, overpaid);
    {
        // The block closes this store before the window opens. The figures have to agree: 2 times
        // 100 is 200, less 50 paid leaves 150, which the dialog must offer later.
        service::SaleTexts entry{kListed,
                                 QStringLiteral("100"),
                                 QStringLiteral("رضا کريمي"),
                                 QStringLiteral("2"),
                                 QStringLiteral("100"),
                                 QStringLiteral("200"),
                                 QStringLiteral("50"),
                                 QStringLiteral("150")};
        store::OpenStatus status;
        const std::unique_ptr<store::TicketStore> counter =
            store::openStore(store::database(), &status);
        QVERIFY(counter);
        service::Sale sale(*counter);
        // allocate() writes the companion's row and store() the sale's own, so the order of these
        // calls puts the companion at index 0 and the own row at index 1.
        QVERIFY(sale.allocate(entry).ok());
        QVERIFY(sale.store(entry).ok());
    }
    const QList<store::StoredRow> before = m_db->rows();
    QCOMPARE(before.size(), 2);
    const store::RowId own = before.at(1).id; // stored after its companion

    auto* w = qobject_cast<PassengerListWindow*>(shell::showForm(QStringLiteral("Form5")));
    QVERIFY(w);
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w));
    w->findChild<QLineEdit*>(QStringLiteral("Text1"))->setText(kListed.date);
    w->findChild<QLineEdit*>(QStringLiteral("Text2"))->setText(kListed.time);
    w->findChild<QLineEdit*>(QStringLiteral("Text3"))->setText(kListed.from);
    w->findChild<QLineEdit*>(QStringLiteral("Text4"))->setText(kListed.to);
    w->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    auto* names = w->findChild<QListWidget*>(QStringLiteral("List2"));
    QCOMPARE(names->count(), 2);
    names->setFocus();
    // A listing leaves its last line chosen, here the sale's own row. Home moves the choice to the
    // companion, to show that the payment still reaches the own row.
    QTest::keyClick(names, Qt::Key_Home);
    QCOMPARE(w->chosenRow(), before.at(0).id);

    QPushButton* button = w->findChild<QPushButton*>(QStringLiteral("Command10"));
    QVERIFY(button);
    QCOMPARE(button->text(), utf8(texts::cash::kPayBalance));
    QCOMPARE(button->geometry(), QRect(376, 474, 161, 28));

    shell::testing::presetAnswers(answers);
    bool opened = false;
    // Set up before the key press, since the dialog has to be filled in and closed while that
    // press is still being handled. A failing check inside the lambda leaves only the lambda, not
    // the test function.
    const QPointer<QTimer> watch = whenDialogOpens(
        [&](QDialog* dialog) {
            auto* amount = dialog->findChild<QLineEdit*>(QStringLiteral("amount"));
            QVERIFY(amount);
            QCOMPARE(amount->text(), QStringLiteral("150")); // the balance, offered
            QCOMPARE(QApplication::focusWidget(), amount);
            if (!typed.isEmpty())
                typeText(amount, typed); // selected: typed over
            if (way == QLatin1String("escape"))
                QTest::keyClick(amount, Qt::Key_Escape);
            else if (way == QLatin1String("cancel"))
                QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("cancel")),
                                  Qt::LeftButton);
            else
                QTest::keyClick(amount, Qt::Key_Return);
        },
        &opened);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    // The QPointer is null if the timer is already gone, and deleting null does nothing. A timer
    // still waiting ends here, before the locals its lambda refers to.
    delete watch;
    QVERIFY(opened);
    const QList<shell::testing::ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), answers.size());

    const QList<store::StoredRow> after = m_db->rows();
    QCOMPARE(after.size(), 2);
    QCOMPARE(after.at(1).id, own);
    QCOMPARE(after.at(1).values[store::Pay].toDouble(), pay);
    // The balance follows the payment below zero: 150 paid leaves 50, and 230 paid leaves -30.
    QCOMPARE(after.at(1).values[store::Mand].toDouble(), 200 - pay);
    // The companion's row stays as it was in all its columns, although its line was the chosen
    // one.
    QCOMPARE(after.at(0).values, before.at(0).values);

    store::OpenStatus status;
    const std::unique_ptr<store::TicketStore> reader = store::openStore(store::database(), &status);
    QVERIFY(reader);
    const QList<store::JournalEntry> entries = reader->history(own).value;
    // An exact comparison is sound here, as both sides are the literal 50.0 from the data table.
    // It picks out the rows in which the payment was refused or abandoned.
    if (pay == 50.0) {
        QCOMPARE(entries.size(), 1); // its sale alone
        return;
    }
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries.last().kind, store::kind::Paid);
    // The entry holds the amount of this payment, not the running sum: for 230 it is 180, the
    // excess of 30 included.
    QCOMPARE(*entries.last().paid, pay - 50);
    QCOMPARE(entries.last().after.value(QStringLiteral("overpaid")).toDouble(), overpaid);
    // The list shows the balance left.
    QCOMPARE(w->chosenRow(), before.at(0).id);
}

QTEST_MAIN(ListPaymentTest)
#include "test_list_payment.moc"
