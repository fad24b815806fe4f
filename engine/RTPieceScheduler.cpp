#include "engine/RTPieceScheduler.h"

#include "engine/RTHandle.h"
#include "engine/RTTorrentStatus.h"
#include "engine/RTUnansweredCancels.h"
#include "platform/BlockingCallCheck.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace rillow {

namespace {

// Holds libtorrent's network thread, from the point in its queue where the gate was queued,
// until the gate is destroyed: the commands queued meanwhile then run back to back, with nothing
// libtorrent queues itself in between. (The hold is the time it takes to queue a few commands.)
class NetworkThreadGate {
public:
    explicit NetworkThreadGate(lt::torrent_handle handle) {
        // The factory runs on the network thread; it adds no extension.
        handle.add_extension([opened = _open.get_future().share()](
                                 const lt::torrent_handle&,
                                 lt::client_data_t) -> std::shared_ptr<lt::torrent_plugin> {
            opened.wait();
            return nullptr;
        });
    }
    ~NetworkThreadGate() { _open.set_value(); }
    NetworkThreadGate(const NetworkThreadGate&) = delete;
    NetworkThreadGate& operator=(const NetworkThreadGate&) = delete;

private:
    std::promise<void> _open;
};

struct FileSpan {
    std::int64_t first = 0;  // pieces, inclusive
    std::int64_t last = -1;
    std::int64_t offset = 0;  // the file's first byte in the torrent's data
    std::int64_t size = 0;
};

std::optional<FileSpan> spanOf(const RTTorrentStatus& status, std::int64_t fileIndex) {
    if (status.pieceLength < 1 || fileIndex < 0 ||
        fileIndex >= static_cast<std::int64_t>(status.files.size()))
        return std::nullopt;
    const RTFileEntry& file = status.files[static_cast<std::size_t>(fileIndex)];
    FileSpan span;
    span.offset = file.offset();
    span.size = file.length();
    span.first = std::min(span.offset / status.pieceLength, status.pieceCount - 1);
    span.last =
        std::min((span.offset + std::max<std::int64_t>(span.size - 1, 0)) / status.pieceLength,
                 status.pieceCount - 1);
    return span;
}

// Matroska keeps its index at the end too, but a player reads it only at the first seek: before
// the first frame the tail would take bandwidth from the head's next pieces.
bool readsTailBeforeFirstFrame(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension != ".mkv" && extension != ".mka" && extension != ".mk3d" &&
           extension != ".webm";
}

bool isComplete(const RTTorrentStatus& status, const FileSpan& span) {
    for (std::int64_t piece = span.first; piece <= span.last; ++piece)
        if (!status.hasPiece(piece)) return false;
    return true;
}

}  // namespace

RTPieceScheduler::RTPieceScheduler(RTHandle& handle) : _handle(handle) {}

std::int64_t RTPieceScheduler::windowPieces(std::int64_t pieceLength) {
    if (pieceLength < 1) return kMinimumWindowPieces;
    return std::max(kWindowBytes / pieceLength, kMinimumWindowPieces);
}

std::uint8_t RTPieceScheduler::priorityForDistance(std::int64_t distance) {
    // One step down per piece up to p + 3, then one for p + 4 ... p + 7 and one for the rest.
    // libtorrent picks at random among equal priorities: two near pieces that shared a grade
    // came out of order about every other time, and with a thin buffer at a slow seeder the
    // swap stalled playback for the piece's transfer time.
    if (distance < 4) return static_cast<std::uint8_t>(kTop - std::max<std::int64_t>(distance, 0));
    return distance < 8 ? 3 : 2;
}

std::int64_t RTPieceScheduler::headBytes(std::int64_t size) {
    return std::min(size, kHeadBytes);
}

std::int64_t RTPieceScheduler::tailBytes(std::int64_t size) {
    return std::min(size, std::clamp(size / kTailDivisor, kMinimumTailBytes, kMaximumTailBytes));
}

RTPieceScheduler::WantId RTPieceScheduler::add(Want want) {
    std::lock_guard lock(_lock);
    const WantId id = _nextId++;
    _wants[id] = std::move(want);
    applyLocked();
    return id;
}

RTPieceScheduler::WantId RTPieceScheduler::openStream(std::int64_t fileIndex) {
    Want want;
    want.kind = Kind::stream;
    want.fileIndex = fileIndex;
    want.holdsFile = true;
    want.headAndTail = true;
    return add(std::move(want));
}

