/*
 * Wraps a libtorrent torrent handle around a mutex-guarded copy of its status, so the getters
 * answer without waiting on libtorrent. The note* methods, fed from session events, update the
 * copy, tell the piece scheduler this handle owns, and then call the registered observers with a
 * change mask. havePiece, writtenBytesFrom, copyHaveBitmapInto, pause and resume go through live()
 * to libtorrent and may block. markRemoved makes the gone()-checked getters return empty results
 * and wakes anyone in waitForMetadata.
 */
#include "engine/RTHandle.h"

#include "engine/InfoHashKey.h"
#include "engine/RTPieceScheduler.h"
#include "platform/BlockingCallCheck.h"

#include <algorithm>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <memory>

namespace rillow {

// libtorrent throws when a handle expires between our validity check and the call (the torrent
// was removed on another thread); every wrapper turns that into its empty result.

RTHandle::RTHandle(const lt::torrent_handle& handle, std::string infoHash, RTTorrentStatus initial)
    : _handle(handle), _infoHash(std::move(infoHash)), _status(std::move(initial)) {
    // The scheduler is given this handle, so it is made after the other members are set.
    _scheduler = std::make_unique<RTPieceScheduler>(*this);
}

// Builds the status from libtorrent directly. If any call throws, the info hash is cleared, so
// infoHash() returns empty even though the status may be partly filled.
RTHandle::RTHandle(const lt::torrent_handle& handle) : _handle(handle) {
    try {
        if (_handle.is_valid()) {
            _infoHash = infoHashKey(_handle.info_hashes());
            const lt::torrent_status status = _handle.status(
                lt::torrent_handle::query_name | lt::torrent_handle::query_save_path |
                lt::torrent_handle::query_pieces | lt::torrent_handle::query_torrent_file);
            _status.name = status.name;
            _status.savePath = status.save_path;
            if (const auto info = status.torrent_file.lock(); info && info->is_valid()) {
                fillMetadata(_status, *info);
                // libtorrent's bitfield may be shorter than the piece count; missing bits count as
                // pieces not held.
                for (std::size_t i = 0; i < _status.pieces.size(); ++i) {
                    const bool have = status.pieces.size() > static_cast<int>(i) &&
                                      status.pieces.get_bit(lt::piece_index_t(static_cast<int>(i)));
                    _status.pieces[i] = have ? 1 : 0;
                    _status.piecesPresent += have ? 1 : 0;
                }
            }
        }
    } catch (...) {
        _infoHash.clear();
    }
    _scheduler = std::make_unique<RTPieceScheduler>(*this);
}

RTHandle::~RTHandle() = default;

// A status for a torrent not yet added. Metadata is filled only when the params carry a valid
// torrent_info, not for a bare magnet.
RTTorrentStatus RTHandle::statusOfParams(const lt::add_torrent_params& params) {
    RTTorrentStatus status;
    status.name = params.name;
    status.savePath = params.save_path;
    if (params.ti && params.ti->is_valid()) fillMetadata(status, *params.ti);
    return status;
}

// Resets every piece to missing and piecesPresent to 0; callers fill in the pieces held. The
// torrent's name replaces the current one only when it is not empty.
void RTHandle::fillMetadata(RTTorrentStatus& status, const lt::torrent_info& info) {
    const lt::file_storage& storage = info.files();
    status.hasMetadata = true;
    if (!info.name().empty()) status.name = info.name();
    status.pieceLength = info.piece_length();
    status.pieceCount = info.num_pieces();
    status.files.clear();
    status.files.reserve(static_cast<std::size_t>(storage.num_files()));
    for (const lt::file_index_t index : storage.file_range()) {
        status.files.emplace_back(static_cast<int>(index), storage.file_path(index),
                                  storage.file_size(index), storage.file_offset(index));
    }
    status.pieces.assign(static_cast<std::size_t>(status.pieceCount), 0);
    status.piecesPresent = 0;
}

lt::torrent_handle RTHandle::live() const {
    // After markRemoved it returns a default handle, whose is_valid() is false, so the wrappers
    // return their empty results without reaching libtorrent.
    return _removed.load() ? lt::torrent_handle() : _handle;
}

bool RTHandle::gone() const {
    // is_valid() only looks at a weak pointer: it never waits for libtorrent.
    return _removed.load() || !_handle.is_valid();
}

void RTHandle::markRemoved() {
    {
        std::lock_guard lock(_statusLock);
        // Set under the same lock that waitForMetadata holds while it checks, so a waiter cannot
        // miss the wake-up between its check and its wait.
        _removed.store(true);
    }
    _metadataArrived.notify_all();
}

std::string RTHandle::infoHash() const {
    return gone() ? std::string() : _infoHash;
}

bool RTHandle::hasMetadata() const {
    if (gone()) return false;
    std::lock_guard lock(_statusLock);
    return _status.hasMetadata;
}

std::string RTHandle::name() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    // Before metadata a torrent may have no name; the info-hash key stands in.
    return _status.name.empty() ? _infoHash : _status.name;
}

