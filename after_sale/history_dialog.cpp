/*
 * Shows a ticket's journal entries in a read-only table, one row an entry in the order given. The
 * constructor fills the cells through three static functions that turn an entry into text:
 * whenText() for the time, whatText() for the action and amountsText() for the money. They need
 * nothing but the entry, so they work without a dialog. Raw stored values pass through the small
 * helpers at the top, which choose the wording and format the numbers.
 */
#include "after_sale/history_dialog.h"

#include "resources/after_sale_texts.h"
#include "resources/ticket_texts.h"
#include "service/numbers.h"
#include "store/ticket_table.h"

#include <QCalendar>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QJsonValue>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace after_sale {

namespace {

// A new kind needs a pair here to get its own wording; until then it falls through to the last
// return.
QString kindText(const QString& kind) {
    const std::pair<const QString*, const char*> known[] = {
        {&store::kind::Sold, texts::after_sale::kKindSold},
        {&store::kind::Imported, texts::after_sale::kKindImported},
        {&store::kind::Cancelled, texts::after_sale::kKindCancelled},
        {&store::kind::Moved, texts::after_sale::kKindMoved},
        {&store::kind::Corrected, texts::after_sale::kKindCorrected},
        {&store::kind::Printed, texts::after_sale::kKindPrinted},
        {&store::kind::Withdrawn, texts::after_sale::kKindWithdrawn},
        {&store::kind::Paid, texts::after_sale::kKindPaid}};
    for (const auto& [stored, shown] : known)
        if (*stored == kind)
            return QString::fromUtf8(shown);
    return kind;
}

// QJsonValue::toString() gives an empty string for a number, hence the branch for doubles. A
// column missing from the object also comes out as empty text.
QString jsonText(const QJsonObject& values, int column) {
    const QJsonValue value = values.value(store::columnNames().at(column));
    if (value.isDouble())
        return service::displayText(value.toDouble());
    return value.toString();
}

// The arg() call with several arguments fills the markers in one pass, so a stored text that
// itself contains something like %1 is not substituted again. The template takes date, time,
// origin, destination and seat, in that order.
QString departureSeat(const QJsonObject& values) {
    return QString::fromUtf8(texts::after_sale::kDepartureSeat)
        .arg(jsonText(values, store::Datee), jsonText(values, store::Timee),
             jsonText(values, store::From), jsonText(values, store::Too),
             jsonText(values, store::Seat));
}

QString amount(double value) {
    return service::displayText(value);
}

} // namespace

HistoryDialog::HistoryDialog(const QString& ticket, const QList<store::JournalEntry>& entries,
                             QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(texts::after_sale::kHistoryTitle));
    setLayoutDirection(Qt::RightToLeft);
    setModal(true);

    auto* named = new QLabel(ticket, this);
    named->setObjectName(QStringLiteral("ticket"));
    named->setTextFormat(Qt::PlainText);

    auto* table = new QTableWidget(int(entries.size()), 6, this);
    table->setObjectName(QStringLiteral("entries"));
    table->setHorizontalHeaderLabels({QString::fromUtf8(texts::after_sale::kHistoryWhen),
                                      QString::fromUtf8(texts::after_sale::kHistoryCounter),
                                      QString::fromUtf8(texts::after_sale::kHistoryClerk),
                                      QString::fromUtf8(texts::after_sale::kHistoryWhat),
                                      QString::fromUtf8(texts::after_sale::kHistoryAmounts),
                                      QString::fromUtf8(texts::after_sale::kHistoryReason)});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->hide();
    for (int row = 0; row < entries.size(); ++row) {
        const store::JournalEntry& entry = entries.at(row);
        // The cells, the headers above and the Column enum must keep one order, because What and
        // Amounts serve as column indexes further down.
        const QString cells[] = {
            whenText(entry),    QStringLiteral("%1 (%2)").arg(entry.host).arg(entry.pid),
            entry.clerk,        whatText(entry),
            amountsText(entry), entry.reason,
        };
        for (int column = 0; column < 6; ++column) {
            auto* item = new QTableWidgetItem(cells[column]);
            // The tooltip holds the whole text, for a cell too narrow to show it.
            item->setToolTip(cells[column]);
            table->setItem(row, column, item);
        }
    }
    // The columns are first fitted to their text, so the limit that follows only narrows them: a
    // What column of 400 pixels becomes 260, one of 120 stays 120.
    table->resizeColumnsToContents();
    // Long texts wrap within their cells rather than push the reason off the side.
    for (const int wide : {What, Amounts})
        table->setColumnWidth(wide, std::min(table->columnWidth(wide), 260));
    table->horizontalHeader()->setStretchLastSection(true);
    // Row heights depend on where the text wraps, so they are worked out after the widths are
    // settled.
    table->resizeRowsToContents();

    auto* column = new QVBoxLayout(this);
    column->addWidget(named);
    // Without entries, this line stands above a table that has its headers but no rows.
    if (entries.isEmpty())
        column->addWidget(new QLabel(QString::fromUtf8(texts::after_sale::kHistoryNone), this));
    column->addWidget(table);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* close = buttons->addButton(QString::fromUtf8(texts::after_sale::kClose),
                                            QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    close->setDefault(true);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
    resize(900, 340);
    table->setFocus();
}

