#pragma once

#include "shell/form.h"

namespace shell {

// The credits window, `Form3`; it stands in place of the main menu while open.
class AboutWindow final : public Form {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent = nullptr);
    ~AboutWindow() override;
};

} // namespace shell
