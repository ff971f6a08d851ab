#pragma once

#include <QPushButton>

namespace shell {

// A command button that Enter presses as well as Space, as a clerk expects.
class CommandButton final : public QPushButton {
    Q_OBJECT
public:
    explicit CommandButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace shell
