#include "shell/main_menu.h"

#include "resources/menu_texts.h"
#include "shell/database_choice.h"
#include "shell/form_registry.h"
#include "shell/message_box.h"
#include "ui_form1.h"

#include <QCloseEvent>
#include <QEvent>
#include <QWindow>

#include <utility>

namespace shell {

namespace {

const char* const kHintProperty = "menuHint";

} // namespace

MainMenu::MainMenu(QWidget* parent) : Form(parent), m_ui(std::make_unique<Ui::Form1>()) {
    m_ui->setupUi(this);
    setFixedSize(size());
    // Which database this counter sells into, where every clerk sees it.
    const QString database = shortDatabaseName(store::database());
    setWindowTitle(database.isEmpty()
                       ? QString::fromUtf8(texts::menu::kTitle)
                       : QString::fromUtf8(texts::menu::kTitleWithDatabase).arg(database));

    const std::pair<QPushButton*, const char*> hints[] = {
        {m_ui->Command1, texts::menu::kSaleHint},
        {m_ui->Command3, texts::menu::kListHint},
        {m_ui->Command2, texts::menu::kAboutHint},
        {m_ui->Command4, texts::menu::kExitHint},
    };
    for (const auto& [button, hint] : hints) {
        button->setProperty(kHintProperty, QString::fromUtf8(hint));
        // Moves over a button arrive without a pressed mouse button only with tracking on.
        button->setMouseTracking(true);
        button->setAttribute(Qt::WA_Hover);
        button->installEventFilter(this);
    }

    connect(m_ui->Command1, &QPushButton::clicked, this, [] { showForm(kSaleForm); });
    connect(m_ui->Command3, &QPushButton::clicked, this, [] { showForm(kPassengerListForm); });
    connect(m_ui->Command2, &QPushButton::clicked, this, &MainMenu::showAbout);
    connect(m_ui->Command4, &QPushButton::clicked, this, &MainMenu::askExit);

    m_ui->Command1->setFocus();
}

MainMenu::~MainMenu() = default;

bool MainMenu::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::MouseMove: {
        // The description stays until the pointer is over another button.
        const QVariant hint = watched->property(kHintProperty);
        if (hint.isValid() && m_ui->lbl1->text() != hint.toString())
            m_ui->lbl1->setText(hint.toString());
        break;
    }
    default:
        break;
    }
    return Form::eventFilter(watched, event);
}

void MainMenu::setVisible(bool visible) {
    // A window mapped again is placed anew by the window manager, which passes over a place the
    // program merely proposes (openbox does); one given for the window frame it keeps.
    const std::optional<QPoint> place =
        visible ? std::exchange(m_placeBeforeAbout, std::nullopt) : std::nullopt;
    if (place) {
        move(*place);
        if (QWindow* window = windowHandle())
            window->setFramePosition(*place);
    }
    Form::setVisible(visible);
}

void MainMenu::showAbout() {
    // The about window stands in place of the menu, which comes back where it stood.
    m_placeBeforeAbout = pos();
    hideForm(kMainMenuForm);
    showForm(kAboutForm);
}

void MainMenu::askExit() {
    // A sale still being typed is asked about first, as every other way out of it asks.
    if (!settleLoadedForms())
        return;
    const int answer = messageBox(this, QString::fromUtf8(texts::menu::kExitQuestion),
                                  kStyleQuestion, QString::fromUtf8(texts::menu::kExitTitle));
    if (answer == kAnswerYes)
        endProgram();
}

void MainMenu::closeEvent(QCloseEvent* event) {
    // The title-bar button asks the exit question; only a Yes ends anything.
    if (isEnding()) {
        event->accept();
        return;
    }
    event->ignore();
    askExit();
}

} // namespace shell
