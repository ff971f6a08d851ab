#include "shell/about_window.h"
namespace shell {
AboutWindow::AboutWindow(QWidget* parent) : Form(parent) {}
AboutWindow::~AboutWindow() = default;
} // namespace shell
