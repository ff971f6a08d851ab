#pragma once

#include "store/journal.h"
#include "store/service_key.h"

#include <QString>

namespace store_tests {

// The departure the change and cash tests sell on; another time gives another departure.
store::ServiceKey departure(const QString& time = QStringLiteral("08:30"));

// A group refund rule as the office's policy gives it: `percent` of the price kept.
store::RefundRule keeping(double percent);

} // namespace store_tests
