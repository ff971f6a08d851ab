#include "shell/about_window.h"
#include "shell/form_registry.h"
#include "shell/main_menu.h"
#include "shell/message_box.h"
#include "shell/program_font.h"
#include "store/ticket_store.h"

#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QWindow>

class MainMenuTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleNamesTheDatabase_data();
    void titleNamesTheDatabase();
    void comesBackWhereItWasAfterAbout_data();
    void comesBackWhereItWasAfterAbout();
};

void MainMenuTest::initTestCase() {
    shell::applyProgramFont();
}

void MainMenuTest::init() {
    shell::registerForm(shell::kMainMenuForm, [] { return new shell::MainMenu; });
    shell::registerForm(shell::kAboutForm, [] { return new shell::AboutWindow; });
    shell::testing::presetAnswers({shell::kAnswerNo});
}

void MainMenuTest::cleanup() {
    shell::testing::resetForms();
    shell::testing::reset();
}

void MainMenuTest::titleNamesTheDatabase_data() {
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("title");
    const QString program = QString::fromUtf8("فروش بليط");
    QTest::newRow("a file, by its name")
        << "/srv/office/tickets.sqlite" << program + " - tickets.sqlite";
    QTest::newRow("a server, never its password")
        << "postgresql://clerk:secret@db.office:5433/tickets?sslmode=require"
        << program + " - db.office:5433/tickets";
    QTest::newRow("a server on this PC's socket")
        << "postgresql:///tickets?host=/run/postgresql" << program + " - /run/postgresql/tickets";
    QTest::newRow("no database yet") << "" << program;
}

// The taskbar and the title bar say which database the counter sells into.
void MainMenuTest::titleNamesTheDatabase() {
    QFETCH(QString, database);
    QFETCH(QString, title);
    store::setDatabase(store::Connection::parse(database));
    shell::Form* menu = shell::showForm(shell::kMainMenuForm);
    QVERIFY(menu);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QCOMPARE(menu->windowTitle(), title);
    QCOMPARE(menu->windowHandle()->title(), title);
    store::setDatabase({});
}

void MainMenuTest::comesBackWhereItWasAfterAbout_data() {
    QTest::addColumn<bool>("byTitleBar");
    QTest::newRow("back button") << false;
    QTest::newRow("about's title-bar close") << true;
}

void MainMenuTest::comesBackWhereItWasAfterAbout() {
    QFETCH(bool, byTitleBar);
    shell::Form* menu = shell::showForm(shell::kMainMenuForm);
    QVERIFY(menu);
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    // The clerk (through the window manager) has put the menu somewhere; the program never
    // placed it itself.
    menu->windowHandle()->setFramePosition(QPoint(173, 121));
    QTRY_COMPARE(menu->pos(), QPoint(173, 121));
    QVERIFY(!menu->testAttribute(Qt::WA_Moved));
    const QPoint place = menu->pos();
    const QRect frame = menu->frameGeometry();

    for (int round = 0; round < 2; ++round) {
        menu->findChild<QPushButton*>(QStringLiteral("Command2"))->click();
        QPointer<shell::Form> about = shell::loadedForm(shell::kAboutForm);
        QVERIFY(about);
        QTRY_VERIFY(about->isVisible());
        QVERIFY(!menu->isVisible());
        if (byTitleBar)
            about->close();
        else
            about->findChild<QPushButton*>(QStringLiteral("Command1"))->click();
        QTRY_VERIFY(menu->isVisible());

        QCOMPARE(menu->pos(), place);
        QCOMPARE(menu->frameGeometry(), frame);
        // A place of its own, which a window manager keeps instead of placing it anew.
        QVERIFY(menu->testAttribute(Qt::WA_Moved));
    }
}

QTEST_MAIN(MainMenuTest)
#include "test_main_menu.moc"
