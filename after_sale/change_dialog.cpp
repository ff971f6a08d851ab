/*
 * Lays out the frame that the ticket-change dialogs share: the ticket's line, a form that derived
 * constructors fill with addRow() and addNote(), and the two buttons. Confirming goes to accept(),
 * which closes the dialog only when the derived class's acceptable() agrees. A failed check ends
 * in refuse(), whose false result keeps the dialog open.
 */
#include "after_sale/change_dialog.h"

#include "resources/after_sale_texts.h"
#include "resources/texts.h"
#include "shell/message_box.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace after_sale {

ChangeDialog::ChangeDialog(const QString& title, const QString& ticket, QWidget* parent)
    : QDialog(parent), m_rows(new QFormLayout) {
    setWindowTitle(title);
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);

    auto* named = new QLabel(ticket, this);
    named->setObjectName(QStringLiteral("ticket"));
    named->setTextFormat(Qt::PlainText);

    m_rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* confirm = buttons->addButton(QString::fromUtf8(texts::after_sale::kConfirm),
                                              QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirm"));
    confirm->setDefault(true);
    QPushButton* cancel = buttons->addButton(QString::fromUtf8(texts::after_sale::kCancel),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &ChangeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &ChangeDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->addWidget(named);
    // m_rows was made without a parent; adding it to the column hands its ownership to the layout.
    column->addLayout(m_rows);
    column->addStretch();
    column->addWidget(buttons);
    setMinimumWidth(360);
}

ChangeDialog::~ChangeDialog() = default;

// Overrides the QDialog slot, so the confirm button, which Enter also presses as the default,
// cannot close the dialog past the check.
void ChangeDialog::accept() {
    if (acceptable())
        QDialog::accept();
}

void ChangeDialog::addRow(const QString& label, QWidget* field) {
    m_rows->addRow(label, field);
}

QLabel* ChangeDialog::addNote(const QString& text) {
    auto* note = new QLabel(text, this);
    // Notes can carry text from outside, such as a policy problem; as plain text, its markup
    // characters are shown and not interpreted.
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    m_rows->addRow(note);
    return note;
}

bool ChangeDialog::refuse(const QString& text, QWidget* box) {
    shell::messageBox(this, text, shell::kStyleError, QString::fromUtf8(texts::kErrorTitle));
    box->setFocus();
    return false;
}

} // namespace after_sale
