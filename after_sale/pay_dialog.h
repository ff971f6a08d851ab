#pragma once

#include "after_sale/change_dialog.h"

namespace shell {
class TextBox;
}

namespace after_sale {

// Asks how much of the ticket's balance the passenger pays now; the whole balance to start.
class PayDialog final : public ChangeDialog {
    Q_OBJECT
public:
    PayDialog(const QString& ticket, double owed, QWidget* parent);

    double amount() const;

protected:
    bool acceptable() override;

private:
    shell::TextBox* m_amount;
};

} // namespace after_sale
