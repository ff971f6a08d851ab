#include "sale/sale_window.h"

#include "resources/sale_texts.h"
#include "resources/texts.h"
#include "service/numeric_text.h"
#include "service/seat_allocation.h"
#include "service/service_scan.h"
#include "shell/message_box.h"
#include "shell/startup.h"
#include "shell/toolkit.h"
#include "store/database.h"
#include "store/ticket_table.h"
#include "ui_form2.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QPalette>
#include <QScopedValueRollback>
#include <QtDebug>
#include <cmath>

namespace sale {

namespace {

const QString kFormName = QStringLiteral("Form2");

QString storeFailureText(store::StoreError error) {
    switch (error) {
    case store::StoreError::Busy:
        return QString::fromUtf8(texts::kStoreBusy);
    case store::StoreError::Full:
        return QString::fromUtf8(texts::kStoreFull);
    case store::StoreError::ReadOnly:
        return QString::fromUtf8(texts::kStoreReadOnly);
    default:
        return QString::fromUtf8(texts::kStoreFailed);
    }
}

} // namespace

SaleWindow::SaleWindow(QWidget* parent) : shell::Form(parent), m_ui(std::make_unique<Ui::Form2>()) {
    Ui::Form2& ui = *m_ui;
    ui.setupUi(this);
    setFixedSize(size());

    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    // These two keep the toolkit's own font rather than the program's.
    const QFont standard = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ui.Label13->setFont(standard);
    ui.Data2->setFont(standard);

    m_bound = {{ui.Text1, "datee"},  {ui.Text2, "timee"}, {ui.Text3, "from"},  {ui.Text4, "too"},
               {ui.Text5, "no"},     {ui.Text6, "name"},  {ui.Text7, "tedad"}, {ui.Text9, "money"},
               {ui.Text10, "total"}, {ui.Text11, "pay"},  {ui.Text12, "mand"}};

    connect(this, &shell::Form::activated, this, &SaleWindow::clearOnActivation);
    connect(ui.Command1, &QPushButton::clicked, this, &SaleWindow::newPassenger);
    connect(ui.Command2, &QPushButton::clicked, this, &SaleWindow::printForm);
    connect(ui.Command3, &QPushButton::clicked, this, &SaleWindow::back);
    connect(ui.Text4, &shell::TextBox::focusLost, this, &SaleWindow::showSoldCount);
    connect(ui.Text7, &shell::TextBox::focusLost, this, &SaleWindow::allocateSeats);
    connect(ui.Text9, &QLineEdit::textChanged, this, &SaleWindow::updateTotal);
    connect(ui.Text11, &QLineEdit::textChanged, this, &SaleWindow::updateBalance);
    connect(ui.Text12, &shell::TextBox::focusLost, this, &SaleWindow::saveOnLeaving);

    connect(&ui.Data1->recordset(), &store::Recordset::currentChanged, this,
            &SaleWindow::showCurrentRow);
    // Moving the bound cursor away from a sale that is not stored would drop it.
    ui.Data1->setMoveGuard([this] { return settlePending(); });

    // Loaded: both cursors open on the first row. A failure is told when a cursor is used.
    ui.Data1->open();
    ui.Data2->open();
    showCurrentRow();
}

SaleWindow::~SaleWindow() {
    Ui::Form2& ui = *m_ui;
    // Nothing of this window may run while its parts go.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    disconnect(&ui.Data1->recordset(), nullptr, this, nullptr);
    ui.Data1->setMoveGuard({});

    // Unloaded with a sale still open (the program ends): the sale is not stored, and
    // neither may its companion rows stay.
    if (ui.Data1->recordset().isNewRow() && !m_companions.isEmpty()) {
        const store::StoreResult result =
            service::withdrawCompanions(ui.Data2->recordset(), m_companions);
        if (!result.ok())
            qWarning("sale window: companion rows of an open sale not removed: %s",
                     qPrintable(result.detail));
    }
    ui.Data1->recordset().close();
    ui.Data2->recordset().close();
}

void SaleWindow::clearOnActivation() {
    Ui::Form2& ui = *m_ui;
    // A sale being typed stays as it is: emptied boxes would be stored as an own row without
    // its service, beside companion rows that carry it.
    if (ui.Data1->recordset().isNewRow() && hasTypedSale())
        return;
    m_activating = true;
    // This order, with the change handlers running: clearing the paid box recomputes the
    // remaining box, which is cleared after it. The price of one ticket stays.
    ui.Text1->setText(QString());
    ui.Text2->setText(QString());
    ui.Text3->setText(QString());
    ui.Text4->setText(QString());
    ui.Text5->setText(QString());
    ui.Text6->setText(QString());
    ui.Text7->setText(QString());
    ui.Text10->setText(QString());
    ui.Text11->setText(QString());
    ui.Text12->setText(QString());
    ui.Command1->setFocus();
    m_activating = false;
}

void SaleWindow::newPassenger() {
    Ui::Form2& ui = *m_ui;
    if (!settlePending())
        return;
    if (!ensureOpen(ui.Data1))
        return;
    ui.Data1->recordset().addNew();
    // The bound boxes show the new, empty row.
    m_showingRow = true;
    for (const BoundBox& bound : std::as_const(m_bound))
        bound.box->setText(QString());
    m_showingRow = false;
    setBoxesEditable(true);
}

void SaleWindow::printForm() {
    shell::printWindow(this);
}

void SaleWindow::back() {
    if (!settlePending())
        return;
    m_closing = true; // the close that unloading makes must go through
    shell::unloadForm(kFormName);
}

void SaleWindow::closeEvent(QCloseEvent* event) {
    if (shell::isEnding() || m_closing) {
        event->accept();
        return;
    }
    // The title-bar button goes back as the back button does.
    event->ignore();
    back(); // may free the window: nothing after this
}

void SaleWindow::showSoldCount() {
    Ui::Form2& ui = *m_ui;
    if (m_activating || m_returningFocus || !ensureOpen(ui.Data2))
        return;
    const service::ServiceKey key{ui.Text1->text(), ui.Text2->text(), ui.Text3->text(),
                                  ui.Text4->text()};
    const qint64 sold = service::scan(ui.Data2->recordset(), key);
    if (sold < 0) {
        shell::messageBox(this, QString::fromUtf8(texts::sale::kReadFailed), shell::kStyleError,
                          QString::fromUtf8(texts::kErrorTitle));
        return;
    }
    ui.Label13->setText(QString::number(sold));
}

void SaleWindow::allocateSeats() {
    Ui::Form2& ui = *m_ui;
    store::Recordset& own = ui.Data1->recordset();
    // Seats belong to a sale being entered; a stored row is never renumbered.
    if (m_activating || m_returningFocus || !own.isNewRow())
        return;
    if (!ensureOpen(ui.Data2)) {
        returnFocusTo(ui.Text7);
        return;
    }
    const service::SaleEntry entry{
        {ui.Text1->text(), ui.Text2->text(), ui.Text3->text(), ui.Text4->text()},
        ui.Text5->text(),
        ui.Text6->text(),
        ui.Text7->text()};
    // A slip such as "999999999" would otherwise fill the disk with companion rows.
    if (service::readNumber(entry.persons) > service::kMaxPersons) {
        shell::messageBox(this,
                          QString::fromUtf8(texts::sale::kTooManyPersons)
                              .arg(QString::number(service::kMaxPersons)),
                          shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
        returnFocusTo(ui.Text7);
        return;
    }
    // Leaving the box again replaces this sale's companion rows rather than adding more.
    const service::Allocation allocation =
        service::allocateSeats(ui.Data2->recordset(), entry, m_companions);
    if (!allocation.result.ok()) {
        reportStoreFailure(allocation.result, Leaving::Persons);
        return;
    }
    m_companions = allocation.companionRowIds;
    const store::StoreResult seat =
        own.setField(store::Seat, QVariant::fromValue(qint64(std::llround(allocation.ownSeat))));
    if (!seat.ok())
        reportStoreFailure(seat, Leaving::Persons);
}

void SaleWindow::updateTotal() {
    if (m_showingRow)
        return;
    Ui::Form2& ui = *m_ui;
    const double total =
        service::readNumber(ui.Text7->text()) * service::readNumber(ui.Text9->text());
    ui.Text10->setText(service::writeNumber(total));
}

void SaleWindow::updateBalance() {
    if (m_showingRow)
        return;
    Ui::Form2& ui = *m_ui;
    const double remaining =
        service::readNumber(ui.Text10->text()) - service::readNumber(ui.Text11->text());
    ui.Text12->setText(service::writeNumber(remaining));
}

void SaleWindow::saveOnLeaving() {
    if (m_activating || m_returningFocus)
        return;
    save(Leaving::Remaining);
}

bool SaleWindow::save(Leaving from) {
    Ui::Form2& ui = *m_ui;
    store::Recordset& own = ui.Data1->recordset();
    // With no sale being entered there is nothing to store.
    if (!own.isNewRow())
        return true;
    // The boxes' texts become the row's values; the store checks the number columns.
    for (const BoundBox& bound : std::as_const(m_bound)) {
        const QString text = bound.box->text();
        const store::StoreResult written = own.setField(QString::fromLatin1(bound.column),
                                                        text.isNull() ? QStringLiteral("") : text);
        if (!written.ok()) {
            reportStoreFailure(written, from);
            return false;
        }
    }
    m_saving = true;
    const store::StoreResult stored = own.update();
    m_saving = false;
    if (!stored.ok()) {
        reportStoreFailure(stored, from);
        return false;
    }
    // The companion rows now belong to a stored sale. The boxes keep showing it, read-only.
    m_companions.clear();
    setBoxesEditable(false);
    return true;
}

bool SaleWindow::settlePending() {
    if (!m_ui->Data1->recordset().isNewRow())
        return true;
    if (hasTypedSale()) {
        const int answer =
            shell::messageBox(this, QString::fromUtf8(texts::sale::kPendingSale),
                              shell::kStyleQuestion, QString::fromUtf8(texts::sale::kTitle));
        if (answer == shell::kAnswerYes)
            return save(Leaving::Other);
    }
    return discardPending();
}

bool SaleWindow::discardPending() {
    Ui::Form2& ui = *m_ui;
    if (!m_companions.isEmpty()) {
        const store::StoreResult withdrawn =
            service::withdrawCompanions(ui.Data2->recordset(), m_companions);
        if (!withdrawn.ok()) {
            // The sale stays open with its rows, so that nothing is left behind unseen.
            const char* text = withdrawn.error == store::StoreError::Busy
                                   ? texts::sale::kDiscardBusy
                                   : texts::sale::kDiscardFailed;
            shell::messageBox(this, QString::fromUtf8(text), shell::kStyleError,
                              QString::fromUtf8(texts::kErrorTitle));
            return false;
        }
        m_companions.clear();
    }
    ui.Data1->recordset().cancelNew();
    showCurrentRow();
    return true;
}

bool SaleWindow::hasTypedSale() const {
    for (const BoundBox& bound : m_bound) {
        if (!bound.box->text().isEmpty())
            return true;
    }
    return false;
}

void SaleWindow::showCurrentRow() {
    store::Recordset& own = m_ui->Data1->recordset();
    // A sale being entered lives in its boxes until it is stored; the stored sale keeps
    // the texts the clerk saw (and prints).
    if (own.isNewRow() || m_saving)
        return;
    // Showing a row is not an edit: the fare handlers would put a computed total or balance
    // in place of the stored one.
    m_showingRow = true;
    for (const BoundBox& bound : std::as_const(m_bound))
        bound.box->setText(service::displayText(own.field(QString::fromLatin1(bound.column))));
    m_showingRow = false;
    setBoxesEditable(false);
}

void SaleWindow::setBoxesEditable(bool editable) {
    // Stored rows are never changed through the boxes.
    for (const BoundBox& bound : std::as_const(m_bound))
        bound.box->setReadOnly(!editable);
}

bool SaleWindow::ensureOpen(shell::DataControl* control) {
    if (control->recordset().isOpen())
        return true;
    // The file may have come back since the window loaded.
    const store::OpenStatus status = control->open();
    if (status.ok()) {
        if (control == m_ui->Data1)
            showCurrentRow();
        return true;
    }
    shell::messageBox(this, shell::databaseProblemText(status, store::databasePath()),
                      shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
    return false;
}

void SaleWindow::reportStoreFailure(const store::StoreResult& result, Leaving from) {
    Ui::Form2& ui = *m_ui;
    if (result.error == store::StoreError::NotANumber) {
        const std::pair<int, std::pair<shell::TextBox*, const char*>> numberBoxes[] = {
            {store::Tedad, {ui.Text7, texts::sale::kBoxPersons}},
            {store::Money, {ui.Text9, texts::sale::kBoxPrice}},
            {store::Total, {ui.Text10, texts::sale::kBoxTotal}},
            {store::Pay, {ui.Text11, texts::sale::kBoxPaid}},
            {store::Mand, {ui.Text12, texts::sale::kBoxRemaining}},
        };
        for (const auto& [column, box] : numberBoxes) {
            if (column != result.column)
                continue;
            shell::messageBox(
                this, QString::fromUtf8(texts::kNotANumber).arg(QString::fromUtf8(box.second)),
                shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
            returnFocusTo(box.first);
            return;
        }
    }
    qWarning("sale window: store failure: %s", qPrintable(result.detail));
    shell::messageBox(this, storeFailureText(result.error), shell::kStyleError,
                      QString::fromUtf8(texts::kErrorTitle));
    // Leaving the box again tries again.
    if (from == Leaving::Persons)
        returnFocusTo(ui.Text7);
    else if (from == Leaving::Remaining)
        returnFocusTo(ui.Text12);
}

// Without this, two failing boxes would pull the focus back and forth for ever: each return
// makes the other box lose the focus and fail again.
void SaleWindow::returnFocusTo(QWidget* box) {
    const QScopedValueRollback<bool> returning(m_returningFocus, true);
    box->setFocus();
}

} // namespace sale
