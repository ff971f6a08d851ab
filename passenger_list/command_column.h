#pragma once

#include <QString>
#include <functional>

class QPushButton;

namespace passenger_list {

// The slots of the column of buttons under the window's print button, top to bottom. Each
// button has one for good, so that each keeps its place whichever are built.
enum class CommandSlot {
    CancelTicket,
    MoveTicket,
    CorrectName,
    History,
    PrintTicket,
    PrintManifest,
    PayBalance,
    CashWindow,
    Capacity,
};

// Adds buttons to that column, in the style of the button above it. A slot's button is named
// `Command<4 + slot>`, follows the column's earlier buttons in the tab order, and is pressed
// by Enter or Space as every command button is.
class CommandColumn final {
public:
    explicit CommandColumn(QPushButton* above);

    QPushButton* add(CommandSlot slot, const QString& caption, std::function<void()> pressed);

    static constexpr int kTop = 288; // pixels, under the print button
    static constexpr int kStep = 31;
    static constexpr int kHeight = 28;

private:
    QPushButton* m_above;
};

} // namespace passenger_list
