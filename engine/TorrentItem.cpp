/*
 * Keeps a main-thread copy of one handle's status and exposes it as notifying Qt properties. The
 * constructor registers a status observer whose callback runs off the main thread. It ORs change
 * bits into a shared atomic and pushes to an event stream only when the atomic was zero, so
 * statusChanged later drains every accumulated bit at once. statusChanged sends transfer bits to
 * refreshTransfer, metadata bits to a full refresh, and piece bits to a throttled refreshBitmap.
 * Each field is written through an equality check, so a signal fires only on a real change. The
 * playable-file queries are recomputed from files_ on every call.
 */
#include "engine/TorrentItem.h"

#include <QPointer>

namespace rillow {

namespace {
QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}
}  // namespace

TorrentItem::TorrentItem(std::shared_ptr<RTHandle> handle, QObject* parent)
    : QObject(parent), handle_(std::move(handle)) {
    // The property is CONSTANT, so this lowercased value is the only one it ever has.
    infoHash_ = fromStd(handle_->infoHash()).toLower();
    name_ = fromStd(handle_->name());
    bitmapTimer_.setSingleShot(true);
    connect(&bitmapTimer_, &QTimer::timeout, this, [this] { refreshBitmap(); });
    // The handler ignores the pushed value and takes everything accumulated with exchange(0). Bits
    // OR-ed in after the push are therefore delivered too, and the atomic is back at zero so the
    // next change schedules a fresh push.
    changes_ = std::make_unique<EventStream<unsigned>>(
        [this](unsigned) { statusChanged(pendingChanges_->exchange(0)); });
    // Observe first, then read: a change in between is not lost.
    observer_ = handle_->observeStatus(
        [pending = pendingChanges_, sink = changes_->sink()](unsigned changes) {
            // Example: bits 1 then 4 arrive before the main thread runs. The first fetch_or
            // returns 0 and pushes; the second returns 1 and pushes nothing. The handler then
            // exchanges out 5 and handles both.
            if (pending->fetch_or(changes) == 0) sink.push(changes);
        });
    refresh();
}

TorrentItem::~TorrentItem() {
    // The callback captured its own shared pointer to the atomic, so nothing it touches dies with
    // this item.
    handle_->stopObservingStatus(observer_);
}

void TorrentItem::statusChanged(unsigned changes) {
    if (changes & RTStatusChangeTransfer) refreshTransfer();
    // refresh also refreshes transfer and the bitmap, so returning here skips a second bitmap
    // read.
    if (changes & RTStatusChangeMetadata) {
        refresh();
        return;
    }
    // While the timer is pending, its refresh reads the current status and so also covers these
    // pieces.
    if (!(changes & RTStatusChangePieces) || bitmapTimer_.isActive()) return;
    // At once after a quiet spell, then at most every kBitmapIntervalMs while pieces stream in.
    const qint64 since = sinceBitmap_.isValid() ? sinceBitmap_.elapsed() : kBitmapIntervalMs;
    if (since >= kBitmapIntervalMs)
        refreshBitmap();
    else
        bitmapTimer_.start(static_cast<int>(kBitmapIntervalMs - since));
}

void TorrentItem::setHaveBitmap(const QByteArray& bitmap) {
    if (haveBitmap_ == bitmap) return;
    haveBitmap_ = bitmap;
    Q_EMIT haveBitmapChanged();
}

// T is deduced from both the field and the value, so callers cast the value to the field's type,
// as in qint64(t.downloadRate). The signal is emitted through its pointer to member.
template <class T, class Signal>
static void assignAndNotify(TorrentItem* item, T& field, T value, Signal signal) {
    if (field == value) return;
    field = value;
    Q_EMIT(item->*signal)();
}

void TorrentItem::refreshTransfer() {
    const RTTransferStatus t = handle_->transfer();
    assignAndNotify(this, downloadRate_, qint64(t.downloadRate), &TorrentItem::downloadRateChanged);
    assignAndNotify(this, uploadRate_, qint64(t.uploadRate), &TorrentItem::uploadRateChanged);
    assignAndNotify(this, numPeers_, int(t.numPeers), &TorrentItem::numPeersChanged);
    assignAndNotify(this, numSeeds_, int(t.numSeeds), &TorrentItem::numSeedsChanged);
    assignAndNotify(this, progress_, t.progress, &TorrentItem::progressChanged);
    assignAndNotify(this, allTimeUpload_, qint64(t.allTimeUpload),
                    &TorrentItem::allTimeUploadChanged);
    assignAndNotify(this, allTimeDownload_, qint64(t.allTimeDownload),
                    &TorrentItem::allTimeDownloadChanged);
    assignAndNotify(this, receivedBytes_, qint64(t.receivedBytes),
                    &TorrentItem::receivedBytesChanged);
    assignAndNotify(this, seedingSeconds_, qint64(t.seedingSeconds),
                    &TorrentItem::seedingSecondsChanged);
}

