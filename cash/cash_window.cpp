/*
 * Shows the open shift in a modal right-to-left window and lets the clerk save the float, print
 * reports and close the shift. refresh() reads the shift into m_shift, and the labels, the X
 * report and the Z question all work from that copy. A timer repeats the read, and printX() and
 * closeShift() ask for a fresh one before they start. The store is fetched through m_store for
 * each action and may be null, so each use checks it. Finished reports go as one string to
 * print(), which keeps the text and draws it.
 */
#include "cash/cash_window.h"

#include "resources/cash_texts.h"
#include "resources/texts.h"
#include "service/numbers.h"
#include "shell/message_box.h"
#include "shell/printing.h"
#include "shell/text_box.h"
#include "store/journal.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace cash {

namespace {

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

QString number(double value) {
    return service::writeNumber(value).trimmed();
}

void failed(QWidget* parent, const char* what) {
    shell::messageBox(parent, text(what), shell::kStyleError, text(texts::kErrorTitle));
}

// A number the clerk types in a small dialog; empty when left with Escape or cancel.
std::optional<double> askNumber(QWidget* parent, const char* title, const char* label,
                                const char* bad) {
    // A refused entry shows the message and then opens a new, empty dialog, until a number is
    // accepted or the dialog is left. The test on typed.value asks whether a number is present,
    // not how large it is, so a typed 0 is returned.
    for (;;) {
        QInputDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("askNumber"));
        dialog.setLayoutDirection(Qt::RightToLeft);
        dialog.setWindowTitle(text(title));
        dialog.setLabelText(text(label));
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        const service::StrictNumber typed = service::strictNumber(dialog.textValue());
        if (typed.valid && !typed.outOfRange && typed.value)
            return *typed.value;
        failed(parent, bad);
    }
}

QPushButton* button(QWidget* parent, const QString& name, const char* caption) {
    auto* b = new QPushButton(text(caption), parent);
    b->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the float box
    // would then press one of them.
    b->setAutoDefault(false);
    return b;
}

} // namespace

CashWindow::CashWindow(std::function<store::TicketStore*()> store, QWidget* parent)
    : QDialog(parent), m_store(std::move(store)), m_heading(new QLabel(this)),
      m_figures(new QLabel(this)), m_float(new shell::TextBox(this)), m_live(new QTimer(this)) {
    setObjectName(QStringLiteral("CashWindow"));
    setWindowTitle(text(texts::cash::kWindowTitle));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);
    m_heading->setObjectName(QStringLiteral("heading"));
    // Counter and clerk names reach this label. As plain text a name with markup characters is
    // shown as it stands, and the line break survives.
    m_heading->setTextFormat(Qt::PlainText);
    m_figures->setObjectName(QStringLiteral("figures"));
    m_figures->setTextFormat(Qt::PlainText);
    m_float->setObjectName(QStringLiteral("float"));

    auto* floatRow = new QHBoxLayout;
    floatRow->addWidget(new QLabel(text(texts::cash::kFloat), this));
    floatRow->addWidget(m_float);
    QPushButton* saveFloat = button(this, QStringLiteral("saveFloat"), texts::cash::kFloatSave);
    floatRow->addWidget(saveFloat);

    auto* buttons = new QHBoxLayout;
    QPushButton* x = button(this, QStringLiteral("x"), texts::cash::kX);
    QPushButton* z = button(this, QStringLiteral("z"), texts::cash::kZ);
    QPushButton* reprint = button(this, QStringLiteral("reprint"), texts::cash::kReprint);
    QPushButton* back = button(this, QStringLiteral("back"), texts::cash::kBack);
    for (QPushButton* b : {x, z, reprint, back})
        buttons->addWidget(b);

    auto* column = new QVBoxLayout(this);
    column->addWidget(m_heading);
    column->addWidget(m_figures);
    column->addLayout(floatRow);
    column->addLayout(buttons);
    setMinimumWidth(420);

    connect(saveFloat, &QPushButton::clicked, this, &CashWindow::saveFloat);
    connect(x, &QPushButton::clicked, this, &CashWindow::printX);
    connect(z, &QPushButton::clicked, this, &CashWindow::closeShift);
    connect(reprint, &QPushButton::clicked, this, &CashWindow::reprintZ);
    connect(back, &QPushButton::clicked, this, &QDialog::reject);
    // Other windows of this counter sell meanwhile: the figures follow.
    connect(m_live, &QTimer::timeout, this, &CashWindow::refresh);
    m_live->start(3000);
    // The first tick comes after 3000 ms, so the window is filled once here.
    refresh();
}

