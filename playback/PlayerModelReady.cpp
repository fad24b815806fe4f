// PlayerModel: when a download can play to its end without waiting again, and the start held
// until then when the viewer wants it so.
#include "engine/RTHandle.h"
#include "platform/UserDefaults.h"
#include "playback/MPVNames.h"
#include "playback/PlayerModel.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

namespace rillow {

namespace {

double secondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool PlayerModel::startsWhenReady() {
    return UserDefaults::standard().boolean(startWhenReadyDefaultsKey).value_or(true);
}

QString PlayerModel::readyTextFor(const ReadyEstimate& estimate) {
    switch (estimate.state) {
        case ReadyEstimate::State::unknown: return {};
        case ReadyEstimate::State::now: return readyNowText;
        case ReadyEstimate::State::waitingForPeers: return readyWaitingText;
        case ReadyEstimate::State::later: break;
    }
    const auto seconds = static_cast<qint64>(std::ceil(estimate.seconds));
    if (seconds < 60) return QStringLiteral("Ready in %1 s").arg(seconds);
    return QStringLiteral("Ready in %1 min").arg((seconds + 59) / 60);
}

std::optional<double> PlayerModel::readySeconds() const {
    switch (readyEstimate_.state) {
        case ReadyEstimate::State::unknown: return std::nullopt;
        case ReadyEstimate::State::now: return 0.0;
        case ReadyEstimate::State::waitingForPeers: return std::numeric_limits<double>::infinity();
        case ReadyEstimate::State::later: return readyEstimate_.seconds;
    }
    return std::nullopt;
}

void PlayerModel::sampleDownload() {
    const auto item = torrent();
    if (!item) return;
    // From the kept status, not the item's field: the rate's change is announced before the
    // item takes the report's new total, and a sample of the old one would split a report in two.
    downloadWindow_.add(secondsNow(), item->handle()->transfer().receivedBytes);
    refreshReadiness();
    // Without a bit rate nothing can be judged. mpv's duration may reach the model after its
    // restart event (two streams): a status report a second later finds it in place.
    if (holdingStart_ && didRestartOnce_ && mediaBitrate() <= 0) releaseStart();
}

double PlayerModel::mediaBitrate() const {
    if (fileLength_ > 0 && duration_ > 0) return static_cast<double>(fileLength_) / duration_;
    return containerBitrate_;
}

void PlayerModel::refreshReadiness() {
    ReadyEstimate estimate;
    const auto item = torrent();
    const double now = secondsNow();
    rateChangeTimer_.stop();
    if (item && fileIndex_ >= 0 && item->hasMetadata() && (isBuffering_ || holdingStart_) &&
        !errorMessage_ && !didShutdown_) {
        const RTHandle& handle = *item->handle();
        if (handle.isSeed()) {
            estimate.state = ReadyEstimate::State::now;
        } else {
            ReadyInput input;
            input.bitrate = mediaBitrate();
            input.downloadRate = downloadWindow_.rate(now);
            input.earlyRate = downloadWindow_.earlyRate(now);
            std::optional<double> change = downloadWindow_.nextChangeWithoutSamples(now);
            // A piece that came within the window says bytes arrive, whatever total was pushed
            // so far: the rate is not known yet rather than zero.
            if (input.downloadRate == 0.0 && lastPieceSeconds_ &&
                *lastPieceSeconds_ + kRateWindowSeconds > now) {
                input.downloadRate.reset();
                change = std::min(change.value_or(std::numeric_limits<double>::infinity()),
                                  *lastPieceSeconds_ + kRateWindowSeconds);
            }
            if (change) rateChangeTimer_.start(static_cast<int>(std::ceil((*change - now) * 1000)));
            input.pieceLength = handle.pieceLength();
            input.lastPieceLead = kReadyLastPieceLead;
            input.rateReserve = kReadyRateReserve;
            const double fraction = duration_ > 0 ? std::clamp(timePos_ / duration_, 0.0, 1.0) : 0;
            const QByteArray& have = item->haveBitmap();
            // Kept by the engine while the start is held: the bytes of pieces begun count.
            const std::vector<RTPartialPiece> partial = handle.partialPieces();
            input.missing = missingSpans(
                std::string_view(have.constData(), static_cast<std::size_t>(have.size())),
                handle.byteOffsetForFile(fileIndex_), fileLength_, input.pieceLength,
                static_cast<std::int64_t>(fraction * static_cast<double>(fileLength_)), partial);
            estimate = estimateReady(input);
        }
    }
    readyEstimate_ = shownEstimate_.update(now, estimate);
    if (QString text = readyTextFor(readyEstimate_); text != readyText_) {
        readyText_ = std::move(text);
        Q_EMIT readyTextChanged();
    }
    // The hold needs mpv's view of the file, which it has once it restarted playback: the
    // duration, and the play position it restored. While nothing arrives, waiting gains nothing
    // and would only keep what is on disk from playing.
    if (holdingStart_ && didRestartOnce_ &&
        (estimate.state == ReadyEstimate::State::now ||
         estimate.state == ReadyEstimate::State::waitingForPeers))
        releaseStart();
}

void PlayerModel::notePieceArrival() {
    lastPieceSeconds_ = secondsNow();
}

void PlayerModel::holdStart(bool hold) {
    // A rate from reports a second apart needs two of them after the first bytes, most of a
    // short wait; reports four times as often let the hold go closer to its moment.
    std::shared_ptr<RTHandle> watched;
    if (const auto item = torrent(); item && hold) watched = item->handle();
    if (watched != frequentStatusOf_) {
        if (frequentStatusOf_) frequentStatusOf_->setFrequentStatus(false);
        frequentStatusOf_ = std::move(watched);
        if (frequentStatusOf_) frequentStatusOf_->setFrequentStatus(true);
    }
    if (holdingStart_ == hold) return;
    holdingStart_ = hold;
    Q_EMIT isHoldingStartChanged();
}

void PlayerModel::releaseStart() {
    holdStart(false);
    client_->setFlagPropertyAsync(mpvnames::property::pause, false);
    setBuffering(pausedForCache_ || isSeekingIntoDownload());
}

}  // namespace rillow