void TorrentItem::clearLastError() {
    if (!lastError_) return;
    lastError_.reset();
    Q_EMIT lastErrorChanged();
}

void TorrentItem::setLastError(const QString& message) {
    if (lastError_ == message) return;
    lastError_ = message;
    Q_EMIT lastErrorChanged();
}

void TorrentItem::refresh() {
    refreshTransfer();
    const RTTorrentStatus status = handle_->status();
    // Before metadata, only transfer statistics change; the name stays as the constructor read it.
    if (!status.hasMetadata) return;
    refreshMetadata(status);
    refreshBitmap();
}

void TorrentItem::refreshMetadata(const RTTorrentStatus& status) {
    QList<FileInfo> files;
    for (const RTFileEntry& entry : status.files)
        files.append(
            FileInfo{static_cast<int>(entry.fileIndex()), fromStd(entry.path()), entry.length()});
    // Files first: an observer of hasMetadata finds them in place.
    assignAndNotify(this, files_, std::move(files), &TorrentItem::filesChanged);
    assignAndNotify(this, pieceCount_, static_cast<int>(status.pieceCount),
                    &TorrentItem::pieceCountChanged);
    // An empty name in the status falls back to the handle's own name.
    const QString name =
        status.name.empty() ? QString::fromStdString(handle_->name()) : fromStd(status.name);
    assignAndNotify(this, name_, name, &TorrentItem::nameChanged);
    // Set last, and only ever to true here.
    assignAndNotify(this, hasMetadata_, true, &TorrentItem::hasMetadataChanged);
}

void TorrentItem::refreshBitmap() {
    // Restarted even without metadata, so throttling counts from this attempt.
    sinceBitmap_.start();
    const RTTorrentStatus status = handle_->status();
    if (!status.hasMetadata) return;
    setHaveBitmap(QByteArray(reinterpret_cast<const char*>(status.pieces.data()),
                             static_cast<qsizetype>(status.pieces.size())));
}

QList<FileInfo> TorrentItem::playableFiles() const {
    QList<FileInfo> playable;
    for (const FileInfo& file : files_)
        if (isPlayablePath(file.path)) playable.append(file);
    sortByPathNaturally(playable);
    return playable;
}

std::optional<FileInfo> TorrentItem::largestPlayableFile() const {
    std::optional<FileInfo> largest;
    for (const FileInfo& file : playableFiles())
        if (!largest || file.length > largest->length) largest = file;
    return largest;
}

bool TorrentItem::isPlaylist() const {
    const QList<FileInfo> playable = playableFiles();
    // Example: lengths 1000, 600 and 100 give ratios 1.0, 0.6 and 0.1, so two are similar and the
    // result is true. Lengths 1000 and 400 give only one similar file, so the result is false.
    if (playable.size() < 2) return false;
    qint64 greatest = 0;
    for (const FileInfo& file : playable) greatest = std::max(greatest, file.length);
    // All lengths zero returns false here, before any division by zero.
    if (greatest <= 0) return false;
    int similar = 0;
    for (const FileInfo& file : playable)
        if (double(file.length) / double(greatest) >= 0.5) ++similar;
    return similar >= 2;
}

qint64 TorrentItem::lastPieceIndex(int fileIndex) const {
    qint64 length = 0;
    for (const FileInfo& file : files_)
        if (file.fileIndex == fileIndex) length = file.length;
    // Example: a 10-byte file asks for offset 9; an empty file asks for offset 0.
    return handle_->pieceIndexForFile(fileIndex, std::max<qint64>(length - 1, 0));
}

QCoro::Task<bool> TorrentItem::waitForMetadata(double limitSeconds, CancelToken token) {
    if (hasMetadata_) co_return true;
    // The limit is truncated to whole milliseconds: 2.5 s becomes 2500 ms.
    const auto limit = std::chrono::milliseconds(static_cast<qint64>(limitSeconds * 1000.0));
    // The item may be destroyed while the coroutine is suspended, so self is checked before
    // hasMetadata_ is read.
    QPointer<TorrentItem> self(this);
    const bool arrived =
        co_await waitForSignal(this, &TorrentItem::hasMetadataChanged, limit, token);
    co_return arrived&& self && self->hasMetadata_;
}

}  // namespace rillow
