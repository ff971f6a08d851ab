/*
 * Asks for the amount paid now, offering what is owed. acceptable() lets only a number above zero
 * through, so the 0 that amount() gives for text without a value does not come from a confirmed
 * dialog.
 */
#include "after_sale/pay_dialog.h"

#include "resources/cash_texts.h"
#include "service/numbers.h"
#include "shell/text_box.h"

namespace after_sale {

PayDialog::PayDialog(const QString& ticket, double owed, QWidget* parent)
    : ChangeDialog(QString::fromUtf8(texts::cash::kPayTitle), ticket, parent),
      m_amount(new shell::TextBox(this)) {
    addNote(QString::fromUtf8(texts::cash::kPayOwed).arg(service::writeNumber(owed).trimmed()));
    m_amount->setObjectName(QStringLiteral("amount"));
    // When nothing is owed the box starts empty, since acceptable() would refuse a zero or
    // negative offer.
    m_amount->setText(owed > 0 ? service::writeNumber(owed).trimmed() : QString());
    m_amount->selectAll();
    addRow(QString::fromUtf8(texts::cash::kPayAmount), m_amount);
    m_amount->setFocus();
}

double PayDialog::amount() const {
    return service::strictNumber(m_amount->text()).value.value_or(0);
}

bool PayDialog::acceptable() {
    const service::StrictNumber typed = service::strictNumber(m_amount->text());
    // Written as !(value > 0) so that a NaN would be refused too.
    if (!typed.valid || typed.outOfRange || !typed.value || !(*typed.value > 0))
        return refuse(QString::fromUtf8(texts::cash::kPayBadAmount), m_amount);
    return true;
}

} // namespace after_sale
