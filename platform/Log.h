#pragma once
// Logging to the system log (syslog, identity "rillow") and to standard error.
// Any thread; never blocks on anything but the write itself.

#include <QString>

namespace rillow {

// Writes `line` as given (callers use texts such as "Rillow mpv error (...): ..."), made safe
// for a terminal by `displayText`: one line, no escape sequences.
void logRaw(const QString& line);

// Writes "Rillow: " + `message`.
void log(const QString& message);

// "Rillow: " + `message` at debug level: to the system log only, and to standard error when
// RILLOW_DEBUG is set. For what helps a bug report but would alarm a user in a terminal.
void logDebug(const QString& message);

}  // namespace rillow