std::pair<std::int64_t, std::int64_t> RTPieceScheduler::moveStream(WantId stream,
                                                                   std::int64_t globalOffset,
                                                                   bool seek) {
    const RTTorrentStatus status = _handle.status();
    if (status.pieceLength < 1 || globalOffset < 0) return {0, 0};
    const std::int64_t piece = globalOffset / status.pieceLength;
    const auto windowOf = [&](const Want& want) -> std::pair<std::int64_t, std::int64_t> {
        const auto span = spanOf(status, want.fileIndex);
        if (!span || want.piece < 0) return {0, 0};
        const std::int64_t end = std::min(
            want.piece + (1 + kPrefetchFactor) * windowPieces(status.pieceLength), span->last + 1);
        return {want.piece, std::max(end, want.piece)};
    };
    {
        std::lock_guard lock(_lock);
        const auto it = _wants.find(stream);
        if (it == _wants.end() || it->second.kind != Kind::stream) return {0, 0};
        // Reads inside one piece re-schedule nothing.
        if (it->second.piece == piece) return windowOf(it->second);
        if (!seek) {
            it->second.piece = piece;
            applyLocked();
            return windowOf(it->second);
        }
    }
    // Asking for the download queue blocks: never under the lock.
    const InFlight inFlight = piecesInFlight();
    std::lock_guard lock(_lock);
    _requestsStay = !inFlight.cancelsAnswered;
    const auto it = _wants.find(stream);
    if (it == _wants.end()) return {0, 0};
    it->second.piece = piece;
    applyLocked(inFlight);
    return windowOf(it->second);
}

void RTPieceScheduler::releaseStream(WantId stream) {
    std::lock_guard lock(_lock);
    const auto it = _wants.find(stream);
    if (it == _wants.end()) return;
    it->second.piece = -1;
    it->second.holdsFile = false;
    it->second.headAndTail = false;
    applyLocked();
}

RTPieceScheduler::WantId RTPieceScheduler::wantPieces(const std::set<std::int64_t>& pieces,
                                                      std::uint8_t priority) {
    Want want;
    want.kind = Kind::pieces;
    want.pieces = pieces;
    want.priority = priority;
    return add(std::move(want));
}

RTPieceScheduler::WantId RTPieceScheduler::wantRange(std::int64_t fileIndex, std::int64_t offset,
                                                     std::int64_t length, std::uint8_t priority) {
    Want want;
    want.kind = Kind::range;
    want.fileIndex = fileIndex;
    want.offset = offset;
    want.length = length;
    want.priority = priority;
    return add(std::move(want));
}

RTPieceScheduler::WantId RTPieceScheduler::prefetchFile(std::int64_t fileIndex) {
    Want want;
    want.kind = Kind::nextFile;
    want.fileIndex = fileIndex;
    return add(std::move(want));
}

void RTPieceScheduler::remove(WantId want) {
    std::lock_guard lock(_lock);
    if (_wants.erase(want) > 0) applyLocked();
}

void RTPieceScheduler::setFocusFile(std::optional<std::int64_t> fileIndex) {
    std::lock_guard lock(_lock);
    if (!fileIndex || *fileIndex < 0) {
        if (_wants.erase(kFocus) > 0) applyLocked();
        return;
    }
    const auto it = _wants.find(kFocus);
    if (it != _wants.end() && it->second.fileIndex == *fileIndex) return;
    Want want;
    want.kind = Kind::focus;
    want.fileIndex = *fileIndex;
    want.holdsFile = true;
    want.headAndTail = true;
    _wants[kFocus] = want;
    applyLocked();
}

void RTPieceScheduler::downloadAllFiles() {
    std::lock_guard lock(_lock);
    _wants.erase(kFocus);
    for (auto& [id, want] : _wants) {
        want.holdsFile = false;
        want.headAndTail = false;
    }
    _touched = true;
    applyLocked();
}

void RTPieceScheduler::metadataArrived() {
    std::lock_guard lock(_lock);
    applyLocked();
}

void RTPieceScheduler::piecesChanged() {
    std::lock_guard lock(_lock);
    applyLocked();
}

