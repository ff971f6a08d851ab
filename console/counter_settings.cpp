#include "console/counter_settings.h"

#include "store/journal.h"

#include <QSettings>
#include <QString>
#include <QStringList>

namespace console {

namespace {

// A value with a comma comes back from QSettings as a list; the office meant one text.
QString textValue(const QSettings& settings, const char* key) {
    const QVariant value = settings.value(QLatin1String(key));
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

} // namespace

void applyCounterSettings(const QSettings& settings) {
    store::setCounterName(textValue(settings, kCounterNameKey));
    store::setClerk(textValue(settings, kClerkKey));
}

} // namespace console
