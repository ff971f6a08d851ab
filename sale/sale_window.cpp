#include "sale/sale_window.h"

#include "resources/rescue_texts.h"
#include "resources/sale_texts.h"
#include "resources/texts.h"
#include "resources/ticket_texts.h"
#include "service/entry_rules.h"
#include "service/fares.h"
#include "service/jalali_date.h"
#include "service/numbers.h"
#include "service/service_scan.h"
#include "shell/database_choice.h"
#include "shell/form_registry.h"
#include "shell/key_suggestions.h"
#include "shell/message_box.h"
#include "shell/note.h"
#include "shell/printing.h"
#include "shell/text_box.h"
#include "ticket_print/print_queue.h"
#include "ticket_print/ticket_settings.h"
#include "ui_form2.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPalette>
#include <QScopedValueRollback>
#include <QSettings>
#include <QSignalBlocker>
#include <QtDebug>

namespace sale {

namespace {

// Where this program's tickets are kept now, and each one that no file keeps.
QString movedText(const store::StoreResult& moved, const char* kept, const char* notKept) {
    QString text = moved.detail.isEmpty() ? QString::fromUtf8(notKept)
                                          : QString::fromUtf8(kept).arg(moved.detail);
    if (!moved.unsaved.isEmpty())
        text +=
            QLatin1Char('\n') +
            QString::fromUtf8(texts::rescue::kUnsaved).arg(moved.unsaved.join(QLatin1Char('\n')));
    return text;
}

QString storeFailureText(const store::StoreResult& result, const store::Connection& where) {
    switch (result.error) {
    case store::StoreError::Moved:
        return movedText(result, texts::kStoreMoved, texts::kStoreMovedNotKept);
    case store::StoreError::Disconnected:
        return QString::fromUtf8(texts::kStoreDisconnected).arg(where.displayName());
    case store::StoreError::Busy:
        return QString::fromUtf8(texts::kStoreBusy);
    case store::StoreError::Full:
        return QString::fromUtf8(texts::kStoreFull);
    case store::StoreError::ReadOnly:
        return QString::fromUtf8(texts::kStoreReadOnly);
    case store::StoreError::ReadOnlyServer:
        return QString::fromUtf8(texts::kStoreReadOnlyServer).arg(where.displayName());
    case store::StoreError::SeatTaken:
        return QString::fromUtf8(texts::sale::kSeatTaken);
    default:
        return QString::fromUtf8(texts::kStoreFailed);
    }
}

// A read stores nothing: its failure never says that a ticket was not stored.
QString readFailureText(const store::StoreResult& result, const store::Connection& where,
                        const char* otherwise) {
    switch (result.error) {
    case store::StoreError::Moved:
        return movedText(result, texts::kReadMoved, texts::kReadMovedNotKept);
    case store::StoreError::Disconnected:
        return QString::fromUtf8(texts::kReadDisconnected).arg(where.displayName());
    default:
        return QString::fromUtf8(otherwise);
    }
}

void showError(QWidget* parent, const QString& text) {
    shell::messageBox(parent, text, shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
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

    m_bound = {{ui.Text1, store::Datee}, {ui.Text2, store::Timee}, {ui.Text3, store::From},
               {ui.Text4, store::Too},   {ui.Text5, store::No},    {ui.Text6, store::Name},
               {ui.Text7, store::Tedad}, {ui.Text9, store::Money}, {ui.Text10, store::Total},
               {ui.Text11, store::Pay},  {ui.Text12, store::Mand}};
    for (const BoundBox& bound : std::as_const(m_bound))
        bound.box->installEventFilter(this);
    for (const BoundBox& bound : m_bound.mid(0, 4))
        new shell::KeySuggestions(bound.box, bound.column, [this] { return m_store.get(); });

    connect(this, &shell::Form::activated, this, &SaleWindow::clearOnActivation);
    connect(ui.Command1, &QPushButton::clicked, this, &SaleWindow::newPassenger);
    connect(ui.Command2, &QPushButton::clicked, this, &SaleWindow::printForm);
    connect(ui.Command3, &QPushButton::clicked, this, &SaleWindow::back);
    connect(ui.Text1, &shell::TextBox::focusLost, this, &SaleWindow::noteDate);
    connect(ui.Text4, &shell::TextBox::focusLost, this, &SaleWindow::showSoldCount);
    connect(ui.Text7, &shell::TextBox::focusLost, this, &SaleWindow::allocateSeats);
    connect(ui.Text9, &shell::TextBox::focusLost, this,
            [this] { checkAmountOnLeaving(m_ui->Text9, store::Money); });
    connect(ui.Text11, &shell::TextBox::focusLost, this,
            [this] { checkAmountOnLeaving(m_ui->Text11, store::Pay); });
    connect(ui.Text9, &QLineEdit::textChanged, this, &SaleWindow::updateTotal);
    connect(ui.Text11, &QLineEdit::textChanged, this, &SaleWindow::updateBalance);
    connect(ui.Text12, &shell::TextBox::focusLost, this, &SaleWindow::saveOnLeaving);

    connect(ui.Data1, &shell::DataControl::navigated, this, &SaleWindow::showCurrentRow);
    connect(&ticket_print::PrintQueue::instance(), &ticket_print::PrintQueue::finished, this,
            [this](int job, const QList<ticket_print::Ticket>&,
                   const ticket_print::PrintOutcome& outcome) { ticketsPrinted(job, outcome); });
    for (shell::DataControl* bar : {ui.Data1, ui.Data2}) {
        connect(bar, &shell::DataControl::moveFailed, this,
                [this](const store::StoreResult& result) {
                    qWarning("sale window: moving failed: %s", qPrintable(result.detail));
                    showError(this, readFailureText(result, store::database(), texts::kReadFailed));
                });
    }
    // Moving the bound cursor away from a sale that is not stored would drop it.
    ui.Data1->setMoveGuard([this] { return settlePending(); });

    // Loaded: both cursors on the first row. A failure is told when the store is used.
    store::OpenStatus status;
    m_store = store::openStore(store::database(), &status);
    if (m_store)
        attachCursors();
    showCurrentRow();
}

SaleWindow::~SaleWindow() {
    Ui::Form2& ui = *m_ui;
    // Nothing of this window may run while its parts go.
    for (QObject* child : findChildren<QObject*>())
        disconnect(child, nullptr, this, nullptr);
    ui.Data1->setMoveGuard({});
    ui.Data1->setRowCursor(nullptr);
    ui.Data2->setRowCursor(nullptr);
    // Unloaded with a sale still open (the program ends): the sale is not stored, and neither
    // may its companion rows stay. The sale withdraws them as it goes, before its store.
    m_sale.reset();
}

void SaleWindow::clearOnActivation() {
    Ui::Form2& ui = *m_ui;
    // A sale being typed stays as it is: emptied boxes would be stored as an own row without
    // its service, beside companion rows that carry it.
    if (m_sale && hasTypedSale())
        return;
    // This order, with the change handlers running: clearing the paid box recomputes the
    // remaining box, which is cleared after it. The price of one ticket stays.
    for (shell::TextBox* box : {ui.Text1, ui.Text2, ui.Text3, ui.Text4, ui.Text5, ui.Text6,
                                ui.Text7, ui.Text10, ui.Text11, ui.Text12})
        box->setText(QString());
    ui.Label15->clear();
    moveFocusQuietly(ui.Command1);
}

void SaleWindow::newPassenger() {
    Ui::Form2& ui = *m_ui;
    if (!settlePending() || !ensureStore())
        return;
    m_sale = std::make_unique<service::Sale>(*m_store);
    m_hintShown = false;
    ui.Label15->clear();
    // The bound boxes show the new, empty row; showing it computes nothing.
    {
        const QSignalBlocker price(ui.Text9);
        const QSignalBlocker paid(ui.Text11);
        for (const BoundBox& bound : std::as_const(m_bound))
            bound.box->setText(QString());
    }
    setBoxesEditable(true);
    // The clerk starts with the date.
    moveFocusQuietly(ui.Text1);
}

void SaleWindow::printForm() {
    shell::printWindow(this);
}

void SaleWindow::back() {
    if (!settlePending())
        return;
    m_closing = true; // the close that unloading makes must go through
    shell::unloadForm(shell::kSaleForm);
}

bool SaleWindow::settleBeforeExit() {
    if (m_sale && hasTypedSale()) {
        // The clerk sees which sale the question is about, and stays there to go on with it.
        shell::showForm(shell::kSaleForm);
    }
    return settlePending();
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

bool SaleWindow::eventFilter(QObject* watched, QEvent* event) {
    // Typing into a box that shows a stored row changes nothing; say once how to sell.
    if (event->type() == QEvent::KeyPress && !m_hintShown) {
        auto* box = qobject_cast<shell::TextBox*>(watched);
        const auto* key = static_cast<QKeyEvent*>(event);
        if (box && box->isReadOnly() && !key->text().isEmpty() && key->text().at(0).isPrint()) {
            m_hintShown = true;
            shell::showNote(box, QString::fromUtf8(texts::sale::kPressNewPassenger));
        }
    }
    return shell::Form::eventFilter(watched, event);
}

service::SaleTexts SaleWindow::typedSale() const {
    const Ui::Form2& ui = *m_ui;
    return {{ui.Text1->text(), ui.Text2->text(), ui.Text3->text(), ui.Text4->text()},
            ui.Text5->text(),
            ui.Text6->text(),
            ui.Text7->text(),
            ui.Text9->text(),
            ui.Text10->text(),
            ui.Text11->text(),
            ui.Text12->text()};
}

void SaleWindow::noteDate() {
    // Only the sale being typed: a stored row's date is long past, and is not the clerk's.
    if (m_movingFocus || !m_sale)
        return;
    const QString typed = m_ui->Text1->text();
    const char* note = nullptr;
    switch (service::dateNote(typed, QDate::currentDate())) {
    case service::DateNote::NoSuchDay:
        note = texts::sale::kNoSuchDay;
        break;
    case service::DateNote::Past:
        note = texts::sale::kPastDay;
        break;
    case service::DateNote::None:
        return;
    }
    shell::showNote(m_ui->Text1, QString::fromUtf8(note).arg(typed));
}

void SaleWindow::showSoldCount() {
    Ui::Form2& ui = *m_ui;
    if (m_movingFocus || !ensureStore())
        return;
    const store::Result<qint64> sold = service::scan(*m_store, typedSale().key);
    if (!sold.ok()) {
        qWarning("sale window: sold count failed: %s", qPrintable(sold.status.detail));
        showError(this, readFailureText(sold.status, store::database(), texts::sale::kReadFailed));
        return;
    }
    ui.Label13->setText(QString::number(sold.value));
    if (sold.value == 0)
        shell::hintSimilarService(ui.Text4, *m_store, typedSale().key);
}

void SaleWindow::allocateSeats() {
    // Seats belong to a sale being entered; a stored row is never renumbered.
    if (m_movingFocus || !m_sale)
        return;
    // A new passenger with nothing typed has no seats to number yet.
    if (!hasTypedSale())
        return;
    const service::SaleTexts typed = typedSale();
    // With a capacity, only a sale past it is a slip worth asking about.
    const store::Result<store::DepartureSeats> departure = m_store->departureSeats(typed.key);
    if (!departure.ok()) {
        reportStoreFailure(departure.status, Leaving::Persons);
        return;
    }
    const std::optional<int> capacity =
        departure.value.capacity > 0 ? std::optional(departure.value.capacity) : std::nullopt;
    const service::PersonsEntry persons =
        service::checkPersons(typed.persons, service::personsToConfirm(capacity));
    if (persons.verdict == service::Entry::ToConfirm) {
        const int answer = shell::messageBox(
            this,
            QString::fromUtf8(texts::sale::kPersonsToConfirm).arg(QString::number(persons.persons)),
            shell::kStyleQuestion, QString::fromUtf8(texts::sale::kTitle));
        if (answer != shell::kAnswerYes) {
            moveFocusQuietly(m_ui->Text7);
            return;
        }
    }
    const store::Allocation allocation = m_sale->allocate(typed);
    if (!allocation.ok()) {
        m_ui->Label15->clear();
        if (allocation.status.error == store::StoreError::NoSeats)
            reportNoSeats(allocation, typed);
        else
            reportStoreFailure(allocation.status, Leaving::Persons);
        return;
    }
    showSeats(allocation, service::Sale::companionsFor(typed.persons));
}

void SaleWindow::showSeats(const store::Allocation& allocation, int companions) {
    const QString first = QString::number(allocation.ownSeat, 'f', 0);
    QString seats = companions == 0
                        ? QString::fromUtf8(texts::sale::kOneSeat).arg(first)
                        : QString::fromUtf8(texts::sale::kSeats)
                              .arg(first, QString::number(allocation.ownSeat + companions, 'f', 0));
    if (allocation.seatsLeft >= 0)
        seats = QString::fromUtf8(texts::sale::kSeatsLeft)
                    .arg(seats, QString::number(allocation.seatsLeft));
    m_ui->Label15->setText(seats);
}

void SaleWindow::reportNoSeats(const store::Allocation& refused, const service::SaleTexts& typed) {
    QStringList named;
    for (const QString* text : {&typed.key.date, &typed.key.time, &typed.key.from, &typed.key.to})
        named << QStringLiteral("«%1»").arg(*text);
    const QString departure = named.join(QLatin1Char(' '));
    const int persons = service::Sale::companionsFor(typed.persons) + 1;
    const qint64 left = qMax<qint64>(0, refused.seatsLeft);
    const QString text =
        left == 0 ? QString::fromUtf8(texts::sale::kDepartureFull).arg(departure)
        : left >= persons
            ? QString::fromUtf8(texts::sale::kSeatsNotTogether)
                  .arg(departure, QString::number(left), QString::number(persons))
            : QString::fromUtf8(texts::sale::kSeatsLeftOnly).arg(departure, QString::number(left));
    showError(this, text);
    // The sale stays as typed: fewer persons, or another departure, and leaving the box again.
    moveFocusQuietly(m_ui->Text7);
}

void SaleWindow::checkAmountOnLeaving(shell::TextBox* box, int column) {
    if (m_movingFocus || !m_sale)
        return;
    if (service::checkFareBox(column, box->text()) != service::Entry::Ok)
        reportStoreFailure(store::failure(store::StoreError::BadValue, box->text(), column),
                           Leaving::Other);
}

void SaleWindow::updateTotal() {
    Ui::Form2& ui = *m_ui;
    ui.Text10->setText(service::fareTotal(ui.Text7->text(), ui.Text9->text()));
}

void SaleWindow::updateBalance() {
    Ui::Form2& ui = *m_ui;
    ui.Text12->setText(service::fareRemaining(ui.Text10->text(), ui.Text11->text()));
}

void SaleWindow::saveOnLeaving() {
    if (m_movingFocus)
        return;
    save(Leaving::Remaining);
}

bool SaleWindow::save(Leaving from) {
    // With no sale being entered, or one with nothing typed, there is nothing to store.
    if (!m_sale || !hasTypedSale())
        return true;
    const service::SaleTexts typed = typedSale();
    const store::Allocation stored = m_sale->store(typed);
    if (!stored.ok()) {
        if (stored.status.error == store::StoreError::NoSeats)
            reportNoSeats(stored, typed);
        else
            reportStoreFailure(stored.status, from);
        return false;
    }
    m_sale.reset();
    // The boxes keep showing the stored sale as the clerk typed it, read-only, for printing;
    // the bound cursor stands on it.
    // The sale is stored whether or not the bar can then read it back: a failure here only
    // leaves the bar where it was, and must not tell the clerk the sale failed.
    if (m_data1Rows)
        static_cast<void>(m_data1Rows->moveTo(stored.ownRow));
    setBoxesEditable(false);
    printTickets(stored.ownRow);
    return true;
}

void SaleWindow::printTickets(store::RowId ownRow) {
    const QSettings file(QString::fromLatin1(console::kSettingsName),
                         QString::fromLatin1(console::kSettingsName));
    const ticket_print::TicketSettings settings = ticket_print::readTicketSettings(file);
    if (!settings.printsTickets())
        return;
    // Read after the commit, outside any transaction: the sale is stored whatever follows.
    const store::Result<QList<ticket_print::Ticket>> tickets =
        ticket_print::saleTickets(*m_store, ownRow);
    if (!tickets.ok()) {
        qWarning("sale window: tickets of row %lld not read: %s", ownRow,
                 qPrintable(tickets.status.detail));
        shell::showNote(m_ui->Command1, QString::fromUtf8(texts::ticket::kSaleNotPrinted));
        return;
    }
    m_printJobs << ticket_print::PrintQueue::instance().submit(tickets.value, settings,
                                                               m_store->connection());
}

void SaleWindow::ticketsPrinted(int job, const ticket_print::PrintOutcome& outcome) {
    if (!m_printJobs.remove(job) || outcome.ok())
        return;
    qWarning("sale window: tickets not printed: %s",
             qPrintable(ticket_print::englishReport(outcome)));
    // A note, not a message box: the clerk is already on the next sale.
    shell::showNote(m_ui->Command1, QString::fromUtf8(texts::ticket::kSaleNotPrinted));
}

bool SaleWindow::settlePending() {
    if (!m_sale)
        return true;
    if (hasTypedSale()) {
        const int answer =
            shell::messageBox(this, QString::fromUtf8(texts::sale::kPendingSale),
                              shell::kStyleYesNoBackToSale, QString::fromUtf8(texts::sale::kTitle));
        if (answer == shell::kAnswerYes)
            return save(Leaving::Other);
        if (answer != shell::kAnswerNo)
            return false; // back to the sale, nothing changed
    }
    return discardPending();
}

bool SaleWindow::discardPending() {
    const store::StoreResult withdrawn = m_sale->discard();
    if (!withdrawn.ok()) {
        // The sale stays open with its rows, so that nothing is left behind unseen.
        qWarning("sale window: companion rows not withdrawn: %s", qPrintable(withdrawn.detail));
        showError(this, QString::fromUtf8(withdrawn.error == store::StoreError::Busy
                                              ? texts::sale::kDiscardBusy
                                              : texts::sale::kDiscardFailed));
        return false;
    }
    m_sale.reset();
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
    // A sale being entered lives in its boxes until it is stored.
    if (m_sale)
        return;
    Ui::Form2& ui = *m_ui;
    // The seats told belong to the sale last numbered, not to the row shown now.
    ui.Label15->clear();
    const std::optional<store::StoredRow>& row =
        m_data1Rows ? m_data1Rows->current() : std::optional<store::StoredRow>();
    // Showing a row is not an edit: the fare handlers would put a computed total or balance
    // in place of the stored one.
    const QSignalBlocker price(ui.Text9);
    const QSignalBlocker paid(ui.Text11);
    for (const BoundBox& bound : std::as_const(m_bound))
        bound.box->setText(row ? service::displayText(row->values[bound.column]) : QString());
    setBoxesEditable(false);
}

void SaleWindow::setBoxesEditable(bool editable) {
    // Stored rows are never changed through the boxes, and the boxes look it.
    QPalette readOnly = palette();
    readOnly.setColor(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
    readOnly.setColor(QPalette::Text, QColor(0xff, 0xff, 0x80));
    for (const BoundBox& bound : std::as_const(m_bound)) {
        bound.box->setReadOnly(!editable);
        bound.box->setPalette(editable ? QPalette() : readOnly);
    }
}

bool SaleWindow::ensureStore() {
    if (m_store)
        return true;
    // The database may have come back since the window loaded.
    store::OpenStatus status;
    m_store = store::openStore(store::database(), &status);
    if (!m_store) {
        showError(this, shell::databaseProblemText(status, store::database()));
        return false;
    }
    attachCursors();
    showCurrentRow();
    return true;
}

void SaleWindow::attachCursors() {
    m_data1Rows.emplace(*m_store);
    m_data2Rows.emplace(*m_store);
    // A bar that cannot read its first row stands on none; the clerk hears of the failure
    // from the first move or sale, which reads again, rather than before the window shows.
    for (store::RowCursor* rows : {&*m_data1Rows, &*m_data2Rows}) {
        const store::StoreResult placed = rows->moveFirst();
        if (!placed.ok())
            qWarning("the sale window's first row cannot be read: %s", qPrintable(placed.detail));
    }
    m_ui->Data1->setRowCursor(&*m_data1Rows);
    m_ui->Data2->setRowCursor(&*m_data2Rows);
}

void SaleWindow::reportStoreFailure(const store::StoreResult& result, Leaving from) {
    Ui::Form2& ui = *m_ui;
    if (result.error == store::StoreError::BadValue) {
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
            // What the box's rule says is wrong with its text.
            const service::Entry verdict = service::checkFareBox(column, box.first->text());
            const char* text = verdict == service::Entry::NotWhole   ? texts::sale::kPersonsNotWhole
                               : verdict == service::Entry::Negative ? texts::sale::kAmountNegative
                               : verdict == service::Entry::TooLarge ? texts::sale::kAmountTooLarge
                                                                     : texts::kNotANumber;
            showError(this, QString::fromUtf8(text).arg(QString::fromUtf8(box.second)));
            moveFocusQuietly(box.first);
            return;
        }
    }
    if (result.error == store::StoreError::TooMany) {
        showError(this, QString::fromUtf8(texts::sale::kTooManyPersons)
                            .arg(QString::number(service::kMaxPersons)));
        moveFocusQuietly(ui.Text7);
        return;
    }
    qWarning("sale window: store failure: %s", qPrintable(result.detail));
    showError(this, storeFailureText(result, store::database()));
    // Leaving the box again tries again.
    if (from == Leaving::Persons)
        moveFocusQuietly(ui.Text7);
    else if (from == Leaving::Remaining)
        moveFocusQuietly(ui.Text12);
}

// Without this, two failing boxes would pull the focus back and forth for ever: each return
// makes the other box lose the focus and fail again.
void SaleWindow::moveFocusQuietly(QWidget* widget) {
    const QScopedValueRollback<bool> moving(m_movingFocus, true);
    widget->setFocus();
}

} // namespace sale
