// Streaming through the headless player: time from adding a magnet link to the first rendered
// frame (with where the time goes), seek latency into parts not downloaded yet, rebuffering
// when the seeder sends at 1.5 times the video's bit rate, and CPU time and peak memory.
//
// Usage: bench_stream [--size-mb 300] [--rate-mb 4] [--contents mp4-start,mp4-end,mkv]
//                     [--play-seconds 60] [--magnet LINK] [--media-dir DIR] [--verbose]
//                     [--extra-seeks N]
//
// Content (H.264 + AAC at about 4 Mbit/s, 854x480) is made once with ffmpeg into the media
// folder (the build folder's "bench-media"): one master of the largest size asked for, cut
// without re-encoding into MP4 with its index at the start, MP4 with its index at the end and
// MKV of the size asked for. Each is seeded by a loopback seeder in this process, throttled to
// --rate-mb MiB/s for the start and seek run and to 1.5 times the file's bit rate for the
// rebuffering run. With --magnet, that link is played instead (any client on 127.0.0.1 can
// seed it) and only the start and seek run is made. Every run has a fresh state folder.
#include "app/HeadlessRunner.h"
#include "engine/LoopbackSeeder.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace rillow {
namespace {

constexpr int kVideoKbps = 3800;
constexpr int kAudioKbps = 128;
constexpr double kSeekFractions[] = {0.25, 0.5, 0.75};

struct Options {
    int sizeMB = 300;
    double rateMiB = 4;
    QStringList contents = {QStringLiteral("mp4-start"), QStringLiteral("mp4-end"),
                            QStringLiteral("mkv")};
    int playSeconds = 60;
    QString magnet;
    QString mediaDir = QStringLiteral(RILLOW_BENCH_MEDIA_DEFAULT);
    bool verbose = false;
    int extraSeeks = 0;  // after the three fixed ones, for the median and 95th percentile
};

// Seconds from the start of a run; NaN when it did not happen.
struct StartFigures {
    double metadata = NAN;
    double firstPiece = NAN;
    double lastPiece = NAN;
    double loaded = NAN;
    double firstFrame = NAN;
    qint64 bytesAtFirstFrame = 0;       // read by mpv when the first frame was drawn
    qint64 downloadedAtFirstFrame = 0;  // pieces on disk by then
    std::vector<double> seekFractions = {std::begin(kSeekFractions), std::end(kSeekFractions)};
    std::vector<double> seek = std::vector<double>(3, NAN);
    std::vector<bool> seekTargetMissing = std::vector<bool>(3, false);
};

// Spread over the file by the golden ratio, so that most targets are still missing.
std::vector<double> extraSeekFractions(int count) {
    std::vector<double> fractions;
    for (int k = 1; k <= count; ++k)
        fractions.push_back(0.05 + 0.9 * std::fmod(0.1 + k * 0.6180339887, 1.0));
    return fractions;
}

// The median and 95th percentile (nearest rank) of the seeks whose target piece was missing.
std::pair<double, double> seekPercentiles(const StartFigures& figures) {
    std::vector<double> missing;
    for (std::size_t i = 0; i < figures.seek.size(); ++i)
        if (figures.seekTargetMissing[i] && !std::isnan(figures.seek[i]))
            missing.push_back(figures.seek[i]);
    if (missing.empty()) return {NAN, NAN};
    std::sort(missing.begin(), missing.end());
    const auto rank = [&](double q) {
        const auto index = static_cast<std::size_t>(std::ceil(q * double(missing.size()))) - 1;
        return missing[std::min(index, missing.size() - 1)];
    };
    return {rank(0.5), rank(0.95)};
}

struct RebufferFigures {
    int periods = 0;
    double seconds = 0;
    double played = 0;
    int rate = 0;
};

struct Usage {
    double cpuSeconds = 0;
    long peakKiB = 0;
};

Usage usageNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_maxrss};
}

bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                              QStringLiteral("-loglevel"), QStringLiteral("error")} +
                      arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

