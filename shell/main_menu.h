#pragma once

#include "shell/form.h"

#include <memory>

namespace Ui {
class Form1;
}

namespace shell {

// The main menu, `Form1`: sale, passenger list, about, exit.
class MainMenu final : public Form {
    Q_OBJECT
public:
    explicit MainMenu(QWidget* parent = nullptr);
    ~MainMenu() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showAbout();
    void askExit();

    std::unique_ptr<Ui::Form1> m_ui;
};

} // namespace shell
