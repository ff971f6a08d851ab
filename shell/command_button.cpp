#include "shell/command_button.h"
namespace shell {
CommandButton::CommandButton(QWidget* parent) : QPushButton(parent) {}
void CommandButton::keyPressEvent(QKeyEvent* event) { QPushButton::keyPressEvent(event); }
} // namespace shell