void CashWindow::refresh() {
    store::TicketStore* tickets = m_store();
    if (!tickets)
        return;
    const store::Result<service::Shift> open =
        service::openShift(*tickets, store::counterName(), store::clerk());
    // A failed read changes the figures label alone; the heading and m_shift stay as last read.
    if (!open.ok()) {
        m_figures->setText(text(texts::cash::kReadFailed));
        return;
    }
    m_shift = open.value;
    // Both names go into one arg() call, so a "%1" or "%2" inside the counter's name is not taken
    // for a place marker.
    QString heading = text(texts::cash::kShiftOf).arg(m_shift.counter, m_shift.clerk);
    heading +=
        u'\n' + (m_shift.opened.isEmpty() ? text(texts::cash::kShiftEmpty)
                                          : text(texts::cash::kShiftOpened).arg(m_shift.opened));
    m_heading->setText(heading);
    QString lines;
    for (const auto& [label, value] : m_shift.figures.lines())
        lines += label + QStringLiteral(": ") + value + u'\n';
    m_figures->setText(lines.trimmed());
    // The timer also comes through here; without this test it would overwrite a float that is
    // still being typed.
    if (!m_float->hasFocus())
        m_float->setText(number(m_shift.figures.openingFloat));
}

void CashWindow::saveFloat() {
    const service::StrictNumber typed = service::strictNumber(m_float->text());
    // The presence test must come before the value is read. A float of 0 is accepted, while -5 or
    // an empty box is refused.
    if (!typed.valid || typed.outOfRange || !typed.value || *typed.value < 0) {
        failed(this, texts::cash::kFloatBad);
        m_float->setFocus();
        return;
    }
    store::TicketStore* tickets = m_store();
    if (!tickets || !tickets->recordFloat(*typed.value).ok()) {
        failed(this, texts::cash::kWriteFailed);
        return;
    }
    // refresh() leaves the box alone while it has the focus, so the focus goes first and the float
    // just read back is shown.
    m_float->clearFocus();
    refresh();
}

void CashWindow::printX() {
    refresh();
    print(service::reportText(m_shift, service::ReportKind::X));
}

void CashWindow::closeShift() {
    refresh();
    const std::optional<double> counted = askNumber(
        this, texts::cash::kCountedTitle, texts::cash::kCounted, texts::cash::kCountedBad);
    if (!counted)
        return;
    // Read after the dialog, not before: its event loop lets the timer tick, so m_shift may be
    // newer than at the refresh above. With 480 counted and 500 expected, the question shows a
    // difference of -20.
    const double expected = m_shift.figures.expectedCash();
    if (shell::messageBox(this,
                          text(texts::cash::kZWhat)
                              .arg(number(*counted), number(expected), number(*counted - expected)),
                          shell::kStyleQuestion,
                          text(texts::cash::kCountedTitle)) != shell::kAnswerYes)
        return;
    store::TicketStore* tickets = m_store();
    if (!tickets)
        return;
    const store::Result<service::Shift> z =
        service::closeShift(*tickets, *counted, m_shift.previousClose);
    // Gone is tested before the general failure because it has its own message and needs a new
    // read: the shift on show is no longer the one to close.
    if (z.status.error == store::StoreError::Gone) {
        failed(this, texts::cash::kZGone);
        refresh();
        return;
    }
    if (!z.ok()) {
        failed(this, texts::cash::kWriteFailed);
        return;
    }
    // The report is made from the shift that closeShift() returned, not from m_shift, and only
    // after the close has succeeded.
    print(service::reportText(z.value, service::ReportKind::Z));
    shell::messageBox(
        this, text(texts::cash::kZDone).arg(z.value.close).arg(number(z.value.difference())),
        shell::kStyleInformation, text(texts::cash::kCountedTitle));
    refresh();
}

void CashWindow::reprintZ() {
    // This local hides the helper number() for the rest of the method.
    const std::optional<double> number =
        askNumber(this, texts::cash::kReprint, texts::cash::kZNumber, texts::cash::kZNone);
    if (!number)
        return;
    store::TicketStore* tickets = m_store();
    if (!tickets)
        return;
    const store::Result<service::Shift> z = service::zReport(*tickets, qint64(*number));
    if (!z.ok()) {
        failed(this, z.status.error == store::StoreError::Gone ? texts::cash::kZNone
                                                               : texts::cash::kReadFailed);
        return;
    }
    print(service::reportText(z.value, service::ReportKind::ZCopy));
}

// m_printed is set before the printing starts, so it holds the text whatever printPages() does.
// The lambda captures report by reference and must not be kept beyond this call.
void CashWindow::print(const QString& report) {
    m_printed = report;
    shell::printPages(this, [&report](QPrinter& printer) {
        QPainter painter(&printer);
        // The painter is inactive when the printer could not be started; false reports that to
        // printPages().
        if (!painter.isActive())
            return false;
        painter.setLayoutDirection(Qt::RightToLeft);
        // The painter's origin is already the corner of the printable area, so the size of this
        // rectangle is used and its position is dropped.
        const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
        painter.drawText(QRect(QPoint(0, 0), page.size()),
                         Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, report);
        return true;
    });
}

} // namespace cash
