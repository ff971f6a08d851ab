#pragma once

#include "after_sale/change_dialog.h"

namespace shell {
class TextBox;
}

namespace after_sale {

// Asks the passenger's name as it should have been typed, starting from the stored one.
class NameDialog final : public ChangeDialog {
    Q_OBJECT
public:
    NameDialog(const QString& ticket, const QString& storedName, QWidget* parent);

    QString name() const;
    QString reason() const;

protected:
    bool acceptable() override;

private:
    QString m_stored;
    shell::TextBox* m_name;
    shell::TextBox* m_reason;
};

} // namespace after_sale
