/*
 * Holds the journal tables against the stored tickets by running read-only queries and turning the
 * rows they find into faults. The caller supplies the query function and two column names, so the
 * same SQL serves different engines. One helper runs a statement and remembers a failure, another
 * turns found rows into faults up to the limit. A count of the journal comes first and ends the
 * check if it fails. The per-ticket and per-group questions follow, and the imported lots come
 * last because they need two further counts each.
 */
#include "store/journal_check.h"

namespace store {

namespace {

// Money is compared to the rial: sums of doubles may differ in the last bits.
constexpr double kTolerance = 0.005;

// The kinds that take a ticket out of belit, as an SQL list. Both tests for departed tickets
// splice in this text, so they agree on what counts as leaving. A new kind that removes rows has
// to be added here, or its tickets are reported as gone without an entry.
QString leaving() {
    return QStringLiteral("('cancelled', 'withdrawn')");
}

} // namespace

// The two column names go into the SQL text through arg(), because a placeholder can stand for a
// value but not for a column. They must therefore be fixed names chosen by the engine, not typed
// text. A failed status can come back together with faults found before the failure, so read the
// status first.
Result<JournalCheck> checkJournalWith(const RowsQuery& query, const QString& rowId,
                                      const QString& holdRow, int limit) {
    Result<JournalCheck> result;
    JournalCheck& check = result.value;
    // A failure is kept in the shared result, and a later statement that succeeds does not clear
    // it. That lets the checks below run one after another without testing each read.
    const auto rows = [&](const QString& sql, const QVariantList& values = {}) {
        const Result<QList<QVariantList>> read = query(sql, values);
        if (!read.ok())
            result.status = read.status;
        return read.value;
    };
    // Takes at most `limit` rows and sets the kind itself, which is why the callbacks leave that
    // field as {}. The flag is only ever raised, so a later check with few rows cannot hide that
    // an earlier one was cut short.
    const auto add = [&](JournalFault::Kind kind, const QList<QVariantList>& found,
                         const std::function<JournalFault(const QVariantList&)>& fault) {
        for (qsizetype i = 0; i < found.size() && i < limit; ++i) {
            JournalFault one = fault(found.at(i));
            one.kind = kind;
            check.faults << one;
        }
        check.more = check.more || found.size() > limit;
    };
    // One row beyond the limit is asked for as the sign that there are more. With a limit of 50,
    // 51 rows give 50 faults and set `more`, while exactly 50 rows leave it unset.
    const QVariantList more = {limit + 1};

    // This count also serves as the probe for the journal table: when it cannot be read, the
    // function returns with `present` still false.
    const QList<QVariantList> count = rows(QStringLiteral("SELECT count(*) FROM belit_journal"));
    if (!result.ok())
        return result;
    check.present = true;
    check.entries = count.value(0).value(0).toLongLong();

    // Every ticket has its sale or import entry (a pending sale's rows are no tickets yet).
    add(JournalFault::Kind::NoEntry,
        rows(QStringLiteral(
                 "SELECT b.%1 FROM belit b WHERE NOT EXISTS (SELECT 1 FROM belit_hold_row h WHERE "
                 "h.%2 = b.%1) AND NOT EXISTS (SELECT 1 FROM belit_journal_ticket t JOIN "
                 "belit_journal j ON j.entry = t.entry WHERE t.ticket = b.%1 AND j.kind IN "
                 "('sold', 'imported')) AND NOT EXISTS (SELECT 1 FROM belit_journal l WHERE "
                 "l.last_ticket IS NOT NULL AND l.last_ticket >= b.%1 AND l.ticket <= b.%1) "
                 "ORDER BY b.%1 LIMIT ?")
                 .arg(rowId, holdRow),
             more),
        [](const QVariantList& row) {
            // An imported lot covers its tickets by range, so a ticket with number 7 passes when a
            // lot runs from 5 to 9, even if no row names it singly.
            const RowId ticket = row.at(0).toLongLong();
            return JournalFault{
                {},
                ticket,
                -1,
                QStringLiteral("ticket %1 has no sale or import entry").arg(ticket)};
        });

    // Grouping by ticket gives one fault per ticket however often it was cancelled, and min(entry)
    // makes the fault point at its first cancellation.
    add(JournalFault::Kind::CancelledTwice,
        rows(QStringLiteral("SELECT ticket, count(*), min(entry) FROM belit_journal WHERE kind = "
                            "'cancelled' GROUP BY ticket HAVING count(*) > 1 ORDER BY ticket "
                            "LIMIT ?"),
             more),
        [](const QVariantList& row) {
            const RowId ticket = row.at(0).toLongLong();
            return JournalFault{{},
                                ticket,
                                row.at(2).toLongLong(),
                                QStringLiteral("ticket %1 is cancelled %2 times")
                                    .arg(ticket)
                                    .arg(row.at(1).toLongLong())};
        });

    add(JournalFault::Kind::CancelledStillStored,
        rows(QStringLiteral("SELECT j.ticket, j.entry FROM belit_journal j JOIN belit b ON b.%1 = "
                            "j.ticket WHERE j.kind = 'cancelled' ORDER BY j.entry LIMIT ?")
                 .arg(rowId),
             more),
        [](const QVariantList& row) {
            const RowId ticket = row.at(0).toLongLong();
            return JournalFault{{},
                                ticket,
                                row.at(1).toLongLong(),
                                QStringLiteral("ticket %1 is cancelled (entry %2) but still stored")
                                    .arg(ticket)
                                    .arg(row.at(1).toLongLong())};
        });

    // A refund within the ticket's paid share, the share within its price; and a group's
    // refunds within what the group paid, whatever order its tickets went in.
    add(JournalFault::Kind::RefundAbovePaid,
        rows(QStringLiteral("SELECT entry, ticket, refunded, paid, price FROM belit_journal WHERE "
                            "kind = 'cancelled' AND (coalesce(refunded, 0) > coalesce(paid, 0) + "
                            "? OR coalesce(refunded, 0) + ? < 0 OR coalesce(paid, 0) > "
                            "coalesce(price, 0) + ?) ORDER BY entry LIMIT ?"),
             {kTolerance, kTolerance, kTolerance, limit + 1}),
        [](const QVariantList& row) {
            // The tolerance is bound once for each of the three comparisons. With a price of 100
            // and 60 paid, a refund of 60.004 passes and one of 60.01 is reported. Missing amounts
            // count as 0, so a refund with no paid share recorded is a fault too.
            return JournalFault{{},
                                row.at(1).toLongLong(),
                                row.at(0).toLongLong(),
                                QStringLiteral("entry %1 refunds %2 on ticket %3, of which %4 was "
                                               "paid at a price of %5")
                                    .arg(row.at(0).toLongLong())
                                    .arg(row.at(2).toDouble(), 0, 'f', 2)
                                    .arg(row.at(1).toLongLong())
                                    .arg(row.at(3).toDouble(), 0, 'f', 2)
                                    .arg(row.at(4).toDouble(), 0, 'f', 2)};
        });
    // The group's money is what its sale entry paid plus its later 'paid' entries. If the sale
    // paid 100 and a later payment 50, two cancellations refunding 80 each make 160 against 150
    // and are reported. The left join keeps a group whose first entry cannot be found; its own
    // payment then counts as 0.
    add(JournalFault::Kind::RefundAbovePaid,
        rows(QStringLiteral(
                 "SELECT c.grp, c.refunded, coalesce(g.paid, 0) + coalesce((SELECT sum(p.paid) "
                 "FROM belit_journal p WHERE p.grp = c.grp AND p.kind = 'paid'), 0) AS paid FROM "
                 "(SELECT grp, sum(coalesce(refunded, 0)) AS refunded, sum(coalesce(paid, 0)) AS "
                 "used FROM belit_journal WHERE kind = 'cancelled' AND grp IS NOT NULL GROUP BY "
                 "grp) c LEFT JOIN belit_journal g ON g.entry = c.grp WHERE c.refunded > "
                 "coalesce(g.paid, 0) + coalesce((SELECT sum(p.paid) FROM belit_journal p WHERE "
                 "p.grp = c.grp AND p.kind = 'paid'), 0) + ? ORDER BY c.grp LIMIT ?"),
             {kTolerance, limit + 1}),
        [](const QVariantList& row) {
            // The fault concerns a whole group, so it names the group's entry and leaves the
            // ticket at -1.
            return JournalFault{{},
                                -1,
                                row.at(0).toLongLong(),
                                QStringLiteral("the group of entry %1 got %2 back of the %3 it "
                                               "paid")
                                    .arg(row.at(0).toLongLong())
                                    .arg(row.at(1).toDouble(), 0, 'f', 2)
                                    .arg(row.at(2).toDouble(), 0, 'f', 2)};
        });

    // Every ticket that left belit has the entry that took it out.
    add(JournalFault::Kind::LeftWithoutEntry,
        rows(QStringLiteral(
                 "SELECT DISTINCT t.ticket FROM belit_journal_ticket t JOIN belit_journal j ON "
                 "j.entry = t.entry WHERE j.kind IN ('sold', 'imported') AND NOT EXISTS (SELECT 1 "
                 "FROM belit b WHERE b.%1 = t.ticket) AND NOT EXISTS (SELECT 1 FROM "
                 "belit_journal_ticket ct JOIN belit_journal c ON c.entry = ct.entry WHERE "
                 "ct.ticket = t.ticket AND c.kind IN %2) ORDER BY t.ticket LIMIT ?")
                 .arg(rowId, leaving()),
             more),
        [](const QVariantList& row) {
            // This covers tickets listed by number under a sale or import. DISTINCT keeps a ticket
            // listed by several such entries from being reported more than once.
            const RowId ticket = row.at(0).toLongLong();
            return JournalFault{{},
                                ticket,
                                -1,
                                QStringLiteral("ticket %1 left the tickets without an entry saying "
                                               "so")
                                    .arg(ticket)};
        });
    // A lot names its range and how many came in: those not stored now must have left with
    // an entry, and no ticket may have joined it.
    const QList<QVariantList> lots = rows(QStringLiteral(
        "SELECT entry, ticket, last_ticket, after FROM belit_journal WHERE last_ticket IS NOT "
        "NULL ORDER BY entry"));
    // Lots are compared by count, not ticket by ticket. If 90 tickets came in, 85 stored and 5
    // gone with entries balance, while 84 and 5 make a fault.
    QList<QVariantList> lotFaults;
    for (const QVariantList& lot : lots) {
        // A lot whose JSON has no such number reads as 0, so it is reported as soon as one ticket
        // in its range is stored or gone.
        const qint64 came =
            jsonObject(lot.at(3).toString()).value(QStringLiteral("tickets")).toInteger();
        const QVariantList range = {lot.at(1), lot.at(2)};
        // Counts whatever rows lie in the range now, so a row that joined the lot later raises the
        // sum above the number that came in.
        const qint64 stored =
            rows(QStringLiteral("SELECT count(*) FROM belit WHERE %1 >= ? AND %1 <= ?").arg(rowId),
                 range)
                .value(0)
                .value(0)
                .toLongLong();
        // DISTINCT counts a ticket once even when several entries say it left; otherwise the sum
        // would come out too high.
        const qint64 left =
            rows(
                QStringLiteral("SELECT count(DISTINCT ct.ticket) FROM belit_journal_ticket ct JOIN "
                               "belit_journal c ON c.entry = ct.entry WHERE ct.ticket >= ? AND "
                               "ct.ticket <= ? AND c.kind IN %1")
                    .arg(leaving()),
                range)
                .value(0)
                .value(0)
                .toLongLong();
        // A failed read must not reach the comparison below, where its missing count would be
        // taken as 0 and look like lost tickets.
        if (!result.ok())
            return result;
        if (stored + left != came)
            lotFaults << QVariantList{lot.at(0), came, stored, left};
    }
    // The collected rows carry entry, tickets that came in, stored and gone, in that order. The
    // lot query has no LIMIT, so it is here that the faults are cut to the limit.
    add(JournalFault::Kind::LeftWithoutEntry, lotFaults, [](const QVariantList& row) {
        return JournalFault{{},
                            -1,
                            row.at(0).toLongLong(),
                            QStringLiteral("the %1 tickets imported at entry %2 are %3 stored "
                                           "and %4 gone with their entries")
                                .arg(row.at(1).toLongLong())
                                .arg(row.at(0).toLongLong())
                                .arg(row.at(2).toLongLong())
                                .arg(row.at(3).toLongLong())};
    });
    return result;
}

} // namespace store
