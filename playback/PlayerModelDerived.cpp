// PlayerModel: what the window shows that follows from the source and mpv's state: the name,
// loading stage, progress, piece map, seek preview, the waiting notice, and the media a subtitle
// search is about.
#include "platform/DisplayText.h"
#include "playback/PlayerModel.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace rillow {

namespace {

// Returns the text after the last '/', or the whole path when there is none: "Show/e1.mkv" gives
// "e1.mkv", and a trailing slash gives an empty string.
QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

// source_ holds one kind of source at a time, so at most one of torrent() and localItem() is
// non-null, and both are null when nothing is loaded.
std::shared_ptr<TorrentItem> PlayerModel::torrent() const {
    if (const auto* item = std::get_if<std::shared_ptr<TorrentItem>>(&source_)) return *item;
    return nullptr;
}

std::shared_ptr<LocalMediaItem> PlayerModel::localItem() const {
    if (const auto* item = std::get_if<std::shared_ptr<LocalMediaItem>>(&source_)) return *item;
    return nullptr;
}

bool PlayerModel::isLocal() const {
    return localItem() != nullptr;
}

// Torrents are keyed by their lowercased info hash and local items by "local:" plus their id, so
// the two kinds never share a key; with no source the key is empty.
QString PlayerModel::sourceKey() const {
    if (const auto item = torrent()) return item->infoHash().toLower();
    if (const auto item = localItem()) return QStringLiteral("local:") + item->id();
    return {};
}

// An invalid QVariant stands for "no seek pending", so callers can tell it apart from a target of
// 0.
QVariant PlayerModel::pendingSeekTargetValue() const {
    return pendingSeekTarget_ ? QVariant(*pendingSeekTarget_) : QVariant();
}

// Needs a chosen file (fileIndex_ >= 0). For a local item the identifier already names the one
// file, so its index is always 0; a file whose location cannot be resolved has no key.
std::optional<PlayerModel::ResumeKey> PlayerModel::resumeKey() const {
    if (fileIndex_ < 0) return std::nullopt;
    if (const auto item = torrent()) return ResumeKey{item->infoHash(), fileIndex_};
    if (const auto item = localItem()) {
        const auto location = item->location(fileIndex_);
        if (!location) return std::nullopt;
        return ResumeKey{LocalMediaItem::fileIdentifier(*location), 0};
    }
    return std::nullopt;
}

bool PlayerModel::isPlaylist() const {
    if (const auto item = torrent()) return item->isPlaylist();
    // A single local file is not a playlist; it takes two or more.
    if (const auto item = localItem()) return item->files().size() >= 2;
    return false;
}

std::optional<QString> PlayerModel::playlistScope() const {
    if (!isPlaylist()) return std::nullopt;
    if (const auto item = torrent()) return item->infoHash();
    // localItem() is non-null here: isPlaylist() is false when there is no source, and a torrent
    // has already returned.
    return QStringLiteral("local:") + localItem()->id();
}

// In a playlist the name is the current file's last path component; if the current index is not in
// the list, it falls back to the item's name.
QString PlayerModel::displayName() const {
    if (isPlaylist()) {
        for (const FileInfo& file : playlistFiles())
            if (file.fileIndex == currentFileIndex_) return displayText(lastComponent(file.path));
    }
    if (const auto item = torrent()) return item->name();
    if (const auto item = localItem()) return displayText(item->name());
    return {};
}

PlayerModel::LoadingStage PlayerModel::loadingStage() const {
    if (isReady_) return LoadingStage::playable;
    // A local file is not playable before mpv has loaded it: it may not be media at all.
    if (isLocal()) return LoadingStage::fetching;
    const auto item = torrent();
    // A torrent still waiting for metadata is connecting, and one with metadata is fetching.
    return item && item->hasMetadata() ? LoadingStage::fetching : LoadingStage::connecting;
}

// Reaching the end forces 1 even if the last position fell short; an unknown duration gives 0. For
// example, timePos 30 of duration 120 gives 0.25.
double PlayerModel::progress() const {
    if (didReachEnd_) return 1;
    if (duration_ <= 0) return 0;
    return std::clamp(timePos_ / duration_, 0.0, 1.0);
}

// The scrub handle wins over a pending seek, and a pending seek wins over the play position.
double PlayerModel::displayFraction() const {
    if (isScrubbing_) return scrubTarget_;
    if (pendingSeekTarget_) return *pendingSeekTarget_;
    return progress();
}

// The map is empty for local items, seeds, an empty piece range or an empty bitmap. The range is
// cut to the bitmap: pieces 10–19 with a 15-entry bitmap yield bits for pieces 10–14.
PlayerModel::PieceMap PlayerModel::pieceMap() const {
    const auto item = torrent();
    if (!item || item->handle()->isSeed()) return {};
    const QByteArray& bitmap = item->haveBitmap();
    if (lastPiece_ < firstPiece_ || bitmap.isEmpty()) return {};
    const qint64 last = std::min<qint64>(lastPiece_, bitmap.size() - 1);
    PieceMap map;
    for (qint64 piece = firstPiece_; piece <= last; ++piece) map.bits.append(bitmap[piece] != 0);
    return map;
}

// The fraction maps linearly onto the file's pieces: f 0.5 over pieces 10–20 rounds to piece 15,
// and the time is f times the duration.
PlayerModel::SeekPreview PlayerModel::seekPreview(double fraction) const {
    const double f = std::clamp(fraction, 0.0, 1.0);
    SeekPreview preview{f * duration_, Availability::notDownloaded};
    const auto item = torrent();
    if (!item) {
        preview.availability = Availability::local;
    } else if (item->handle()->isSeed()) {
        preview.availability = Availability::downloaded;
    } else if (lastPiece_ >= firstPiece_) {
        const qint64 piece =
            firstPiece_ + static_cast<qint64>(std::round(f * double(lastPiece_ - firstPiece_)));
        const QByteArray& bitmap = item->haveBitmap();
        if (piece >= 0 && piece < bitmap.size() && bitmap[piece] != 0)
            preview.availability = Availability::downloaded;
    }
    return preview;
}

std::optional<std::pair<int64_t, int64_t>> PlayerModel::videoSize() const {
    return client_->videoSize();
}

std::optional<SubtitleCoordinator::Media> PlayerModel::subtitleMedia(const FileInfo& file) const {
    SubtitleCoordinator::Media media;
    media.playlistScope = playlistScope();
    media.size = file.length;
    if (const auto item = torrent()) {
        media.scope = item->infoHash().toLower();
        media.fileIndex = file.fileIndex;
        // Names run from most to least specific: "Show/S01/e1.mkv" in a torrent named "Pack" gives
        // e1.mkv, S01, Show, Pack.
        QStringList parts = file.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        std::reverse(parts.begin(), parts.end());
        media.names = parts;
        media.names.append(item->name());
        media.hashSource =
            SubtitleCoordinator::TorrentFile{QPointer<TorrentItem>(item.get()), file.fileIndex};
        return media;
    }
    const auto item = localItem();
    if (!item) return std::nullopt;
    const auto location = item->location(file.fileIndex);
    if (!location) return std::nullopt;
    const QFileInfo info(location->toLocalFile());
    media.scope = LocalMediaItem::fileIdentifier(*location);
    media.fileIndex = 0;
    // A local file offers only its own name and the name of its folder.
    media.names = {info.fileName(), info.dir().dirName()};
    media.hashSource = SubtitleCoordinator::LocalFile{location->toLocalFile()};
    return media;
}

// Each derived value is compared with its last copy, so a signal is sent only when that value
// really changes.
void PlayerModel::refreshDerived() {
    playlistFiles_->setFiles(playlistFiles());
    playlistFiles_->setCurrentFileIndex(currentFileIndex_);
    const bool playlist = isPlaylist();
    if (playlist != lastIsPlaylist_) {
        lastIsPlaylist_ = playlist;
        Q_EMIT isPlaylistChanged();
    }
    const QString name = displayName();
    if (name != lastDisplayName_) {
        lastDisplayName_ = name;
        Q_EMIT displayNameChanged();
    }
    const LoadingStage stage = loadingStage();
    if (stage != lastLoadingStage_) {
        lastLoadingStage_ = stage;
        Q_EMIT loadingStageChanged();
    }
    refreshNotice();
    PieceMap map = pieceMap();
    if (map != lastPieceMap_) {
        // The same file's map with more pieces: one arrived (not a map first seen).
        if (map.bits.size() == lastPieceMap_.bits.size() &&
            map.bits.count(true) > lastPieceMap_.bits.count(true))
            notePieceArrival();
        lastPieceMap_ = std::move(map);
        Q_EMIT pieceMapChanged();
        // The next-episode logic runs only when the piece map changes, but readiness is recomputed
        // on every call.
        refreshNextEpisode();
    }
    refreshReadiness();
}

bool PlayerModel::isSeekingIntoDownload() const {
    const auto item = torrent();
    // Only a torrent that is still downloading can make a seek wait for data.
    return isSeeking_ && item && !item->handle()->isSeed();
}

void PlayerModel::refreshNotice() {
    const auto item = torrent();
    // The notice needs a torrent with metadata that is stalled or not yet ready, with no error,
    // media that can play, no peers, and not every piece.
    const bool waiting = item && item->hasMetadata() && (isBuffering_ || !isReady_) &&
                         !errorMessage_ && !noPlayableMedia_ && item->numPeers() == 0 &&
                         !item->handle()->isSeed();
    const QString notice = waiting ? waitingForPeersText : QString();
    if (notice == notice_) return;
    notice_ = notice;
    Q_EMIT noticeChanged();
}

// Each value keeps its own last copy, so a scrub can change the display fraction without sending
// progressChanged.
void PlayerModel::notifyFraction() {
    const double p = progress();
    if (p != lastProgress_) {
        lastProgress_ = p;
        Q_EMIT progressChanged();
    }
    const double f = displayFraction();
    if (f != lastDisplayFraction_) {
        lastDisplayFraction_ = f;
        Q_EMIT displayFractionChanged();
    }
}

}  // namespace rillow
