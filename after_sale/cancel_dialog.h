#pragma once

#include "after_sale/change_dialog.h"

#include <optional>

namespace shell {
class TextBox;
}

namespace after_sale {

// What cancelling a ticket needs: the reason, and the share kept when the office's policy
// cannot work it out because the departure's date and time do not read as such.
struct CancelRequest {
    QString reason;
    std::optional<double> keptPercent; // the clerk's, 0 to 100
};

class CancelDialog final : public ChangeDialog {
    Q_OBJECT
public:
    // `askPercent`: the clerk chooses the share kept. `policyProblem`: why the office's own
    // policy could not be read, when it could not (the national rule applies then).
    CancelDialog(const QString& ticket, bool askPercent, const QString& policyProblem,
                 QWidget* parent);

    CancelRequest request() const;

protected:
    bool acceptable() override;

private:
    shell::TextBox* m_reason;
    shell::TextBox* m_percent = nullptr;
};

} // namespace after_sale
