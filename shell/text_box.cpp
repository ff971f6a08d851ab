#include "shell/text_box.h"
namespace shell {
TextBox::TextBox(QWidget* parent) : QLineEdit(parent) {}
void TextBox::focusOutEvent(QFocusEvent* event) { QLineEdit::focusOutEvent(event); }
} // namespace shell
