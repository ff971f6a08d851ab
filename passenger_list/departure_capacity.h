#pragma once

#include "after_sale/change_dialog.h"

namespace shell {
class TextBox;
}

namespace passenger_list {

class PassengerListWindow;

// Asks a departure's own capacity: a whole number of seats, or an empty box for the office's
// default.
class CapacityDialog final : public after_sale::ChangeDialog {
    Q_OBJECT
public:
    CapacityDialog(const QString& departure, const QString& held, int ownCapacity, QWidget* parent);

    // 0: none of its own.
    int seats() const;

protected:
    bool acceptable() override;

private:
    shell::TextBox* m_seats;
};

// The capacity button: the departure typed in the list's boxes gets the capacity the clerk
// gives it; one below its seats held is refused and told.
void setDepartureCapacity(PassengerListWindow& list);

} // namespace passenger_list
