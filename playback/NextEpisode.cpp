/*
 * Decides when to prefetch the next file and drives the end-of-episode notice. The countdown is a
 * small state machine fed the player's state on each update; fired_ latches after the single
 * playNext, so later updates do nothing until reset.
 */
#include "playback/NextEpisode.h"

#include <algorithm>
#include <cmath>

namespace rillow {

bool wantsNextFile(double duration, double timePos, bool watchedFileComplete) {
    if (watchedFileComplete) return true;
    // An unknown duration (zero) never prefetches by time; a 1800 s file at 1500 s leaves 300,
    // exactly the lead, so true.
    return duration > 0 && duration - timePos <= kPrefetchLeadSeconds;
}

NextEpisodeCountdown::Action NextEpisodeCountdown::update(const Input& input) {
    if (fired_) return Action::none;
    if (!input.enabled || !input.hasNext) {
        phase_ = Phase::idle;
        secondsLeft_ = 0;
        return Action::none;
    }
    if (input.reachedEnd) {
        secondsLeft_ = 0;
        if (phase_ == Phase::cancelled) return Action::none;
        phase_ = Phase::idle;
        fired_ = true;
        return Action::playNext;
    }
    const double left = input.duration - input.timePos;
    const bool inNotice = input.duration > 0 && left <= kNoticeSeconds;
    if (!inNotice) {
        // A seek back before the notice asks again at the next end.
        phase_ = Phase::idle;
        secondsLeft_ = 0;
        return Action::none;
    }
    if (phase_ == Phase::cancelled) return Action::none;
    phase_ = Phase::showing;
    // Rounds up: 4.2 s left shows 5; a position past the duration shows 0.
    secondsLeft_ = static_cast<int>(std::ceil(std::max(left, 0.0)));
    return Action::none;
}

bool NextEpisodeCountdown::cancel() {
    if (phase_ != Phase::showing) return false;
    phase_ = Phase::cancelled;
    secondsLeft_ = 0;
    return true;
}

void NextEpisodeCountdown::reset() {
    phase_ = Phase::idle;
    secondsLeft_ = 0;
    fired_ = false;
}

}  // namespace rillow
