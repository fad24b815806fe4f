#pragma once
// When a file that is still downloading can start and then play to its end without waiting
// again, from its bit rate, the download rate and which bytes ahead of the play position are
// missing; and the download rate as an average over the last seconds.
//
// Any thread: plain values and functions, no shared state. A RateWindow belongs to its caller.
//
// The model: bytes arrive in order of play at the rate r, a piece at a time; playback consumes
// the bit rate b. Starting after a wait w, the piece holding byte x must be complete before play
// reaches its first byte, for every missing piece ahead. With r < b the last piece binds (about
// R(1/r - 1/b) less what is buffered, for R bytes to go); with r >= b the first missing piece does.
// Not quite in order, though: libtorrent finishes the pieces it has begun (any block received or
// asked for) next to the play position before it begins others, so those come first, in order,
// and the rest after them.

#include "engine/RTTorrentStatus.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace rillow {

// Bytes [begin, end) counted from the play position. A piece begun is a span of its own, with
// the bytes of it already received.
struct ByteSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    std::int64_t received = 0;
    bool begun = false;
    bool operator==(const ByteSpan&) const = default;
};

struct ReadyInput {
    double bitrate = 0;                  // bytes per second of media; 0 or less: not known
    std::optional<double> downloadRate;  // bytes per second; nothing: not measured yet
    // Before `downloadRate`: a reading over a shorter span, which may still hold the first
    // burst. Taken only when it is far above the bit rate (`kEvidentRateFactor`): a download that
    // fast has its start decided by the bytes ahead, not by the rate's exact value.
    std::optional<double> earlyRate;
    std::int64_t pieceLength = 0;  // bytes arrive in whole pieces of this size
    // Ahead of the play position, ascending, disjoint; a piece begun is a span of its own.
    std::vector<ByteSpan> missing;
    // How many pieces' time at the measured rate the last piece of a missing span may come
    // late: pieces next to the play position are asked for in order, with deadlines, but further
    // on they need not complete in order. Where the first piece of a span binds (the rate well
    // above the bit rate), order does not matter: the pieces after it have more time each.
    double lastPieceLead = 0;
    // The share of the measured rate not counted on: the rate wavers, and near the bit rate a
    // small shortfall costs a long wait at the end.
    double rateReserve = 0;
};

struct ReadyEstimate {
    enum class State { unknown, now, later, waitingForPeers };
    State state = State::unknown;
    double seconds = 0;  // for `later`: the wait, above zero
    bool operator==(const ReadyEstimate&) const = default;
};

// An early rate reading this many times the bit rate is taken. Traced from a seeder limited to
// 1.2 and 1.5 times the bit rate, early readings came to 2.3 times at most (the burst read up to
// 1.8 times the limit); at 3 times they came to 2.4 to 3.8.
inline constexpr double kEvidentRateFactor = 2.5;

ReadyEstimate estimateReady(const ReadyInput& input);

// The estimate shown, from those computed: near the bit rate one report that brings little growth
// can multiply the wait for a quarter of a second. The moment shown is the earliest that any
// estimate of the last `holdSeconds` gave, still ahead: a rise shows once it has lasted that
// long, a fall and every other state at once.
class SteadyEstimate {
public:
    explicit SteadyEstimate(double holdSeconds = 1) : hold_(holdSeconds) {}

    // `now` never goes back.
    ReadyEstimate update(double now, const ReadyEstimate& estimate);
    void clear() { moments_.clear(); }

private:
    struct Given {
        double at;
        double ready;
    };
    double hold_;
    std::deque<Given> moments_;
};

// The missing bytes of a file from `position` to its end, merged into spans counted from
// `position`. `have` holds one byte per piece of the torrent (non-zero: on disk); the file
// starts at `fileOffset` in the torrent's data. A piece past `have` counts as missing. A piece
// of `partial` is a span of its own, begun, with its received bytes less those before `position`
// (taken as the first to come).
std::vector<ByteSpan> missingSpans(std::string_view have, std::int64_t fileOffset,
                                   std::int64_t fileLength, std::int64_t pieceLength,
                                   std::int64_t position,
                                   std::span<const RTPartialPiece> partial = {});

// The download rate over the last `windowSeconds`, from a total byte count sampled whenever it
// is reported (not at fixed times): between two samples the count is taken as unchanged.
//
// The first bytes of a download come faster than the rest: a rate-limited sender saves up what
// it was allowed to send while the connection was set up (libtorrent keeps up to 3 s of quota)
// and spends it at once. So the count starts at the first report at least `kBurstSeconds` after
// the one that first showed bytes (status reports come about once a second: that is the next
// one), and the time spent connecting before the first bytes counts neither.
class RateWindow {
public:
    explicit RateWindow(double windowSeconds = 5) : window_(windowSeconds) {}

    // `seconds` never goes back; a total below the last one starts over (a new torrent).
    void add(double seconds, std::int64_t totalBytes);
    // Bytes per second over the window ending at `now`, no more than over the
    // `kMinimumSpanSeconds` up to the last sample while the window still holds the counted report;
    // nothing until the counted samples span at least `kMinimumSpanSeconds` (before any bytes:
    // until that long has passed, after which it is zero).
    std::optional<double> rate(double now) const;
    // Until `rate` gives one: the rate over the counted samples once they span
    // `kEarlySpanSeconds`, up to the last of them. Reports four times a second give it half a
    // second before `rate`; reports once a second never do. Nothing otherwise.
    std::optional<double> earlyRate(double now) const;
    // The next moment after `now` at which `rate` changes without a new sample: a second after
    // the first sample while no bytes came, or when the last growth leaves the window (the rate
    // falls to zero); nothing when neither lies ahead.
    std::optional<double> nextChangeWithoutSamples(double now) const;
    void clear();

    static constexpr double kMinimumSpanSeconds = 1;
    static constexpr double kBurstSeconds = 0.5;
    static constexpr double kEarlySpanSeconds = 0.5;
    // Reports are not evenly spaced: four quarter-second ones spanned 0.995 s, and the rate
    // waited a fifth. A counted span this much short still counts.
    static constexpr double kReportSlackSeconds = 0.05;

private:
    struct Sample {
        double seconds;
        std::int64_t bytes;
    };
    // Whether the counted samples span enough to give a rate at `now`.
    bool measured(double now) const;
    // The sample the rate counts from, for `span` seconds ending at `now` (once `measured`).
    Sample base(double now, double span) const;

    double window_;
    std::deque<Sample> samples_;
    std::optional<double> firstGrowth_;  // the report that first showed bytes
    std::optional<Sample> counted_;      // the first report counted after it
};

}  // namespace rillow
