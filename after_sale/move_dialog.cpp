/*
 * Asks for a ticket's new departure in four boxes that start with the present one, and for a
 * reason. to() builds a key from the boxes by their position in m_key, and acceptable() compares
 * it with the departure the dialog was opened with. The store is reached through the m_store
 * callback at the time of use and is not held as a pointer.
 */
#include "after_sale/move_dialog.h"

#include "resources/after_sale_texts.h"
#include "shell/key_suggestions.h"
#include "shell/text_box.h"
#include "store/ticket_table.h"

namespace after_sale {

MoveDialog::MoveDialog(const QString& ticket, const store::ServiceKey& from,
                       std::function<store::TicketStore*()> store, QWidget* parent)
    : ChangeDialog(QString::fromUtf8(texts::after_sale::kMoveTitle), ticket, parent), m_from(from),
      m_store(std::move(store)), m_reason(new shell::TextBox(this)) {
    struct Box {
        const char* name;
        const char* label;
        int column;
        const QString* text;
        bool rightAligned;
    };
    // The entries must match m_key in number and order, because the loop below walks both with one
    // index.
    const Box boxes[] = {{"date", texts::after_sale::kDate, store::Datee, &from.date, false},
                         {"time", texts::after_sale::kTime, store::Timee, &from.time, false},
                         {"from", texts::after_sale::kFrom, store::From, &from.from, true},
                         {"to", texts::after_sale::kTo, store::Too, &from.to, true}};
    addNote(QString::fromUtf8(texts::after_sale::kMoveNote));
    for (std::size_t i = 0; i < m_key.size(); ++i) {
        auto* box = new shell::TextBox(this);
        box->setObjectName(QLatin1String(boxes[i].name));
        // As in the sale window: dates and times read left to right, places from the right.
        box->setLayoutDirection(Qt::LeftToRight);
        // AlignAbsolute keeps left and right from being swapped to suit a layout direction.
        box->setAlignment((boxes[i].rightAligned ? Qt::AlignRight : Qt::AlignLeft) |
                          Qt::AlignAbsolute | Qt::AlignVCenter);
        box->setText(*boxes[i].text);
        new shell::KeySuggestions(box, boxes[i].column, m_store);
        addRow(QString::fromUtf8(boxes[i].label), box);
        m_key[i] = box;
    }
    // Leaving the destination, the last part of the departure, is the moment to look for a similar
    // service. Nothing is looked up while m_store gives null.
    connect(m_key[3], &shell::TextBox::focusLost, this, [this] {
        if (store::TicketStore* tickets = m_store())
            shell::hintSimilarService(m_key[3], *tickets, to());
    });
    m_reason->setObjectName(QStringLiteral("reason"));
    addRow(QString::fromUtf8(texts::after_sale::kReason), m_reason);
    m_key[0]->setFocus();
    m_key[0]->selectAll();
}

store::ServiceKey MoveDialog::to() const {
    // Kept as typed: a departure is its texts exactly, as the sale stores them.
    return {m_key[0]->text(), m_key[1]->text(), m_key[2]->text(), m_key[3]->text()};
}

// Trimmed, unlike the departure's texts, and possibly empty, since acceptable() does not ask for
// it.
QString MoveDialog::reason() const {
    return m_reason->text().trimmed();
}

bool MoveDialog::acceptable() {
    // The boxes are checked in their order on screen, so the first empty one gets the message and
    // the focus.
    for (shell::TextBox* box : m_key)
        if (box->text().isEmpty())
            return refuse(QString::fromUtf8(texts::after_sale::kNeedService), box);
    if (to() == m_from)
        return refuse(QString::fromUtf8(texts::after_sale::kSameService), m_key[0]);
    return true;
}

} // namespace after_sale
