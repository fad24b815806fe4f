// Streaming through the headless player from throttled loopback seeders: time from adding a
// magnet link to the first rendered frame (with where the time goes) beside the seeder's floor,
// seek latency into parts not downloaded yet, rebuffering when the seeder sends at 1.5 times the
// video's bit rate, and CPU time and peak memory. With --ready, instead: for each factor of the
// video's bit rate, the libtorrent seeder sends at that rate and the file plays to its end with
// "Start when it won't stop" on and off; the table gives the first estimate of when playback
// can start and never wait again, the moment that was so as measured afterwards from when each
// piece arrived, when playback started and its rebuffering after the start.
//
// Usage: bench_stream [--seeder self,transmission,aria2] [--peers x.pe,tracker]
//                     [--contents mp4-end] [--size-mb 300] [--rate-mb 4] [--piece-kb 1024]
//                     [--seeks 8] [--runs 1] [--spread-seeks] [--play-seconds 60]
//                     [--no-floor] [--no-rebuffer] [--start-at-first-frame] [--magnet LINK]
//                     [--media-dir DIR] [--verbose] [--trace] [--ready 1.2,1.5,3]
//
// Each content is seeded by each chosen seeder (libtorrent in this process, transmission-daemon
// or aria2c), found through the magnet's x.pe or a loopback opentracker, each run against a
// seeder started afresh: the floor (plain libtorrent fetching the file's first and last piece),
// then the start and seeks, then (once per seeder and content) the rebuffering run, with the
// player's default "Start when it won't stop" (its hold after the first frame is given apart
// from the rebuffering; --start-at-first-frame turns it off). With --magnet, that link is played
// instead (any client on 127.0.0.1 can seed it): floor, start and seeks only. Every run of the
// player has a fresh state folder. With --runs N, each seeder and content is measured N times,
// and a line after those rows pools their seeks: with 8 seeks a run, a run's 95th percentile is
// its slowest seek, so the pooled one says more. Each seek follows the previous one's end by a
// second; with --spread-seeks, by one to two seconds, so that the seeks do not all start at the
// same point of a seeder's sending rounds.
#include "BenchMedia.h"
#include "BenchRun.h"
#include "BenchSeeders.h"
#include "ReadyBench.h"
#include "app/HeadlessRunner.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/Network.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"

#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <mutex>
#include <optional>
#include <thread>

