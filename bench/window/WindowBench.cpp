// The player window against mpv's own window: a generated 1280 × 720, 30 fps clip (H.264 and AAC)
// plays to its end in Rillow's player window (the renderer's textures drawn by Qt Quick) and
// then in `mpv --vo=gpu`, on the same display, audio to the null output in both. It prints the
// frames each decoded, rendered, showed and dropped, and the CPU time each process used; the
// ratio of the two CPU times is the figure (goal ≤ 1.3, with no frame dropped). mpv is told to
// accept a software OpenGL renderer (--gpu-sw), as Rillow's renderer does.
//
// Usage: bench_window [--seconds N (default 30)] [--private-display]
// Without a DISPLAY, or with --private-display, it starts its own Xvfb (with Openbox and Mesa's
// software OpenGL) and runs both players there.
#include "app/HeadlessPlayback.h"
#include "app/PlayerSession.h"
#include "playback/MPVClient.h"
#include "playback/ui/PlayerWindowController.h"
#include "playback/ui/QuickGL.h"
#include "playback/ui/VideoSurface.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbDisplay.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

extern char** environ;

using namespace rillow;

namespace {

struct Run {
    const char* name = "";
    qint64 decoded = -1;          // mpv's frame number at the end, plus one
    qint64 rendered = -1;         // frames drawn
    qint64 shown = -1;            // frames that reached the screen
    qint64 droppedByMpv = -1;     // mpv's decoder and output drops
    qint64 droppedByWindow = -1;  // frames drawn but replaced before the scene graph took them
    double cpuSeconds = 0;
    double wallSeconds = 0;
};

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double cpuOf(const rusage& usage) {
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

rusage selfUsage() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage;
}

// CPU seconds per thread name of this process (threads of one name added up), from /proc.
std::map<QString, double> threadTimes() {
    std::map<QString, double> times;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        QString name = QString::fromUtf8(line.mid(open + 1, close - open - 1));
        // Numbered workers ("llvmpipe-3", "Thread (pooled)") count together.
        name.remove(QRegularExpression(QStringLiteral("[-:]?[0-9]+$")));
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() < 13) continue;
        times[name] += (fields[11].toDouble() + fields[12].toDouble()) / tick;
    }
    return times;
}

// Rillow's player window, in this process.
Run playInWindow(const QString& clip) {
    Run run;
    run.name = "rillow window";
    PlayerSession session;
    if (const auto failure = session.open(clip)) {
        std::fprintf(stderr, "%s\n", qPrintable(*failure));
        return run;
    }
    std::unique_ptr<PlayerModel> model = session.makePlayer();
    model->setExtraMPVOptions({{QStringLiteral("ao"), QStringLiteral("null")}});
    QQmlEngine qml;
    PlayerWindowController window(*model, qml);

    const std::map<QString, double> threadsBefore = threadTimes();
    const rusage before = selfUsage();
    const auto started = std::chrono::steady_clock::now();
    window.show();
    QEventLoop loop;
    QObject::connect(model.get(), &PlayerModel::didReachEndChanged, &loop, [&] {
        if (model->didReachEnd()) loop.quit();
    });
    loop.exec();
    const rusage after = selfUsage();
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.cpuSeconds = cpuOf(after) - cpuOf(before);
    // Where the time went (threads that ended meanwhile are missing here).
    std::vector<std::pair<double, QString>> spent;
    for (const auto& [name, time] : threadTimes()) {
        const auto found = threadsBefore.find(name);
        spent.emplace_back(time - (found == threadsBefore.end() ? 0 : found->second), name);
    }
    std::sort(spent.rbegin(), spent.rend());
    std::printf("rillow threads:");
    for (const auto& [time, name] : spent)
        if (time >= 0.1) std::printf(" %s %.2f s;", qPrintable(name), time);
    std::printf("\n");

    MPVClient& client = model->client();
    run.decoded = client.integerProperty(QStringLiteral("estimated-frame-number")).value_or(-2) + 1;
    run.droppedByMpv = client.integerProperty(QStringLiteral("frame-drop-count")).value_or(0) +
                       client.integerProperty(QStringLiteral("vo-drop-frame-count")).value_or(0);
    const auto& sink = window.surface()->sink();
    run.rendered = qint64(sink->presentedCount());
    run.shown = qint64(sink->shownCount());
    run.droppedByWindow = qint64(sink->droppedCount());

    window.window()->close();
    model->teardownFinished().waitForFinished();
    return run;
}

// The same player drawing offscreen only (the headless player's counting display): what mpv's
// decoding and drawing into the renderer's textures cost without any window.
Run playOffscreen(const QString& clip) {
    Run run;
    run.name = "rillow no window";
    PlayerSession session;
    if (const auto failure = session.open(clip)) return run;
    const auto model = session.makePlayer();
    HeadlessPlayback playback(*model, {{{QStringLiteral("ao"), QStringLiteral("null")}}});
    const rusage before = selfUsage();
    const auto started = std::chrono::steady_clock::now();
    QEventLoop loop;
    QObject::connect(&playback, &HeadlessPlayback::finished, &loop, &QEventLoop::quit);
    playback.show();  // starts on the loop's first turn
    loop.exec();
    run.cpuSeconds = cpuOf(selfUsage()) - cpuOf(before);
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.rendered = qint64(playback.frameCount());
    playback.shutdown();
    playback.teardownFinished().waitForFinished();
    return run;
}

