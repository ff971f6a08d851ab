/*
 * Builds the box that asks for a cancellation's reason and, when the caller wants it, the
 * percentage kept, and hands both back as one CancelRequest. The base dialog calls acceptable() on
 * confirm, so the boxes are checked before it closes. request() then reads the same boxes again,
 * through the same percentOf().
 */
#include "after_sale/cancel_dialog.h"

#include "resources/after_sale_texts.h"
#include "service/numbers.h"
#include "shell/text_box.h"

namespace after_sale {

namespace {

// Gives nothing for text that strictNumber() calls invalid, for text without a value and for
// numbers outside the range. Both ends are allowed: 0 and 100 pass, 100.5 does not.
std::optional<double> percentOf(const QString& text) {
    const service::StrictNumber number = service::strictNumber(text);
    if (!number.valid || !number.value || *number.value < 0 || *number.value > 100)
        return std::nullopt;
    return number.value;
}

} // namespace

CancelDialog::CancelDialog(const QString& ticket, bool askPercent, const QString& policyProblem,
                           QWidget* parent)
    : ChangeDialog(QString::fromUtf8(texts::after_sale::kCancelTitle), ticket, parent),
      m_reason(new shell::TextBox(this)) {
    if (!policyProblem.isEmpty())
        addNote(QString::fromUtf8(texts::after_sale::kPolicyUnread).arg(policyProblem));
    m_reason->setObjectName(QStringLiteral("reason"));
    addRow(QString::fromUtf8(texts::after_sale::kCancelReason), m_reason);
    if (askPercent) {
        addNote(QString::fromUtf8(texts::after_sale::kPercentNote));
        m_percent = new shell::TextBox(this);
        m_percent->setObjectName(QStringLiteral("keptPercent"));
        m_percent->setLayoutDirection(Qt::LeftToRight);
        addRow(QString::fromUtf8(texts::after_sale::kPercentLabel), m_percent);
    }
    m_reason->setFocus();
}

CancelRequest CancelDialog::request() const {
    CancelRequest request{m_reason->text().trimmed(), std::nullopt};
    // m_percent stays null unless the clerk was asked, and keptPercent is then left empty.
    if (m_percent)
        request.keptPercent = percentOf(m_percent->text());
    return request;
}

bool CancelDialog::acceptable() {
    // The journal keeps why; a cancellation without a reason cannot be looked into later.
    if (m_reason->text().trimmed().isEmpty())
        return refuse(QString::fromUtf8(texts::after_sale::kNeedReason), m_reason);
    if (m_percent && !percentOf(m_percent->text()))
        return refuse(QString::fromUtf8(texts::after_sale::kBadPercent), m_percent);
    return true;
}

} // namespace after_sale
