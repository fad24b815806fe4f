/*
 * Serves one file of a torrent as a byte stream, blocking each read until the bytes under the
 * position exist on disk, then reading them with pread. The constructor copies the torrent's
 * geometry once, and every later read computes positions from those copies. Reads move the
 * reader's scheduler stream to the current piece. Seeks, cancels and piece alerts change shared
 * counters under `_condMutex` and wake the blocked read. Once every piece of the file is present,
 * the reader decouples: it stops waiting, stops asking about pieces and releases its scheduler
 * window.
 */
#include "engine/RTPieceReader.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace rillow {

RTPieceReader::RTPieceReader(std::shared_ptr<RTHandle> handle, std::int64_t fileIndex)
    : _handle(std::move(handle)),
      _fileIndex(fileIndex),
      _stream(_handle->scheduler().openStream(fileIndex)) {
    _pieceLength = _handle->pieceLength();
    _pieceCount = _handle->pieceCount();
    _fileByteOffset = _handle->byteOffsetForFile(fileIndex);
    // An index matching no entry leaves `_size` at 0 and `_filePath` empty, so reads return 0.
    for (const RTFileEntry& entry : _handle->files()) {
        if (entry.fileIndex() != fileIndex) continue;
        _size = entry.length();
        _filePath = (std::filesystem::path(_handle->savePath()) / entry.path()).string();
        break;
    }
    if (_pieceLength >= 1) {
        _firstPiece = _handle->pieceIndexForFile(fileIndex, 0);
        // The last piece holds the file's last byte. For example, with a piece length of 16, a
        // file offset of 40 and a size of 10, the first piece is 40/16 = 2 and the last is 49/16 =
        // 3.
        _lastPiece = _handle->pieceIndexForFile(fileIndex, _size > 1 ? _size - 1 : 0);
    }
    applyScheduleForGlobalOffset(_fileByteOffset);
}

RTPieceReader::~RTPieceReader() {
    _handle->scheduler().remove(_stream);
    if (_fd >= 0) ::close(_fd);
}

void RTPieceReader::applyScheduleForGlobalOffset(std::int64_t globalOffset, bool seek) {
    std::lock_guard lock(_scheduleMutex);
    // After the stream is released, its window stays where it is.
    if (_pieceLength < 1 || _pieceCount < 1 || globalOffset < 0 || _releasedOtherFiles) return;
    const auto [start, end] = _handle->scheduler().moveStream(_stream, globalOffset, seek);
    _windowStart = start;
    _windowEnd = end;
}

bool RTPieceReader::allPiecesPresent() const {
    if (_pieceCount < 1) return false;
    if (_firstPiece > _lastPiece) return true;
    for (std::int64_t piece = _firstPiece; piece <= _lastPiece; ++piece) {
        if (!_handle->havePiece(piece)) return false;
    }
    return true;
}

void RTPieceReader::releaseOtherFiles() {
    std::lock_guard lock(_scheduleMutex);
    releaseOtherFilesLocked();
}

void RTPieceReader::releaseOtherFilesLocked() {
    if (_releasedOtherFiles) return;
    _releasedOtherFiles = true;
    _handle->scheduler().releaseStream(_stream);
}

int RTPieceReader::fileDescriptor() {
    if (_fd >= 0) return _fd;
    if (!_filePath) return -1;
    _fd = ::open(_filePath->c_str(), O_RDONLY | O_CLOEXEC);
    return _fd;
}

std::int64_t RTPieceReader::position() const {
    std::lock_guard lock(_condMutex);
    return _position;
}

std::int64_t RTPieceReader::waitingForPiece() const {
    std::lock_guard lock(_condMutex);
    return _waitingForPiece;
}

std::int64_t RTPieceReader::windowStart() const {
    std::lock_guard lock(_scheduleMutex);
    return _windowStart;
}

std::int64_t RTPieceReader::windowEnd() const {
    std::lock_guard lock(_scheduleMutex);
    return _windowEnd;
}

