// The main thread's CPU time with a large library: 500 torrents with metadata (seeding off, all
// paused by the policy), first alone, then while one more torrent downloads from a throttled
// loopback seeder and is watched (its pieces, status and the focused file's completion all
// reach the main thread as events). Nothing polls, so the idle library should cost next to
// nothing.
//
// Usage: bench_library [torrents=500] [seconds=10]
#include "engine/LoopbackSeeder.h"
#include "engine/TorrentEngine.h"
#include "stores/HistoryStore.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `seconds` and prints the main thread's CPU share.
double measure(QCoreApplication& app, int seconds, const char* what) {
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const double share = cpu / elapsed * 100.0;
    std::printf("%s: wall %.1f s, main-thread CPU %.3f s = %.3f %% of one core (goal < 0.5 %%)\n",
                what, elapsed, cpu, share);
    return share;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("RILLOW_NETWORK", "loopback");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;

    rillow::HistoryStore history;
    rillow::SeedSettingsStore seed;
    rillow::TransferSettingsStore transfer;
    rillow::TorrentEngine engine(home.path() + QStringLiteral("/downloads"), seed, transfer,
                                 history);
    for (int i = 0; i < count; ++i) {
        // 64 pieces each, a distinct torrent per index.
        const auto data =
            rillow::makeTorrentWithoutData({{"file" + std::to_string(i) + ".mkv", 64 * 256 * 1024}},
                                           256 * 1024, "torrent" + std::to_string(i));
        engine.addTorrentData(QByteArray(data.data(), qsizetype(data.size())));
    }
    std::printf("torrents in the library: %zu (with metadata, paused)\n", engine.items().size());

    // Let the adds settle (files checked, first status updates), then measure the main thread.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) app.processEvents(QEventLoop::AllEvents, 50);
    measure(app, seconds, "idle library");

    // One torrent downloading at 2 MiB/s and watched, beside the paused ones.
    rillow::SeederOptions options;
    options.files = {{"watched.mkv", 200LL * 1024 * 1024}};
    options.pieceSize = 256 * 1024;
    options.uploadRateLimit = 2 * 1024 * 1024;
    rillow::LoopbackSeeder seeder(options);
    if (!seeder.ok()) {
        std::fprintf(stderr, "the seeder did not start\n");
        return 1;
    }
    const auto watched = engine.addMagnet(QString::fromStdString(seeder.magnet()));
    if (!watched) return 1;
    engine.setPlaybackFocus(watched->infoHash(), 0);
    QElapsedTimer metadata;
    metadata.start();
    while (!watched->hasMetadata() && metadata.elapsed() < 30'000)
        app.processEvents(QEventLoop::AllEvents, 50);
    engine.setPlaybackFocus(watched->infoHash(), 0);
    int bitmapChanges = 0;
    QObject::connect(watched.get(), &rillow::TorrentItem::haveBitmapChanged,
                     [&] { ++bitmapChanges; });
    measure(app, seconds, "library + one download");
    qint64 present = 0;
    for (const char bit : watched->haveBitmap()) present += bit != 0;
    std::printf(
        "the download: %lld of %d pieces, %d bitmap updates on the main thread "
        "(%.1f per second)\n",
        static_cast<long long>(present), watched->pieceCount(), bitmapChanges,
        bitmapChanges / double(seconds));
    engine.shutdown();
    return 0;
}
