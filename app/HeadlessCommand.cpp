/*
 * Parses the headless command line into `HeadlessOptions`, prepares the in-process demo seeder for
 * `--demo`, then runs a `HeadlessRunner` inside the Qt event loop until it reports an exit code.
 * Termination signals are routed to the runner's orderly stop, and the runner's `finished` signal
 * ends the event loop with its code. The locals are declared so that C++ destroys them in reverse
 * order: runner first, then the demo's seeder, then the cancelled-task finisher.
 */
#include "app/HeadlessCommand.h"

#include "app/HeadlessDemo.h"
#include "app/HeadlessRunner.h"
#include "app/TerminationSignals.h"
#include "engine/TorrentEngine.h"
#include "platform/CancelledTasks.h"
#include "platform/Network.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

namespace rillow {

namespace {

constexpr const char* kUsage =
    "usage: rillow --headless [--audio-device NAME] <magnet | .torrent file | media file or "
    "folder>\n"
    "       rillow --headless --demo [--audio-device NAME]\n";

}  // namespace

int runHeadlessCommand(const QStringList& arguments) {
    HeadlessOptions options;
    bool demo = false;
    QStringList inputs;
    // Index 0 is the program name; `--headless` is skipped wherever it appears.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--headless")) continue;
        if (argument == QLatin1String("--demo")) {
            demo = true;
        } else if (argument == QLatin1String("--audio-device") && i + 1 < arguments.size()) {
            options.audioDevice = arguments[++i];
        } else if (argument.startsWith(QLatin1String("--"))) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            inputs.append(argument);
        }
    }
    // The demo takes no input and anything else takes exactly one: `rillow --headless a b` has two
    // inputs and exits with 2.
    if (demo ? !inputs.isEmpty() : inputs.size() != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The demo never leaves the machine, whatever the environment says.
    if (demo) forceLoopbackMode();
    const CancelledTasksFinisher finisher;  // destroyed last: after the engine's tasks
    // Declared before the runner, so the seeder keeps serving the magnet for as long as the runner
    // streams from it.
    HeadlessDemo demoSource;
    if (demo) {
        const auto magnet = demoSource.prepareForCommandLine(TorrentEngine::stateFolder());
        if (!magnet) return 1;
        options.input = *magnet;
        options.removeTorrentAtEnd = true;  // every demo run streams afresh
    } else {
        options.input = inputs.first();
    }

    TerminationSignals signals;
    HeadlessRunner runner(options);
    int received = 0;
    QObject::connect(&signals, &TerminationSignals::received, &runner,
                     [&runner, &received](int number) {
                         // A second signal while shutting down means the user will not wait.
                         if (++received > 1) std::_Exit(128 + number);
                         runner.interrupt(number);
                     });
    QObject::connect(&runner, &HeadlessRunner::finished, qApp,
                     [](int code) { QCoreApplication::exit(code); });
    // A failed start has already printed its reason and set the exit code, so the event loop is
    // never entered.
    if (!runner.start()) return runner.exitCode();
    return QCoreApplication::exec();
}

}  // namespace rillow
