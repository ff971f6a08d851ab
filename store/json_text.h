#pragma once

// An object's compact JSON text as Qt's own writer gives it (keys in the object's order,
// numbers and escapes its way), written straight into the text: the journal compares and
// reads back what earlier versions stored, so not one character may differ.

#include <QJsonObject>
#include <QString>

namespace store {

QString compactJson(const QJsonObject& object);

} // namespace store
