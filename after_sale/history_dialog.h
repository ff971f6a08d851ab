#pragma once

#include "store/journal.h"

#include <QDialog>
#include <QList>

class QTableWidget;

namespace after_sale {

// The journal entries of one ticket, oldest first: when, at which counter, by which clerk,
// what was done, the amounts and the reason. Only shows; Escape or back closes it.
class HistoryDialog final : public QDialog {
    Q_OBJECT
public:
    HistoryDialog(const QString& ticket, const QList<store::JournalEntry>& entries,
                  QWidget* parent);

    enum Column { When, Counter, Clerk, What, Amounts, Reason };

    // What an entry did, as the history shows it: its kind, and where the ticket went or how
    // the name changed. A kind this program does not know is shown as it is stored.
    static QString whatText(const store::JournalEntry& entry);
    static QString amountsText(const store::JournalEntry& entry);
    // The counter's local time of the entry, with the date in the Jalali calendar.
    static QString whenText(const store::JournalEntry& entry);
};

} // namespace after_sale
