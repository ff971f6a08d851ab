/*
 * Turns journal entries into the cash figures of a clerk's shift at a counter, of a closed shift
 * and of a whole day, and writes them as JSON or Persian text. Shift and day figures both come
 * from cashFigures, which takes a run's own entries together with the changes made to that run's
 * sales up to a chosen entry. openShift computes the running shift. closeShift repeats that
 * computation, stores its JSON in the journal, and that stored report is what zReport later reads
 * back without computing anew. dayReport cuts a day's entries into pieces at each close and adds
 * their figures into a total.
 */
#include "service/cash_report.h"

#include "service/numbers.h"
#include "store/journal.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>
#include <algorithm>

namespace service {

namespace {

using store::JournalEntry;

// An entry that carries no amount adds nothing, so the sums need no test for absence.
double amount(const std::optional<double>& value) {
    return value.value_or(0.0);
}

// Trimmed because the text is set straight after a label, where padding would show.
QString number(double value) {
    return writeNumber(value).trimmed();
}

// The keys of the office's accounts, with the Persian labels of the reports.
struct Figure {
    // Also the key in the stored JSON, so renaming one makes fromJson read 0 from reports already
    // in the journal.
    const char* key;
    QString label;
};

// The order is a contract: json() pairs these names with its values by position, and the printed
// lines follow the same order.
const QList<Figure>& figureNames() {
    static const QList<Figure> names = {
        {"tickets_sold", QStringLiteral("بليت فروخته (نفر)")},
        {"sales", QStringLiteral("تعداد فروش")},
        {"cancelled", QStringLiteral("بليت باطل شده")},
        {"moved", QStringLiteral("بليت جابجا شده")},
        {"fares", QStringLiteral("جمع کرايه")},
        {"paid_at_sale", QStringLiteral("دريافت هنگام فروش")},
        {"paid_later", QStringLiteral("دريافت بعدي")},
        {"paid", QStringLiteral("جمع دريافت")},
        {"refunded", QStringLiteral("بازپرداخت")},
        {"kept", QStringLiteral("کسر ابطال")},
        {"outstanding", QStringLiteral("مانده طلب")},
        {"float", QStringLiteral("تنخواه اول شيفت")},
        {"expected_cash", QStringLiteral("نقد مورد انتظار")},
    };
    return names;
}

// A run's sales and what their groups owe as of the figures' entry.
struct SaleOwed {
    double total = 0;
    // Fare of one ticket, by which each cancelled ticket lowers what the sale still owes.
    double price = 0;
    // Starts with the payment at the sale and grows with each later payment.
    double paid = 0;
    double used = 0; // paid shares of its cancelled tickets
    int cancelled = 0;
};

} // namespace

// The floats are summed too, so the expected cash of a total can take in the opening money of each
// shift added. What paid() and expectedCash() give is derived, and so is not added here.
void CashFigures::add(const CashFigures& other) {
    ticketsSold += other.ticketsSold;
    sales += other.sales;
    cancelled += other.cancelled;
    moved += other.moved;
    fares += other.fares;
    paidAtSale += other.paidAtSale;
    paidLater += other.paidLater;
    refunded += other.refunded;
    kept += other.kept;
    outstanding += other.outstanding;
    openingFloat += other.openingFloat;
}

QJsonObject CashFigures::json() const {
    // One value for each name in figureNames(), in the same order. A name added there without its
    // value here would make the loop read past the end of this array; a swapped pair would store
    // figures under the wrong keys.
    const double values[] = {double(ticketsSold),
                             double(sales),
                             double(cancelled),
                             double(moved),
                             fares,
                             paidAtSale,
                             paidLater,
                             paid(),
                             refunded,
                             kept,
                             outstanding,
                             openingFloat,
                             expectedCash()};
    QJsonObject object;
    for (qsizetype i = 0; i < figureNames().size(); ++i)
        object.insert(QLatin1String(figureNames().at(i).key), values[i]);
    return object;
}

// The keys "paid" and "expected_cash" are not read back, since both are worked out from the other
// figures. A missing key reads as 0. Counts pass through double, which is exact for whole numbers
// up to 2^53.
CashFigures CashFigures::fromJson(const QJsonObject& object) {
    CashFigures figures;
    figures.ticketsSold = qint64(object.value(QLatin1String("tickets_sold")).toDouble());
    figures.sales = qint64(object.value(QLatin1String("sales")).toDouble());
    figures.cancelled = qint64(object.value(QLatin1String("cancelled")).toDouble());
    figures.moved = qint64(object.value(QLatin1String("moved")).toDouble());
    figures.fares = object.value(QLatin1String("fares")).toDouble();
    figures.paidAtSale = object.value(QLatin1String("paid_at_sale")).toDouble();
    figures.paidLater = object.value(QLatin1String("paid_later")).toDouble();
    figures.refunded = object.value(QLatin1String("refunded")).toDouble();
    figures.kept = object.value(QLatin1String("kept")).toDouble();
    figures.outstanding = object.value(QLatin1String("outstanding")).toDouble();
    figures.openingFloat = object.value(QLatin1String("float")).toDouble();
    return figures;
}

QList<QPair<QString, QString>> CashFigures::lines() const {
    // Goes through json() so that each label finds its value by key and the derived figures are
    // included.
    const QJsonObject values = json();
    QList<QPair<QString, QString>> lines;
    for (const Figure& figure : figureNames())
        lines.append({figure.label, number(values.value(QLatin1String(figure.key)).toDouble())});
    return lines;
}

// The two lists answer different questions. Money and counts come from `entries`, so a refund or
// later payment belongs to the run that handled it, even if the ticket was sold in an earlier one.
// `groupChanges` serves to drop withdrawn sales and to work out what this run's sales still owe. A
// payment found in both lists is therefore not counted twice.
CashFigures cashFigures(const QList<JournalEntry>& entries,
                        const QList<JournalEntry>& groupChanges) {
    CashFigures figures;
    // Collected before the main pass, because a withdrawal is known from the changes and the sale
    // it undoes must be skipped before it is added.
    QSet<qint64> withdrawn;
    for (const JournalEntry& change : groupChanges) {
        if (change.kind == store::kind::Withdrawn)
            withdrawn.insert(change.group);
    }
    QHash<qint64, SaleOwed> owed;
    for (const JournalEntry& entry : entries) {
        if (entry.kind == store::kind::Sold) {
            // Its answer was lost and the clerk dropped it: no ticket sold, no money taken.
            if (withdrawn.contains(entry.entry))
                continue;
            ++figures.sales;
            // A sale counts as at least one ticket: a missing, zero or non-numeric "tedad" gives
            // 1, and a fraction is cut, so 2.9 gives 2.
            figures.ticketsSold +=
                qMax<qint64>(1, qint64(entry.after.value(QLatin1String("tedad")).toDouble()));
            const double total = entry.after.value(QLatin1String("total")).toDouble();
            figures.fares += total;
            figures.paidAtSale += amount(entry.paid);
            // Keyed by the sale's entry number, which is what the changes name as their group.
            // Withdrawn sales never get here, so they owe nothing.
            owed.insert(entry.entry, {total, amount(entry.price), amount(entry.paid), 0, 0});
        } else if (entry.kind == store::kind::Cancelled) {
            // Each such entry stands for one ticket, whatever the size of its sale.
            ++figures.cancelled;
            figures.refunded += amount(entry.refunded);
            figures.kept += amount(entry.kept);
        } else if (entry.kind == store::kind::Moved) {
            ++figures.moved;
        } else if (entry.kind == store::kind::Paid) {
            figures.paidLater += amount(entry.paid);
        } else if (entry.kind == store::kind::Float) {
            // Typed again, the newest holds.
            figures.openingFloat = entry.after.value(QLatin1String("float")).toDouble();
        }
    }
    // Three tickets at 100 with 150 paid, one then cancelled whose paid share was 50: the fare due
    // falls to 200, the payments still held to 100, and 100 stays outstanding. Each sale is
    // floored at zero on its own, so one paid in excess does not hide the debt of another.
    for (const JournalEntry& change : groupChanges) {
        const auto sale = owed.find(change.group);
        // The change belongs to a sale outside this run or to a withdrawn one. dayReport relies on
        // this when it passes the changes of the whole day for each piece.
        if (sale == owed.end())
            continue;
        if (change.kind == store::kind::Paid) {
            sale->paid += amount(change.paid);
        } else if (change.kind == store::kind::Cancelled) {
            // On a cancellation, `paid` is the part of the sale's payments that belonged to the
            // cancelled ticket.
            sale->used += amount(change.paid);
            ++sale->cancelled;
        }
    }
    // A cancelled ticket owes nothing more; what was paid for it is used up by its refund.
    for (const SaleOwed& sale : std::as_const(owed))
        figures.outstanding += qMax(0.0, qMax(0.0, sale.total - sale.price * sale.cancelled) -
                                             (sale.paid - sale.used));
    return figures;
}

namespace {

// Withdrawn sales are included, since their withdrawal is learned from the very changes read for
// this list.
QList<qint64> salesOf(const QList<JournalEntry>& entries) {
    QList<qint64> sales;
    for (const JournalEntry& entry : entries) {
        if (entry.kind == store::kind::Sold)
            sales << entry.entry;
    }
    return sales;
}

// The figures of a run of entries, as of `through`.
store::Result<CashFigures> runFigures(store::TicketStore& store, const QList<JournalEntry>& run,
                                      qint64 through) {
    store::Result<CashFigures> result;
    const QList<qint64> sales = salesOf(run);
    QList<JournalEntry> changes;
    // Without sales nothing can be owed, so the store is not asked; the other figures still come
    // from the run.
    if (!sales.isEmpty()) {
        const store::Result<QList<JournalEntry>> read = store.groupChanges(sales, through);
        if (!read.ok()) {
            result.status = read.status;
            return result;
        }
        changes = read.value;
    }
    result.value = cashFigures(run, changes);
    return result;
}

// The closing entry does not open a shift. A run holding nothing else gives an empty text, and
// reportText then leaves out its starting line.
QString firstLocal(const QList<JournalEntry>& run) {
    for (const JournalEntry& entry : run) {
        if (entry.kind != store::kind::Closed)
            return entry.local;
    }
    return {};
}

} // namespace

QJsonObject Shift::json() const {
    QJsonObject object = figures.json();
    object.insert(QLatin1String("counter"), counter);
    object.insert(QLatin1String("clerk"), clerk);
    // A negative number means there is no such close and is written as null, so it cannot be taken
    // for an entry number.
    object.insert(QLatin1String("z"), close < 0 ? QJsonValue() : QJsonValue(double(close)));
    object.insert(QLatin1String("previous_z"),
                  previousClose < 0 ? QJsonValue() : QJsonValue(double(previousClose)));
    object.insert(QLatin1String("through"), double(through));
    object.insert(QLatin1String("opened"), opened);
    object.insert(QLatin1String("closed"), closed);
    // The difference has a meaning once the cash was counted, so both keys are left out until
    // then.
    if (counted) {
        object.insert(QLatin1String("counted"), *counted);
        object.insert(QLatin1String("difference"), difference());
    }
    return object;
}

// Who closed, when, and under which number come from the journal entry itself; the figures come
// from the report stored in it. Nothing is recomputed, so later payments or cancellations do not
// alter a closed shift.
Shift Shift::fromReport(const JournalEntry& closed) {
    Shift shift;
    const QJsonObject& report = closed.after;
    shift.counter = closed.host;
    shift.clerk = closed.clerk;
    shift.close = closed.entry;
    shift.closed = closed.local;
    // The counterpart of json(): null or a missing key becomes -1, no earlier close.
    const QJsonValue previous = report.value(QLatin1String("previous_z"));
    shift.previousClose = previous.isDouble() ? qint64(previous.toDouble()) : -1;
    shift.through = qint64(report.value(QLatin1String("through")).toDouble());
    shift.opened = report.value(QLatin1String("opened")).toString();
    shift.figures = CashFigures::fromJson(report);
    shift.counted = report.value(QLatin1String("counted")).toDouble();
    return shift;
}

store::Result<Shift> openShift(store::TicketStore& store, const QString& counter,
                               const QString& clerk) {
    store::Result<Shift> result;
    Shift& shift = result.value;
    shift.counter = counter;
    shift.clerk = clerk;
    // Read first, so that one fixed entry bounds all the reads below. Entries added meanwhile lie
    // past it and do not slip into part of the figures.
    const store::Result<qint64> last = store.lastEntry();
    if (!last.ok()) {
        result.status = last.status;
        return result;
    }
    // One past the newest entry, so that a close which is itself the newest still lies before the
    // bound.
    const store::Result<std::optional<JournalEntry>> previous =
        store.shiftClose(counter, clerk, last.value + 1, store::TicketStore::Side::Before);
    if (!previous.ok()) {
        result.status = previous.status;
        return result;
    }
    shift.through = last.value;
    shift.previousClose = previous.value ? previous.value->entry : -1;
    // With no earlier close the -1 is raised to 0, the start of the journal.
    const store::Result<QList<JournalEntry>> entries =
        store.shiftEntries(counter, clerk, qMax<qint64>(0, shift.previousClose), shift.through);
    if (!entries.ok()) {
        result.status = entries.status;
        return result;
    }
    shift.opened = firstLocal(entries.value);
    const store::Result<CashFigures> figures = runFigures(store, entries.value, shift.through);
    result.status = figures.status;
    shift.figures = figures.value;
    return result;
}

// `previousClose` is the close the caller's figures were based on. The shift is computed afresh on
// each attempt, and the store is given both the previous close and the last entry those figures
// cover. After ten busy attempts the last busy status is returned and nothing is closed.
store::Result<Shift> closeShift(store::TicketStore& store, double counted, qint64 previousClose) {
    store::Result<Shift> result;
    // The clerk's own sales meanwhile (another window of this counter) mean new figures.
    for (int attempt = 0; attempt < 10; ++attempt) {
        result = openShift(store, store::counterName(), store::clerk());
        if (!result.ok())
            return result;
        // Another close has come since the caller looked. Going on would close a different, newer
        // shift with cash counted for the old one.
        if (result.value.previousClose != previousClose) {
            result.status = store::failure(store::StoreError::Gone,
                                           QStringLiteral("the shift is closed already"));
            return result;
        }
        // Must be set before json() is called below, or the stored report would lack the count and
        // the difference. openShift replaces the whole result, so it is set again on each attempt.
        result.value.counted = counted;
        const store::Result<qint64> closed =
            store.closeShift(result.value.previousClose, result.value.through, result.value.json());
        result.status = closed.status;
        // Figures from this attempt may be out of date by now, so they are computed again rather
        // than sent again.
        if (closed.status.error == store::StoreError::Busy)
            continue;
        if (!closed.ok())
            return result;
        // The close is already stored at this point. If it cannot be read back, the result still
        // succeeds, with the figures just sent and the new number filled in.
        const store::Result<std::optional<JournalEntry>> entry = store.journalEntry(closed.value);
        if (entry.ok() && entry.value)
            result.value = Shift::fromReport(*entry.value);
        else
            result.value.close = closed.value;
        return result;
    }
    return result;
}

store::Result<Shift> zReport(store::TicketStore& store, qint64 number) {
    store::Result<Shift> result;
    const store::Result<std::optional<JournalEntry>> entry = store.journalEntry(number);
    result.status = entry.status;
    if (!entry.ok())
        return result;
    // A number that exists but belongs to another kind of entry is refused just as a missing one
    // is, since its contents are no report.
    if (!entry.value || entry.value->kind != store::kind::Closed) {
        result.status =
            store::failure(store::StoreError::Gone, QStringLiteral("no Z report %1").arg(number));
        return result;
    }
    result.value = Shift::fromReport(*entry.value);
    return result;
}

store::Result<DayReport> dayReport(store::TicketStore& store, const QString& day,
                                   const QString& counter) {
    store::Result<DayReport> result;
    DayReport& report = result.value;
    report.day = day;
    const store::Result<QList<JournalEntry>> entries = store.dayEntries(day, counter);
    // Read after the entries, so that the bound used for shifts still open does not fall below an
    // entry already in hand.
    const store::Result<qint64> last = entries.ok() ? store.lastEntry() : store::Result<qint64>{};
    if (!entries.ok() || !last.ok()) {
        result.status = entries.ok() ? last.status : entries.status;
        return result;
    }
    // Each clerk's entries on each counter, cut where a Z closes a shift.
    QList<QPair<QString, QString>> order;
    // The last run in each list is the one still being filled.
    QHash<QPair<QString, QString>, QList<QList<JournalEntry>>> runs;
    for (const JournalEntry& entry : entries.value) {
        const QPair<QString, QString> key{entry.host, entry.clerk};
        auto found = runs.find(key);
        if (found == runs.end()) {
            order << key;
            found = runs.insert(key, {QList<JournalEntry>()});
        }
        // The close goes into the run it ends, and an empty run is opened after it. Two sales, a Z
        // and one more sale thus give a run of three entries and a run of one; a day ending on the
        // Z leaves an empty run, which is skipped below.
        found->last() << entry;
        if (entry.kind == store::kind::Closed)
            found->append(QList<JournalEntry>());
    }
    struct Piece {
        Shift shift;
        // Number of the piece's first entry, to put the pieces back into journal order after
        // grouping by counter and clerk.
        qint64 first = 0;
        QList<JournalEntry> run;
    };
    QList<Piece> pieces;
    for (const auto& key : std::as_const(order)) {
        for (const QList<JournalEntry>& run : std::as_const(runs[key])) {
            if (run.isEmpty())
                continue;
            Shift shift;
            shift.counter = key.first;
            shift.clerk = key.second;
            shift.opened = firstLocal(run);
            std::optional<JournalEntry> close;
            if (run.last().kind == store::kind::Closed) {
                close = run.last();
            } else {
                // The day ended with the shift open, but it may have been closed on a later day.
                // That close supplies the number and the limit up to which changes count.
                const store::Result<std::optional<JournalEntry>> next = store.shiftClose(
                    key.first, key.second, run.last().entry, store::TicketStore::Side::After);
                if (!next.ok()) {
                    result.status = next.status;
                    return result;
                }
                close = next.value;
            }
            // The piece's figures are not taken from the stored report, which may cover other days
            // as well; they are computed below from this day's entries.
            if (close) {
                const Shift closed = Shift::fromReport(*close);
                shift.close = closed.close;
                shift.closed = closed.closed;
                shift.previousClose = closed.previousClose;
                shift.through = closed.through;
                // The count stays with the piece that holds the Z. A piece whose shift was closed
                // later shows the close but no count.
                if (run.last().kind == store::kind::Closed)
                    shift.counted = closed.counted;
            } else {
                // No close yet, so changes count up to the newest entry.
                shift.through = last.value;
            }
            pieces.append({shift, run.first().entry, run});
        }
    }
    // The changes of every sale of the day in one read, as of the latest piece; each piece
    // takes those up to its own entry.
    QList<qint64> sales;
    qint64 through = 0;
    for (const Piece& piece : std::as_const(pieces)) {
        sales << salesOf(piece.run);
        through = qMax(through, piece.shift.through);
    }
    QList<JournalEntry> changes;
    if (!sales.isEmpty()) {
        const store::Result<QList<JournalEntry>> read = store.groupChanges(sales, through);
        if (!read.ok()) {
            result.status = read.status;
            return result;
        }
        changes = read.value;
    }
    for (Piece& piece : pieces) {
        QList<JournalEntry> upTo;
        for (const JournalEntry& change : std::as_const(changes)) {
            // With one piece ending at entry 40 and another at 90, a payment at 60 is left out of
            // the first, whose sale stays outstanding there as it was at its close.
            if (change.entry <= piece.shift.through)
                upTo << change;
        }
        piece.shift.figures = cashFigures(piece.run, upTo);
    }
    // Pieces were built clerk by clerk; sorting by first entry lists them in the order their work
    // began.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.first < b.first; });
    for (const Piece& piece : std::as_const(pieces)) {
        report.shifts << piece.shift;
        report.total.add(piece.shift.figures);
    }
    return result;
}

QJsonObject DayReport::json() const {
    // One element for each piece, so a counter appears more than once when it had several clerks
    // or closed during the day.
    QJsonArray counters;
    for (const Shift& shift : shifts)
        counters.append(shift.json());
    QJsonObject object;
    object.insert(QLatin1String("date"), day);
    object.insert(QLatin1String("total"), total.json());
    object.insert(QLatin1String("counters"), counters);
    return object;
}

namespace {

QString figureText(const CashFigures& figures) {
    QString text;
    for (const auto& [label, value] : figures.lines())
        text += label + QStringLiteral(": ") + value + u'\n';
    return text;
}

} // namespace

QString DayReport::text() const {
    QString text = QStringLiteral("گزارش روز %1\n").arg(day);
    for (const Shift& shift : shifts) {
        text += QStringLiteral("\nباجه %1، %2").arg(shift.counter, shift.clerk);
        if (shift.close >= 0)
            text += QStringLiteral("، Z شماره %1").arg(shift.close);
        text += u'\n' + figureText(shift.figures);
    }
    text += QStringLiteral("\nجمع روز\n") + figureText(total);
    return text;
}

// An X report has no number of its own. ZCopy shares the Z heading and gets an extra line marking
// it as a second print.
QString reportText(const Shift& shift, ReportKind kind) {
    QString text = kind == ReportKind::X ? QStringLiteral("گزارش X")
                                         : QStringLiteral("گزارش Z شماره %1").arg(shift.close);
    if (kind == ReportKind::ZCopy)
        text += QStringLiteral("\nنسخه دوم");
    text += QStringLiteral("\nباجه %1، %2\n").arg(shift.counter, shift.clerk);
    if (!shift.opened.isEmpty())
        text += QStringLiteral("از %1\n").arg(shift.opened);
    if (!shift.closed.isEmpty())
        text += QStringLiteral("تا %1\n").arg(shift.closed);
    text += figureText(shift.figures);
    // The counted cash and its difference are printed when a count was given, so a shift still
    // running shows neither.
    if (shift.counted) {
        text += QStringLiteral("نقد شمرده: %1\n").arg(number(*shift.counted));
        text += QStringLiteral("اختلاف: %1\n").arg(number(shift.difference()));
    }
    return text;
}

} // namespace service
