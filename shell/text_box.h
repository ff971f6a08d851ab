#pragma once

#include <QLineEdit>

namespace shell {

// A text box whose focusLost() fires only when the focus moves to another control of the
// same window: not on a window switch, nor when a message box or popup opens.
class TextBox final : public QLineEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);

signals:
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};

} // namespace shell