namespace rillow::bench {
namespace {

// Seek targets, as fractions of the duration, in the order they are made: spread so that most
// land where nothing has been downloaded yet.
constexpr double kSeekFractions[] = {0.25, 0.5, 0.75, 0.12, 0.62, 0.37, 0.87, 0.05,
                                     0.55, 0.3, 0.8,  0.18, 0.68, 0.43, 0.93, 0.08};
constexpr int kMaxSeeks = static_cast<int>(std::size(kSeekFractions));

struct Options {
    std::vector<SeederKind> seeders = {SeederKind::self, SeederKind::transmission,
                                       SeederKind::aria2};
    std::vector<PeerSource> sources = {PeerSource::magnet, PeerSource::tracker};
    QStringList contents = {QStringLiteral("mp4-end")};
    int sizeMB = 300;
    double rateMiB = 4;
    int pieceKiB = 1024;
    int seeks = 8;
    int runs = 1;
    int playSeconds = 60;
    bool floor = true;
    bool rebuffer = true;
    bool startWhenReady = true;  // the player's default
    QString magnet;
    QString mediaDir = QStringLiteral(RILLOW_BENCH_MEDIA_DEFAULT);
    bool verbose = false;
    bool trace = false;
    bool spreadSeeks = false;
    std::vector<double> readyFactors;
};

struct Seek {
    double fraction = 0;
    double seconds = NAN;
    bool targetMissing = false;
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
    qint64 rateBeforeSeeks = 0;         // libtorrent's payload rate after 2 s of playback
    std::vector<Seek> seeks;
};

struct RebufferFigures {
    bool measured = false;
    double held = NAN;  // from the first frame until the held start let go
    int periods = 0;    // after the start
    double seconds = 0;
    double played = 0;
    std::int64_t rate = 0;
};

struct Row {
    QString seeder;
    QString peers;
    QString content;
    qint64 bytes = 0;
    FloorFigures floor;
    StartFigures start;
    RebufferFigures rebuffer;
    double cpuSeconds = 0;
    int run = 0;  // of --runs, from 0
    QString error;
};

double cpuSecondsNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool piecePresent(const TorrentItem& item, qint64 piece) {
    const QByteArray& bits = item.haveBitmap();
    return piece >= 0 && piece < bits.size() && bits.at(piece) != 0;
}

qint64 piecesPresent(const TorrentItem& item) {
    qint64 count = 0;
    for (const char bit : item.haveBitmap()) count += bit != 0;
    return count;
}

// With --trace: every 50 ms the peers' request queues and the pieces in flight, on stderr, on
// the run's clock (beside the seeks' marks). A thread of its own: the queries block on
// libtorrent's network thread.
class Tracer {
public:
    Tracer(lt::torrent_handle handle, std::chrono::steady_clock::time_point origin)
        : handle_(std::move(handle)), origin_(origin), thread_([this] { loop(); }) {}
    ~Tracer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            sample();
            lock.lock();
            wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_; });
        }
    }
    void sample() {
        const double t =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
        std::vector<lt::peer_info> peers;
        std::vector<lt::partial_piece_info> queue;
        try {
            handle_.get_peer_info(peers);
            queue = handle_.get_download_queue();
        } catch (...) {
            return;
        }
        QString line = QStringLiteral("trace %1").arg(t, 0, 'f', 3);
        for (const lt::peer_info& peer : peers) {
            QString flags;
            if (peer.flags & lt::peer_info::remote_choked) flags += QStringLiteral(" CHOKED");
            if (peer.flags & lt::peer_info::snubbed) flags += QStringLiteral(" SNUB");
            if (peer.flags & lt::peer_info::endgame_mode) flags += QStringLiteral(" END");
            line += QStringLiteral(" | %1%2 q%3/%4 %5kB/s")
                        .arg(QString::fromStdString(peer.client).left(12))
                        .arg(flags)
                        .arg(peer.download_queue_length)
                        .arg(peer.target_dl_queue_length)
                        .arg(peer.down_speed / 1000);
        }
        std::sort(queue.begin(), queue.end(),
                  [](const auto& a, const auto& b) { return a.piece_index < b.piece_index; });
        line += QStringLiteral(" | in flight:");
        for (const lt::partial_piece_info& piece : queue) {
            int requested = 0, done = 0;
            for (int b = 0; b < piece.blocks_in_piece; ++b) {
                requested += piece.blocks[b].state == lt::block_info::requested;
                done += piece.blocks[b].state >= lt::block_info::writing;
            }
            line += QStringLiteral(" %1:r%2d%3")
                        .arg(static_cast<int>(piece.piece_index))
                        .arg(requested)
                        .arg(done);
        }
        std::fprintf(stderr, "%s\n", qPrintable(line));
    }

    lt::torrent_handle handle_;
    std::chrono::steady_clock::time_point origin_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // guarded by mutex_
    std::thread thread_;
};

