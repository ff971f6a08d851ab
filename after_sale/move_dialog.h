#pragma once

#include "after_sale/change_dialog.h"
#include "store/service_key.h"

#include <array>
#include <functional>

namespace shell {
class TextBox;
}
namespace store {
class TicketStore;
}

namespace after_sale {

// Asks the departure a ticket moves to: its four texts, offered as the sale window offers
// them, starting from the ticket's own departure.
class MoveDialog final : public ChangeDialog {
    Q_OBJECT
public:
    // `store` gives the window's connection for the suggestions, or null while it has none.
    MoveDialog(const QString& ticket, const store::ServiceKey& from,
               std::function<store::TicketStore*()> store, QWidget* parent);

    store::ServiceKey to() const;
    QString reason() const;

protected:
    bool acceptable() override;

private:
    store::ServiceKey m_from;
    std::function<store::TicketStore*()> m_store;
    std::array<shell::TextBox*, 4> m_key{}; // date, time, origin, destination
    shell::TextBox* m_reason;
};

} // namespace after_sale
