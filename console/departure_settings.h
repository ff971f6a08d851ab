#pragma once

class QSettings;
class QString;

namespace console {

// The office's capacity of a departure without its own: `[departures]` `seats=N`.
inline constexpr char kDepartureSeatsKey[] = "departures/seats";

// The seats setting: N, or 0 for none (no limit). A value that is not a whole number above zero
// is none too, and `problem` (when given) says what was written.
int departureSeatsSetting(const QSettings& settings, QString* problem = nullptr);

} // namespace console
