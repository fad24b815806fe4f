/*
 * Implements the two list models a player window binds to: one row per mpv track, and one row per
 * playlist file. setTracks compares the incoming list with the stored one. When the rows keep
 * their ids in the same order, it swaps only the rows that differ and reports each with
 * dataChanged; otherwise it resets the model. The file model resets on any new file list. It
 * derives each row's playing flag from currentFileIndex_ when the row is read. After a reset, both
 * models emit countChanged only when the number of rows differs.
 */
#include "playback/PlayerListModels.h"

#include <algorithm>
#include <utility>

namespace rillow {

namespace {

// An absent value becomes an invalid QVariant, which QML reads as undefined rather than as an
// empty string.
QVariant optionalText(const std::optional<QString>& text) {
    return text ? QVariant(*text) : QVariant();
}

// Returns the text after the last '/', or the whole path when there is none: "a/b.mkv" gives
// "b.mkv", and "dir/" gives an empty string.
QString lastComponent(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

// --- tracks ---

bool TrackListModel::setTracks(std::vector<MPVTrack> tracks) {
    // Equal lists return false, so the caller emits no list-changed signal.
    if (tracks == tracks_) return false;
    // Compares ids only, row by row. std::equal over both ranges is false when the lengths differ,
    // so an added or removed track always takes the reset path.
    const bool sameRows =
        std::equal(tracks.begin(), tracks.end(), tracks_.begin(), tracks_.end(),
                   [](const MPVTrack& a, const MPVTrack& b) { return a.id() == b.id(); });
    if (!sameRows) {
        const int before = count();
        beginResetModel();
        tracks_ = std::move(tracks);
        endResetModel();
        // The count is compared across the reset. Three tracks replaced by three tracks with new
        // ids reset the model but emit no countChanged.
        if (count() != before) Q_EMIT countChanged();
        return true;
    }
    // Both lists now have the same length and ids. Only rows whose other fields differ, such as a
    // flipped selection, are replaced and reported, so open views keep their rows.
    for (size_t row = 0; row < tracks.size(); ++row) {
        if (tracks[row] == tracks_[row]) continue;
        tracks_[row] = std::move(tracks[row]);
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at);
    }
    return true;
}

// Linear search. The pointer points into tracks_ and must not be kept across a later setTracks
// call.
const MPVTrack* TrackListModel::find(int64_t trackID) const {
    for (const MPVTrack& track : tracks_)
        if (track.trackID == trackID) return &track;
    return nullptr;
}

int TrackListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant TrackListModel::data(const QModelIndex& index, int role) const {
    // An invalid or out-of-range index yields an invalid QVariant.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const MPVTrack& track = tracks_[static_cast<size_t>(index.row())];
    switch (role) {
        case trackIDRole: return QVariant::fromValue(static_cast<qint64>(track.trackID));
        case kindRole: return MPVTrack::kindText(track.kind);
        case titleRole: return optionalText(track.title);
        case langRole: return optionalText(track.lang);
        // DisplayRole falls through to the label, so plain item views show the same text as QML.
        case Qt::DisplayRole:
        case labelRole: return track.label();
        case selectedRole: return track.selected;
        case isExternalRole: return track.isExternal;
        case isForcedRole: return track.isForced;
        default: return {};
    }
}

QHash<int, QByteArray> TrackListModel::roleNames() const {
    return {{trackIDRole, "trackID"},       {kindRole, "kind"},
            {titleRole, "title"},           {langRole, "lang"},
            {labelRole, "label"},           {selectedRole, "selected"},
            {isExternalRole, "isExternal"}, {isForcedRole, "isForced"}};
}

// --- files ---

void FileListModel::setFiles(QList<FileInfo> files) {
    // Unlike the track model, any change to the file list resets the model.
    if (files == files_) return;
    const int before = count();
    beginResetModel();
    files_ = std::move(files);
    endResetModel();
    if (count() != before) Q_EMIT countChanged();
}

void FileListModel::setCurrentFileIndex(int fileIndex) {
    if (fileIndex == currentFileIndex_) return;
    // The old index is kept so that both the row that stops playing and the row that starts are
    // reported, with isPlayingRole only. Going from 2 to 5 emits for the rows whose fileIndex is 2
    // or 5.
    const int previous = std::exchange(currentFileIndex_, fileIndex);
    for (int row = 0; row < count(); ++row) {
        const int at = files_[row].fileIndex;
        if (at == previous || at == fileIndex) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {isPlayingRole});
        }
    }
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const FileInfo& file = files_[index.row()];
    switch (role) {
        case fileIndexRole: return file.fileIndex;
        case pathRole: return file.path;
        case Qt::DisplayRole:
        case titleRole: return lastComponent(file.path);
        case lengthRole: return file.length;
        // Computed on each read from currentFileIndex_, which is why setCurrentFileIndex must
        // report the affected rows.
        case isPlayingRole: return file.fileIndex == currentFileIndex_;
        default: return {};
    }
}

QHash<int, QByteArray> FileListModel::roleNames() const {
    return {{fileIndexRole, "fileIndex"},
            {pathRole, "path"},
            {titleRole, "title"},
            {lengthRole, "length"},
            {isPlayingRole, "isPlaying"}};
}

}  // namespace rillow
