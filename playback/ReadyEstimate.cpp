#include "playback/ReadyEstimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rillow {

namespace {
// Below this a swarm delivers nothing worth estimating with.
constexpr double kStalledBytesPerSecond = 1;
}  // namespace

ReadyEstimate estimateReady(const ReadyInput& input) {
    if (input.missing.empty()) return {ReadyEstimate::State::now, 0};
    if (input.downloadRate && *input.downloadRate < kStalledBytesPerSecond)
        return {ReadyEstimate::State::waitingForPeers, 0};
    if (input.bitrate <= 0) return {};
    std::optional<double> rate = input.downloadRate;
    if (!rate && input.earlyRate && *input.earlyRate >= kEvidentRateFactor * input.bitrate)
        rate = input.earlyRate;
    if (!rate) return {};
    const double measured = *rate;
    const double r = measured * (1 - std::clamp(input.rateReserve, 0.0, 0.9));
    const double b = input.bitrate;
    const auto toCome = [](const ByteSpan& span, double length) {
        return length - std::clamp(static_cast<double>(span.received), 0.0, length);
    };
    // The pieces begun next to the play position come first; one past a missing piece not begun
    // comes in its turn (a far piece begun with the first bytes, 16 KiB of it, came 15 s later).
    double begunBytes = 0;  // still to come of the pieces begun that come first
    for (const ByteSpan& span : input.missing) {
        if (!span.begun) break;
        begunBytes += toCome(span, std::max(double(span.end - span.begin), 0.0));
    }
    double wait = -std::numeric_limits<double>::infinity();
    double begunBefore = 0;  // still to come of the pieces that come first, up to the span
    double otherBefore = 0;  // still to come of the other spans ahead
    bool leading = true;     // no missing piece not begun ahead of the span
    for (const ByteSpan& span : input.missing) {
        const auto length = static_cast<double>(span.end - span.begin);
        if (length <= 0) continue;
        const auto begin = static_cast<double>(span.begin);
        leading = leading && span.begun;
        if (leading) {
            begunBefore += toCome(span, length);
            wait = std::max(wait, begunBefore / r - begin / b);
            continue;
        }
        const double piece =
            input.pieceLength > 0 ? std::min(length, double(input.pieceLength)) : length;
        const double bytes = span.begun ? toCome(span, length) : length;
        // Within a span the lateness of a piece changes linearly: the first or the last binds.
        const double first = (begunBytes + otherBefore + piece - (length - bytes)) / r - begin / b;
        const double before = begunBytes + otherBefore + bytes;
        const double lead = std::max(0.0, input.lastPieceLead) * piece;
        const double last =
            before / r + lead / measured - std::max(begin, begin + length - piece) / b;
        wait = std::max({wait, first, last});
        otherBefore += bytes;
    }
    if (!std::isfinite(wait) || wait <= 0) return {ReadyEstimate::State::now, 0};
    return {ReadyEstimate::State::later, wait};
}

ReadyEstimate SteadyEstimate::update(double now, const ReadyEstimate& estimate) {
    if (estimate.state != ReadyEstimate::State::later) {
        clear();
        return estimate;
    }
    moments_.push_back({now, now + estimate.seconds});
    while (moments_.front().at < now - hold_) moments_.pop_front();
    double earliest = now + estimate.seconds;
    for (const Given& given : moments_)
        if (given.ready > now) earliest = std::min(earliest, given.ready);
    return {ReadyEstimate::State::later, earliest - now};
}

std::vector<ByteSpan> missingSpans(std::string_view have, std::int64_t fileOffset,
                                   std::int64_t fileLength, std::int64_t pieceLength,
                                   std::int64_t position, std::span<const RTPartialPiece> partial) {
    std::vector<ByteSpan> spans;
    if (pieceLength <= 0 || fileLength <= 0) return spans;
    position = std::clamp<std::int64_t>(position, 0, fileLength);
    const std::int64_t lastPiece = (fileOffset + fileLength - 1) / pieceLength;
    for (std::int64_t piece = (fileOffset + position) / pieceLength;
         piece <= lastPiece && position < fileLength; ++piece) {
        const std::int64_t begin = std::max(piece * pieceLength - fileOffset, position);
        const std::int64_t end = std::min((piece + 1) * pieceLength - fileOffset, fileLength);
        const bool present = piece < static_cast<std::int64_t>(have.size()) && have[piece] != 0;
        if (present || end <= begin) continue;
        const auto begun = std::find_if(partial.begin(), partial.end(),
                                        [&](const RTPartialPiece& p) { return p.piece == piece; });
        if (begun != partial.end()) {
            const std::int64_t skipped = begin - (piece * pieceLength - fileOffset);
            spans.push_back(
                {begin - position, end - position,
                 std::clamp<std::int64_t>(begun->receivedBytes - skipped, 0, end - begin), true});
            continue;
        }
        if (!spans.empty() && spans.back().end == begin - position && !spans.back().begun)
            spans.back().end = end - position;
        else
            spans.push_back({begin - position, end - position});
    }
    return spans;
}

