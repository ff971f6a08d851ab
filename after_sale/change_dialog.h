#pragma once

#include <QDialog>

class QFormLayout;
class QLabel;
class QPushButton;

namespace after_sale {

// A small modal dialog, right to left, that asks what a change of a stored ticket needs:
// a line naming the ticket, labelled boxes, and confirm and cancel. Enter confirms, Escape or
// cancel leaves it with nothing changed. A box's text that cannot be taken is told to the
// clerk and keeps the dialog open.
class ChangeDialog : public QDialog {
    Q_OBJECT
public:
    ChangeDialog(const QString& title, const QString& ticket, QWidget* parent);
    ~ChangeDialog() override;

    void accept() override;

protected:
    // Adds a labelled row; the field goes left of its label.
    void addRow(const QString& label, QWidget* field);
    // A line of text under the ticket's, before the rows that follow.
    QLabel* addNote(const QString& text);
    // Whether the boxes hold what the change needs; when not, tells the clerk and puts the
    // focus on the box to mend.
    virtual bool acceptable() { return true; }
    // Tells the clerk what is wrong and puts the focus on `box`; returns false.
    bool refuse(const QString& text, QWidget* box);

private:
    QFormLayout* m_rows;
};

} // namespace after_sale
