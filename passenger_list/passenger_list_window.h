#pragma once

#include "shell/form.h"

namespace passenger_list {

// The passenger list, `Form5`.
class PassengerListWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit PassengerListWindow(QWidget* parent = nullptr);
    ~PassengerListWindow() override;
};

} // namespace passenger_list
