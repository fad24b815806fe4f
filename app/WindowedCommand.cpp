#include "app/WindowedCommand.h"

#include "app/HeadlessDemo.h"
#include "app/TerminationSignals.h"
#include "app/WindowedPlayer.h"
#include "engine/TorrentEngine.h"
#include "platform/Network.h"
#include "playback/ui/QuickGL.h"

#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>

namespace rillow {

namespace {

constexpr const char* kUsage =
    "usage: rillow [--audio-device NAME] <magnet | .torrent file | media file or folder>\n"
    "       rillow --demo [--audio-device NAME]\n"
    "       rillow --headless ... (no display needed; see rillow --headless)\n";

}  // namespace

int runWindowedCommand(int argc, char** argv) {
    WindowedOptions options;
    bool demo = false;
    QStringList inputs;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--demo")) {
            demo = true;
        } else if (argument == QLatin1String("--audio-device") && i + 1 < argc) {
            options.audioDevice = QString::fromLocal8Bit(argv[++i]);
        } else if (argument.startsWith(QLatin1String("--"))) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            inputs.append(argument);
        }
    }
    if (demo ? !inputs.isEmpty() : inputs.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Rillow: no display to open a window on; rillow --headless plays without one\n",
                   stderr);
        return 2;
    }

    prepareQuickGL();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Rillow"));
    QGuiApplication::setApplicationVersion(QStringLiteral(RILLOW_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("rillow"));
    // The player ends in order after its window closed (see WindowedPlayer), not at once.
    QGuiApplication::setQuitOnLastWindowClosed(false);

    // The demo never leaves the machine, whatever the environment says.
    if (demo) forceLoopbackMode();
    HeadlessDemo demoSource;
    if (demo) {
        std::printf("Rillow demo: seeding a %d s clip from 127.0.0.1 at %d kB/s\n",
                    HeadlessDemo::kClipSeconds, HeadlessDemo::kSeedRateBytesPerSecond / 1000);
        std::fflush(stdout);
        const auto magnet = demoSource.prepare(TorrentEngine::stateFolder());
        if (!magnet) {
            std::fprintf(stderr, "Rillow demo: %s\n", qPrintable(demoSource.error()));
            return 1;
        }
        options.input = *magnet;
        options.removeTorrentAtEnd = true;  // every demo run streams afresh
    } else {
        options.input = inputs.first();
    }

    TerminationSignals signals;
    WindowedPlayer player(options);
    int received = 0;
    QObject::connect(&signals, &TerminationSignals::received, &player,
                     [&player, &received](int number) {
                         // A second signal while shutting down means the user will not wait.
                         if (++received > 1) std::_Exit(128 + number);
                         player.stop(QString::fromLatin1(TerminationSignals::name(number)));
                     });
    QObject::connect(&player, &WindowedPlayer::finished, &app,
                     [](int code) { QCoreApplication::exit(code); });
    if (!player.start()) return player.exitCode();
    return QGuiApplication::exec();
}

}  // namespace rillow