std::string RTHandle::savePath() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    return _status.savePath;
}

std::int64_t RTHandle::pieceLength() const {
    if (gone()) return 0;
    std::lock_guard lock(_statusLock);
    return _status.pieceLength;
}

std::int64_t RTHandle::pieceCount() const {
    if (gone()) return 0;
    std::lock_guard lock(_statusLock);
    return _status.pieceCount;
}

std::vector<RTFileEntry> RTHandle::files() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    return _status.files;
}

bool RTHandle::isSeed() const {
    if (gone()) return false;
    std::lock_guard lock(_statusLock);
    return _status.isSeed();
}

RTTorrentStatus RTHandle::status() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    return _status;
}

RTTransferStatus RTHandle::transfer() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    return _status.transfer;
}

std::vector<RTPartialPiece> RTHandle::partialPieces() const {
    if (gone()) return {};
    std::lock_guard lock(_statusLock);
    return _status.partialPieces;
}

void RTHandle::setFrequentStatus(bool on) {
    _frequentStatus.store(on);
    if (on) return;
    std::lock_guard lock(_statusLock);
    // Cleared on switch-off so that stale entries are not served; notePartialPieces refuses
    // answers from then on.
    _status.partialPieces.clear();
}

// Reads only the cached bits, over an inclusive range. It is false before metadata, when the cache
// is empty, or when the range is out of bounds. An in-bounds range with first > last gives true.
bool RTHandle::hasPiecesKept(std::int64_t first, std::int64_t last) const {
    std::lock_guard lock(_statusLock);
    if (first < 0 || last >= static_cast<std::int64_t>(_status.pieces.size())) return false;
    for (std::int64_t piece = first; piece <= last; ++piece)
        if (_status.pieces[piece] == 0) return false;
    return true;
}

std::int64_t RTHandle::byteOffsetForFile(std::int64_t fileIndex) const {
    std::lock_guard lock(_statusLock);
    if (fileIndex < 0 || fileIndex >= static_cast<std::int64_t>(_status.files.size())) return 0;
    return _status.files[static_cast<std::size_t>(fileIndex)].offset();
}

// Unknown files count from the torrent's start. With piece length 262144, file offset 1000000 and
// offset 50000: 1050000 / 262144 = piece 4. It returns 0 before metadata.
std::int64_t RTHandle::pieceIndexForFile(std::int64_t fileIndex, std::int64_t offset) const {
    std::lock_guard lock(_statusLock);
    if (_status.pieceLength < 1) return 0;
    std::int64_t base = 0;
    if (fileIndex >= 0 && fileIndex < static_cast<std::int64_t>(_status.files.size()))
        base = _status.files[static_cast<std::size_t>(fileIndex)].offset();
    return (base + offset) / _status.pieceLength;
}

bool RTHandle::waitForMetadata(std::chrono::milliseconds limit) const {
    std::unique_lock lock(_statusLock);
    _metadataArrived.wait_for(lock, limit, [&] { return _status.hasMetadata || _removed.load(); });
    // False both on timeout and when the torrent was removed while waiting.
    return _status.hasMetadata && !_removed.load();
}

