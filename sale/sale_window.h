#pragma once

#include "shell/form.h"

namespace sale {

// The sale window, `Form2`.
class SaleWindow final : public shell::Form {
    Q_OBJECT
public:
    explicit SaleWindow(QWidget* parent = nullptr);
    ~SaleWindow() override;
};

} // namespace sale