StartFigures startAndSeek(const QString& magnet, int seeks, bool spread, bool verbose, bool trace) {
    StartFigures figures;
    FreshHome home;
    QElapsedTimer clock;
    clock.start();
    const auto origin = std::chrono::steady_clock::now();
    std::unique_ptr<Tracer> tracer;
    const auto runner = startRunner(magnet, verbose);
    if (!runner) return figures;
    const auto item = runner->torrent();
    HeadlessPlayback* playback = runner->playback();
    const auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    // Polled every 10 ms: coarser than the events, fine against figures of a second or more.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (std::isnan(figures.metadata) && item->hasMetadata()) {
            figures.metadata = now();
            if (trace) tracer = std::make_unique<Tracer>(item->handle()->handle(), origin);
        }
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
            if (trace) std::fprintf(stderr, "trace %.3f first frame\n", now());
        }
    });
    watch.start();
    if (!runUntil([&] { return !std::isnan(figures.firstFrame) || playback->errorMessage(); },
                  120'000)) {
        stopRunner(*runner);
        return figures;
    }
    runUntil([] { return false; }, 2'000);  // a little playback before the first seek
    figures.rateBeforeSeeks = item->downloadRate();
    for (int i = 0; i < seeks && !playback->errorMessage(); ++i) {
        Seek seek;
        seek.fraction = kSeekFractions[i];
        const qint64 target = static_cast<qint64>(seek.fraction * (item->pieceCount() - 1));
        seek.targetMissing = !piecePresent(*item, target);
        const int restarts = playback->playbackRestarts();
        QElapsedTimer timer;
        timer.start();
        if (trace)
            std::fprintf(stderr, "trace %.3f seek to %.2f: piece %lld%s\n", now(), seek.fraction,
                         static_cast<long long>(target), seek.targetMissing ? " missing" : "");
        playback->seekToFraction(seek.fraction);
        // A seek still waiting after 30 s counts as stalled (an infinite latency).
        if (runUntil([&] { return playback->playbackRestarts() > restarts; }, 30'000))
            seek.seconds = timer.nsecsElapsed() / 1e9;
        if (trace) std::fprintf(stderr, "trace %.3f seek done: %.3f s\n", now(), seek.seconds);
        figures.seeks.push_back(seek);
        // A seek ends when a round of the seeder's sending arrives (transmission sends every half
        // second), so a fixed pause starts every next seek at the same point of its round. Spread,
        // the pause adds a different fraction of a second each time.
        const double extra = spread ? std::fmod(0.618034 * (i + 1), 1.0) : 0.0;
        runUntil([] { return false; }, 1'000 + static_cast<int>(1'000 * extra));
    }
    tracer.reset();
    stopRunner(*runner);
    return figures;
}

// Buffering is counted from the start on: with "Start when it won't stop" on, the start waits
// paused after the first frame, which the player shows as buffering too.
RebufferFigures rebuffering(const QString& magnet, int playSeconds, bool startWhenReady,
                            bool verbose, bool trace) {
    RebufferFigures figures;
    figures.measured = true;
    FreshHome home;
    UserDefaults::standard().setBoolean(PlayerModel::startWhenReadyDefaultsKey, startWhenReady);
    const auto origin = std::chrono::steady_clock::now();
    const auto now = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
    };
    std::unique_ptr<Tracer> tracer;
    const auto runner = startRunner(magnet, verbose);
    if (!runner) return figures;
    HeadlessPlayback* playback = runner->playback();
    const PlayerModel& model = playback->model();
    QObject context;
    if (trace)
        QObject::connect(&model, &PlayerModel::readyTextChanged, &context, [&] {
            std::fprintf(stderr, "trace %.3f text \"%s\"%s\n", now(), qPrintable(model.readyText()),
                         model.isHoldingStart() ? " held" : "");
        });
    if (!runUntil(
            [&] {
                if (trace && !tracer && runner->torrent()->hasMetadata())
                    tracer =
                        std::make_unique<Tracer>(runner->torrent()->handle()->handle(), origin);
                return runner->secondsToFirstFrame() || playback->errorMessage();
            },
            120'000)) {
        stopRunner(*runner);
        return figures;
    }
    const double firstFrame = now();
    if (trace) std::fprintf(stderr, "trace %.3f first frame\n", firstFrame);
    if (!runUntil([&] { return !model.isHoldingStart() || playback->errorMessage(); }, 120'000)) {
        stopRunner(*runner);
        return figures;
    }
    figures.held = now() - firstFrame;
    if (trace) std::fprintf(stderr, "trace %.3f started\n", now());
    const double startPos = playback->timePos();
    bool buffering = false;
    QElapsedTimer period;
    // Until the position has advanced `playSeconds`, or twice as long on the clock.
    runUntil(
        [&] {
            const bool waiting = playback->isBuffering();
            if (waiting && !buffering) {
                ++figures.periods;
                period.start();
                if (trace)
                    std::fprintf(stderr, "trace %.3f buffering at %.2f s\n", now(),
                                 playback->timePos());
            } else if (!waiting && buffering) {
                figures.seconds += period.nsecsElapsed() / 1e9;
                if (trace) std::fprintf(stderr, "trace %.3f playing\n", now());
            }
            buffering = waiting;
            return playback->timePos() - startPos >= playSeconds || playback->didReachEnd();
        },
        playSeconds * 2'000);
    if (buffering) figures.seconds += period.nsecsElapsed() / 1e9;
    figures.played = playback->timePos() - startPos;
    tracer.reset();
    stopRunner(*runner);
    return figures;
}

// Latencies of the seeks whose target was not downloaded yet, sorted.
std::vector<double> missingSeekSeconds(const StartFigures& start) {
    std::vector<double> values;
    for (const Seek& seek : start.seeks) {
        if (seek.targetMissing)
            values.push_back(std::isnan(seek.seconds) ? INFINITY : seek.seconds);
    }
    std::sort(values.begin(), values.end());
    return values;
}

// Nearest-rank percentile of sorted values; NaN when there are none.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return NAN;
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

void printHeader() {
    std::printf(
        "%-12s %-7s %-9s %6s %6s %6s %6s %6s %6s %6s %7s %7s %5s %6s %6s %3s %5s %5s %6s %6s "
        "%6s\n",
        "seeder", "peers", "content", "floor", "meta", "1stpc", "lastpc", "loaded", "frame",
        "+floor", "readMB", "downMB", "MB/s", "skP50", "skP95", "n", "held", "rebuf", "rebufs",
        "cpu s", "peakMB");
}

void printRow(const Row& row) {
    if (!row.error.isEmpty()) {
        std::printf("%-12s %-7s %-9s %s\n", qPrintable(row.seeder), qPrintable(row.peers),
                    qPrintable(row.content), qPrintable(row.error));
        std::fflush(stdout);
        return;
    }
    const StartFigures& s = row.start;
    const std::vector<double> seeks = missingSeekSeconds(s);
    std::printf(
        "%-12s %-7s %-9s %6s %6s %6s %6s %6s %6s %6s %7.1f %7.1f %5.2f %6s %6s %3zu %5s %5s %6s "
        "%6.1f %6.0f\n",
        qPrintable(row.seeder), qPrintable(row.peers), qPrintable(row.content),
        qPrintable(seconds(row.floor.bothPieces)), qPrintable(seconds(s.metadata)),
        qPrintable(seconds(s.firstPiece)), qPrintable(seconds(s.lastPiece)),
        qPrintable(seconds(s.loaded)), qPrintable(seconds(s.firstFrame)),
        qPrintable(seconds(s.firstFrame - row.floor.bothPieces)), s.bytesAtFirstFrame / 1e6,
        s.downloadedAtFirstFrame / 1e6, s.rateBeforeSeeks / 1e6,
        qPrintable(seconds(percentile(seeks, 0.5))), qPrintable(seconds(percentile(seeks, 0.95))),
        seeks.size(), row.rebuffer.measured ? qPrintable(seconds(row.rebuffer.held)) : "-",
        row.rebuffer.measured ? qPrintable(QString::number(row.rebuffer.periods)) : "-",
        row.rebuffer.measured ? qPrintable(seconds(row.rebuffer.seconds)) : "-", row.cpuSeconds,
        peakKiB() / 1024.0);
    std::fflush(stdout);
}

// The seeks into missing data of several runs of one seeder and content, together.
struct Pooled {
    std::vector<double> seeks;  // sorted
    std::vector<double> runP95;
    std::vector<double> overFloor;
};

Pooled pool(const std::vector<Row>& runs) {
    Pooled pooled;
    for (const Row& row : runs) {
        if (!row.error.isEmpty()) continue;
        const std::vector<double> seeks = missingSeekSeconds(row.start);
        pooled.seeks.insert(pooled.seeks.end(), seeks.begin(), seeks.end());
        pooled.runP95.push_back(percentile(seeks, 0.95));
        pooled.overFloor.push_back(row.start.firstFrame - row.floor.bothPieces);
    }
    std::sort(pooled.seeks.begin(), pooled.seeks.end());
    return pooled;
}

void printPooled(const Row& first, const Pooled& pooled) {
    QStringList p95s, floors;
    for (const double value : pooled.runP95) p95s << seconds(value);
    for (const double value : pooled.overFloor) floors << seconds(value);
    std::printf(
        "%-12s %-7s %-9s pooled over %zu runs: %zu seeks, p50 %s, p90 %s, p95 %s, max %s; "
        "runs' p95 %s; +floor %s\n",
        qPrintable(first.seeder), qPrintable(first.peers), qPrintable(first.content),
        pooled.runP95.size(), pooled.seeks.size(),
        qPrintable(seconds(percentile(pooled.seeks, 0.5))),
        qPrintable(seconds(percentile(pooled.seeks, 0.9))),
        qPrintable(seconds(percentile(pooled.seeks, 0.95))),
        qPrintable(seconds(pooled.seeks.empty() ? NAN : pooled.seeks.back())),
        qPrintable(p95s.join(QLatin1Char(' '))), qPrintable(floors.join(QLatin1Char(' '))));
    std::fflush(stdout);
}

QJsonObject rowJson(const Row& row, std::int64_t rate) {
    const StartFigures& s = row.start;
    QJsonArray seeks;
    for (const Seek& seek : s.seeks)
        seeks.append(QJsonObject{{QStringLiteral("fraction"), seek.fraction},
                                 {QStringLiteral("seconds"), jsonNumber(seek.seconds)},
                                 {QStringLiteral("targetMissing"), seek.targetMissing}});
    const std::vector<double> missing = missingSeekSeconds(s);
    QJsonObject json{
        {QStringLiteral("seeder"), row.seeder},
        {QStringLiteral("peers"), row.peers},
        {QStringLiteral("content"), row.content},
        {QStringLiteral("bytes"), row.bytes},
        {QStringLiteral("floorMetadataSeconds"), jsonNumber(row.floor.metadata)},
        {QStringLiteral("floorSeconds"), jsonNumber(row.floor.bothPieces)},
        {QStringLiteral("metadataSeconds"), jsonNumber(s.metadata)},
        {QStringLiteral("firstPieceSeconds"), jsonNumber(s.firstPiece)},
        {QStringLiteral("lastPieceSeconds"), jsonNumber(s.lastPiece)},
        {QStringLiteral("loadedSeconds"), jsonNumber(s.loaded)},
        {QStringLiteral("firstFrameSeconds"), jsonNumber(s.firstFrame)},
        {QStringLiteral("firstFrameOverFloorSeconds"),
         jsonNumber(s.firstFrame - row.floor.bothPieces)},
        {QStringLiteral("bytesReadAtFirstFrame"), s.bytesAtFirstFrame},
        {QStringLiteral("bytesDownloadedAtFirstFrame"), s.downloadedAtFirstFrame},
        {QStringLiteral("downloadRateBeforeSeeks"), s.rateBeforeSeeks},
        {QStringLiteral("firstFrameBoundSeconds"),
         jsonNumber(rate > 0 ? static_cast<double>(s.bytesAtFirstFrame) / rate : NAN)},
        {QStringLiteral("seeks"), seeks},
        {QStringLiteral("seekMedianSeconds"), jsonNumber(percentile(missing, 0.5))},
        {QStringLiteral("seekP95Seconds"), jsonNumber(percentile(missing, 0.95))},
        {QStringLiteral("run"), row.run},
        {QStringLiteral("cpuSeconds"), jsonNumber(row.cpuSeconds)},
    };
    if (row.rebuffer.measured) {
        json.insert(QStringLiteral("rebufferRate"), static_cast<qint64>(row.rebuffer.rate));
        json.insert(QStringLiteral("rebufferHeldSeconds"), jsonNumber(row.rebuffer.held));
        json.insert(QStringLiteral("rebufferPeriods"), row.rebuffer.periods);
        json.insert(QStringLiteral("rebufferSeconds"), jsonNumber(row.rebuffer.seconds));
        json.insert(QStringLiteral("playedSeconds"), jsonNumber(row.rebuffer.played));
    }
    if (!row.error.isEmpty()) json.insert(QStringLiteral("error"), row.error);
    return json;
}

std::optional<std::vector<SeederKind>> parseSeederKinds(const QString& text) {
    std::vector<SeederKind> kinds;
    for (const QString& name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("self"))
            kinds.push_back(SeederKind::self);
        else if (name == QLatin1String("transmission"))
            kinds.push_back(SeederKind::transmission);
        else if (name == QLatin1String("aria2"))
            kinds.push_back(SeederKind::aria2);
        else
            return std::nullopt;
    }
    if (kinds.empty()) return std::nullopt;
    return kinds;
}

std::optional<std::vector<PeerSource>> parseSources(const QString& text) {
    std::vector<PeerSource> sources;
    for (const QString& name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (name == QLatin1String("x.pe") || name == QLatin1String("magnet"))
            sources.push_back(PeerSource::magnet);
        else if (name == QLatin1String("tracker"))
            sources.push_back(PeerSource::tracker);
        else
            return std::nullopt;
    }
    if (sources.empty()) return std::nullopt;
    return sources;
}

int usage() {
    std::fprintf(stderr,
                 "usage: bench_stream [--seeder self,transmission,aria2] [--peers x.pe,tracker]\n"
                 "                    [--contents mp4-start,mp4-end,mkv] [--size-mb 300]\n"
                 "                    [--rate-mb 4] [--piece-kb 1024] [--seeks 8] [--runs 1]\n"
                 "                    [--spread-seeks]\n"
                 "                    [--play-seconds 60] [--no-floor] [--no-rebuffer]\n"
                 "                    [--start-at-first-frame]\n"
                 "                    [--magnet LINK] [--media-dir DIR] [--verbose] [--trace]\n"
                 "                    [--ready 1.2,1.5,3]\n");
    return 2;
}

// Floor, start and seeks against `magnet` (a seeder someone else runs).
Row measureMagnet(const Options& options) {
    Row row;
    row.seeder = QStringLiteral("magnet");
    row.peers = QStringLiteral("-");
    row.content = QStringLiteral("-");
    if (options.floor)
        row.floor = measureFloor(options.magnet.toStdString(), 120'000, options.verbose);
    const double cpu = cpuSecondsNow();
    row.start = startAndSeek(options.magnet, options.seeks, options.spreadSeeks, options.verbose,
                             options.trace);
    row.cpuSeconds = cpuSecondsNow() - cpu;
    return row;
}

// One seeder, one way to find it, one content: each run against a seeder started afresh.
Row measure(const Options& options, SeederKind kind, PeerSource source, const SeedContent& content,
            const QString& contentName, bool withRebuffer) {
    Row row;
    row.seeder = QString::fromLatin1(kindName(kind));
    row.peers = QString::fromLatin1(sourceName(source));
    row.content = contentName;
    row.bytes = QFileInfo(content.path).size();
    const auto rate = static_cast<std::int64_t>(options.rateMiB * 1024 * 1024);
    if (options.floor) {
        SeederRig rig(kind, source, content, rate);
        if (!rig.ok()) {
            row.error = QString::fromStdString(rig.error());
            return row;
        }
        row.floor = measureFloor(rig.magnet(), 120'000, options.verbose);
    }
    double cpu = 0;
    {
        SeederRig rig(kind, source, content, rate);
        if (!rig.ok()) {
            row.error = QString::fromStdString(rig.error());
            return row;
        }
        const double before = cpuSecondsNow();
        row.start = startAndSeek(QString::fromStdString(rig.magnet()), options.seeks,
                                 options.spreadSeeks, options.verbose, options.trace);
        cpu += cpuSecondsNow() - before;
    }
    if (withRebuffer) {
        // 1.5 times the file's average bit rate.
        const double duration = secondsFor(options.sizeMB);
        const auto slow =
            static_cast<std::int64_t>(1.5 * static_cast<double>(row.bytes) / duration);
        SeederRig rig(kind, source, content, slow);
        if (!rig.ok()) {
            row.error = QString::fromStdString(rig.error());
            return row;
        }
        const double before = cpuSecondsNow();
        row.rebuffer = rebuffering(QString::fromStdString(rig.magnet()), options.playSeconds,
                                   options.startWhenReady, options.verbose, options.trace);
        row.rebuffer.rate = slow;
        cpu += cpuSecondsNow() - before;
    }
    row.cpuSeconds = cpu;
    return row;
}

}  // namespace
}  // namespace rillow::bench

int main(int argc, char** argv) {
    using namespace rillow;
    using namespace rillow::bench;
    QCoreApplication app(argc, argv);
    forceLoopbackMode();
    Options options;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        const bool hasValue = i + 1 < args.size();
        const QString next = hasValue ? args[i + 1] : QString();
        const auto takesValue = [&] {
            if (!hasValue) return false;
            ++i;
            return true;
        };
        if (a == QLatin1String("--seeder") && takesValue()) {
            const auto kinds = parseSeederKinds(next);
            if (!kinds) return usage();
            options.seeders = *kinds;
        } else if (a == QLatin1String("--peers") && takesValue()) {
            const auto sources = parseSources(next);
            if (!sources) return usage();
            options.sources = *sources;
        } else if (a == QLatin1String("--contents") && takesValue()) {
            options.contents = next.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else if (a == QLatin1String("--size-mb") && takesValue()) {
            options.sizeMB = next.toInt();
        } else if (a == QLatin1String("--rate-mb") && takesValue()) {
            options.rateMiB = next.toDouble();
        } else if (a == QLatin1String("--piece-kb") && takesValue()) {
            options.pieceKiB = next.toInt();
        } else if (a == QLatin1String("--seeks") && takesValue()) {
            options.seeks = next.toInt();
        } else if (a == QLatin1String("--runs") && takesValue()) {
            options.runs = next.toInt();
        } else if (a == QLatin1String("--play-seconds") && takesValue()) {
            options.playSeconds = next.toInt();
        } else if (a == QLatin1String("--magnet") && takesValue()) {
            options.magnet = next;
        } else if (a == QLatin1String("--media-dir") && takesValue()) {
            options.mediaDir = next;
        } else if (a == QLatin1String("--no-floor")) {
            options.floor = false;
        } else if (a == QLatin1String("--no-rebuffer")) {
            options.rebuffer = false;
        } else if (a == QLatin1String("--start-at-first-frame")) {
            options.startWhenReady = false;
        } else if (a == QLatin1String("--verbose")) {
            options.verbose = true;
        } else if (a == QLatin1String("--spread-seeks")) {
            options.spreadSeeks = true;
        } else if (a == QLatin1String("--trace")) {
            options.trace = true;
        } else if (a == QLatin1String("--ready") && takesValue()) {
            for (const QString& factor : next.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                bool ok = false;
                options.readyFactors.push_back(factor.toDouble(&ok));
                if (!ok || options.readyFactors.back() <= 0) return usage();
            }
        } else {
            return usage();
        }
    }
    const int pieceSize = options.pieceKiB * 1024;
    // libtorrent takes powers of two of 16 KiB and more.
    if (options.sizeMB < 1 || options.rateMiB <= 0 || options.pieceKiB < 16 ||
        (pieceSize & (pieceSize - 1)) != 0 || options.seeks < 0 || options.seeks > kMaxSeeks ||
        options.runs < 1 || options.playSeconds < 1)
        return usage();
    // Settings of this run only: the user's own defaults never change what is measured.
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    UserDefaults::reloadStandard();

    const auto rate = static_cast<std::int64_t>(options.rateMiB * 1024 * 1024);
    const QString loadBefore = loadAverage();
    std::printf("seeder rate %.2f MiB/s, pieces %d KiB, load %s\n", options.rateMiB,
                options.pieceKiB, qPrintable(loadBefore));
    std::fflush(stdout);
    QJsonArray results;
    QJsonArray pooledJson;
    if (!options.readyFactors.empty()) {
        ReadyOptions ready;
        ready.mediaDir = options.mediaDir;
        ready.kind = options.contents.value(0);
        ready.sizeMB = options.sizeMB;
        ready.pieceSize = pieceSize;
        ready.factors = options.readyFactors;
        ready.verbose = options.verbose;
        ready.trace = options.trace;
        if (!measureReadiness(ready, results)) return 1;
    } else if (!options.magnet.isEmpty()) {
        printHeader();
        const Row row = measureMagnet(options);
        printRow(row);
        results.append(rowJson(row, 0));
    } else {
        printHeader();
        for (const QString& kind : options.contents) {
            SeedContent content;
            content.path = bench::content(options.mediaDir, kind, options.sizeMB);
            if (content.path.isEmpty()) {
                std::fprintf(stderr, "%s: ffmpeg failed\n", qPrintable(kind));
                return 1;
            }
            content.pieceSize = pieceSize;
            content.torrent = test::makeTorrentOfFile(content.path.toStdString(), pieceSize);
            content.infoHash = test::infoHashOfTorrent(content.torrent);
            if (content.infoHash.empty()) {
                std::fprintf(stderr, "%s: no torrent could be made\n", qPrintable(kind));
                return 1;
            }
            for (const SeederKind seeder : options.seeders) {
                for (std::size_t s = 0; s < options.sources.size(); ++s) {
                    std::vector<Row> runs;
                    for (int run = 0; run < options.runs; ++run) {
                        // Steady playback does not depend on how the peer was found, nor on
                        // the run: once per seeder and content.
                        Row row = measure(options, seeder, options.sources[s], content, kind,
                                          options.rebuffer && s == 0 && run == 0);
                        row.run = run;
                        printRow(row);
                        results.append(rowJson(row, rate));
                        runs.push_back(std::move(row));
                    }
                    if (options.runs < 2) continue;
                    const Pooled pooled = pool(runs);
                    printPooled(runs.front(), pooled);
                    QJsonArray p95s;
                    for (const double value : pooled.runP95) p95s.append(jsonNumber(value));
                    pooledJson.append(QJsonObject{
                        {QStringLiteral("seeder"), runs.front().seeder},
                        {QStringLiteral("peers"), runs.front().peers},
                        {QStringLiteral("content"), kind},
                        {QStringLiteral("runs"), static_cast<int>(pooled.runP95.size())},
                        {QStringLiteral("seeks"), static_cast<int>(pooled.seeks.size())},
                        {QStringLiteral("seekMedianSeconds"),
                         jsonNumber(percentile(pooled.seeks, 0.5))},
                        {QStringLiteral("seekP95Seconds"),
                         jsonNumber(percentile(pooled.seeks, 0.95))},
                        {QStringLiteral("runSeekP95Seconds"), p95s}});
                }
            }
        }
    }
    const QString loadAfter = loadAverage();
    std::printf("load after: %s\n", qPrintable(loadAfter));
    QJsonObject summary{{QStringLiteral("bench"), QStringLiteral("stream")},
                        {QStringLiteral("sizeMB"), options.sizeMB},
                        {QStringLiteral("pieceBytes"), pieceSize},
                        {QStringLiteral("rateBytesPerSecond"), static_cast<qint64>(rate)},
                        {QStringLiteral("loadBefore"), loadBefore},
                        {QStringLiteral("loadAfter"), loadAfter},
                        {QStringLiteral("spreadSeeks"), options.spreadSeeks},
                        {QStringLiteral("results"), results}};
    if (!pooledJson.isEmpty()) summary.insert(QStringLiteral("pooled"), pooledJson);
    std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    return 0;
}
