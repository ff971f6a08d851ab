#include "shell/main_menu.h"
namespace shell {
MainMenu::MainMenu(QWidget* parent) : Form(parent) {}
MainMenu::~MainMenu() = default;
} // namespace shell
