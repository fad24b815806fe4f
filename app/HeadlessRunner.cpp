/*
 * Drives one headless playback from input to exit code. `start` classifies the input, builds the
 * `AppModel` over the headless window service and player factory, opens the input and connects the
 * player's signals. A one-second ticker then prints progress lines. End of file, a playback
 * failure or a termination signal leads into `stop`, which closes the player. Once it reports
 * `closed`, `finishShutdown` optionally removes the torrent, lets the app model write its stores
 * and emits `finished` with the exit code. `stopping_` lets the shutdown path run only once.
 */
#include "app/HeadlessRunner.h"

#include "app/AppModel.h"
#include "app/InputClassification.h"
#include "app/TerminationSignals.h"
#include "engine/FileInfo.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/DisplayText.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QUrl>
#include <cmath>
#include <cstdio>

namespace rillow {

// Negative rates clamp to 0, and units are decimal: 1,234,567 gives "1.23MB/s", 2,600 gives
// "3kB/s" and 999 gives "999B/s".
QString formatRate(qint64 bytesPerSecond) {
    const double rate = static_cast<double>(std::max<qint64>(bytesPerSecond, 0));
    if (rate >= 1e6) return QStringLiteral("%1MB/s").arg(rate / 1e6, 0, 'f', 2);
    if (rate >= 1e3) return QStringLiteral("%1kB/s").arg(std::round(rate / 1e3), 0, 'f', 0);
    return QStringLiteral("%1B/s").arg(rate, 0, 'f', 0);
}

// NaN or infinity shows as 0:00. 3725.9 s gives "1:02:05" and 65 s gives "1:05".
QString formatClock(double seconds) {
    const qint64 whole = std::isfinite(seconds) ? static_cast<qint64>(std::max(seconds, 0.0)) : 0;
    const qint64 hours = whole / 3600;
    const qint64 minutes = (whole / 60) % 60;
    const qint64 secs = whole % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(secs, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(secs, 2, 10, QLatin1Char('0'));
}

HeadlessRunner::HeadlessRunner(HeadlessOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printProgress_([](const QString& line) { printDisplayLine(stdout, line); }),
      printFailure_([](const QString& line) { printDisplayLine(stderr, line); }) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

// Covers destruction without a completed stop: blocks until mpv's teardown finishes.
// `finishShutdown` clears `playback_`, so after a normal stop this is skipped.
HeadlessRunner::~HeadlessRunner() {
    ticker_.stop();
    if (playback_) {
        playback_->shutdown();
        playback_->teardownFinished().waitForFinished();
    }
    app_.reset();  // the engine stops with it
}

TorrentEngine* HeadlessRunner::engine() const {
    return app_ ? &app_->engine() : nullptr;
}

void HeadlessRunner::setPrinters(Printer progress, Printer failure) {
    printProgress_ = std::move(progress);
    printFailure_ = std::move(failure);
}

bool HeadlessRunner::start() {
    // An unusable input ends here, before any app model or engine is created.
    const CommandLineArgument input = CommandLineArgument::classify(options_.input);
    if (const auto* failure = std::get_if<CommandLineArgument::Failure>(&input.value)) {
        printFailure_(failure->message);
        exitCode_ = 1;
        return false;
    }

    // Without a device, mpv's null audio output plays silently; otherwise the named device is
    // used.
    if (options_.audioDevice.isEmpty())
        players_.options().mpvOptions = {{QStringLiteral("ao"), QStringLiteral("null")}};
    else
        players_.options().mpvOptions = {{QStringLiteral("audio-device"), options_.audioDevice}};
    players_.options().metadataWaitSeconds = options_.metadataWaitSeconds;
    // Set before the app model exists, because the factory copies its options into every player it
    // creates.
    app_ = std::make_unique<AppModel>(windows_, players_);

    // Taken before opening, so the first-frame time includes metadata, peer and buffering delays.
    addedAt_ = std::chrono::steady_clock::now();
    if (const auto* magnet = std::get_if<CommandLineArgument::Magnet>(&input.value))
        app_->openText(magnet->text);
    else
        app_->openDroppedURLs({std::get<CommandLineArgument::Location>(input.value).url});
    const auto player = app_->frontPlayer();
    // An entry error or the lack of a front player both fail; with no error text the generic
    // message is printed.
    if (app_->entryError() || !player) {
        printFailure_(app_->entryError().value_or(entryMessages::nothingUsable));
        exitCode_ = 1;
        return false;
    }
    // The player the factory made while the input was being opened.
    playback_ = players_.last();
    torrent_ = player->model->torrent();

    connect(playback_, &HeadlessPlayback::stateChanged, this, [this] { checkFirstFrame(); });
    connect(playback_, &HeadlessPlayback::noticeChanged, this, [this] {
        if (!stopping_ && !playback_->notice().isEmpty())
            printProgress_(QStringLiteral("Rillow: ") + playback_->notice());
    });
    // Queued, so stopping begins only after the player's own signal handling has returned.
    connect(
        playback_, &HeadlessPlayback::finished, this, [this] { onPlaybackFinished(); },
        Qt::QueuedConnection);
    QString localPath;
    if (const auto local = player->model->localItem(); local && !local->files().isEmpty())
        localPath = local->files().first().path;
    // An empty torrent name falls back to the info hash.
    printProgress_(
        torrent_ ? QStringLiteral("Rillow: playing %1 (%2)")
                       .arg(torrent_->name().isEmpty() ? torrent_->infoHash() : torrent_->name(),
                            torrent_->infoHash())
                 : QStringLiteral("Rillow: playing %1").arg(localPath));
    // A torrent known from its file may wait for peers from the start.
    if (!playback_->notice().isEmpty())
        printProgress_(QStringLiteral("Rillow: ") + playback_->notice());
    ticker_.start();
    return true;
}

std::optional<double> HeadlessRunner::secondsToFirstFrame() const {
    if (!playback_) return std::nullopt;
    const auto first = playback_->firstFrameTime();
    if (!first) return std::nullopt;
    // Measured from `addedAt_`, the moment before the input was opened.
    return std::chrono::duration<double>(*first - addedAt_).count();
}

QString HeadlessRunner::progressLine() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - addedAt_).count();
    const QString rate = torrent_ ? formatRate(torrent_->downloadRate()) : QStringLiteral("-");
    const QString peers = torrent_ ? QString::number(torrent_->numPeers()) : QStringLiteral("-");
    QString readyIn = QStringLiteral("-");
    // An infinite estimate prints "inf"; 2.1 s rounds up to "3s".
    if (const auto ready = playback_->model().readySeconds())
        readyIn = std::isinf(*ready) ? QStringLiteral("inf")
                                     : QStringLiteral("%1s").arg(std::ceil(*ready), 0, 'f', 0);
    // For example "12s stage=fetching down=1.23MB/s peers=4 time=0:05/0:30 buffering=no
    // ready_in=3s". The first `arg` fills %1 and the multi-argument call fills %2 to %8.
    return QStringLiteral("%1s stage=%2 down=%3 peers=%4 time=%5/%6 buffering=%7 ready_in=%8")
        .arg(static_cast<qint64>(std::lround(elapsed)))
        .arg(QLatin1String(HeadlessPlayback::stageName(playback_->loadingStage())), rate, peers,
             formatClock(playback_->timePos()), formatClock(playback_->duration()),
             playback_->isBuffering() ? QStringLiteral("yes") : QStringLiteral("no"), readyIn);
}

void HeadlessRunner::tick() {
    // Does nothing once stopping has begun or when no player was opened.
    if (stopping_ || !playback_) return;
    checkFirstFrame();
    const QString line = progressLine();
    printProgress_(line);
    Q_EMIT progressPrinted(line);
}

void HeadlessRunner::checkFirstFrame() {
    // The first-frame line is printed only once, whether a tick or a state change notices it.
    if (firstFramePrinted_) return;
    const auto seconds = secondsToFirstFrame();
    if (!seconds) return;
    firstFramePrinted_ = true;
    printProgress_(QStringLiteral("first frame after %1 s").arg(*seconds, 0, 'f', 2));
}

void HeadlessRunner::onPlaybackFinished() {
    if (stopping_) return;
    // A failure prints its message and exits with 1.
    if (const auto& error = playback_->errorMessage()) {
        printFailure_(*error);
        exitCode_ = 1;
        stop(QStringLiteral("failed"));
        return;
    }
    // One last progress line shows the final position before stopping.
    tick();
    stop(QStringLiteral("end of file"));
}

void HeadlessRunner::interrupt(int signalNumber) {
    if (stopping_) return;
    // An interrupt before any frame exits with 128 + the signal (SIGINT, 2, gives 130). After the
    // first frame the exit code is left as it is.
    if (!secondsToFirstFrame()) exitCode_ = 128 + signalNumber;
    stop(QString::fromLatin1(TerminationSignals::name(signalNumber)));
}

void HeadlessRunner::stop(const QString& reason) {
    if (stopping_) return;
    stopping_ = true;
    ticker_.stop();
    printProgress_(QStringLiteral("Rillow: stopping (%1)").arg(reason));
    // Without a player there is nothing to close, so shutdown finishes at once.
    if (!playback_) {
        finishShutdown();
        return;
    }
    // mpv is silenced and destroyed before the stores are written and the engine stops.
    connect(playback_, &PlayerWindow::closed, this, [this] { finishShutdown(); });
    playback_->close();
}

void HeadlessRunner::finishShutdown() {
    // Cleared so the destructor does not wait on the teardown again.
    playback_.clear();
    if (app_) {
        // Set by the demo, so each demo run downloads afresh.
        if (options_.removeTorrentAtEnd && torrent_) app_->engine().remove(torrent_);
        app_->prepareForTermination();  // writes the stores; the engine saves resume data
    }
    printProgress_(QStringLiteral("Rillow: stopped"));
    Q_EMIT finished(exitCode_);
}

}  // namespace rillow