int secondsFor(int sizeMB) {
    return static_cast<int>(std::lround(sizeMB * 8e6 / ((kVideoKbps + kAudioKbps) * 1e3)));
}

// The master clip of at least `sizeMB`, made once; written under a temporary name first.
QString master(const Options& options) {
    QDir().mkpath(options.mediaDir);
    QDir dir(options.mediaDir);
    for (const QString& name : dir.entryList({QStringLiteral("master-*MB.mp4")})) {
        const int size = name.mid(7, name.size() - 13).toInt();
        if (size >= options.sizeMB) return dir.filePath(name);
    }
    const int size = std::max(options.sizeMB, 300);
    const QString path = dir.filePath(QStringLiteral("master-%1MB.mp4").arg(size));
    const QString part = path + QStringLiteral(".part.mp4");
    const QString seconds = QString::number(secondsFor(size));
    std::fprintf(stderr, "making %d MB of H.264 with ffmpeg (once)...\n", size);
    const QString video = QStringLiteral("%1k").arg(kVideoKbps);
    const bool made = ffmpeg({QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("testsrc2=size=854x480:rate=25"),
                              QStringLiteral("-f"),
                              QStringLiteral("lavfi"),
                              QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:sample_rate=48000"),
                              QStringLiteral("-t"),
                              seconds,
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
                              video,
                              QStringLiteral("-maxrate"),
                              video,
                              QStringLiteral("-bufsize"),
                              QStringLiteral("%1k").arg(kVideoKbps * 2),
                              QStringLiteral("-c:a"),
                              QStringLiteral("aac"),
                              QStringLiteral("-b:a"),
                              QStringLiteral("%1k").arg(kAudioKbps),
                              part});
    if (!made || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

// One content kind cut from the master without re-encoding.
QString content(const Options& options, const QString& kind) {
    const QString extension =
        kind == QLatin1String("mkv") ? QStringLiteral("mkv") : QStringLiteral("mp4");
    const QString path =
        QDir(options.mediaDir)
            .filePath(QStringLiteral("%1-%2MB.%3").arg(kind).arg(options.sizeMB).arg(extension));
    if (QFileInfo(path).size() > 0) return path;
    const QString source = master(options);
    if (source.isEmpty()) return {};
    const QString part = path + QStringLiteral(".part.") + extension;
    QStringList arguments = {QStringLiteral("-i"), source,
                             QStringLiteral("-t"), QString::number(secondsFor(options.sizeMB)),
                             QStringLiteral("-c"), QStringLiteral("copy")};
    if (kind == QLatin1String("mp4-start"))
        arguments << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    arguments << part;
    if (!ffmpeg(arguments) || !QFile::rename(part, path)) {
        QFile::remove(part);
        return {};
    }
    return path;
}

// A fresh application-support folder for one run.
struct FreshHome {
    FreshHome() { qputenv("XDG_DATA_HOME", dir.path().toUtf8()); }
    QTemporaryDir dir;
};

bool piecePresent(const TorrentItem& item, qint64 piece) {
    const QByteArray& bits = item.haveBitmap();
    return piece >= 0 && piece < bits.size() && bits.at(piece) != 0;
}

qint64 piecesPresent(const TorrentItem& item) {
    qint64 count = 0;
    for (const char bit : item.haveBitmap()) count += bit != 0;
    return count;
}

// Processes events until `done` or `timeoutMs`; returns `done()`.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::unique_ptr<HeadlessRunner> startRunner(const QString& magnet, bool verbose) {
    HeadlessOptions options;
    options.input = magnet;
    auto runner = std::make_unique<HeadlessRunner>(options);
    const auto quiet = [](const QString&) {};
    const auto toStderr = [](const QString& line) {
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    };
    runner->setPrinters(
        verbose ? HeadlessRunner::Printer(toStderr) : HeadlessRunner::Printer(quiet), toStderr);
    if (!runner->start()) return nullptr;
    return runner;
}

void stopRunner(HeadlessRunner& runner) {
    bool finished = false;
    QObject::connect(&runner, &HeadlessRunner::finished, [&] { finished = true; });
    runner.stop(QStringLiteral("benchmark"));
    runUntil([&] { return finished; }, 60'000);
}

StartFigures startAndSeek(const QString& magnet, bool verbose, int extraSeeks) {
    StartFigures figures;
    for (const double fraction : extraSeekFractions(extraSeeks)) {
        figures.seekFractions.push_back(fraction);
        figures.seek.push_back(NAN);
        figures.seekTargetMissing.push_back(false);
    }
    FreshHome home;
    QElapsedTimer clock;
    clock.start();
    const auto runner = startRunner(magnet, verbose);
    if (!runner) return figures;
    const auto item = runner->torrent();
    HeadlessPlayback* playback = runner->playback();
    const auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    // Polled every 10 ms: coarser than the events, fine against figures of a second or more.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (std::isnan(figures.metadata) && item->hasMetadata()) figures.metadata = now();
        if (item->pieceCount() > 0) {
            if (std::isnan(figures.firstPiece) && piecePresent(*item, 0))
                figures.firstPiece = now();
            if (std::isnan(figures.lastPiece) && piecePresent(*item, item->pieceCount() - 1))
                figures.lastPiece = now();
        }
        if (std::isnan(figures.loaded) && playback->isReady()) figures.loaded = now();
        if (std::isnan(figures.firstFrame) && runner->secondsToFirstFrame()) {
            figures.firstFrame = *runner->secondsToFirstFrame();
            figures.bytesAtFirstFrame = playback->bytesRead();
            figures.downloadedAtFirstFrame = piecesPresent(*item) * item->handle()->pieceLength();
        }
    });
    watch.start();
    if (!runUntil([&] { return !std::isnan(figures.firstFrame) || playback->errorMessage(); },
                  300'000)) {
        stopRunner(*runner);
        return figures;
    }
    runUntil([] { return false; }, 2'000);  // a little playback before the first seek
    for (std::size_t i = 0; i < figures.seekFractions.size(); ++i) {
        const double fraction = figures.seekFractions[i];
        const qint64 target = static_cast<qint64>(fraction * (item->pieceCount() - 1));
        figures.seekTargetMissing[i] = !piecePresent(*item, target);
        const int restarts = playback->playbackRestarts();
        QElapsedTimer seek;
        seek.start();
        playback->seekToFraction(fraction);
        if (runUntil([&] { return playback->playbackRestarts() > restarts; }, 120'000))
            figures.seek[i] = seek.nsecsElapsed() / 1e9;
        runUntil([] { return false; }, 1'000);
    }
    stopRunner(*runner);
    return figures;
}

RebufferFigures rebuffering(const QString& magnet, int playSeconds, bool verbose) {
    RebufferFigures figures;
    FreshHome home;
    const auto runner = startRunner(magnet, verbose);
    if (!runner) return figures;
    HeadlessPlayback* playback = runner->playback();
    if (!runUntil([&] { return runner->secondsToFirstFrame() || playback->errorMessage(); },
                  300'000)) {
        stopRunner(*runner);
        return figures;
    }
    const double startPos = playback->timePos();
    bool buffering = false;
    QElapsedTimer period;
    QElapsedTimer wall;
    wall.start();
    // Until the position has advanced `playSeconds`, or three times as long on the clock.
    runUntil(
        [&] {
            const bool now = playback->isBuffering();
            if (now && !buffering) {
                ++figures.periods;
                period.start();
            } else if (!now && buffering) {
                figures.seconds += period.nsecsElapsed() / 1e9;
            }
            buffering = now;
            return playback->timePos() - startPos >= playSeconds || playback->didReachEnd();
        },
        playSeconds * 3'000);
    if (buffering) figures.seconds += period.nsecsElapsed() / 1e9;
    figures.played = playback->timePos() - startPos;
    stopRunner(*runner);
    return figures;
}

QString seconds(double value) {
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', 2);
}

QJsonValue jsonSeconds(double value) {
    return std::isnan(value) ? QJsonValue() : QJsonValue(std::round(value * 1000) / 1000);
}

}  // namespace
}  // namespace rillow

int main(int argc, char** argv) {
    using namespace rillow;
    QCoreApplication app(argc, argv);
    forceLoopbackMode();
    Options options;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const QString next = i + 1 < args.size() ? args[i + 1] : QString();
        if (a == QLatin1String("--size-mb"))
            options.sizeMB = next.toInt(), ++i;
        else if (a == QLatin1String("--rate-mb"))
            options.rateMiB = next.toDouble(), ++i;
        else if (a == QLatin1String("--contents"))
            options.contents = next.split(QLatin1Char(',')), ++i;
        else if (a == QLatin1String("--play-seconds"))
            options.playSeconds = next.toInt(), ++i;
        else if (a == QLatin1String("--magnet"))
            options.magnet = next, ++i;
        else if (a == QLatin1String("--media-dir"))
            options.mediaDir = next, ++i;
        else if (a == QLatin1String("--extra-seeks"))
            options.extraSeeks = next.toInt(), ++i;
        else if (a == QLatin1String("--verbose"))
            options.verbose = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_stream [--size-mb 300] [--rate-mb 4] "
                         "[--contents mp4-start,mp4-end,mkv] [--play-seconds 60] "
                         "[--magnet LINK] [--media-dir DIR] [--verbose] [--extra-seeks N]\n");
            return 2;
        }
    }
    if (options.sizeMB < 1 || options.rateMiB <= 0) return 2;
    // Settings of this run only: the user's own defaults never change what is measured.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    UserDefaults::reloadStandard();

    const int rate = static_cast<int>(options.rateMiB * 1024 * 1024);
    if (!options.magnet.isEmpty()) options.contents = {QStringLiteral("magnet")};
    QJsonArray results;
    std::printf("%-10s %7s %9s %8s %8s %8s %7s %8s %7s %8s %7s %7s %7s %7s %8s %6s %7s\n",
                "content", "MB", "rate", "metadata", "1stpiece", "lastpiece", "loaded", "1stframe",
                "readMB", "bound", "seek25", "seek50", "seek75", "rebuf", "rebuf s", "cpu s",
                "peakMB");
    for (const QString& kind : options.contents) {
        std::unique_ptr<LoopbackSeeder> seeder;
        QString magnet = options.magnet;
        qint64 size = 0;
        double duration = secondsFor(options.sizeMB);
        if (magnet.isEmpty()) {
            const QString file = content(options, kind);
            if (file.isEmpty()) {
                std::fprintf(stderr, "%s: ffmpeg failed\n", qPrintable(kind));
                return 1;
            }
            size = QFileInfo(file).size();
            SeederOptions seed;
            seed.files = {{QFileInfo(file).fileName().toStdString(), 0, file.toStdString()}};
            seed.pieceSize = 256 * 1024;
            seed.kind = TorrentKind::v1Only;
            seed.uploadRateLimit = rate;
            seeder = std::make_unique<LoopbackSeeder>(seed);
            if (!seeder->ok()) {
                std::fprintf(stderr, "%s: the seeder did not start\n", qPrintable(kind));
                return 1;
            }
            magnet = QString::fromStdString(seeder->magnet());
        }
        const Usage seeded = usageNow();
        const StartFigures start = startAndSeek(magnet, options.verbose, options.extraSeeks);
        RebufferFigures rebuffer;
        if (seeder) {
            // 1.5 times the file's average bit rate.
            const int slow = static_cast<int>(1.5 * static_cast<double>(size) / duration);
            seeder->setUploadRateLimit(slow);
            rebuffer = rebuffering(magnet, options.playSeconds, options.verbose);
            rebuffer.rate = slow;
        }
        const Usage after = usageNow();
        // The least the first frame could take: what mpv had read by then, at the seeder's rate.
        const double bound = static_cast<double>(start.bytesAtFirstFrame) / rate;
        const double cpu = after.cpuSeconds - seeded.cpuSeconds;
        std::printf(
            "%-10s %7.0f %7.2fMi %8s %8s %8s %7s %8s %7.1f %8s %7s %7s %7s %7d %8s %6.1f %7.0f\n",
            qPrintable(kind), size / 1e6, rate / 1048576.0, qPrintable(seconds(start.metadata)),
            qPrintable(seconds(start.firstPiece)), qPrintable(seconds(start.lastPiece)),
            qPrintable(seconds(start.loaded)), qPrintable(seconds(start.firstFrame)),
            start.bytesAtFirstFrame / 1e6, qPrintable(seconds(bound)),
            qPrintable(seconds(start.seek[0])), qPrintable(seconds(start.seek[1])),
            qPrintable(seconds(start.seek[2])), rebuffer.periods,
            qPrintable(seconds(rebuffer.seconds)), cpu, after.peakKiB / 1024.0);
        const auto [seekMedian, seekP95] = seekPercentiles(start);
        std::printf(
            "%-10s seeks into missing data: %d, median %s s, 95th percentile %s s\n",
            qPrintable(kind),
            int(std::count(start.seekTargetMissing.begin(), start.seekTargetMissing.end(), true)),
            qPrintable(seconds(seekMedian)), qPrintable(seconds(seekP95)));
        std::fflush(stdout);
        QJsonArray seeks;
        for (std::size_t i = 0; i < start.seek.size(); ++i)
            seeks.append(
                QJsonObject{{QStringLiteral("fraction"), start.seekFractions[i]},
                            {QStringLiteral("seconds"), jsonSeconds(start.seek[i])},
                            {QStringLiteral("targetMissing"), start.seekTargetMissing[i]}});
        results.append(QJsonObject{
            {QStringLiteral("content"), kind},
            {QStringLiteral("bytes"), size},
            {QStringLiteral("metadataSeconds"), jsonSeconds(start.metadata)},
            {QStringLiteral("firstPieceSeconds"), jsonSeconds(start.firstPiece)},
            {QStringLiteral("lastPieceSeconds"), jsonSeconds(start.lastPiece)},
            {QStringLiteral("loadedSeconds"), jsonSeconds(start.loaded)},
            {QStringLiteral("firstFrameSeconds"), jsonSeconds(start.firstFrame)},
            {QStringLiteral("bytesReadAtFirstFrame"), start.bytesAtFirstFrame},
            {QStringLiteral("bytesDownloadedAtFirstFrame"), start.downloadedAtFirstFrame},
            {QStringLiteral("firstFrameBoundSeconds"), jsonSeconds(bound)},
            {QStringLiteral("seeks"), seeks},
            {QStringLiteral("seekMedianSeconds"), jsonSeconds(seekMedian)},
            {QStringLiteral("seekP95Seconds"), jsonSeconds(seekP95)},
            {QStringLiteral("rebufferRate"), rebuffer.rate},
            {QStringLiteral("rebufferPeriods"), rebuffer.periods},
            {QStringLiteral("rebufferSeconds"), jsonSeconds(rebuffer.seconds)},
            {QStringLiteral("playedSeconds"), jsonSeconds(rebuffer.played)},
            {QStringLiteral("cpuSeconds"), jsonSeconds(cpu)},
            {QStringLiteral("peakMemoryMiB"), jsonSeconds(after.peakKiB / 1024.0)},
        });
    }
    const QJsonObject summary{{QStringLiteral("bench"), QStringLiteral("stream")},
                              {QStringLiteral("sizeMB"), options.sizeMB},
                              {QStringLiteral("rateBytesPerSecond"), rate},
                              {QStringLiteral("results"), results}};
    std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    return 0;
}
