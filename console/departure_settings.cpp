/*
 * Reads the office's seats per departure from the settings; 0 stands for no limit, and only an
 * unusable value, not a missing one, fills `problem`.
 */
#include "console/departure_settings.h"

#include "service/numbers.h"

#include <QSettings>
#include <QString>

namespace console {

int departureSeatsSetting(const QSettings& settings, QString* problem) {
    const QVariant value = settings.value(QLatin1String(kDepartureSeatsKey));
    const QString text = value.toString().trimmed();
    if (!value.isValid() || text.isEmpty())
        return 0;
    bool whole = false;
    const int seats = service::toAsciiDigits(text).toInt(&whole);
    // toInt also fails on overflow, so "0", "-5" and "99999999999" all end in the message.
    if (whole && seats > 0)
        return seats;
    if (problem)
        *problem = QStringLiteral("%1=%2 is not a number of seats; departures have no limit")
                       .arg(QLatin1String(kDepartureSeatsKey), text);
    return 0;
}

} // namespace console
