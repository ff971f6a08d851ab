#include "shell/command_button.h"

#include <QKeyEvent>

namespace shell {

CommandButton::CommandButton(QWidget* parent) : QPushButton(parent) {}

void CommandButton::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (!enter || !plain) {
        QPushButton::keyPressEvent(event);
        return;
    }
    event->accept();
    // Held down, Enter would sell twice.
    if (event->isAutoRepeat())
        return;
    // The handler may end the program and free this button: nothing may follow.
    click();
}

} // namespace shell
