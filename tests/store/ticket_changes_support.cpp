/*
 * Gives the store tests one fixed route and date to sell on, and a refund rule that holds its own
 * percentage.
 */
#include "ticket_changes_support.h"

namespace store_tests {

store::ServiceKey departure(const QString& time) {
    return {QStringLiteral("1403/05/01"), time, QStringLiteral("تهران"), QStringLiteral("مشهد")};
}

store::RefundRule keeping(double percent) {
    return [percent](const store::CancelFacts& facts) {
        store::Refund refund;
        refund.keptPercent = percent;
        // The kept part is taken from the price, not from paidShare: 900 paid on a price of 1000
        // at 10 percent refunds 800.
        refund.refunded = facts.paidShare - facts.price * percent / 100;
        return refund;
    };
}

} // namespace store_tests