void RateWindow::add(double seconds, std::int64_t totalBytes) {
    if (!samples_.empty() && totalBytes < samples_.back().bytes) clear();
    if (!firstGrowth_ && !samples_.empty() && totalBytes > samples_.back().bytes)
        firstGrowth_ = seconds;
    else if (firstGrowth_ && !counted_ && seconds >= *firstGrowth_ + kBurstSeconds)
        counted_ = Sample{seconds, totalBytes};
    samples_.push_back({seconds, totalBytes});
    // Keep one sample at or before the window's start: the count there is that sample's.
    while (samples_.size() > 2 && samples_[1].seconds <= seconds - window_) samples_.pop_front();
}

void RateWindow::clear() {
    samples_.clear();
    firstGrowth_.reset();
    counted_.reset();
}

RateWindow::Sample RateWindow::base(double now, double span) const {
    const double start = now - span;
    if (counted_ && counted_->seconds > start) return *counted_;
    Sample base = samples_.front();
    for (const Sample& sample : samples_) {
        if (sample.seconds > start) break;
        base = sample;
    }
    // Counted from the window's start when the samples reach back that far.
    base.seconds = std::max(base.seconds, start);
    return base;
}

// The counted report is not measured against the clock alone: until a later report comes, the
// total since it only looks unchanged (reports are about a second apart).
bool RateWindow::measured(double now) const {
    if (firstGrowth_)
        return counted_ && samples_.back().seconds - counted_->seconds >=
                               kMinimumSpanSeconds - kReportSlackSeconds;
    return now - samples_.front().seconds >= kMinimumSpanSeconds;
}

std::optional<double> RateWindow::rate(double now) const {
    if (samples_.empty() || !measured(now)) return std::nullopt;
    const Sample from = base(now, window_);
    double rate = static_cast<double>(samples_.back().bytes - from.bytes) / (now - from.seconds);
    // Reports a quarter of a second apart show the first burst lasting past the counted report
    // (the sender's request queue grows for a while): until the window leaves that report
    // behind, the rate over the second up to the last report caps it. Up to the last report, not
    // to `now`: a report that is late says nothing of the rate, and a last second without bytes
    // is not taken as a stall either: that needs the whole window.
    if (counted_ && counted_->seconds > now - window_) {
        const Sample& last = samples_.back();
        const Sample recent = base(last.seconds, kMinimumSpanSeconds);
        if (recent.seconds < last.seconds && last.bytes > recent.bytes)
            rate = std::min(rate, static_cast<double>(last.bytes - recent.bytes) /
                                      (last.seconds - recent.seconds));
    }
    return rate;
}

std::optional<double> RateWindow::earlyRate(double now) const {
    if (samples_.empty() || !counted_ || measured(now)) return std::nullopt;
    const Sample& last = samples_.back();
    if (last.seconds - counted_->seconds < kEarlySpanSeconds - kReportSlackSeconds)
        return std::nullopt;
    return static_cast<double>(last.bytes - counted_->bytes) / (last.seconds - counted_->seconds);
}

std::optional<double> RateWindow::nextChangeWithoutSamples(double now) const {
    if (samples_.empty()) return std::nullopt;
    if (!measured(now)) {
        // Only a report can start the count once bytes came.
        if (firstGrowth_) return std::nullopt;
        return samples_.front().seconds + kMinimumSpanSeconds;
    }
    for (std::size_t i = samples_.size(); i-- > 1;) {
        if (samples_[i].bytes == samples_[i - 1].bytes) continue;
        const double quiet = samples_[i].seconds + window_;
        if (quiet > now) return quiet;
        break;
    }
    return std::nullopt;
}

}  // namespace rillow
