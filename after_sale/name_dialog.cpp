/*
 * Asks for a corrected passenger name, starting from the stored one, and for a reason. name()
 * trims what was typed and acceptable() judges that same trimmed text, so the name checked is the
 * name the caller gets.
 */
#include "after_sale/name_dialog.h"

#include "resources/after_sale_texts.h"
#include "shell/text_box.h"

namespace after_sale {

NameDialog::NameDialog(const QString& ticket, const QString& storedName, QWidget* parent)
    : ChangeDialog(QString::fromUtf8(texts::after_sale::kNameTitle), ticket, parent),
      m_stored(storedName), m_name(new shell::TextBox(this)), m_reason(new shell::TextBox(this)) {
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    m_name->setText(storedName);
    m_name->selectAll();
    m_reason->setObjectName(QStringLiteral("reason"));
    addRow(QString::fromUtf8(texts::after_sale::kNewName), m_name);
    addRow(QString::fromUtf8(texts::after_sale::kReason), m_reason);
    m_name->setFocus();
}

QString NameDialog::name() const {
    // Blanks at the ends are a slip of the keyboard, never part of a name.
    return m_name->text().trimmed();
}

// May be empty: acceptable() looks at the name only.
QString NameDialog::reason() const {
    return m_reason->text().trimmed();
}

bool NameDialog::acceptable() {
    if (name().isEmpty())
        return refuse(QString::fromUtf8(texts::after_sale::kNeedName), m_name);
    // With "John" stored, typing "John " counts as no change, because the blank is trimmed before
    // the comparison.
    if (name() == m_stored)
        return refuse(QString::fromUtf8(texts::after_sale::kSameName), m_name);
    return true;
}

} // namespace after_sale