void RTPieceScheduler::pieceFinished(std::int64_t piece) {
    std::lock_guard lock(_lock);
    // libtorrent drops a finished piece's deadline by itself.
    _applied.deadlines.erase(piece);
    // The pieces a seek set aside come back once everything ranked above them is in.
    if (!_setAside.empty()) {
        applyLocked();
        return;
    }
    // A held file that just became complete lets the other files go; a Matroska file's first
    // piece raises its tail.
    if (_applied.priorities.empty()) return;
    const RTTorrentStatus status = _handle.status();
    for (const auto& [id, want] : _wants) {
        const auto span = spanOf(status, want.fileIndex);
        if (!span || piece < span->first || piece > span->last) continue;
        const bool raisesTail = want.headAndTail && piece == span->first &&
                                !readsTailBeforeFirstFrame(
                                    status.files[static_cast<std::size_t>(want.fileIndex)].path());
        if (raisesTail || (want.holdsFile && isComplete(status, *span))) {
            applyLocked();
            return;
        }
    }
}

void RTPieceScheduler::finishedWhileWanting() {
    std::lock_guard lock(_lock);
    // Only a priority of 0 set here leads to that state; libtorrent's own priorities never do.
    if (_applied.priorities.empty()) return;
    const lt::torrent_handle native = _handle.handle();
    if (!native.is_valid()) return;
    try {
        // libtorrent leaves the finished state only when one priority change finds it finished
        // by its count and leaves it unfinished. Nothing wanted makes the count say finished;
        // the plan applied afresh right behind it then resumes the download and the interest in
        // peers. The gate keeps libtorrent's own work from running between the two. Zero
        // priorities drop every deadline in libtorrent, so they are set again as well.
        NetworkThreadGate gate(native);
        native.prioritize_pieces(
            std::vector<lt::download_priority_t>(_applied.priorities.size(), lt::dont_download));
        _applied.priorities.clear();
        _applied.deadlines.clear();
        applyLocked();
    } catch (...) {
    }
}

RTPieceScheduler::Applied RTPieceScheduler::applied() const {
    std::lock_guard lock(_lock);
    return _applied;
}

RTPieceScheduler::Plan RTPieceScheduler::planLocked(const RTTorrentStatus& status) const {
    Plan plan;
    const std::int64_t count = status.pieceCount;
    if (count < 1) return plan;

    std::vector<FileSpan> held;
    for (const auto& [id, want] : _wants) {
        if (!want.holdsFile) continue;
        if (const auto span = spanOf(status, want.fileIndex); span && !isComplete(status, *span))
            held.push_back(*span);
    }
    plan.priorities.assign(static_cast<std::size_t>(count), held.empty() ? kLow : kNone);
    for (const FileSpan& span : held)
        std::fill(plan.priorities.begin() + span.first, plan.priorities.begin() + span.last + 1,
                  kLow);

    const auto raise = [&](std::int64_t piece, std::uint8_t priority) {
        if (piece < 0 || piece >= count) return;
        auto& slot = plan.priorities[static_cast<std::size_t>(piece)];
        slot = std::max(slot, priority);
    };
    const auto deadline = [&](std::int64_t piece, std::int64_t ms) {
        if (piece < 0 || piece >= count || status.hasPiece(piece)) return;
        const auto it = plan.deadlines.find(piece);
        if (it == plan.deadlines.end() || ms < it->second) plan.deadlines[piece] = ms;
    };
    // The window of a read at `piece`: p and p + 1 at the top priority with deadlines, the rest
    // graded by distance, up to `end`.
    const auto window = [&](std::int64_t piece, std::int64_t end) {
        for (std::int64_t at = piece; at < end; ++at) {
            const std::int64_t distance = at - piece;
            raise(at, priorityForDistance(distance));
            if (distance < 2) deadline(at, kDeadlineStepMS * distance);
        }
    };
    const auto headAndTail = [&](std::int64_t fileIndex) {
        const auto span = spanOf(status, fileIndex);
        if (!span || span->size < 1) return;
        // The head as a read at the file's start would have it; the tail at the top priority
        // with deadlines after the head's first two pieces (an MP4 with its index at the end is
        // read in that order: its first atoms, the index, then the start), or, for a container
        // read from the start alone, without deadlines at a window's middle grade, raised once
        // the head's first piece is in (see kLateTailOnceStarted).
        const std::int64_t headEnd =
            std::min((span->offset + headBytes(span->size) - 1) / status.pieceLength, span->last) +
            1;
        window(span->first, headEnd);
        const bool early =
            readsTailBeforeFirstFrame(status.files[static_cast<std::size_t>(fileIndex)].path());
        const std::int64_t tailFirst =
            (span->offset + span->size - tailBytes(span->size)) / status.pieceLength;
        const std::uint8_t late = status.hasPiece(span->first) ? kLateTailOnceStarted : kLateTail;
        std::int64_t step = 2;
        for (std::int64_t piece = std::max(tailFirst, span->first); piece <= span->last; ++piece) {
            raise(piece, early ? kTop : late);
            if (early) deadline(piece, kDeadlineStepMS * step++);
        }
    };

    for (const auto& [id, want] : _wants) {
        switch (want.kind) {
            case Kind::focus:
                if (want.headAndTail) headAndTail(want.fileIndex);
                break;
            case Kind::stream: {
                if (want.headAndTail) headAndTail(want.fileIndex);
                const auto span = spanOf(status, want.fileIndex);
                if (!span || want.piece < 0 || want.piece > span->last) break;
                window(want.piece, std::min(want.piece + (1 + kPrefetchFactor) *
                                                             windowPieces(status.pieceLength),
                                            span->last + 1));
                break;
            }
            case Kind::nextFile: {
                const auto span = spanOf(status, want.fileIndex);
                if (!span || span->size < 1) break;
                const std::uint8_t priority = held.empty() ? kNextFile : kNextFileBesideHeld;
                const std::int64_t headLast =
                    (span->offset + headBytes(span->size) - 1) / status.pieceLength;
                const std::int64_t tailFirst =
                    (span->offset + span->size - tailBytes(span->size)) / status.pieceLength;
                for (std::int64_t piece = span->first; piece <= span->last; ++piece)
                    if (piece <= headLast || piece >= tailFirst) raise(piece, priority);
                break;
            }
            case Kind::pieces:
                for (const std::int64_t piece : want.pieces) raise(piece, want.priority);
                break;
            case Kind::range: {
                const auto span = spanOf(status, want.fileIndex);
                if (!span || want.length < 1) break;
                const std::int64_t from = std::clamp<std::int64_t>(want.offset, 0, span->size);
                const std::int64_t to =
                    std::clamp<std::int64_t>(want.offset + want.length, 0, span->size);
                for (std::int64_t piece = (span->offset + from) / status.pieceLength;
                     from < to && piece <= (span->offset + to - 1) / status.pieceLength; ++piece)
                    raise(piece, want.priority);
                break;
            }
        }
    }
    return plan;
}

