/*
 * Computes the OpenSubtitles fingerprint of a file on disk or of a file inside a torrent.
 * `checksum` does the arithmetic on two blocks already in memory, and `fileHashNow` reads those
 * blocks and calls it. `fileHash` runs `fileHashNow` on a background worker. `torrentFileHash`
 * first makes sure the pieces covering both blocks, found by `neededPieces`, are present, then
 * awaits `fileHash` on the file's location under the save path.
 */
#include "subtitles/OpenSubtitlesHash.h"

#include "engine/RTPieceScheduler.h"
#include "platform/AppFolders.h"

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

namespace rillow {

std::optional<QString> OpenSubtitlesHash::checksum(quint64 size, QByteArrayView firstBlock,
                                                   QByteArrayView lastBlock) {
    if (size < quint64(minimumFileSize) || firstBlock.size() != blockSize ||
        lastBlock.size() != blockSize)
        return std::nullopt;
    // The sum starts from the size and adds each block's 8192 little-endian 64-bit words. A
    // 131072-byte file of zeros sums to 0x20000 and prints as "0000000000020000".
    quint64 sum = size;
    for (const QByteArrayView block : {firstBlock, lastBlock}) {
        const char* bytes = block.data();
        for (qsizetype at = 0; at < blockSize; at += 8) {
            // Unsigned arithmetic wraps at 2^64, as the published hash does.
            sum += qFromLittleEndian<quint64>(bytes + at);
        }
    }
    // Padding to 16 digits on the left keeps the sum's leading zeros.
    return QString::number(sum, 16).rightJustified(16, u'0');
}

std::optional<QString> OpenSubtitlesHash::fileHashNow(const QString& path,
                                                      std::optional<qint64> size) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A device without a size (a pipe) reads as size 0 and so has no fingerprint.
    const qint64 length = size ? *size : (file.isSequential() ? 0 : file.size());
    if (length < minimumFileSize) return std::nullopt;
    if (!file.seek(0)) return std::nullopt;
    const QByteArray first = file.read(blockSize);
    // The last block starts blockSize bytes before the end; a short read at either place gives no
    // fingerprint.
    if (first.size() != blockSize || !file.seek(length - blockSize)) return std::nullopt;
    const QByteArray last = file.read(blockSize);
    return checksum(quint64(length), first, last);
}

QCoro::Task<std::optional<QString>> OpenSubtitlesHash::fileHash(QString path,
                                                                std::optional<qint64> size) {
    // A named callable, not a temporary of the co_await expression (GCC 12 destroys such a
    // temporary's captures twice).
    auto work = [path, size] { return fileHashNow(path, size); };
    std::optional<QString> result = co_await runInBackground(std::move(work));
    co_return result;
}

std::set<std::int64_t> OpenSubtitlesHash::neededPieces(const RTHandle& handle, int fileIndex,
                                                       qint64 length) {
    std::set<std::int64_t> pieces;
    if (length < minimumFileSize) return pieces;
    // The byte ranges of the first and last blocks; each may span several pieces.
    for (const qint64 start : {qint64(0), length - blockSize}) {
        const std::int64_t first = handle.pieceIndexForFile(fileIndex, start);
        const std::int64_t last = handle.pieceIndexForFile(fileIndex, start + blockSize - 1);
        // The set holds each piece once, so blocks that share a piece ask for it once.
        for (std::int64_t piece = first; piece <= last; ++piece) pieces.insert(piece);
    }
    return pieces;
}

QCoro::Task<std::optional<QString>> OpenSubtitlesHash::torrentFileHash(
    QPointer<TorrentItem> item, int fileIndex, std::chrono::milliseconds timeLimit,
    CancelToken token) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed on entry, so the lookups before the wait count against the limit too.
    const Clock::time_point deadline = Clock::now() + timeLimit;
    if (!item) co_return std::nullopt;
    std::optional<FileInfo> entry;
    for (const FileInfo& file : item->files()) {
        if (file.fileIndex == fileIndex) {
            entry = file;
            break;
        }
    }
    if (!entry || entry->length < minimumFileSize) co_return std::nullopt;
    const std::shared_ptr<RTHandle> handle = item->handle();
    if (!handle) co_return std::nullopt;
    const QString savePath = QString::fromStdString(handle->savePath());
    if (savePath.isEmpty()) co_return std::nullopt;
    const QString location = joinPath(savePath, entry->path);
    const qint64 length = entry->length;

    // A seeding torrent skips the wait and reads the file at once.
    if (!handle->isSeed()) {
        if (token.isCancelled()) co_return std::nullopt;
        const std::set<std::int64_t> needed = neededPieces(*handle, fileIndex, length);
        RTPieceScheduler& scheduler = handle->scheduler();
        const RTPieceScheduler::WantId want = scheduler.wantPieces(needed, neededPiecePriority);
        const auto allPresent = [&] {
            const RTTorrentStatus status = handle->status();
            return std::all_of(needed.begin(), needed.end(),
                               [&](std::int64_t piece) { return status.hasPiece(piece); });
        };
        bool present = false;
        for (;;) {
            // A torrent removed from the library (its handle now answers with empty values)
            // will never bring its pieces.
            if (!item || handle->infoHash().empty()) break;
            if ((present = allPresent())) break;
            const Clock::time_point now = Clock::now();
            if (now >= deadline || token.isCancelled()) break;
            // Rounding up keeps a remaining fraction of a millisecond from becoming a zero-length
            // wait.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
            co_await waitForSignal(item.data(), &TorrentItem::haveBitmapChanged, left, token);
        }
        // The want is dropped whether the pieces arrived, time ran out or the wait was cancelled.
        scheduler.remove(want);
        if (!present) co_return std::nullopt;
    }
    auto read = fileHash(location, length);
    std::optional<QString> result = co_await std::move(read);
    co_return result;
}

}  // namespace rillow
