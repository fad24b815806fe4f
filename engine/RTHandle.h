#pragma once
// One torrent of the session, wrapped: its kept status and its one piece scheduler. Any thread.
//
// Two kinds of query. The status queries (infoHash, hasMetadata, name, savePath, pieceLength,
// pieceCount, files, isSeed, status, transfer, the piece geometry) read the status the session's
// alert thread keeps from libtorrent's alerts, and never block: the main thread uses these. The
// libtorrent queries (havePiece, copyHaveBitmapInto) wait for libtorrent's network thread and
// are the authority on what is on disk: stream threads and workers only (a debug check reports
// them on the main thread, see platform/BlockingCallCheck.h). Priorities and deadlines belong to
// `scheduler()`; pause and resume are queued to libtorrent and return at once.
//
// Once the torrent is removed every query returns its empty value and every command does nothing.
// No operation throws.
//
// Ownership: owned through std::shared_ptr by the session's registry (one RTHandle per torrent)
// and by whoever uses the torrent (library items, piece readers, the fingerprint). Owns its
// scheduler.
//
// Locks: `_statusLock` guards the kept status and the observers; it is never held while calling
// out (observers, the scheduler, libtorrent). The scheduler's lock may be held while reading the
// status (scheduler, then status), never the other way round.

#include "engine/RTFileEntry.h"
#include "engine/RTTorrentStatus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <libtorrent/fwd.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rillow {

class RTPieceScheduler;

class RTHandle {
public:
    // Called on the thread that changed the status (the alert thread) with the RTStatusChange
    // bits; it must only queue work.
    using StatusObserver = std::function<void(unsigned changes)>;

    // `infoHash` is the torrent's key; `initial` what is known at the add (from the add
    // parameters). Never blocks.
    RTHandle(const lt::torrent_handle& handle, std::string infoHash, RTTorrentStatus initial);
    // Asks libtorrent for the key and the status: blocks on its network thread. For a handle
    // found some other way (tests).
    explicit RTHandle(const lt::torrent_handle& handle);
    virtual ~RTHandle();
    RTHandle(const RTHandle&) = delete;
    RTHandle& operator=(const RTHandle&) = delete;

    // The wrapped handle; an invalid one once the torrent was removed.
    lt::torrent_handle handle() const { return live(); }
    // Called by the session when it removes the torrent: libtorrent drops the torrent
    // asynchronously, so without this a query right after removal could still see it. Wakes
    // `waitForMetadata`.
    void markRemoved();

    // --- status queries: never block ---

    // 40 lower-case hexadecimal digits; empty once the torrent is gone.
    std::string infoHash() const;
    bool hasMetadata() const;
    // The metadata's name, else the magnet's display name, else infoHash().
    std::string name() const;
    std::string savePath() const;
    std::int64_t pieceLength() const;  // 0 without metadata
    std::int64_t pieceCount() const;   // 0 without metadata
    // Every file of the metadata, pad files included, in file-index order; empty without it.
    std::vector<RTFileEntry> files() const;
    // Every piece verified on disk, as the alerts have told so far.
    bool isSeed() const;
    // The whole kept status (a copy).
    RTTorrentStatus status() const;
    // Only the transfer statistics of the kept status (a cheap copy).
    RTTransferStatus transfer() const;
    // The pieces begun and not complete, as last asked while frequent status was on (a copy).
    std::vector<RTPartialPiece> partialPieces() const;
    // Whether the alerts have told that every piece of first...last is on disk.
    bool hasPiecesKept(std::int64_t first, std::int64_t last) const;
    // Offset of the file's first byte in the torrent's data; 0 without metadata or for an index
    // outside the torrent's files.
    std::int64_t byteOffsetForFile(std::int64_t fileIndex) const;
    // (byteOffsetForFile + offset) / pieceLength; 0 without metadata.
    std::int64_t pieceIndexForFile(std::int64_t fileIndex, std::int64_t offset) const;

    // Blocks the calling thread (never the main one) until the metadata is known (true), the
    // limit passes or the torrent is removed (false).
    bool waitForMetadata(std::chrono::milliseconds limit) const;

    // Observers of the kept status; the id removes it again. An observer removed while the alert
    // thread is calling it may be called once more.
    int observeStatus(StatusObserver observer);
    void stopObservingStatus(int id);

    // While on, the session's alert thread asks libtorrent for this torrent's status every
    // RTSession::kFrequentStatusInterval besides the state updates of every torrent once a
    // second, and for its partial pieces with it: a start held for the download measures the
    // rate and counts the bytes of pieces not yet complete. Turning it off forgets the partial
    // pieces (nobody would keep them current). Set by the torrent's player; never blocks.
    void setFrequentStatus(bool on);
    bool wantsFrequentStatus() const { return _frequentStatus.load(); }

    // --- libtorrent queries: block on libtorrent's network thread ---

    // The authority that a piece's bytes are verified and in the file on disk.
    bool havePiece(std::int64_t piece) const;
    // Of a piece not yet complete: how many bytes from `offset` (in the piece) are written to
    // the file in blocks libtorrent holds as finished, contiguous from there; 0 if none.
    std::int64_t writtenBytesFrom(std::int64_t piece, std::int64_t offset) const;
    // One byte per piece (1 present, 0 missing) into `buffer`, at most `capacity` bytes; returns
    // the count written (0 for a null buffer, a capacity below 1, no metadata or no torrent).
    // Bytes past the count are left untouched.
    std::int64_t copyHaveBitmapInto(std::uint8_t* buffer, std::int64_t capacity) const;

    // --- commands: queued to libtorrent ---

    // The torrent's one owner of piece priorities and deadlines.
    RTPieceScheduler& scheduler() const { return *_scheduler; }
    // Pause clears auto-management so libtorrent's queue never restarts the torrent by itself;
    // resume sets it again.
    virtual void pause();
    virtual void resume();

    // --- fed by the session's alert thread ---

    void noteMetadata(const lt::torrent_info& info);
    // The pieces libtorrent has verified, after it checked the files.
    void notePieces(const lt::typed_bitfield<lt::piece_index_t>& pieces);
    void notePieceFinished(std::int64_t piece);
    void noteTransfer(const lt::torrent_status& status);
    // libtorrent's download queue, asked while frequent status is on: before the transfer it
    // goes with, which notifies.
    void notePartialPieces(const std::vector<lt::partial_piece_info>& queue);
    // Every wanted piece is on disk: progress 1 and nothing flowing in, before the next update.
    void noteFinished();
    // The session moved the torrent's storage (before its metadata is noted).
    void noteSavePath(const std::string& path);

    // Status facts of add parameters (what is known before libtorrent answers anything).
    static RTTorrentStatus statusOfParams(const lt::add_torrent_params& params);

private:
    lt::torrent_handle live() const;
    bool gone() const;
    void notify(unsigned changes);
    static void fillMetadata(RTTorrentStatus& status, const lt::torrent_info& info);

    lt::torrent_handle _handle;
    std::atomic<bool> _removed{false};
    std::atomic<bool> _frequentStatus{false};
    std::string _infoHash;  // set once by the constructor

    // guarded by _statusLock
    mutable std::mutex _statusLock;
    mutable std::condition_variable _metadataArrived;
    RTTorrentStatus _status;
    std::map<int, std::shared_ptr<const StatusObserver>> _observers;
    int _nextObserver = 1;

    std::unique_ptr<RTPieceScheduler> _scheduler;
};

}  // namespace rillow
