// The step from one episode to the next in a season pack: a two-episode torrent from a
// throttled loopback seeder plays in the player model (real engine, real libmpv, null outputs)
// with "Play next episode automatically" on. Per run it prints the gap from the first episode's
// end to the second's first frame (mpv's first position past zero), whether the second's head
// and tail were on disk at the end, and whether the first waited for a piece after its start.
//
// Usage: bench_episode_gap [--seconds 20] [--rate-factor 1.5] [--runs 3] [--media-dir DIR]
//
// The episodes are H.264 + AAC MP4 files with the index at the end, at about 4 Mbit/s; the
// seeder sends at `rate-factor` times that.
#include "engine/LoopbackSeeder.h"
#include "engine/RTPieceScheduler.h"
#include "engine/TorrentEngine.h"
#include "platform/MediaControls.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <functional>

namespace rillow::bench {
namespace {

// Used both to encode the episodes and to derive the seeder's upload rate.
constexpr int kVideoKbps = 3800;
constexpr int kAudioKbps = 128;

struct Options {
    int seconds = 20;
    double rateFactor = 1.5;
    int runs = 3;
    // The default media folder comes from the build macro `RILLOW_BENCH_MEDIA_DEFAULT`.
    QString mediaDir = QStringLiteral(RILLOW_BENCH_MEDIA_DEFAULT);
};

// An episode of `seconds`, made once; `tone` tells the two apart.
QString episode(const QString& mediaDir, int seconds, int tone) {
    QDir().mkpath(mediaDir);
    // Seconds and tone are both in the name, so the two 20-s episodes are "episode-20s-440.mp4"
    // and "episode-20s-660.mp4".
    const QString path =
        QDir(mediaDir).filePath(QStringLiteral("episode-%1s-%2.mp4").arg(seconds).arg(tone));
    // Only existence is checked, so any file already at this name is reused.
    if (QFileInfo::exists(path)) return path;
    const QString part = path + QStringLiteral(".part.mp4");
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // `tone` sets the sine's frequency in Hz. No +faststart is passed, so the MP4's index stays at
    // the end as ffmpeg writes it by default.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-y"),
                  QStringLiteral("-hide_banner"),
                  QStringLiteral("-loglevel"),
                  QStringLiteral("error"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=854x480:rate=25"),
                  QStringLiteral("-f"),
                  QStringLiteral("lavfi"),
                  QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(tone),
                  QStringLiteral("-t"),
                  QString::number(seconds),
                  QStringLiteral("-vf"),
                  QStringLiteral("noise=alls=8:allf=t"),
                  QStringLiteral("-c:v"),
                  QStringLiteral("libx264"),
                  QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"),
                  QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"),
                  QStringLiteral("-g"),
                  QStringLiteral("50"),
                  QStringLiteral("-b:v"),
                  QStringLiteral("%1k").arg(kVideoKbps),
                  QStringLiteral("-maxrate"),
                  QStringLiteral("%1k").arg(kVideoKbps),
                  QStringLiteral("-bufsize"),
                  QStringLiteral("%1k").arg(kVideoKbps),
                  QStringLiteral("-c:a"),
                  QStringLiteral("aac"),
                  QStringLiteral("-b:a"),
                  QStringLiteral("%1k").arg(kAudioKbps),
                  part});
    // The final name appears only after ffmpeg exits with code 0 and the rename succeeds;
    // otherwise the path is empty.
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitCode() != 0 || !QFile::rename(part, path))
        return {};
    return path;
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        // 5 ms slices, finer than BenchRun's 20 ms, bound how late a gap's two moments can be
        // noticed.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Run {
    double gap = NAN;  // seconds
    // True when the second episode's head and tail pieces were kept at the moment the first one
    // ended.
    bool headAndTailAtEnd = false;
    // True when the first episode buffered after passing 1 s and before its end.
    bool waited = false;
    QString error;
};

