#pragma once

#include "service/entry_rules.h"

#include <QString>
#include <QStringView>

// The fare of a sale, in the sale window's number boxes: persons, price of one ticket, total,
// paid, remaining. The total and the remaining box compute themselves from the others as the
// clerk types; the arithmetic is on the boxes' numeric reading, and nothing is rounded.

namespace service {

// The total box's text: persons x price.
QString fareTotal(QStringView persons, QStringView price);
// The remaining box's text: total - paid; a balance owed to the passenger shows as "-N".
QString fareRemaining(QStringView total, QStringView paid);

// An amount box's text by its column (store::Money, Total, Pay, Mand): only the remaining
// balance may be below zero (change owed).
AmountEntry checkFareAmount(int column, QStringView text);
// What a fare box's rule says of its text, persons (store::Tedad) included.
Entry checkFareBox(int column, QStringView text);

} // namespace service