int RTHandle::observeStatus(StatusObserver observer) {
    std::lock_guard lock(_statusLock);
    // Ids only grow and are never reused. Each observer is held by shared_ptr, so notify can call
    // it after releasing the lock.
    const int id = _nextObserver++;
    _observers[id] = std::make_shared<const StatusObserver>(std::move(observer));
    return id;
}

void RTHandle::stopObservingStatus(int id) {
    std::lock_guard lock(_statusLock);
    _observers.erase(id);
}

void RTHandle::notify(unsigned changes) {
    std::vector<std::shared_ptr<const StatusObserver>> observers;
    {
        std::lock_guard lock(_statusLock);
        observers.reserve(_observers.size());
        for (const auto& [id, observer] : _observers) observers.push_back(observer);
    }
    // Called outside the lock, so an observer may call the getters without deadlock. An observer
    // removed during this loop may still be called once.
    for (const auto& observer : observers) (*observer)(changes);
}

void RTHandle::noteMetadata(const lt::torrent_info& info) {
    {
        std::lock_guard lock(_statusLock);
        // Only the first metadata counts; later calls change nothing and notify no one.
        if (_status.hasMetadata) return;
        fillMetadata(_status, info);
    }
    _metadataArrived.notify_all();
    // Order matters: the status is filled, waiters are woken and the scheduler is told before
    // observers see the change.
    _scheduler->metadataArrived();
    notify(RTStatusChangeMetadata);
}

void RTHandle::notePieces(const lt::typed_bitfield<lt::piece_index_t>& pieces) {
    {
        std::lock_guard lock(_statusLock);
        // Before metadata there is no piece count to hold bits against.
        if (!_status.hasMetadata) return;
        _status.piecesPresent = 0;
        // Replaces the whole cache and recounts piecesPresent from scratch.
        for (std::size_t i = 0; i < _status.pieces.size(); ++i) {
            const bool have = static_cast<int>(i) < pieces.size() &&
                              pieces.get_bit(lt::piece_index_t(static_cast<int>(i)));
            _status.pieces[i] = have ? 1 : 0;
            _status.piecesPresent += have ? 1 : 0;
        }
    }
    _scheduler->piecesChanged();
    notify(RTStatusChangePieces);
}

void RTHandle::notePieceFinished(std::int64_t piece) {
    {
        std::lock_guard lock(_statusLock);
        // Ignoring a piece already held keeps a repeated finish event from counting twice and from
        // notifying again.
        if (piece < 0 || piece >= static_cast<std::int64_t>(_status.pieces.size()) ||
            _status.pieces[piece] != 0)
            return;
        _status.pieces[piece] = 1;
        ++_status.piecesPresent;
        std::erase_if(_status.partialPieces,
                      [&](const RTPartialPiece& partial) { return partial.piece == piece; });
    }
    _scheduler->pieceFinished(piece);
    notify(RTStatusChangePieces);
}

void RTHandle::notePartialPieces(const std::vector<lt::partial_piece_info>& queue) {
    std::lock_guard lock(_statusLock);
    // An answer that crossed the switch-off would bring back what nobody keeps current.
    if (!_frequentStatus.load()) return;
    _status.partialPieces.clear();
    for (const lt::partial_piece_info& info : queue) {
        const auto piece = static_cast<std::int64_t>(static_cast<int>(info.piece_index));
        // Blocks being written are received too; a piece with blocks only asked for is begun
        // as well: libtorrent finishes it before it begins others.
        const std::int64_t received = std::min<std::int64_t>(
            std::int64_t(info.finished + info.writing) * lt::default_block_size,
            _status.pieceLength);
        // Pieces already held are skipped. This method notifies neither the scheduler nor
        // observers.
        if (info.finished + info.writing + info.requested > 0 && !_status.hasPiece(piece))
            _status.partialPieces.push_back({piece, received});
    }
}