// mpv's own player with its GPU output, as a child process; its CPU time from wait4.
Run playInMpv(const QString& clip, const QString& folder) {
    Run run;
    run.name = "mpv --vo=gpu";
    // At the end of the file: the frame counters on standard output, then quit.
    const QString script = folder + QStringLiteral("/stats.lua");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly)) return run;
    file.write(R"(local done = false
mp.observe_property("eof-reached", "bool", function(_, eof)
    if not eof or done then return end
    done = true
    io.stdout:write(string.format("stats %d %d %d\n",
        mp.get_property_number("estimated-frame-number", -2) + 1,
        mp.get_property_number("frame-drop-count", 0),
        mp.get_property_number("vo-drop-frame-count", 0)))
    io.stdout:flush()
    mp.command("quit")
end)
)");
    file.close();

    std::vector<QByteArray> storage = {"mpv",
                                       "--no-config",
                                       "--vo=gpu",
                                       "--gpu-sw=yes",
                                       "--ao=null",
                                       "--hwdec=auto-safe",
                                       "--keep-open=yes",
                                       "--really-quiet",
                                       "--osc=no",
                                       "--geometry=1280x720",
                                       "--script=" + script.toLocal8Bit(),
                                       clip.toLocal8Bit()};
    std::vector<char*> argv;
    for (QByteArray& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const auto started = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, "mpv", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        std::fprintf(stderr, "mpv could not start\n");
        close(out[0]);
        return run;
    }
    QByteArray output;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.cpuSeconds = cpuOf(usage);
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 4 && fields[0] == "stats") {
            run.decoded = fields[1].toLongLong();
            run.droppedByMpv = fields[2].toLongLong() + fields[3].toLongLong();
            run.rendered = run.decoded - run.droppedByMpv;
            run.shown = run.rendered;
            run.droppedByWindow = 0;
        }
    }
    return run;
}

void print(const Run& run) {
    std::printf(
        "%-14s decoded %5lld  rendered %5lld  shown %5lld  dropped %4lld (mpv %lld, "
        "window %lld)  cpu %6.2f s  wall %6.2f s\n",
        run.name, static_cast<long long>(run.decoded), static_cast<long long>(run.rendered),
        static_cast<long long>(run.shown),
        static_cast<long long>(run.droppedByMpv + run.droppedByWindow),
        static_cast<long long>(run.droppedByMpv), static_cast<long long>(run.droppedByWindow),
        run.cpuSeconds, run.wallSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 30;
    bool privateDisplay = qEnvironmentVariableIsEmpty("DISPLAY");
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::max(2, std::atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--private-display") == 0)
            privateDisplay = true;
    }
    if (qEnvironmentVariableIsEmpty("RILLOW_TEST_MEDIA_CACHE"))
        qputenv("RILLOW_TEST_MEDIA_CACHE", RILLOW_BENCH_MEDIA_DEFAULT);
    qputenv("RILLOW_NETWORK", "loopback");
    test::XvfbDisplay display;
    if (privateDisplay) {
        qputenv("LIBGL_ALWAYS_SOFTWARE", "1");
        if (!display.start({})) {
            std::fprintf(stderr, "no display: %s\n", qPrintable(display.error()));
            return 1;
        }
    }
    prepareQuickGL();
    QGuiApplication app(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);

    test::ClipSpec spec;
    spec.container = test::ClipSpec::Container::mp4;
    spec.seconds = seconds;
    spec.width = 1280;
    spec.height = 720;
    spec.fps = 30;
    spec.videoBitrateKbps = 3000;
    const QString clip = test::makeClip(spec);
    if (clip.isEmpty()) {
        std::fprintf(stderr, "ffmpeg could not make the clip\n");
        return 1;
    }
    std::printf("clip: %d s of 1280x720 at 30 fps, H.264 3 Mbit/s + AAC; display %s%s\n", seconds,
                qgetenv("DISPLAY").constData(), privateDisplay ? " (private Xvfb)" : "");
    std::fflush(stdout);

    // The player's state goes to a temporary home.
    test::TempHome home;
    const Run ours = playInWindow(clip);
    print(ours);
    std::fflush(stdout);
    QTemporaryDir folder;
    const Run theirs = playInMpv(clip, folder.path());
    print(theirs);
    const Run offscreen = playOffscreen(clip);
    std::printf("%-14s rendered %5lld  cpu %6.2f s  (decoding and drawing into textures only)\n",
                offscreen.name, static_cast<long long>(offscreen.rendered), offscreen.cpuSeconds);
    if (ours.cpuSeconds > 0 && theirs.cpuSeconds > 0)
        std::printf("cpu ratio (rillow / mpv): %.2f  (goal <= 1.3, 0 dropped)\n",
                    ours.cpuSeconds / theirs.cpuSeconds);
    // When either drops frames the two did different amounts of work: per frame shown, too.
    if (ours.shown > 0 && theirs.shown > 0)
        std::printf(
            "cpu per frame shown: rillow %.1f ms, mpv %.1f ms, ratio %.2f\n",
            1000 * ours.cpuSeconds / double(ours.shown),
            1000 * theirs.cpuSeconds / double(theirs.shown),
            (ours.cpuSeconds / double(ours.shown)) / (theirs.cpuSeconds / double(theirs.shown)));
    return 0;
}
