#pragma once
// The one owner of a torrent's piece priorities and deadlines.
//
// Everything that wants pieces states a want here instead of writing priorities: piece readers
// (a window that follows the read), the fingerprint (a few pieces at the top priority), the
// engine's policy (the watched file, or every file), a prefetch of byte ranges (the next file of
// a playlist). The scheduler merges the wants (per piece the highest priority any want asks for;
// deadlines as the wants ask) and hands libtorrent the result of each change in one
// `prioritize_pieces` call plus the deadline changes, so that no want undoes another.
//
// The merge:
// - Baseline: while some want holds a file that is not complete yet exclusively (a stream, the
//   watched file), only those files' pieces are wanted (priority 1) and the others wait (0);
//   otherwise every piece has priority 1. A torrent no want ever touched keeps libtorrent's own.
// - A stream at piece p: p and p + 1 get deadlines (0 and kDeadlineStepMS from now), p the top
//   priority and p + 1 one below it (libtorrent's time-critical pass runs once a second, and
//   until then its picker, which picks at random among equal priorities, could take p + 1
//   first); the rest of its window falls one priority step per piece up to p + 3 (5, 4), then
//   3 up to p + 7 and 2 beyond, so that the window comes nearly in order. The window is the
//   reader's: W urgent pieces (24 MiB, at least 12) and twice that after them, cut at the file's
//   end.
// - The head and tail of a streamed or watched file (what a player reads before its first
//   frame) come first, until they are on disk: the head as the window of a read at the file's
//   start would have it, the tail at the top priority with deadlines after the head's first two
//   pieces (an MP4 with its index at the end is read in that order). A Matroska file's index is
//   read at the first seek only: its tail comes without deadlines at `kLateTail` until the
//   head's first piece is on disk, then at `kLateTailOnceStarted`.
// - Deadlines are set once and kept while wanted (a read moving inside them re-schedules
//   nothing); a piece that leaves every want loses its deadline alone. A seek drops the requests
//   in flight that serve nothing soon and keeps those for the pieces right after the new
//   position, the head and tail and the fingerprint (they get deadlines so that libtorrent's
//   cancellation spares them). No blanket clear happens otherwise. Where no peer holding
//   requests would answer a cancel (transmission), a seek cancels nothing, and no deadline is
//   added while none is set (libtorrent would cancel every request in flight): the priorities
//   alone put the new position first.
// - The pieces a seek leaves begun (requests in flight or cancelled, some blocks on disk) wait
//   at priority 0 until the read comes within kKeepOnSeek's reach of them or every other piece
//   ranked above the baseline is on disk: libtorrent's picker finishes begun pieces before any
//   other whatever their priority (with one peer, whenever more than one piece is begun), so
//   the old position's pieces went first, half a second from transmission, and at 1.5 times
//   the bit rate a player's probe far into the file, taken up again, starved the next pieces.
//
// Threads: every operation may be called from any thread and returns at once, except `seek`
// moves (`moveStream` with seek set), which ask libtorrent for its download queue and so block
// briefly on its network thread (stream threads only). `metadataArrived`, `piecesChanged`,
// `pieceFinished` and `finishedWhileWanting` come from the session's alert thread.
//
// Ownership: owned by its RTHandle, which outlives it; holds the handle by reference.
//
// Locks: `_lock` guards the wants and what was applied; under it only libtorrent commands are
// queued (they call back into nothing) and the handle's kept status is read (its own lock
// nests inside this one).

#include <cstdint>
#include <libtorrent/fwd.hpp>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace rillow {

class RTHandle;
struct RTTorrentStatus;

class RTPieceScheduler {
public:
    using WantId = std::uint64_t;

    static constexpr std::uint8_t kNone = 0;
    static constexpr std::uint8_t kLow = 1;
    static constexpr std::uint8_t kTop = 7;
    static constexpr std::int64_t kDeadlineStepMS = 150;
    // A seek keeps the requests in flight for pieces of at least this priority: up to 3 pieces
    // after the read, the head and tail, the fingerprint's blocks.
    static constexpr std::uint8_t kKeepOnSeek = 4;

    // The reader's window: urgent part and the normal part after it.
    static constexpr std::int64_t kWindowBytes = 25'165'824;  // 24 MiB
    static constexpr std::int64_t kMinimumWindowPieces = 12;
    static constexpr std::int64_t kPrefetchFactor = 2;

    // What mpv reads before its first frame, measured with the stream benchmark (4 Mbit/s H.264):
    // about 1.1 to 1.3 MB from the start of MP4 and MKV files, plus for MP4 with its index at
    // the end that index (0.12 % of the file); MKV reads nothing at the end before its first
    // frame. The head has headroom; the tail grows with the file, within bounds.
    static constexpr std::int64_t kHeadBytes = 2 * 1024 * 1024;
    static constexpr std::int64_t kTailDivisor = 512;
    static constexpr std::int64_t kMinimumTailBytes = 256 * 1024;
    static constexpr std::int64_t kMaximumTailBytes = 8 * 1024 * 1024;
    // The tail of a Matroska file (read at the first seek, not before the first frame): as a
    // window piece 4 to 7 pieces from the read while the head's first piece is missing; once it
    // is in, the head's next pieces are asked for already and the first frame is near, and the
    // first seek may come a second or two later: then as the read's p + 2, so that the tail
    // comes within a request queue's time and a seek keeps its requests.
    static constexpr std::uint8_t kLateTail = 3;
    static constexpr std::uint8_t kLateTailOnceStarted = 5;
    static_assert(kLateTailOnceStarted >= kKeepOnSeek);
    // The next file's head and tail while a held file downloads, and once nothing is held.
    static constexpr std::uint8_t kNextFileBesideHeld = kLow;
    static constexpr std::uint8_t kNextFile = 2;

