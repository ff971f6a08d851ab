#include "passenger_list/passenger_list_window.h"

#include "passenger_list/command_column.h"
#include "passenger_list/departure_capacity.h"
#include "passenger_list/linked_lists.h"
#include "passenger_list/ticket_changes.h"
#include "passenger_list/ticket_printing.h"
#include "resources/after_sale_texts.h"
#include "resources/cash_texts.h"
#include "resources/ticket_texts.h"

#include "resources/list_texts.h"
#include "resources/texts.h"
#include "service/numbers.h"
#include "service/service_scan.h"
#include "shell/database_choice.h"
#include "shell/form_registry.h"
#include "shell/key_suggestions.h"
#include "shell/message_box.h"
#include "shell/printing.h"
#include "shell/text_box.h"
#include "ui_form5.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QPalette>
#include <QStyledItemDelegate>

namespace passenger_list {

namespace {

// Rows as high as Persian text needs. Fonts with Arabic glyphs reserve room for stacked marks
// that names do not use, which would halve the lines a list shows.
class CompactRows final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QFontMetrics metrics(option.font);
        const int ink = metrics.tightBoundingRect(QStringLiteral("گچ عج ژي لطفا 0123")).height();
        size.setHeight(std::min(size.height(), ink + 3));
        return size;
    }
};

} // namespace

PassengerListWindow::PassengerListWindow(QWidget* parent)
    : shell::Form(parent), m_ui(std::make_unique<Ui::Form5>()) {
    m_ui->setupUi(this);
    setFixedSize(size());

    // The window's colour is the system's inactive title text. Qt has no title-bar colours
    // on this platform; its own MDI title bars take the inactive Window colour for that text,
    // which is also what the classic desktop showed (the 3D face).
    QPalette pal = palette();
    pal.setColor(QPalette::Window,
                 QApplication::palette().color(QPalette::Inactive, QPalette::Window));
    setPalette(pal);
    setAutoFillBackground(true);

    for (QListWidget* list : {m_ui->List1, m_ui->List2, m_ui->List4}) {
        list->setItemDelegate(new CompactRows(list));
        list->setUniformItemSizes(true);
    }
    m_lines = new LinkedLists({m_ui->List1, m_ui->List2, m_ui->List4}, this);

    const std::pair<shell::TextBox*, int> keyBoxes[] = {{m_ui->Text1, store::Datee},
                                                        {m_ui->Text2, store::Timee},
                                                        {m_ui->Text3, store::From},
                                                        {m_ui->Text4, store::Too}};
    for (const auto& [box, column] : keyBoxes)
        new shell::KeySuggestions(box, column, [this] { return m_store.get(); });
    connect(m_ui->Text4, &shell::TextBox::focusLost, this, [this] {
        if (m_store)
            shell::hintSimilarService(m_ui->Text4, *m_store,
                                      {m_ui->Text1->text(), m_ui->Text2->text(),
                                       m_ui->Text3->text(), m_ui->Text4->text()});
    });
    connect(m_ui->Command1, &QPushButton::clicked, this, &PassengerListWindow::listPassengers);
    connect(m_ui->Command2, &QPushButton::clicked, this, &PassengerListWindow::back);
    connect(m_ui->Command3, &QPushButton::clicked, this, &PassengerListWindow::printForm);

    // The chosen ticket's buttons, each in its slot of the column under the print button.
    m_commands = std::make_unique<CommandColumn>(m_ui->Command3);
    m_commands->add(CommandSlot::CancelTicket, QString::fromUtf8(texts::list::kCancelTicket),
                    [this] { cancelChosenTicket(*this); });
    m_commands->add(CommandSlot::MoveTicket, QString::fromUtf8(texts::list::kMoveTicket),
                    [this] { moveChosenTicket(*this); });
    m_commands->add(CommandSlot::CorrectName, QString::fromUtf8(texts::list::kCorrectName),
                    [this] { correctChosenName(*this); });
    m_commands->add(CommandSlot::History, QString::fromUtf8(texts::list::kHistory),
                    [this] { showChosenHistory(*this); });
    m_commands->add(CommandSlot::PrintTicket, QString::fromUtf8(texts::ticket::kPrintTicketButton),
                    [this] { reprintChosenTicket(*this); });
    m_commands->add(CommandSlot::PrintManifest, QString::fromUtf8(texts::ticket::kManifestButton),
                    [this] { printDepartureManifest(*this); });
    m_commands->add(CommandSlot::PayBalance, QString::fromUtf8(texts::cash::kPayBalance),
                    [this] { payChosenBalance(*this); });
    // The departure's own capacity, for the departure typed in the boxes.
    m_commands->add(CommandSlot::Capacity, QString::fromUtf8(texts::list::kCapacity),
                    [this] { setDepartureCapacity(*this); });

    // Loaded: empty filter boxes, empty lists, the window's connection open.
    m_ui->Text1->setText(QString());
    m_ui->Text2->setText(QString());
    m_ui->Text3->setText(QString());
    m_ui->Text4->setText(QString());
    store::OpenStatus status;
    m_store = store::openStore(store::database(), &status); // a failure is told at the listing
    m_ui->List1->setFocus();
}

