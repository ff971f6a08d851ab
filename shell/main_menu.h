#pragma once

#include "shell/form.h"

namespace shell {

// The main menu, `Form1`: sale, passenger list, about, exit.
class MainMenu final : public Form {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);
    ~MainMenu() override;
};

} // namespace shell
