#include "modal_answerer.h"
#include "resources/texts.h"
#include "shell/message_box.h"

#include <QMessageBox>
#include <QTest>

using shell::testing::ShownMessage;

namespace {

QString u(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

class MessageBoxTest final : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void presetAnswersComeInOrderAndEverythingIsRecorded();
    void presetAnswerThatIsNoButtonOfTheBox();
    void realBox_data();
    void realBox();
    void realBoxIsRecordedToo();
};

void MessageBoxTest::cleanup() {
    shell::testing::reset();
}

void MessageBoxTest::presetAnswersComeInOrderAndEverythingIsRecorded() {
    shell::testing::presetAnswers({shell::kAnswerNo, shell::kAnswerYes});
    QCOMPARE(shell::messageBox(nullptr, u("اول"), 36, u("يک")), shell::kAnswerNo);
    QCOMPARE(shell::messageBox(nullptr, u("دوم"), 36, u("دو")), shell::kAnswerYes);
    // Run out: what Escape would answer, so nothing is ever confirmed by accident.
    QCOMPARE(shell::messageBox(nullptr, u("سوم"), 36, u("سه")), shell::kAnswerNo);
    QCOMPARE(shell::messageBox(nullptr, u("چهارم"), 16, QString()), shell::kAnswerOk);
    QVERIFY(!QApplication::activeModalWidget());

    const QList<ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0].text, u("اول"));
    QCOMPARE(shown[0].title, u("يک"));
    QCOMPARE(shown[0].style, 36);
    QCOMPARE(shown[0].answer, shell::kAnswerNo);
    QCOMPARE(shown[1].answer, shell::kAnswerYes);
    QCOMPARE(shown[2].answer, shell::kAnswerNo);
    QCOMPARE(shown[3].style, 16);
    QCOMPARE(shown[3].answer, shell::kAnswerOk);
    QVERIFY(shell::testing::takeShownMessages().isEmpty());

    // A new preset replaces what was left.
    shell::testing::presetAnswers({shell::kAnswerYes, shell::kAnswerYes});
    shell::testing::presetAnswers({shell::kAnswerNo});
    QCOMPARE(shell::messageBox(nullptr, u("x"), 36, u("x")), shell::kAnswerNo);
    QCOMPARE(shell::messageBox(nullptr, u("x"), 36, u("x")), shell::kAnswerNo);
}

void MessageBoxTest::presetAnswerThatIsNoButtonOfTheBox() {
    // A Yes for a box that only has OK would be an answer no clerk could give.
    shell::testing::presetAnswers({shell::kAnswerYes, shell::kAnswerYes});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("preset answer 6"));
    QCOMPARE(shell::messageBox(nullptr, u("x"), 16, u("x")), shell::kAnswerOk);
    QCOMPARE(shell::messageBox(nullptr, u("x"), 36, u("x")), shell::kAnswerYes);
}

void MessageBoxTest::realBox_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("defaultButton");
    QTest::addColumn<int>("icon");

    const QString ok = u(texts::kButtonOk), yes = u(texts::kButtonYes), no = u(texts::kButtonNo),
                  cancel = u(texts::kButtonCancel), abort = u(texts::kButtonAbort),
                  retry = u(texts::kButtonRetry), ignore = u(texts::kButtonIgnore);
    const auto row = [](const char* name, int style, Qt::Key key, int answer,
                        const QStringList& buttons, const QString& defaultButton,
                        QMessageBox::Icon icon) {
        QTest::newRow(name) << style << int(key) << answer << buttons << defaultButton << int(icon);
    };
    row("error, Enter", 16, Qt::Key_Return, 1, {ok}, ok, QMessageBox::Critical);
    row("error, Escape", 16, Qt::Key_Escape, 1, {ok}, ok, QMessageBox::Critical);
    row("question, Enter is Yes", 36, Qt::Key_Return, 6, {yes, no}, yes, QMessageBox::Question);
    row("question, Escape is No", 36, Qt::Key_Escape, 7, {yes, no}, yes, QMessageBox::Question);
    row("question, No the default", 36 + 256, Qt::Key_Return, 7, {yes, no}, no,
        QMessageBox::Question);
    row("information", 64, Qt::Key_Enter, 1, {ok}, ok, QMessageBox::Information);
    row("warning, OK and Cancel, Escape", 48 + 1, Qt::Key_Escape, 2, {ok, cancel}, ok,
        QMessageBox::Warning);
    row("Yes No Cancel, Escape", 3 + 32, Qt::Key_Escape, 2, {yes, no, cancel}, yes,
        QMessageBox::Question);
    row("Abort Retry Ignore, third default", 2 + 512, Qt::Key_Return, 5, {abort, retry, ignore},
        ignore, QMessageBox::NoIcon);
    row("Retry Cancel", 5 + 16, Qt::Key_Return, 4, {retry, cancel}, retry, QMessageBox::Critical);
}

void MessageBoxTest::realBox() {
    QFETCH(int, style);
    QFETCH(int, key);
    QFETCH(int, answer);
    QFETCH(QStringList, buttons);
    QFETCH(QString, defaultButton);
    QFETCH(int, icon);

    QWidget parent;
    parent.show();
    QVERIFY(QTest::qWaitForWindowActive(&parent));
    SeenBox seen;
    answerNextBox(Qt::Key(key), &seen);
    const QString text = u("آيا مطمئن هستيد؟");
    QCOMPARE(shell::messageBox(&parent, text, style, u("عنوان")), answer);

    QVERIFY(seen.seen);
    QVERIFY(seen.focusInside);
    QCOMPARE(seen.text, text);
    QCOMPARE(seen.title, u("عنوان"));
    // Their order on screen is the desktop's convention, as in its own dialogs.
    QStringList shownButtons = seen.buttons;
    shownButtons.sort();
    buttons.sort();
    QCOMPARE(shownButtons, buttons);
    QCOMPARE(seen.defaultButton, defaultButton);
    QCOMPARE(int(seen.icon), icon);
    QCOMPARE(seen.direction, Qt::RightToLeft);
}

void MessageBoxTest::realBoxIsRecordedToo() {
    SeenBox seen;
    answerNextBox(Qt::Key_Escape, &seen);
    QCOMPARE(shell::messageBox(nullptr, u("خروج؟"), 36, u("خروج")), shell::kAnswerNo);
    QVERIFY(seen.seen);
    const QList<ShownMessage> shown = shell::testing::takeShownMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, u("خروج؟"));
    QCOMPARE(shown[0].answer, shell::kAnswerNo);
}

QTEST_MAIN(MessageBoxTest)
#include "test_message_box.moc"
