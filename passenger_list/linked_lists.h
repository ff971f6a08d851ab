#pragma once

#include <QList>
#include <QObject>

class QListWidget;

namespace passenger_list {

// Side-by-side lists that show one line per passenger: scrolling or choosing a line in any of
// them moves the others with it, so that a name never stands beside another passenger's
// number or balance.
class LinkedLists final : public QObject {
    Q_OBJECT
public:
    LinkedLists(const QList<QListWidget*>& lists, QObject* parent);

    // The chosen line, or -1 when none is chosen.
    int chosenLine() const;
    // Chooses the line in every list and brings it into view; -1 chooses none.
    void choose(int line);

signals:
    void chosenLineChanged(int line);

private:
    void followChoice(QListWidget* from);
    void followScroll(QListWidget* from);

    QList<QListWidget*> m_lists;
    bool m_following = false; // a list being moved by the others does not move them back
    int m_chosen = -1;
};

} // namespace passenger_list
