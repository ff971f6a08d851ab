#pragma once

#include <QWidget>

namespace shell {

// Base of the program's windows. activated() fires each time the window becomes the
// program's active window, its first showing included; not when the program comes back
// from another application, nor when one of its own message boxes closes.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);
    ~Form() override;

    // Pixels for a length in twips (1440 to the inch, 15 to a pixel at 96 dpi).
    static int twips(int value) { return value / 15; }

    // Before the clerk's exit ends the program: what the window holds unsaved is settled,
    // asking the clerk where need be. False: the clerk chose to stay.
    virtual bool settleBeforeExit() { return true; }

signals:
    void activated();

protected:
    bool event(QEvent* event) override;
};

// The form that was last the program's active window (not a message box); for tests.
Form* lastActiveForm();

} // namespace shell
