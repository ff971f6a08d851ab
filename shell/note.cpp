#include "shell/note.h"

#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QToolTip>

#include <algorithm>

namespace shell {

namespace {

constexpr int kShownMs = 8000;

QPointer<QLabel>& current() {
    static QPointer<QLabel> label;
    return label;
}

} // namespace

void showNote(QWidget* anchor, const QString& text) {
    delete current();
    auto* note = new QLabel(text, anchor->window(), Qt::ToolTip | Qt::BypassGraphicsProxyWidget);
    note->setAttribute(Qt::WA_DeleteOnClose);
    note->setAttribute(Qt::WA_ShowWithoutActivating);
    note->setLayoutDirection(Qt::RightToLeft);
    note->setFont(anchor->font());
    note->setPalette(QToolTip::palette());
    note->setAutoFillBackground(true);
    note->setFrameShape(QFrame::Box);
    note->setMargin(4);
    // The room a note has: its window, as far as the window is on the screen. A note wider
    // than that wraps, and one that finds no room under its control goes above it.
    const QWidget* window = anchor->window();
    QRect room(window->mapToGlobal(QPoint(0, 0)), window->size());
    if (const QScreen* screen = anchor->screen()) {
        const QRect visible = room.intersected(screen->availableGeometry());
        room = visible.isEmpty() ? screen->availableGeometry() : visible;
    }
    note->adjustSize();
    // Shown first, so that what the window system adds around it is known.
    note->show();
    const QSize frame = note->frameGeometry().size() - note->size();
    const int roomWidth = room.width() - frame.width();
    if (note->width() > roomWidth) {
        note->setWordWrap(true);
        note->setFixedWidth(roomWidth);
        note->setFixedHeight(note->heightForWidth(roomWidth));
    }
    const QSize outer = note->size() + frame;
    // Under the control, its right edges lined up: Persian reads from the right.
    const QPoint below = anchor->mapToGlobal(QPoint(anchor->width(), anchor->height() + 2));
    QPoint at(below.x() - outer.width(), below.y());
    if (at.y() + outer.height() > room.bottom() + 1)
        at.setY(anchor->mapToGlobal(QPoint(0, 0)).y() - 2 - outer.height());
    at.setX(
        std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    at.setY(
        std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    note->move(at);
    QTimer::singleShot(kShownMs, note, &QWidget::close);
    current() = note;
}

QString shownNote() {
    const QLabel* note = current();
    return note && note->isVisible() ? note->text() : QString();
}

} // namespace shell
