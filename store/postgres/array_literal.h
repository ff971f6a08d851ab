#pragma once

// Array literals that carry many values in one bound parameter.

#include <QStringList>
#include <QVariant>

namespace store::postgres {

// A text[] literal of the texts.
QString textArray(const QStringList& values);

// A bound value as an element of an array literal: NULL, a number written so that it reads
// back bit for bit, or a quoted text.
QString arrayElement(const QVariant& value);

} // namespace store::postgres
