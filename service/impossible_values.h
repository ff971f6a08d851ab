#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// Values that no sale of the sale window stores, for telling an office what an old file holds
// before it is sold on. Such rows are copied as they are; this only names them.

namespace service {

// More seats than this on one departure is no bus, train or ship of any terminal.
inline constexpr double kMostSeats = 100000;

// Why `value` in column `column` (store::Column) cannot come from a sale, or nothing when a
// sale could have stored it.
std::optional<QString> impossibleValue(int column, const QVariant& value);

} // namespace service
