#pragma once

class QSettings;

namespace console {

// Who the journal says made each entry of this counter: `[counter]` `name=` (else the PC's
// host name: several counters on one PC, or a PC replaced, keep the counter's own name) and
// `clerk=` (else the login, where the login is not the clerk's name).
inline constexpr char kCounterNameKey[] = "counter/name";
inline constexpr char kClerkKey[] = "counter/clerk";

// Takes both settings for every entry this process writes from now on.
void applyCounterSettings(const QSettings& settings);

} // namespace console
