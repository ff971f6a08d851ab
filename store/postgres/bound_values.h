#pragma once

// Values the server store binds the same way in every statement.

#include "store/row_values.h"
#include "store/service_key.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace store::postgres {

// Text of a hold's or a companion row's text column: a null text is an empty one.
inline QString text(const QString& value) {
    return value.isNull() ? QStringLiteral("") : value;
}

// One text for the service lock; the unit separator cannot be typed into a box.
inline QString serviceLockText(const ServiceKey& key) {
    return keyTexts(key).join(QChar(0x1f));
}

} // namespace store::postgres
