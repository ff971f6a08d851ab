#pragma once

#include "shell/form.h"

#include <memory>

namespace Ui {
class Form3;
}

namespace shell {

// The credits window, `Form3`; it stands in place of the main menu while open.
class AboutWindow final : public Form {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void back();

    std::unique_ptr<Ui::Form3> m_ui;
};

} // namespace shell