    explicit RTPieceScheduler(RTHandle& handle);
    RTPieceScheduler(const RTPieceScheduler&) = delete;
    RTPieceScheduler& operator=(const RTPieceScheduler&) = delete;

    // --- wants ---

    // A stream of one file (a piece reader): the file is held exclusively while incomplete, its
    // head and tail come first, and its window follows `moveStream`.
    WantId openStream(std::int64_t fileIndex);
    // Moves the stream's window to the piece under `globalOffset` (a byte offset in the
    // torrent's data). Nothing happens while the piece stays the same. `seek` marks a jump: the
    // requests in flight that no want serves any more are cancelled. Returns the window as
    // [first, end) pieces.
    std::pair<std::int64_t, std::int64_t> moveStream(WantId stream, std::int64_t globalOffset,
                                                     bool seek);
    // The stream's file is complete: no window, no deadlines, and it holds no file any more.
    void releaseStream(WantId stream);
    // Pieces wanted at `priority`, without deadlines (the fingerprint's blocks).
    WantId wantPieces(const std::set<std::int64_t>& pieces, std::uint8_t priority = kTop);
    // Bytes [offset, offset + length) of a file wanted at `priority` (a prefetch of the next file
    // of a playlist).
    WantId wantRange(std::int64_t fileIndex, std::int64_t offset, std::int64_t length,
                     std::uint8_t priority);
    // The head and tail of the file that plays next (see the merge above).
    WantId prefetchFile(std::int64_t fileIndex);
    void remove(WantId want);

    // The policy's choice: the watched file (held exclusively while incomplete, head and tail
    // first), or none.
    void setFocusFile(std::optional<std::int64_t> fileIndex);
    // Every file wanted again: drops the watched file and what streams hold.
    void downloadAllFiles();

    // --- from the session's alert thread ---

    void metadataArrived();
    void piecesChanged();
    void pieceFinished(std::int64_t piece);
    // libtorrent's state says finished while its own count says pieces are still wanted (it can
    // count a piece that passed its hash check but is not written yet both as passed and, when
    // its priority is 0, as not wanted, call the torrent finished too early and never leave that
    // state once the write lands): it then stays uninterested in every peer and a wanted piece
    // never comes. Makes libtorrent go from finished to downloading again.
    void finishedWhileWanting();

    // --- facts ---

    // Urgent pieces of a window for this piece length.
    static std::int64_t windowPieces(std::int64_t pieceLength);
    // A window piece's priority by its distance from the piece under the read.
    static std::uint8_t priorityForDistance(std::int64_t distance);
    // The bytes of a file of `size` bytes fetched first at each end.
    static std::int64_t headBytes(std::int64_t size);
    static std::int64_t tailBytes(std::int64_t size);

    // What was last handed to libtorrent; libtorrent has no way to read deadlines back.
    struct Applied {
        std::vector<std::uint8_t> priorities;            // empty until the first change
        std::map<std::int64_t, std::int64_t> deadlines;  // piece → ms from when it was set
        int prioritizeCalls = 0;
        int deadlineCalls = 0;  // set and reset calls
        int cancellations = 0;  // seeks that cancelled requests in flight
    };
    Applied applied() const;

private:
    enum class Kind { stream, pieces, range, focus, nextFile };
    struct Want {
        Kind kind = Kind::pieces;
        std::int64_t fileIndex = -1;
        bool holdsFile = false;    // the file alone is wanted while incomplete
        bool headAndTail = false;  // the file's head and tail first
        std::int64_t piece = -1;   // stream: the piece under the read; -1 for none
        std::set<std::int64_t> pieces;
        std::int64_t offset = 0;
        std::int64_t length = 0;
        std::uint8_t priority = kTop;
    };
    struct Plan {
        std::vector<std::uint8_t> priorities;
        std::map<std::int64_t, std::int64_t> deadlines;
    };

    struct InFlight {
        std::set<std::int64_t> requested;  // pieces with requests in flight
        std::set<std::int64_t> begun;      // pieces in libtorrent's download queue
        bool cancelsAnswered = true;       // by some peer holding requests
    };

    WantId add(Want want);
    Plan planLocked(const RTTorrentStatus& status) const;
    // Hands the plan to libtorrent. `inFlight`: what was in flight before a seek; the seek
    // cancels the requests no want serves where they are answered and sets aside the begun
    // pieces it leaves.
    void applyLocked(const std::optional<InFlight>& inFlight = std::nullopt);
    InFlight piecesInFlight() const;

    RTHandle& _handle;
    static constexpr WantId kFocus = 0;

    // guarded by _lock
    mutable std::mutex _lock;
    std::map<WantId, Want> _wants;
    WantId _nextId = 1;
    bool _touched = false;
    // At the last seek, no peer holding requests would have answered a cancel.
    bool _requestsStay = false;
    // Begun pieces the last seek left behind, held at priority 0 (see the merge above).
    std::set<std::int64_t> _setAside;
    Applied _applied;
};

}  // namespace rillow
