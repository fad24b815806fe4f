// PlayerModel: the end of an episode in a playlist. The next file's head and tail are fetched
// ahead of time, a "Next: …" notice counts the last seconds down, and at the end the next file
// plays at once, unless the viewer cancelled.
#include "engine/TorrentEngine.h"
#include "platform/DisplayText.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"

namespace rillow {

bool PlayerModel::autoplayEnabled() {
    return UserDefaults::standard().boolean(autoplayDefaultsKey).value_or(true);
}

std::optional<FileInfo> PlayerModel::nextPlaylistFile() const {
    if (!isPlaylist() || currentFileIndex_ < 0) return std::nullopt;
    const QList<FileInfo> files = playlistFiles();
    for (qsizetype i = 0; i + 1 < files.size(); ++i)
        if (files[i].fileIndex == currentFileIndex_) return files[i + 1];
    return std::nullopt;
}

QString PlayerModel::nextEpisodeNotice() const {
    if (countdown_.phase() != NextEpisodeCountdown::Phase::showing) return {};
    const auto next = nextPlaylistFile();
    if (!next) return {};
    const QString name = next->path.mid(next->path.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("Next: ") + displayText(name);
}

bool PlayerModel::cancelNextEpisode() {
    if (!countdown_.cancel()) return false;
    Q_EMIT nextEpisodeChanged();
    return true;
}

void PlayerModel::refreshNextEpisode() {
    if (didShutdown_ || fileIndex_ < 0 || errorMessage_) return;
    const std::optional<FileInfo> next = nextPlaylistFile();
    if (!next) return;

    const auto item = torrent();
    if (item && !askedForNextFile_ && !focusedHash_.isEmpty()) {
        const PlaybackFocus watched{focusedHash_, fileIndex_};
        if (engine_.playbackFocus() == watched && (wantsNextFile(duration_, timePos_, false) ||
                                                   engine_.isFileComplete(*item, fileIndex_))) {
            askedForNextFile_ = true;
            engine_.setNextFile(watched, next->fileIndex);
        }
    }

    const NextEpisodeCountdown::Phase phase = countdown_.phase();
    const int secondsLeft = countdown_.secondsLeft();
    const auto action =
        countdown_.update({autoplayEnabled(), true, duration_, timePos_, didReachEnd_});
    if (phase != countdown_.phase() || secondsLeft != countdown_.secondsLeft())
        Q_EMIT nextEpisodeChanged();
    if (action != NextEpisodeCountdown::Action::playNext) return;
    // After the property that ended the file has been taken in full.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<PlayerModel>(this), from = fileIndex_, file = *next] {
            if (self && !self->didShutdown_ && self->fileIndex_ == from && self->didReachEnd_)
                self->navigateTo(file);
        },
        Qt::QueuedConnection);
}

}  // namespace rillow