RTPieceScheduler::InFlight RTPieceScheduler::piecesInFlight() const {
    BlockingCallCheck::mayBlock("RTPieceScheduler::piecesInFlight");
    InFlight inFlight;
    try {
        const lt::torrent_handle native = _handle.handle();
        if (!native.is_valid()) return inFlight;
        // A peer that leaves cancels unanswered is asked again for what was cancelled and sends
        // it all the same, and until then libtorrent keeps those blocks in that peer's queue while
        // its picker counts them as free: picking one of them again (a partial piece, or one
        // wanted again after a jump back) sends that peer into end-game mode, one request at a
        // time until its whole queue has drained. Cancelling then costs seconds and saves nothing.
        std::vector<lt::peer_info> peers;
        native.get_peer_info(peers);
        inFlight.cancelsAnswered =
            std::any_of(peers.begin(), peers.end(), [](const lt::peer_info& peer) {
                return peer.download_queue_length > 0 &&
                       !UnansweredCancelsPlugin::leavesCancelsUnanswered(peer);
            });
        for (const lt::partial_piece_info& partial : native.get_download_queue()) {
            const auto piece = static_cast<std::int64_t>(static_cast<int>(partial.piece_index));
            inFlight.begun.insert(piece);
            for (int block = 0; block < partial.blocks_in_piece; ++block) {
                if (partial.blocks[block].state == lt::block_info::requested) {
                    inFlight.requested.insert(piece);
                    break;
                }
            }
        }
    } catch (...) {
    }
    return inFlight;
}

