#include "app/HeadlessRunner.h"

#include "app/TerminationSignals.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/DisplayText.h"

#include <QFutureWatcher>
#include <cmath>
#include <cstdio>

namespace rillow {

namespace {

// Names in a line (a magnet's "dn", a torrent's or a file's) come from outside: no escape
// sequence or line break of theirs reaches the terminal.
void printLine(std::FILE* stream, const QString& line) {
    std::fputs(displayText(line).toUtf8().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

QString formatRate(qint64 bytesPerSecond) {
    const double rate = static_cast<double>(std::max<qint64>(bytesPerSecond, 0));
    if (rate >= 1e6) return QStringLiteral("%1MB/s").arg(rate / 1e6, 0, 'f', 2);
    if (rate >= 1e3) return QStringLiteral("%1kB/s").arg(std::round(rate / 1e3), 0, 'f', 0);
    return QStringLiteral("%1B/s").arg(rate, 0, 'f', 0);
}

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
      printProgress_([](const QString& line) { printLine(stdout, line); }),
      printFailure_([](const QString& line) { printLine(stderr, line); }) {
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] { tick(); });
}

HeadlessRunner::~HeadlessRunner() {
    ticker_.stop();
    if (playback_) playback_->shutdown();
    if (playback_) playback_->teardownFinished().waitForFinished();
    playback_.reset();
    session_.finish(false);
}

void HeadlessRunner::setPrinters(Printer progress, Printer failure) {
    printProgress_ = std::move(progress);
    printFailure_ = std::move(failure);
}

bool HeadlessRunner::start() {
    if (const auto failure = session_.open(options_.input)) {
        printFailure_(*failure);
        exitCode_ = 1;
        return false;
    }

    playback_ = std::make_unique<HeadlessPlayback>(
        *session_.engine(),
        HeadlessPlayback::Stores{session_.resumeStore(), session_.trackPreferences(),
                                 session_.favorites(), session_.subtitleStore(),
                                 session_.subtitleSettings()},
        session_.source());
    QList<std::pair<QString, QString>> mpvOptions;
    if (options_.audioDevice.isEmpty())
        mpvOptions.append({QStringLiteral("ao"), QStringLiteral("null")});
    else
        mpvOptions.append({QStringLiteral("audio-device"), options_.audioDevice});
    playback_->setExtraMPVOptions(mpvOptions);
    playback_->setMetadataWaitSeconds(options_.metadataWaitSeconds);
    connect(playback_.get(), &HeadlessPlayback::stateChanged, this, [this] { checkFirstFrame(); });
    connect(playback_.get(), &HeadlessPlayback::noticeChanged, this, [this] {
        if (!stopping_ && !playback_->notice().isEmpty())
            printProgress_(QStringLiteral("Rillow: ") + playback_->notice());
    });
    connect(
        playback_.get(), &HeadlessPlayback::finished, this, [this] { onPlaybackFinished(); },
        Qt::QueuedConnection);

    printProgress_(session_.playingLine());
    // A torrent known from its file may wait for peers from the start.
    if (!playback_->notice().isEmpty())
        printProgress_(QStringLiteral("Rillow: ") + playback_->notice());
    playback_->start();
    ticker_.start();
    return true;
}

std::optional<double> HeadlessRunner::secondsToFirstFrame() const {
    if (!playback_) return std::nullopt;
    const auto first = playback_->firstFrameTime();
    if (!first) return std::nullopt;
    return std::chrono::duration<double>(*first - session_.addedAt()).count();
}

QString HeadlessRunner::progressLine() const {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - session_.addedAt())
            .count();
    const auto& torrent = session_.torrent();
    const QString rate = torrent ? formatRate(torrent->downloadRate()) : QStringLiteral("-");
    const QString peers = torrent ? QString::number(torrent->numPeers()) : QStringLiteral("-");
    return QStringLiteral("%1s stage=%2 down=%3 peers=%4 time=%5/%6 buffering=%7")
        .arg(static_cast<qint64>(std::lround(elapsed)))
        .arg(QLatin1String(HeadlessPlayback::stageName(playback_->loadingStage())), rate, peers,
             formatClock(playback_->timePos()), formatClock(playback_->duration()),
             playback_->isBuffering() ? QStringLiteral("yes") : QStringLiteral("no"));
}

void HeadlessRunner::tick() {
    if (stopping_ || !playback_) return;
    checkFirstFrame();
    const QString line = progressLine();
    printProgress_(line);
    Q_EMIT progressPrinted(line);
}

void HeadlessRunner::checkFirstFrame() {
    if (firstFramePrinted_) return;
    const auto seconds = secondsToFirstFrame();
    if (!seconds) return;
    firstFramePrinted_ = true;
    printProgress_(QStringLiteral("first frame after %1 s").arg(*seconds, 0, 'f', 2));
}

void HeadlessRunner::onPlaybackFinished() {
    if (stopping_) return;
    if (const auto& error = playback_->errorMessage()) {
        printFailure_(*error);
        exitCode_ = 1;
        stop(QStringLiteral("failed"));
        return;
    }
    tick();
    stop(QStringLiteral("end of file"));
}

void HeadlessRunner::interrupt(int signalNumber) {
    if (stopping_) return;
    if (!secondsToFirstFrame()) exitCode_ = 128 + signalNumber;
    stop(QString::fromLatin1(TerminationSignals::name(signalNumber)));
}

void HeadlessRunner::stop(const QString& reason) {
    if (stopping_) return;
    stopping_ = true;
    ticker_.stop();
    printProgress_(QStringLiteral("Rillow: stopping (%1)").arg(reason));
    if (!playback_) {
        finishShutdown();
        return;
    }
    playback_->shutdown();
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        finishShutdown();
    });
    watcher->setFuture(playback_->teardownFinished());
}

void HeadlessRunner::finishShutdown() {
    playback_.reset();
    session_.finish(options_.removeTorrentAtEnd);
    printProgress_(QStringLiteral("Rillow: stopped"));
    Q_EMIT finished(exitCode_);
}

}  // namespace rillow
