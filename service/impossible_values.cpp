#include "service/impossible_values.h"

#include "service/entry_rules.h"
#include "store/ticket_table.h"

#include <QLocale>
#include <cmath>

namespace service {

namespace {

bool isWhole(double value) {
    return std::isfinite(value) && value == std::floor(value);
}

QString shown(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<QString> impossibleValue(int column, const QVariant& value) {
    if (value.isNull())
        return std::nullopt;
    if (!store::isNumberColumn(column)) {
        // No box takes a control character: typed ones move the focus, pasted ones go.
        const QString text = value.toString();
        for (const QChar c : text) {
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                return QStringLiteral("a control character (U+%1)")
                    .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
        return std::nullopt;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return shown(number);
    switch (column) {
    case store::Seat:
        // Seats are numbered from 1, one after another.
        if (!isWhole(number) || number < 1 || number > kMostSeats)
            return shown(number);
        return std::nullopt;
    case store::Tedad:
        // An empty or 0 persons box was once taken as a sale without companions.
        if (!isWhole(number) || number < 0 || number > kMaxPersons)
            return shown(number);
        return std::nullopt;
    default:
        // Amounts a clerk types are whole or decimal numbers that a double keeps exactly.
        if (std::fabs(number) > kLargestExactAmount)
            return shown(number);
        return std::nullopt;
    }
}

} // namespace service