std::int64_t RTPieceReader::read(char* buffer, std::int64_t length) {
    if (buffer == nullptr || length < 1) return 0;
    std::unique_lock lock(_condMutex);
    const std::int64_t position = _position;
    // Seeks and cancels increment the generation, so a changed value later means this read was
    // interrupted.
    const std::uint64_t generation = _generation;
    lock.unlock();
    if (position >= _size || _pieceLength < 1) return 0;

    const std::int64_t g = _fileByteOffset + position;
    // For example, with a file offset of 40, a position of 30 and a piece length of 16, g = 70 and
    // p = 4.
    const std::int64_t p = g / _pieceLength;

    // While the piece under the position is incomplete: its bytes written from there.
    std::int64_t written = 0;
    if (!_decoupled.load()) {
        applyScheduleForGlobalOffset(g);
        lock.lock();
        bool interrupted = false;
        for (;;) {
            const std::uint64_t wakeups = _wakeups;
            lock.unlock();
            const bool have = _handle->havePiece(p);
            if (!have)
                written = std::min(_handle->writtenBytesFrom(p, g - p * _pieceLength),
                                   (p + 1) * _pieceLength - g);
            lock.lock();
            if (_generation != generation) {
                interrupted = true;
                break;
            }
            if (have || written > 0) break;
            _waitingForPiece = p;
            // A wake-up that came while we asked libtorrent is not lost: the count moved on.
            _cond.wait_for(lock, kWaitSlice,
                           [&] { return _generation != generation || _wakeups != wakeups; });
        }
        _waitingForPiece = -1;
        // Starts true, so the first read checks completion. After that, only piece alerts set it
        // again, which keeps the full havePiece scan from running on every read.
        const bool dirty = std::exchange(_completionDirty, false);
        lock.unlock();
        if (interrupted) return -1;
        // Once every piece is present, later reads skip the wait and the per-piece checks, and the
        // window is released so other files may download.
        if (dirty && allPiecesPresent()) {
            std::lock_guard scheduleLock(_scheduleMutex);
            if (!_decoupled.load()) {
                _decoupled.store(true);
                releaseOtherFilesLocked();
            }
        }
    }

    // The contiguous extent of present bytes from the position, at most `length`.
    const bool decoupled = _decoupled.load();
    const std::int64_t want = std::min(length, _size - position);
    const std::int64_t limit = g + want;
    std::int64_t end = g;
    if (written > 0) {
        end = std::min(g + written, limit);
    } else if (want > 0 && p < _pieceCount) {
        // Extends the range piece by piece from p until a missing piece, the requested limit or
        // the torrent's last piece. A decoupled reader checks no pieces.
        for (std::int64_t j = p;; ++j) {
            // The piece under the position was just checked.
            if (!decoupled && j != p && !_handle->havePiece(j)) break;
            end = std::min((j + 1) * _pieceLength, limit);
            if ((j + 1) * _pieceLength >= limit || j + 1 >= _pieceCount) break;
        }
    }
    if (end - g < 1) return 0;

    const int fd = fileDescriptor();
    if (fd < 0) return 0;
    ssize_t count;
    do {
        count =
            ::pread(fd, buffer, static_cast<std::size_t>(end - g), static_cast<off_t>(position));
    } while (count < 0 && errno == EINTR);
    // Returns 0 when the file on disk is shorter than expected, as if at the end of the stream.
    if (count == 0) return 0;
    if (count < 0) return -1;

    lock.lock();
    // A seek from another thread during the copy: these bytes belong to the old position.
    if (_generation != generation) return -1;
    _position = position + count;
    return count;
}

std::int64_t RTPieceReader::seekTo(std::int64_t position) {
    // A position equal to the size is allowed; reads there return 0.
    if (position < 0 || position > _size) return -1;
    {
        std::lock_guard lock(_condMutex);
        _position = position;
        ++_generation;
    }
    _cond.notify_all();
    // A decoupled reader has no window left to move.
    if (_decoupled.load()) return position;
    applyScheduleForGlobalOffset(_fileByteOffset + position, true);
    return position;
}

// Any piece wakes the blocked read, and that read re-checks its own piece.
void RTPieceReader::pieceBecameAvailable(std::int64_t /*piece*/) {
    {
        std::lock_guard lock(_condMutex);
        _completionDirty = true;
        ++_wakeups;
    }
    _cond.notify_all();
}

// Increments the generation without moving the position, so only the read in progress returns -1.
void RTPieceReader::cancel() {
    {
        std::lock_guard lock(_condMutex);
        ++_generation;
    }
    _cond.notify_all();
}

}  // namespace rillow