// Begins with the kind's wording and adds details for three kinds: both departures and seats for a
// move, both names for a correction, and remarks for a printing. The other kinds are shown by
// their wording alone.
QString HistoryDialog::whatText(const store::JournalEntry& entry) {
    const QString kind = kindText(entry.kind);
    if (entry.kind == store::kind::Moved)
        return kind + QLatin1Char(' ') +
               QString::fromUtf8(texts::after_sale::kMovedFromTo)
                   .arg(departureSeat(entry.before), departureSeat(entry.after));
    if (entry.kind == store::kind::Corrected)
        return kind + QLatin1Char(' ') +
               QString::fromUtf8(texts::after_sale::kNameFromTo)
                   .arg(jsonText(entry.before, store::Name), jsonText(entry.after, store::Name));
    if (entry.kind == store::kind::Printed) {
        QString what = kind;
        if (entry.after.value(QStringLiteral("duplicate")).toBool())
            what += QStringLiteral(" (") + QString::fromUtf8(texts::ticket::kDuplicate) +
                    QLatin1Char(')');
        // The default of true makes an entry without "printed" count as printed; only a stored
        // false adds the remark. A missing "duplicate" counts as false in the same way, so an
        // entry with neither shows just its kind.
        if (!entry.after.value(QStringLiteral("printed")).toBool(true))
            what += QStringLiteral(": ") + QString::fromUtf8(texts::ticket::kNotPrinted);
        return what;
    }
    return kind;
}

// Joins only the amounts the entry has, so absent ones leave no gap. The tests are for presence
// and not for size: a refund stored as 0 is still listed.
QString HistoryDialog::amountsText(const store::JournalEntry& entry) {
    QStringList parts;
    if (entry.price)
        parts << QString::fromUtf8(texts::after_sale::kAmountPrice).arg(amount(*entry.price));
    if (entry.paid)
        parts << QString::fromUtf8(texts::after_sale::kAmountPaid).arg(amount(*entry.paid));
    if (entry.refunded)
        parts << QString::fromUtf8(texts::after_sale::kAmountRefunded).arg(amount(*entry.refunded));
    // The amount kept is shown with its percentage, which reads as 0 when the entry does not hold
    // one.
    if (entry.kept)
        parts << QString::fromUtf8(texts::after_sale::kAmountKept)
                     .arg(amount(*entry.kept), amount(entry.keptPercent.value_or(0)));
    if (entry.keptBy == store::KeptBy::Clerk)
        parts << QString::fromUtf8(texts::after_sale::kKeptByClerk);
    return parts.join(QStringLiteral("، "));
}

// Prefers the local time stored as text. If that does not parse, the UTC time is converted to the
// time zone of the machine showing the history, and if that is invalid too, the stored text is
// shown as it is. For example, 2024-03-20T09:05:00.000 becomes 1403/01/01 09:05:00.
QString HistoryDialog::whenText(const store::JournalEntry& entry) {
    QDateTime local = QDateTime::fromString(entry.local, Qt::ISODateWithMs);
    if (!local.isValid())
        local = entry.utc.toLocalTime();
    if (!local.isValid())
        return entry.local;
    const QCalendar jalali(QCalendar::System::Jalali);
    return local.date().toString(QStringLiteral("yyyy/MM/dd"), jalali) + QLatin1Char(' ') +
           local.time().toString(QStringLiteral("HH:mm:ss"));
}

} // namespace after_sale
