#include "shell/form.h"
namespace shell {
Form::Form(QWidget* parent) : QWidget(parent) {}
Form::~Form() = default;
bool Form::event(QEvent* event) { return QWidget::event(event); }
Form* lastActiveForm() { return nullptr; }
} // namespace shell