void RTPieceScheduler::applyLocked(const std::optional<InFlight>& inFlight) {
    const RTTorrentStatus status = _handle.status();
    if (!status.hasMetadata || status.pieceCount < 1) return;
    if (_wants.empty() && !_touched) return;
    _touched = true;
    Plan plan = planLocked(status);
    const lt::torrent_handle native = _handle.handle();
    if (!native.is_valid()) return;

    // After a seek: requests in flight for pieces wanted soon (the read's next pieces, the head
    // and tail, the fingerprint's blocks) are kept; the rest are cancelled, since the seeder
    // would serve them before the new position's (a window's far end is a second or more of
    // transfer away).
    std::set<std::int64_t> kept;
    bool cancel = false;
    const auto leftBehind = [&](std::int64_t piece) {
        return piece >= 0 && piece < status.pieceCount && !status.hasPiece(piece) &&
               plan.priorities[static_cast<std::size_t>(piece)] < kKeepOnSeek;
    };
    if (inFlight) {
        for (const std::int64_t piece : inFlight->requested) {
            if (piece < 0 || piece >= status.pieceCount || status.hasPiece(piece)) continue;
            if (!leftBehind(piece))
                kept.insert(piece);
            else
                cancel = inFlight->cancelsAnswered;
        }
        _setAside.clear();
        for (const std::int64_t piece : inFlight->begun)
            if (leftBehind(piece)) _setAside.insert(piece);
    }
    // The set-aside pieces wait until every other piece ranked above the baseline is in: back
    // at the baseline, the picker would finish them before any of those.
    if (!_setAside.empty()) {
        bool rest = true;
        for (std::int64_t piece = 0; rest && piece < status.pieceCount; ++piece)
            rest = plan.priorities[static_cast<std::size_t>(piece)] <= kLow ||
                   status.hasPiece(piece) || _setAside.count(piece) > 0;
        if (rest) _setAside.clear();
    }
    for (const std::int64_t piece : _setAside)
        if (leftBehind(piece)) plan.priorities[static_cast<std::size_t>(piece)] = kNone;

    const auto byDeadline = [](const std::map<std::int64_t, std::int64_t>& deadlines) {
        std::vector<std::pair<std::int64_t, std::int64_t>> ordered(deadlines.begin(),
                                                                   deadlines.end());
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        return ordered;
    };

    try {
        bool reset = false;
        if (cancel) {
            // libtorrent cancels every request in flight for a piece without a deadline when the
            // first deadline of an empty set is added, from a job it queues behind that command.
            // Clearing and setting the deadlines again triggers it; the gate makes that job see
            // every new deadline, those of the kept pieces included.
            std::int64_t next = 0;
            for (const auto& [piece, ms] : plan.deadlines)
                next = std::max(next, ms + kDeadlineStepMS);
            for (const std::int64_t piece : kept) {
                if (plan.deadlines.count(piece)) continue;
                plan.deadlines[piece] = next;
                next += kDeadlineStepMS;
            }
            NetworkThreadGate gate(native);
            native.clear_piece_deadlines();
            for (const auto& [piece, ms] : byDeadline(plan.deadlines))
                native.set_piece_deadline(lt::piece_index_t(static_cast<int>(piece)),
                                          static_cast<int>(ms));
            _applied.deadlineCalls += 1 + static_cast<int>(plan.deadlines.size());
            _applied.deadlines = plan.deadlines;
            ++_applied.cancellations;
            reset = true;
        } else {
            // New deadlines before the old ones go: a deadline added to an empty set cancels
            // every request in flight without one. While the peers holding requests would not
            // answer that (see piecesInFlight), no deadline is added to an empty set at all: the
            // priorities alone put those pieces first.
            const bool anyKept = std::any_of(
                _applied.deadlines.begin(), _applied.deadlines.end(),
                [&](const auto& entry) { return plan.deadlines.count(entry.first) > 0; });
            std::map<std::int64_t, std::int64_t> added;
            if (anyKept || !_requestsStay) {
                for (const auto& [piece, ms] : byDeadline(plan.deadlines)) {
                    if (_applied.deadlines.count(piece)) continue;
                    native.set_piece_deadline(lt::piece_index_t(static_cast<int>(piece)),
                                              static_cast<int>(ms));
                    ++_applied.deadlineCalls;
                    added[piece] = ms;
                }
            }
            for (auto it = _applied.deadlines.begin(); it != _applied.deadlines.end();) {
                if (plan.deadlines.count(it->first)) {
                    ++it;
                    continue;
                }
                if (!status.hasPiece(it->first)) {
                    native.reset_piece_deadline(lt::piece_index_t(static_cast<int>(it->first)));
                    ++_applied.deadlineCalls;
                    reset = true;
                }
                it = _applied.deadlines.erase(it);
            }
            _applied.deadlines.insert(added.begin(), added.end());
        }
        // Last, so that what libtorrent does to priorities when deadlines come and go is
        // overwritten.
        if (reset || plan.priorities != _applied.priorities) {
            std::vector<lt::download_priority_t> priorities;
            priorities.reserve(plan.priorities.size());
            for (const std::uint8_t priority : plan.priorities) priorities.emplace_back(priority);
            native.prioritize_pieces(priorities);
            ++_applied.prioritizeCalls;
            _applied.priorities = std::move(plan.priorities);
        }
    } catch (...) {
    }
}

}  // namespace rillow
