/*
 * Chooses the program's mode from the raw arguments before any Qt application exists. With windows
 * built in, any command line without --headless or --version goes to the windowed command.
 * Otherwise a QCoreApplication is made: --headless runs the headless command, and anything else
 * prints the version (marked in loopback mode) and returns 0.
 */
#include "app/HeadlessCommand.h"
#include "platform/Network.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#ifdef RILLOW_HAS_WINDOWS
#include "app/WindowedCommand.h"
#endif

namespace {

// Matches whole arguments exactly and skips argv[0], so "--headless=1" does not count.
bool hasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const bool headless = hasArgument(argc, argv, "--headless");
    const bool version = hasArgument(argc, argv, "--version");
#ifdef RILLOW_HAS_WINDOWS
    // Windows need a QGuiApplication, made with Qt Quick's OpenGL prepared first.
    if (!headless && !version) return rillow::runWindowedCommand(argc, argv);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Rillow"));
    QCoreApplication::setApplicationVersion(QStringLiteral(RILLOW_VERSION));
    const QStringList args = QCoreApplication::arguments();
    if (headless) return rillow::runHeadlessCommand(args);
    std::printf("Rillow %s%s\n", RILLOW_VERSION,
                rillow::isLoopbackMode() ? " (loopback network)" : "");
    return 0;
}
