#pragma once

#include "store/journal.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

class QSettings;

namespace service {

// The office's refund policy: a table of rules, each "while at least `minutesBefore` minutes
// remain before departure and at most `minutesSinceSale` minutes have passed since the sale,
// `percentKept` of the ticket's price is kept". The first rule that holds decides. A rule
// without a bound on one side holds whatever that side is; one bounded by the time since
// the sale never holds for a ticket whose sale time is not known (imported from before).
struct PolicyRow {
    std::optional<int> minutesBefore; // may be negative: after departure
    std::optional<int> minutesSinceSale;
    double percentKept = 0;

    bool operator==(const PolicyRow&) const = default;
};

class RefundPolicy final {
public:
    // The national road-transport rule: 10 % kept until one hour before departure, 50 % after.
    static RefundPolicy nationalRule();
    // The settings' form: rules separated by '|', each "BEFORE SINCE PERCENT", '*' for no
    // bound, e.g. "120 60 0 | 60 * 10 | * * 50". Nothing, and `error` says why, when it does
    // not read (a percentage outside 0..100, no rule that always holds at the end, ...).
    static std::optional<RefundPolicy> parse(const QString& text, QString* error = nullptr);
    // `refunds/policy` of the counter's settings; the national rule when it is not set, and
    // also (with `error` saying why) when it does not read.
    static RefundPolicy fromSettings(const QSettings& settings, QString* error = nullptr);
    static constexpr const char* kSettingsKey = "refunds/policy";

    const QList<PolicyRow>& rows() const { return m_rows; }
    QString text() const;

    // The share kept for a departure given by its date and time texts (a Jalali yyyy/mm/dd and
    // hh:mm, in Persian or Latin digits) at `now`, for a ticket sold at `soldUtc` (invalid:
    // not known). Nothing when the texts do not read as a moment: the clerk then decides.
    std::optional<double> percentKept(const QString& date, const QString& time,
                                      const QDateTime& soldUtc, const QDateTime& now) const;

    // The store's rule for a cancellation at `now`: the policy's share where the ticket's
    // departure reads, else `clerkPercent`, which the journal then names as the clerk's. With
    // neither, the whole paid share is kept: nothing is refunded that nobody decided.
    store::RefundRule storeRule(std::optional<double> clerkPercent, const QDateTime& now) const;

private:
    QList<PolicyRow> m_rows;
};

// The refund of a ticket when `percentKept` of its price is kept: what was paid for it less
// that share, never below 0 nor above what was paid.
store::Refund refundOf(const store::CancelFacts& facts, double percentKept, store::KeptBy by);

} // namespace service