PassengerListWindow::~PassengerListWindow() = default;

void PassengerListWindow::listPassengers() {
    Ui::Form5& ui = *m_ui;
    // Only exactly empty boxes count: a box of blanks is a key text like any other.
    if (ui.Text1->text().isEmpty() && ui.Text2->text().isEmpty() && ui.Text3->text().isEmpty() &&
        ui.Text4->text().isEmpty()) {
        shell::messageBox(this, QString::fromUtf8(texts::list::kEmptyFilter), shell::kStyleError,
                          QString::fromUtf8(texts::list::kEmptyFilterTitle));
    }
    const service::ServiceKey key{ui.Text1->text(), ui.Text2->text(), ui.Text3->text(),
                                  ui.Text4->text()};
    // The last line chosen and in view, in all three lists.
    if (fillLists(key))
        m_lines->choose(int(m_rowIds.size()) - 1);
}

store::ServiceKey PassengerListWindow::typedKey() const {
    return {m_ui->Text1->text(), m_ui->Text2->text(), m_ui->Text3->text(), m_ui->Text4->text()};
}

void PassengerListWindow::refreshLists() {
    if (!m_listedKey)
        return;
    const std::optional<store::RowId> chosen = chosenRow();
    // The service listed, not what the boxes hold since; the ticket stays chosen while it is
    // still listed, and none is chosen once it has left the list.
    const service::ServiceKey key = *m_listedKey;
    if (fillLists(key) && chosen)
        m_lines->choose(int(m_rowIds.indexOf(*chosen)));
}

bool PassengerListWindow::fillLists(const service::ServiceKey& key) {
    Ui::Form5& ui = *m_ui;
    int number = 1;
    ui.List1->clear();
    ui.List2->clear();
    ui.List4->clear();
    m_rowIds.clear();
    m_listedKey.reset();

    if (!ensureStore())
        return false;

    const store::Result<qint64> found =
        service::scan(*m_store, key, [&](const store::StoredRow& row) {
            ui.List1->addItem(QString::number(number));
            ui.List2->addItem(row.values[store::columnOrdinal(QStringLiteral("Name"))].toString());
            ui.List4->addItem(
                service::displayText(row.values[store::columnOrdinal(QStringLiteral("mand"))]));
            m_rowIds.append(row.id);
            ++number;
        });
    if (!found.ok()) {
        ui.List1->clear();
        ui.List2->clear();
        ui.List4->clear();
        m_rowIds.clear();
        shell::messageBox(this, QString::fromUtf8(texts::list::kReadFailed), shell::kStyleError,
                          QString::fromUtf8(texts::kErrorTitle));
        return false;
    }
    m_listedKey = key;
    return true;
}

std::optional<store::RowId> PassengerListWindow::chosenRow() const {
    const int line = m_lines->chosenLine();
    if (line < 0 || line >= m_rowIds.size())
        return std::nullopt;
    return m_rowIds.at(line);
}

std::optional<store::StoredRow> PassengerListWindow::chosenTicket() {
    const std::optional<store::RowId> id = chosenRow();
    if (!id) {
        shell::messageBox(this, QString::fromUtf8(texts::after_sale::kChooseFirst),
                          shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
        return std::nullopt;
    }
    if (!ensureStore())
        return std::nullopt;
    // Read again: another counter may have changed it since the listing.
    const store::Result<std::optional<store::StoredRow>> found =
        m_store->rowAt(store::TicketStore::Step::Same, *id);
    if (!found.ok()) {
        shell::messageBox(this, QString::fromUtf8(texts::list::kReadFailed), shell::kStyleError,
                          QString::fromUtf8(texts::kErrorTitle));
        return std::nullopt;
    }
    // A ticket moved elsewhere keeps its row, but is no longer this service's.
    if (!found.value || !m_listedKey || !service::matches(found.value->values, *m_listedKey)) {
        shell::messageBox(this, QString::fromUtf8(texts::after_sale::kTicketGone),
                          shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
        refreshLists();
        return std::nullopt;
    }
    return found.value;
}

store::TicketStore* PassengerListWindow::ticketStore() {
    return ensureStore() ? m_store.get() : nullptr;
}

bool PassengerListWindow::ensureStore() {
    if (m_store)
        return true;
    // The database may have come back since the window loaded.
    store::OpenStatus status;
    m_store = store::openStore(store::database(), &status);
    if (m_store)
        return true;
    shell::messageBox(this, shell::databaseProblemText(status, store::database()),
                      shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
    return false;
}

void PassengerListWindow::back() {
    m_closing = true; // the close that unloading makes must go through
    shell::unloadForm(shell::kPassengerListForm);
}

void PassengerListWindow::printForm() {
    shell::printWindow(this);
}

void PassengerListWindow::closeEvent(QCloseEvent* event) {
    // The title-bar button unloads the window as back does.
    if (shell::isEnding() || m_closing) {
        event->accept();
        return;
    }
    event->ignore();
    back(); // may free the window: nothing after this
}

} // namespace passenger_list
