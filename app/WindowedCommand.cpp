#include "app/WindowedCommand.h"

#include "app/Application.h"
#include "app/DesktopPlayerWindow.h"
#include "app/HeadlessDemo.h"
#include "app/InputClassification.h"
#include "app/SearchBarMainWindow.h"
#include "app/TerminationSignals.h"
#include "app/WindowedPlayer.h"
#include "app/ui/ShellWindows.h"
#include "engine/TorrentEngine.h"
#include "platform/ApplicationService.h"
#include "platform/CancelledTasks.h"
#include "platform/Network.h"
#include "platform/QtWindowService.h"
#include "platform/SoftwareUpdater.h"
#include "playback/ui/QuickGL.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <cstdlib>

namespace rillow {

namespace {

constexpr const char* kUsage =
    "usage: rillow [--audio-device NAME] [<magnet | .torrent file | media file or folder> ...]\n"
    "       rillow --demo [--audio-device NAME]\n"
    "       rillow --headless ... (no display needed; see rillow --headless)\n";

void nameApplication() {
    QGuiApplication::setApplicationName(QStringLiteral("Rillow"));
    QGuiApplication::setApplicationVersion(QStringLiteral(RILLOW_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("app.rillow.Rillow"));
}

// One application per user session: the first launch claims it and opens its inputs; a later
// one hands them (as absolute locations) to the first and ends.
int runApplication(int argc, char** argv, const QStringList& inputs, const QString& audioDevice) {
    const QStringList locations = commandLineLocations(inputs, QDir::currentPath());
    {
        // A later launch hands over before it pays for a GUI application (the display
        // connection, OpenGL): the user waits for it.
        QCoreApplication early(argc, argv);
        const QString name = QStringLiteral("rillow-launch");
        bool forwarded = false;
        {
            const QDBusConnection bus =
                QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
            forwarded = bus.isConnected() &&
                        bus.interface()->isServiceRegistered(ApplicationService::busName) &&
                        ApplicationService::forward(locations, bus);
        }
        QDBusConnection::disconnectFromBus(name);
        if (forwarded) return 0;
    }
    prepareQuickGL();
    QGuiApplication app(argc, argv);
    nameApplication();
    // The application ends in order (see Application), not with its last window.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const CancelledTasksFinisher finisher;  // destroyed after every owner of a task below

    // The service answers other launches on a thread of its own: they wait for that answer
    // before they end, whatever the main thread is busy with (building a window, starting mpv).
    QThread serviceThread;
    serviceThread.setObjectName(QStringLiteral("app-service"));
    ApplicationService service;
    if (service.claim() == ApplicationService::Role::secondary) {
        if (ApplicationService::forward(locations)) return 0;
        // The owner is gone or hangs: this launch runs on its own.
        std::fputs("Rillow: the running Rillow did not answer; opening here\n", stderr);
    }
    QtWindowService windows;
    QQmlEngine qml;
    // Without a sound device the picture still plays.
    QList<std::pair<QString, QString>> mpvOptions{
        {QStringLiteral("audio-fallback-to-null"), QStringLiteral("yes")}};
    if (!audioDevice.isEmpty()) mpvOptions.append({QStringLiteral("audio-device"), audioDevice});
    DesktopPlayerWindows players(qml, mpvOptions);
    Application application(windows, players, service);
    AppModel& model = application.model();
    // The shell first: its command menu is in the QML engine before any window asks for it.
    NetworkReachability reachability;
    SoftwareUpdater updater(&reachability);
    ShellWindows shell(qml,
                       {model.downloadFolder(), model.seedSettings(), model.transferSettings(),
                        model.searchSources(), model.subtitleSettings()},
                       &updater);
    shell.onQuit = [&application] { application.quit(0); };
    shell.onChooseFolder = [&model] { model.chooseDownloadFolder(); };
    // The search bar is the main window: built and registered at launch, shown when nothing
    // else was asked for, and brought back whenever the last player closes or Rillow is
    // launched again.
    SearchBarMainWindow searchBar(model, qml);
    searchBar.offerCommands(shell);
    model.requestLibraryWindow = [&searchBar] { searchBar.show(); };
    service.moveToThread(&serviceThread);
    serviceThread.start();
    if (locations.isEmpty())
        searchBar.show();
    else
        application.open(locations);
    const int status = QGuiApplication::exec();
    serviceThread.quit();
    serviceThread.wait();
    return status;
}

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
    if (demo && !inputs.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("Rillow: no display to open a window on; rillow --headless plays without one\n",
                   stderr);
        return 2;
    }
    if (!demo) return runApplication(argc, argv, inputs, options.audioDevice);

    prepareQuickGL();
    QGuiApplication app(argc, argv);
    nameApplication();
    // The player ends in order after its window closed (see WindowedPlayer), not at once.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const CancelledTasksFinisher finisher;  // destroyed after every owner of a task below

    // The demo never leaves the machine, whatever the environment says.
    forceLoopbackMode();
    HeadlessDemo demoSource;
    {
        const auto magnet = demoSource.prepareForCommandLine(TorrentEngine::stateFolder());
        if (!magnet) return 1;
        options.input = *magnet;
        options.removeTorrentAtEnd = true;  // every demo run streams afresh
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