void RTHandle::noteTransfer(const lt::torrent_status& status) {
    {
        std::lock_guard lock(_statusLock);
        RTTransferStatus& transfer = _status.transfer;
        transfer.downloadRate = status.download_payload_rate;
        transfer.uploadRate = status.upload_payload_rate;
        transfer.numPeers = status.num_peers;
        transfer.numSeeds = status.num_seeds;
        transfer.progress = static_cast<double>(status.progress);
        transfer.allTimeUpload = status.all_time_upload;
        transfer.allTimeDownload = status.all_time_download;
        // A status the session asked for directly can be newer than a state update read after it.
        transfer.receivedBytes = std::max(transfer.receivedBytes, status.total_payload_download);
        transfer.seedingSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(status.seeding_duration).count();
    }
    // One snapshot from libtorrent's network thread: both facts agree unless libtorrent lost track.
    if (status.state == lt::torrent_status::finished && !status.is_finished && status.has_metadata)
        _scheduler->finishedWhileWanting();
    notify(RTStatusChangeTransfer);
}

void RTHandle::noteFinished() {
    {
        std::lock_guard lock(_statusLock);
        // Shown at once; the next state update brings the rate's decay.
        _status.transfer.progress = 1;
        _status.transfer.downloadRate = 0;
    }
    notify(RTStatusChangeTransfer);
}

void RTHandle::noteSavePath(const std::string& path) {
    std::lock_guard lock(_statusLock);
    // Observers are not notified of a new save path.
    _status.savePath = path;
}

bool RTHandle::havePiece(std::int64_t piece) const {
    BlockingCallCheck::mayBlock("RTHandle::havePiece");
    // The range check keeps the piece within piece_index_t's int range. live() is called twice; a
    // removal between the calls makes libtorrent throw, and the catch turns that into false.
    if (piece < 0 || piece > INT32_MAX) return false;
    try {
        if (!live().is_valid()) return false;
        return live().have_piece(lt::piece_index_t(static_cast<int>(piece)));
    } catch (...) {
        return false;
    }
}

// Counts consecutive finished blocks from the block holding offset, measured from offset. With 16
// KiB blocks, offset 20000 and blocks 1 and 2 finished, the end is 49152 and the result 29152. A
// piece not in the download queue, whether complete or not begun, gives 0.
std::int64_t RTHandle::writtenBytesFrom(std::int64_t piece, std::int64_t offset) const {
    BlockingCallCheck::mayBlock("RTHandle::writtenBytesFrom");
    if (piece < 0 || piece > INT32_MAX || offset < 0) return 0;
    try {
        if (!live().is_valid()) return 0;
        for (const lt::partial_piece_info& partial : live().get_download_queue()) {
            if (static_cast<int>(partial.piece_index) != piece) continue;
            constexpr std::int64_t block = lt::default_block_size;
            std::int64_t end = offset;
            for (std::int64_t b = offset / block; b < partial.blocks_in_piece; ++b) {
                if (partial.blocks[b].state != lt::block_info::finished) break;
                end = (b + 1) * block;
            }
            return end - offset;
        }
    } catch (...) {
    }
    return 0;
}

std::int64_t RTHandle::copyHaveBitmapInto(std::uint8_t* buffer, std::int64_t capacity) const {
    BlockingCallCheck::mayBlock("RTHandle::copyHaveBitmapInto");
    if (buffer == nullptr || capacity < 1) return 0;
    lt::typed_bitfield<lt::piece_index_t> pieces;
    try {
        if (!live().is_valid()) return 0;
        pieces = live().status(lt::torrent_handle::query_pieces).pieces;
    } catch (...) {
        return 0;
    }
    // One byte per piece, 1 for held, up to capacity; the count written is returned.
    const std::int64_t count = std::min<std::int64_t>(capacity, pieces.size());
    if (count < 1) return 0;
    for (int i = 0; i < count; ++i) buffer[i] = pieces.get_bit(lt::piece_index_t(i)) ? 1 : 0;
    return count;
}

void RTHandle::pause() {
    try {
        if (!live().is_valid()) return;
        // Clearing auto_managed first keeps libtorrent's queue from resuming the torrent on its
        // own.
        live().unset_flags(lt::torrent_flags::auto_managed);
        live().pause();
    } catch (...) {
    }
}

void RTHandle::resume() {
    try {
        if (!live().is_valid()) return;
        // Handing the torrent back to the queue lets libtorrent manage it again.
        live().set_flags(lt::torrent_flags::auto_managed);
        live().resume();
    } catch (...) {
    }
}

}  // namespace rillow
