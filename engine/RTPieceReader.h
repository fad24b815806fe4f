#pragma once
// One file of a torrent as a seekable byte stream whose download follows the reader.
//
// The reader does not write priorities itself: it is one stream of its torrent's piece
// scheduler, which it moves to the piece under each read (the scheduler merges it with the
// torrent's other wants; see RTPieceScheduler.h for the window and its priorities).
//
// Threads: `read` and `seekTo` come from one stream thread at a time (mpv's); `cancel` may come
// from any thread while a read is blocked; `pieceBecameAvailable` comes from the session's alert
// thread. A seek from another thread is safe too: it interrupts a blocked read.
// `read` blocks until the bytes under the position are written (see `read`), a seek or a cancel
// interrupts it; a seek asks libtorrent which requests are in flight (briefly blocking on its
// network thread); everything else returns at once. Reads and seeks query libtorrent: never call
// them on the main thread.
//
// Ownership: created by the stream protocol and owned by mpv (through its cookie); the session
// holds it weakly. Holds its RTHandle strongly; its stream leaves the scheduler when it is
// destroyed. Closes its file descriptor when destroyed.
//
// Locks: `_condMutex` guards `_generation`, `_wakeups`, `_completionDirty`, `_position` and
// `_waitingForPiece`; it is
// never held while calling libtorrent. `_scheduleMutex` guards the window fields and the
// decoupling state; under it only the scheduler is called, which merely queues work to
// libtorrent and calls back into nothing.

#include "engine/RTHandle.h"
#include "engine/RTPieceScheduler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace rillow {

class RTPieceReader {
public:
    // libtorrent may announce a piece before its last block is written, and then never again,
    // and announces no single block: a blocked read re-checks its piece at least this often.
    static constexpr std::chrono::milliseconds kWaitSlice{100};

    // Reads the torrent's facts and opens its stream in the scheduler at the file's start.
    // A file index outside the torrent gives a reader of size 0 that reads nothing.
    RTPieceReader(std::shared_ptr<RTHandle> handle, std::int64_t fileIndex);
    ~RTPieceReader();
    RTPieceReader(const RTPieceReader&) = delete;
    RTPieceReader& operator=(const RTPieceReader&) = delete;

    std::int64_t size() const { return _size; }
    std::string infoHash() const { return _handle->infoHash(); }

    // Bytes read (>= 1), 0 at the end of the stream or when the file cannot be opened, -1 when
    // a seek or cancel interrupted it or on a read error. Returns the bytes of pieces that
    // libtorrent reports present, contiguous from the position; while the piece under the
    // position is incomplete, the blocks of it already written from there (not yet checked
    // against the piece's hash: a seeder sending in rounds may hold a piece's last block back
    // for a whole round, and after a seek the player rarely needs it). May block.
    std::int64_t read(char* buffer, std::int64_t length);
    // The new position, or -1 (position unchanged) outside 0...size.
    std::int64_t seekTo(std::int64_t position);
    void pieceBecameAvailable(std::int64_t piece);
    // Makes the read in progress (if any) return -1; later reads are not affected.
    void cancel();

    // Moves the stream's window to the piece under a byte offset of the torrent's data; `seek`
    // marks a jump (requests in flight that serve nothing any more are cancelled).
    void applyScheduleForGlobalOffset(std::int64_t globalOffset, bool seek = false);
    bool allPiecesPresent() const;
    // The stream lets go of its file: no window any more, the other files may download.
    void releaseOtherFiles();
    // The read-only descriptor of the file, opened on first use; -1 when it cannot be opened yet.
    int fileDescriptor();

    // Facts for callers and tests.
    std::int64_t position() const;
    std::int64_t firstPiece() const { return _firstPiece; }
    std::int64_t lastPiece() const { return _lastPiece; }
    std::int64_t windowStart() const;
    std::int64_t windowEnd() const;
    bool isDecoupled() const { return _decoupled.load(); }
    // The piece a read is blocked on, or -1 while no read waits.
    std::int64_t waitingForPiece() const;
    const std::optional<std::string>& filePath() const { return _filePath; }

private:
    void releaseOtherFilesLocked();

    const std::shared_ptr<RTHandle> _handle;
    const std::int64_t _fileIndex;
    std::int64_t _size = 0;
    std::int64_t _fileByteOffset = 0;
    std::int64_t _pieceLength = 0;
    std::int64_t _pieceCount = 0;
    std::int64_t _firstPiece = 0;
    std::int64_t _lastPiece = 0;
    std::optional<std::string> _filePath;
    int _fd = -1;  // stream thread only

    // guarded by _condMutex
    mutable std::mutex _condMutex;
    std::condition_variable _cond;
    std::int64_t _position = 0;
    std::uint64_t _generation = 0;
    std::uint64_t _wakeups = 0;
    bool _completionDirty = true;
    std::int64_t _waitingForPiece = -1;

    // guarded by _scheduleMutex
    mutable std::mutex _scheduleMutex;
    std::int64_t _windowStart = 0;
    std::int64_t _windowEnd = 0;
    bool _releasedOtherFiles = false;

    const RTPieceScheduler::WantId _stream;

    std::atomic<bool> _decoupled{false};
};

}  // namespace rillow
