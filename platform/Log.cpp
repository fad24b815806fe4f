/*
 * Sends each line, made terminal-safe by displayText, to syslog at its priority and, when asked,
 * to standard error.
 */
#include "platform/Log.h"

#include "platform/DisplayText.h"

#include <syslog.h>
#include <cstdio>
#include <mutex>

namespace rillow {

namespace {

void write(const QString& line, int priority, bool toTerminal) {
    static std::once_flag opened;
    // openlog runs once, tagging each entry with the process id.
    std::call_once(opened, [] { ::openlog("rillow", LOG_PID, LOG_USER); });
    const QByteArray utf8 = displayText(line).toUtf8();  // names in it come from outside
    ::syslog(priority, "%s", utf8.constData());
    if (toTerminal) std::fprintf(stderr, "%s\n", utf8.constData());
}

}  // namespace

void logRaw(const QString& line) {
    write(line, LOG_NOTICE, true);
}

void log(const QString& message) {
    logRaw(QStringLiteral("Rillow: ") + message);
}

void logDebug(const QString& message) {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool toTerminal = !qEnvironmentVariableIsEmpty("RILLOW_DEBUG");
    write(QStringLiteral("Rillow: ") + message, LOG_DEBUG, toTerminal);
}

}  // namespace rillow
