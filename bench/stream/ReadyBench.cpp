/*
 * Measures how the player's start-when-ready estimate and held start compare with the earliest
 * start the download allowed. For each rate factor, the content is played twice, with the setting
 * on and then off. Each time an in-process seeder sends at factor × the content's byte rate, and
 * the headless player runs in a fresh home. Moments are sampled every 10 ms and on each ready-text
 * change. After the run, `couldStart` is worked out from each piece's arrival time; every run
 * prints one table row and appends one JSON object.
 */
#include "ReadyBench.h"

#include "BenchMedia.h"
#include "BenchRun.h"
#include "BenchSeeders.h"
#include "engine/TorrentItem.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rillow::bench {
namespace {

// Seconds from the add; NaN when it did not happen.
struct ReadyFigures {
    double factor = 0;
    bool setting = false;
    double loaded = NAN;      // mpv loaded the file
    double estimated = NAN;   // the first estimate after that: its moment plus its wait
    // Worked out after the run from piece arrivals, not observed.
    double couldStart = NAN;  // the earliest start after which nothing waits, measured
    double released = NAN;    // the held start let go
    double started = NAN;     // the position moved
    int rebuffers = 0;        // after the start
    double rebufferSeconds = 0;
    QString error;
};

ReadyFigures readiness(const SeedContent& content, double bytes, double duration, double factor,
                       bool setting, bool verbose, bool trace) {
    ReadyFigures figures;
    figures.factor = factor;
    figures.setting = setting;
    // For a 100,000,000-byte file over 204 s at factor 1.5: 1.5 × 490,196 ≈ 735,294 bytes/s.
    const auto rate = static_cast<std::int64_t>(factor * bytes / duration);
    SeederRig rig(SeederKind::self, PeerSource::magnet, content, rate);
    if (!rig.ok()) {
        figures.error = QString::fromStdString(rig.error());
        return figures;
    }
    FreshHome home;
    // Set in the fresh home before the runner starts.
    UserDefaults::standard().setBoolean(PlayerModel::startWhenReadyDefaultsKey, setting);
    QElapsedTimer clock;
    // Started before the runner, so every figure counts from the add.
    clock.start();
    const auto runner = startRunner(QString::fromStdString(rig.magnet()), verbose);
    if (!runner) {
        figures.error = QStringLiteral("no start");
        return figures;
    }
    const auto item = runner->torrent();
    HeadlessPlayback* playback = runner->playback();
    const PlayerModel& model = playback->model();
    const auto now = [&] { return clock.nsecsElapsed() / 1e9; };
    std::vector<double> arrived;  // per piece, when it was first seen on disk
    bool buffering = false;
    bool held = false;
    double bufferingSince = 0;
    // With --trace: each pushed byte total beside the estimate it gave, and each piece's arrival.
    QMetaObject::Connection traceTotals;
    // Kept so the handler is disconnected once the run ends, before the runner stops.
    if (trace)
        traceTotals = QObject::connect(item.get(), &TorrentItem::receivedBytesChanged, [&] {
            const auto wait = model.readySeconds();
            // The pieces begun (kept while the start is held), as piece:bytes received.
            QString begun;
            for (const RTPartialPiece& partial : item->handle()->partialPieces())
                begun += QStringLiteral(" %1:%2").arg(partial.piece).arg(partial.receivedBytes);
            std::fprintf(stderr, "trace %.3f total %lld estimate %s begun%s\n", now(),
                         static_cast<long long>(item->receivedBytes()),
                         wait ? qPrintable(QString::number(*wait, 'f', 2)) : "-",
                         qPrintable(begun));
        });
    // Also on each change of the text: a first estimate of "now" lets go at once, before a poll.
    const auto noteEstimate = [&] {
        // Only the first finite estimate made after mpv loaded the file counts: a wait of 1.5 s
        // seen at 3.2 s gives 4.7.
        if (!std::isnan(figures.estimated) || !playback->isReady()) return;
        if (const auto wait = model.readySeconds(); wait && std::isfinite(*wait))
            figures.estimated = now() + *wait;
    };
    // Polled every 10 ms: coarser than the events, fine against figures of a second or more.
    QTimer watch;
    // `watch` is the context object, so these handlers disconnect when `watch` is destroyed.
    QObject::connect(&model, &PlayerModel::readyTextChanged, &watch, noteEstimate);
    if (trace)
        QObject::connect(&model, &PlayerModel::readyTextChanged, &watch, [&] {
            std::fprintf(stderr, "trace %.3f text \"%s\"%s%s\n", now(),
                         qPrintable(model.readyText()), model.isHoldingStart() ? " held" : "",
                         playback->isReady() ? " loaded" : "");
        });
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const double t = now();
        const QByteArray& bits = item->haveBitmap();
        // One byte per piece, nonzero once held; `arrived` grows with NaN entries and keeps only
        // each piece's first sighting, to within 10 ms.
        if (arrived.size() < std::size_t(bits.size())) arrived.resize(bits.size(), NAN);
        for (qsizetype i = 0; i < bits.size(); ++i) {
            if (!bits[i] || !std::isnan(arrived[i])) continue;
            arrived[i] = t;
            if (trace)
                std::fprintf(stderr, "trace %.3f piece %lld\n", t, static_cast<long long>(i));
        }
        if (std::isnan(figures.loaded) && playback->isReady()) figures.loaded = t;
        noteEstimate();
        // `released` is the first poll after a hold ends; with no hold it stays NaN.
        if (model.isHoldingStart())
            held = true;
        else if (held && std::isnan(figures.released))
            figures.released = t;
        if (std::isnan(figures.started) && !model.isHoldingStart() && playback->timePos() > 0) {
            figures.started = t;
            if (trace) std::fprintf(stderr, "trace %.3f started\n", t);
        }
        // Rebuffers count only after the start, and buffering at the file's end does not count. A
        // period is counted on entry and its length added on exit.
        if (std::isnan(figures.started)) return;
        const bool waiting = playback->isBuffering() && !playback->didReachEnd();
        if (waiting && !buffering) {
            ++figures.rebuffers;
            bufferingSince = t;
            if (trace)
                std::fprintf(stderr, "trace %.3f rebuffering at %.2f s\n", t, playback->timePos());
        } else if (!waiting && buffering) {
            figures.rebufferSeconds += t - bufferingSince;
        }
        buffering = waiting;
    });
    watch.start();
    // Runs until the end or an error, for at most 4 × the duration: 816 s for 204 s of content.
    runUntil([&] { return playback->didReachEnd() || playback->errorMessage(); },
             static_cast<int>(duration * 4'000));
    watch.stop();
    QObject::disconnect(traceTotals);
    // A period still open at the end is counted up to now.
    if (buffering) figures.rebufferSeconds += now() - bufferingSince;
    if (const auto error = playback->errorMessage()) figures.error = *error;
    stopRunner(*runner);
    // Piece k is played (k * piece length) / bit rate after the start: the start must come no
    // sooner than its arrival less that, nor before mpv had loaded the file.
    const double bitrate = bytes / duration;
    // A NaN `loaded` stays NaN through `std::max`, and pieces never seen (NaN) leave the figure
    // unchanged. Piece 10 of 1 MiB at 490,196 B/s plays 21.39 s after the start; arriving at 25.0
    // s, it allows a start no sooner than 3.61 s.
    figures.couldStart = figures.loaded;
    for (std::size_t k = 0; k < arrived.size(); ++k) {
        const double played = static_cast<double>(k) * content.pieceSize / bitrate;
        figures.couldStart = std::max(figures.couldStart, arrived[k] - played);
    }
    return figures;
}

void printReadyHeader() {
    // The first estimate, then the moment the held start let go, each against the measured
    // moment and as a share of it.
    std::printf("%-6s %-7s %7s %9s %9s %8s %8s %8s %8s %8s %6s %6s %8s\n", "rate", "setting",
                "loaded", "measured", "estimate", "err s", "err %", "release", "err s", "err %",
                "start", "rebufs", "rebuf s");
}

void printReadyRow(const ReadyFigures& f) {
    const QString factor = QStringLiteral("%1x").arg(f.factor);
    const char* setting = f.setting ? "on" : "off";
    if (!f.error.isEmpty()) {
        std::printf("%-6s %-7s %s\n", qPrintable(factor), setting, qPrintable(f.error));
        return;
    }
    // A share of the measured moment: 0.5 s of error on 4.0 s gives 12.5; NaN gives "-".
    const auto percent = [&](double error) {
        return std::isnan(error) ? QStringLiteral("-")
                                 : QString::number(100 * error / f.couldStart, 'f', 1);
    };
    // Positive errors mean the estimate or the release came after the measured moment.
    const double error = f.estimated - f.couldStart;
    const double releaseError = f.released - f.couldStart;
    std::printf("%-6s %-7s %7s %9s %9s %8s %8s %8s %8s %8s %6s %6d %8.2f\n", qPrintable(factor),
                setting, qPrintable(seconds(f.loaded)), qPrintable(seconds(f.couldStart)),
                qPrintable(seconds(f.estimated)), qPrintable(seconds(error)),
                qPrintable(percent(error)), qPrintable(seconds(f.released)),
                qPrintable(seconds(releaseError)), qPrintable(percent(releaseError)),
                qPrintable(seconds(f.started)), f.rebuffers, f.rebufferSeconds);
    std::fflush(stdout);
}

}  // namespace

