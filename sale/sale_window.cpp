#include "sale/sale_window.h"
namespace sale {
SaleWindow::SaleWindow(QWidget* parent) : shell::Form(parent) {}
SaleWindow::~SaleWindow() = default;
} // namespace sale