Run runOnce(const Options& options, const QString& first, const QString& second) {
    Run run;
    // The temporary folder is deleted when `home` goes out of scope at return, taking the run's
    // state with it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    // Reloaded after HOME and the XDG paths point into the temporary folder, and before the
    // autoplay key is set.
    UserDefaults::reloadStandard();
    UserDefaults::standard().setBoolean(PlayerModel::autoplayDefaultsKey, true);

    SeederOptions seed;
    seed.files = {{"Show.S01E01.mp4", 0, first.toStdString()},
                  {"Show.S01E02.mp4", 0, second.toStdString()}};
    seed.folder = "Show.S01";
    seed.pieceSize = 256 * 1024;
    // With the default factor: 1.5 × 3928 kbit/s × 1000 / 8 = 736,500 bytes/s.
    seed.uploadRateLimit =
        static_cast<int>(options.rateFactor * (kVideoKbps + kAudioKbps) * 1000 / 8);
    LoopbackSeeder seeder(seed);
    if (!seeder.ok()) {
        run.error = QStringLiteral("seeder failed");
        return run;
    }

    HistoryStore history;
    FavoritesStore favorites;
    SeedSettingsStore seedSettings;
    TransferSettingsStore transfer;
    TorrentEngine engine(home.path() + QStringLiteral("/Downloads"), seedSettings, transfer,
                         history);
    ResumeStore resume;
    TrackPreferenceStore tracks{normalizedLanguage};
    SubtitleStore subtitles(home.path() + QStringLiteral("/Subtitles"));
    SubtitleSettingsStore subtitleSettings;
    MediaControlCenter centre;
    const auto item = engine.addMagnet(QString::fromStdString(seeder.magnet()));
    if (!item) {
        run.error = QStringLiteral("magnet refused");
        return run;
    }
    PlayerModel player(item, engine, resume, tracks, favorites, subtitles, subtitleSettings,
                       &centre);
    // mpv decodes with null audio and video outputs, so nothing opens or plays sound.
    player.setExtraMPVOptions({{QStringLiteral("ao"), QStringLiteral("null")},
                               {QStringLiteral("vo"), QStringLiteral("null")}});
    player.start();

    QElapsedTimer clock;
    clock.start();
    // File indices stay -1 until metadata gives the playable files, so the handlers below cannot
    // match an episode before that.
    int one = -1;
    int two = -1;
    bool running = false;
    double ended = NAN;
    double started = NAN;
    // `running` marks the first episode past 1 s; `started` is taken once, the first time the
    // second episode's position passes zero after the first ended.
    QObject::connect(&player, &PlayerModel::timePosChanged, [&] {
        if (player.currentFileIndex() == one && player.timePos() > 1) running = true;
        if (player.currentFileIndex() == two && player.timePos() > 0 && std::isnan(started) &&
            !std::isnan(ended))
            started = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&player, &PlayerModel::isBufferingChanged, [&] {
        if (running && std::isnan(ended) && player.isBuffering()) run.waited = true;
    });
    // Runs once, on the first episode's first end: stamps the moment, then checks the second
    // file's byte ranges [0, headBytes − 1] and [size − tailBytes, size − 1], mapped to pieces,
    // for kept pieces.
    QObject::connect(&player, &PlayerModel::didReachEndChanged, [&] {
        if (!player.didReachEnd() || player.currentFileIndex() != one || !std::isnan(ended)) return;
        ended = clock.nsecsElapsed() / 1e9;
        const RTHandle& handle = *item->handle();
        const std::int64_t size = item->playableFiles().value(1).length;
        run.headAndTailAtEnd =
            handle.hasPiecesKept(
                handle.pieceIndexForFile(two, 0),
                handle.pieceIndexForFile(two, RTPieceScheduler::headBytes(size) - 1)) &&
            handle.hasPiecesKept(
                handle.pieceIndexForFile(two, size - RTPieceScheduler::tailBytes(size)),
                handle.pieceIndexForFile(two, size - 1));
    });
    // Up to 60 s for metadata before the run counts as failed.
    if (!runUntil([&] { return item->hasMetadata(); }, 60'000)) {
        run.error = QStringLiteral("no metadata");
    } else {
        const QList<FileInfo> files = item->playableFiles();
        // Only with exactly two playable files are the indices set; otherwise `one` and `two` stay
        // -1.
        if (files.size() == 2) {
            one = files[0].fileIndex;
            two = files[1].fileIndex;
        }
        // The limit is seconds × 4 + 60 seconds: 140 s for 20-s episodes.
        if (!runUntil([&] { return !std::isnan(started); }, (options.seconds * 4 + 60) * 1000))
            run.error = QStringLiteral("the second episode did not start");
        else
            run.gap = started - ended;
    }
    // Waits up to 10 s for teardown before the locals go in reverse order: player, stores, engine,
    // seeder, then the temporary folder.
    player.shutdown();
    runUntil([&] { return player.teardownFinished().isFinished(); }, 10'000);
    return run;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_episode_gap [--seconds 20] [--rate-factor 1.5] [--runs 3] "
                 "[--media-dir DIR]\n");
    // Usage errors exit 2, run failures 1.
    return 2;
}

}  // namespace
}  // namespace rillow::bench

int main(int argc, char** argv) {
    using namespace rillow::bench;
    rillow::forceLoopbackMode();
    QCoreApplication app(argc, argv);
    Options options;
    const QStringList arguments = app.arguments().mid(1);
    // Arguments come in name/value pairs; a name with no value or an unknown name prints usage.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& name = arguments[i];
        if (i + 1 >= arguments.size()) return usage();
        const QString value = arguments[++i];
        if (name == QLatin1String("--seconds"))
            options.seconds = value.toInt();
        else if (name == QLatin1String("--rate-factor"))
            options.rateFactor = value.toDouble();
        else if (name == QLatin1String("--runs"))
            options.runs = value.toInt();
        else if (name == QLatin1String("--media-dir"))
            options.mediaDir = value;
        else
            return usage();
    }
    // A non-numeric value reads as 0, which this check rejects for all three numbers.
    if (options.seconds < 6 || options.rateFactor <= 0 || options.runs < 1) return usage();
    // 440 Hz and 660 Hz make the two episodes different files.
    const QString first = episode(options.mediaDir, options.seconds, 440);
    const QString second = episode(options.mediaDir, options.seconds, 660);
    if (first.isEmpty() || second.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    std::printf("two episodes of %d s at %d kbit/s, seeder at %.2fx\n", options.seconds,
                kVideoKbps + kAudioKbps, options.rateFactor);
    std::printf("%-4s %-10s %-22s %s\n", "run", "gap_s", "next_head_tail_at_end", "first_waited");
    int failures = 0;
    // Runs are independent; a failed run prints its error and makes the exit code 1.
    for (int i = 0; i < options.runs; ++i) {
        const Run run = runOnce(options, first, second);
        if (!run.error.isEmpty()) {
            std::printf("%-4d error: %s\n", i + 1, qPrintable(run.error));
            ++failures;
            continue;
        }
        std::printf("%-4d %-10.3f %-22s %s\n", i + 1, run.gap, run.headAndTailAtEnd ? "yes" : "no",
                    run.waited ? "yes" : "no");
        // Flushed per row so each result shows at once when stdout is piped.
        std::fflush(stdout);
    }
    return failures == 0 ? 0 : 1;
}
