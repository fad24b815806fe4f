// The whole process's CPU while a torrent of 2 million pieces sits idle in the library: first
// paused by the policy, then watched (running, its head and tail held by the piece scheduler)
// with no peer to download from. Nothing polls, so neither should cost more than a trace of a
// core; every thread counts (libtorrent's included).
//
// Usage: bench_big_torrent [pieces=2000000] [seconds=30]
#include "engine/LoopbackSeeder.h"
#include "engine/TorrentEngine.h"
#include "stores/HistoryStore.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Runs the event loop for `seconds` and prints the process's CPU share.
void measure(QCoreApplication& app, int seconds, const char* what) {
    const double before = processCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = processCpuSeconds() - before;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    std::printf("%s: wall %.1f s, process CPU %.3f s = %.2f %% of one core\n", what, elapsed, cpu,
                cpu / elapsed * 100.0);
}

void settle(QCoreApplication& app, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) app.processEvents(QEventLoop::AllEvents, 50);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("RILLOW_NETWORK", "loopback");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    const long long pieces = argc > 1 ? std::atoll(argv[1]) : 2'000'000;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
    constexpr int kPieceSize = 16 * 1024;

    rillow::HistoryStore history;
    rillow::SeedSettingsStore seed;
    rillow::TransferSettingsStore transfer;
    rillow::TorrentEngine engine(home.path() + QStringLiteral("/downloads"), seed, transfer,
                                 history);
    QElapsedTimer made;
    made.start();
    const auto data = rillow::makeTorrentWithoutData({{"big.mkv", pieces * kPieceSize}}, kPieceSize,
                                                     "big", false);
    const auto item = engine.addTorrentData(QByteArray(data.data(), qsizetype(data.size())));
    if (!item) {
        std::fprintf(stderr, "the torrent was refused\n");
        return 1;
    }
    std::printf("torrent: %d pieces of %d KiB, %.1f MB of metadata, made and added in %.1f s\n",
                item->pieceCount(), kPieceSize / 1024, double(data.size()) / 1e6,
                double(made.elapsed()) / 1000.0);

    // The add settles (files checked, first status updates) before anything is measured.
    settle(app, 5000);
    measure(app, seconds, "in the library, paused");

    engine.setPlaybackFocus(item->infoHash(), 0);
    settle(app, 5000);
    std::printf("watched: %s\n", engine.activeState(item->infoHash()).value_or(false)
                                     ? "running, no peers"
                                     : "not running");
    measure(app, seconds, "watched, no peers");
    std::printf("peak memory: %ld MiB\n", peakMemoryMiB());
    engine.shutdown();
    return 0;
}
