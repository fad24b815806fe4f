#pragma once
// The end of an episode in a playlist: when the next file's head and tail are fetched, and the
// "Next: <title>" notice with its countdown, after which the next episode starts by itself.
//
// Plain values and pure functions; the player model owns one countdown and feeds it its state.
// Main thread (the model's), never blocks.

namespace rillow {

// Whether the next file's head and tail are wanted now: the watched file is on disk, or the
// viewer is within `kPrefetchLeadSeconds` of its end.
bool wantsNextFile(double duration, double timePos, bool watchedFileComplete);
inline constexpr double kPrefetchLeadSeconds = 5 * 60;

class NextEpisodeCountdown {
public:
    // The notice shows for the last seconds of an episode, so that the next can start the
    // moment this one ends.
    static constexpr double kNoticeSeconds = 5;

    enum class Phase {
        idle,       // no notice
        showing,    // "Next: …", counting down
        cancelled,  // the viewer said no: this episode ends where it ends
    };
    enum class Action { none, playNext };

    struct Input {
        bool enabled = true;   // the viewer's setting
        bool hasNext = false;  // a playlist file after this one
        double duration = 0;
        double timePos = 0;
        bool reachedEnd = false;
    };

    // Folds in the player's state; `playNext` once when the end comes and nothing cancelled.
    Action update(const Input& input);
    // The viewer's click or Escape: only a showing notice is cancelled. True when it was.
    bool cancel();
    // A new file plays.
    void reset();

    Phase phase() const { return phase_; }
    // Whole seconds until the next episode starts, while the notice shows.
    int secondsLeft() const { return secondsLeft_; }

private:
    Phase phase_ = Phase::idle;
    int secondsLeft_ = 0;
    bool fired_ = false;
};

}  // namespace rillow