// Returns false only when the media could not be made. The torrent has no trackers, and the
// duration comes from `secondsFor`, not from the file.
bool measureReadiness(const ReadyOptions& options, QJsonArray& results) {
    SeedContent content;
    content.path = bench::content(options.mediaDir, options.kind, options.sizeMB);
    if (content.path.isEmpty()) return false;
    content.pieceSize = options.pieceSize;
    content.torrent = test::makeTorrentOfFile(content.path.toStdString(), options.pieceSize);
    content.infoHash = test::infoHashOfTorrent(content.torrent);
    const double bytes = static_cast<double>(QFileInfo(content.path).size());
    const double duration = secondsFor(options.sizeMB);
    std::printf("%s, %.1f MB, %.0f s, bit rate %.0f kB/s; seconds from the add\n",
                qPrintable(options.kind), bytes / 1e6, duration, bytes / duration / 1e3);
    printReadyHeader();
    for (const double factor : options.factors) {
        for (const bool setting : {true, false}) {
            const ReadyFigures f = readiness(content, bytes, duration, factor, setting,
                                             options.verbose, options.trace);
            printReadyRow(f);
            // Non-finite figures become null; `factor` and the rebuffer count are written as they
            // are.
            results.append(
                QJsonObject{{QStringLiteral("factor"), f.factor},
                            {QStringLiteral("startWhenReady"), f.setting},
                            {QStringLiteral("loadedSeconds"), jsonNumber(f.loaded)},
                            {QStringLiteral("estimatedStartSeconds"), jsonNumber(f.estimated)},
                            {QStringLiteral("measuredStartSeconds"), jsonNumber(f.couldStart)},
                            {QStringLiteral("releasedSeconds"), jsonNumber(f.released)},
                            {QStringLiteral("startedSeconds"), jsonNumber(f.started)},
                            {QStringLiteral("rebufferPeriods"), f.rebuffers},
                            {QStringLiteral("rebufferSeconds"), jsonNumber(f.rebufferSeconds)},
                            {QStringLiteral("error"), f.error}});
        }
    }
    return true;
}

}  // namespace rillow::bench
