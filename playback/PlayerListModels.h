#pragma once
// The lists a player window shows, as list models: the audio or subtitle tracks of the current
// file (mpv order) and the files of the source (its playlist).
//
// Threads: main thread only. Ownership: the player model owns one of each per list; views hold
// them weakly (QML does not take ownership of objects a C++ parent owns).
//
// Changes are fine-grained where that is cheap: when the identities of the rows stay the same
// only the changed rows are reported (a selection change keeps an open menu's rows); otherwise
// the model is reset.

#include "engine/FileInfo.h"
#include "playback/MPVTrack.h"

#include <QAbstractListModel>
#include <vector>

namespace rillow {

class TrackListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        trackIDRole = Qt::UserRole + 1,
        kindRole,
        titleRole,
        langRole,
        labelRole,
        selectedRole,
        isExternalRole,
        isForcedRole,
    };

    using QAbstractListModel::QAbstractListModel;

    // True when anything changed.
    bool setTracks(std::vector<MPVTrack> tracks);
    const std::vector<MPVTrack>& tracks() const { return tracks_; }
    int count() const { return static_cast<int>(tracks_.size()); }
    // The track with that id, or null.
    const MPVTrack* find(int64_t trackID) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::vector<MPVTrack> tracks_;
};

class FileListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        fileIndexRole = Qt::UserRole + 1,
        pathRole,
        titleRole,  // the last path component
        lengthRole,
        isPlayingRole,  // its index is the current file index
    };

    using QAbstractListModel::QAbstractListModel;

    void setFiles(QList<FileInfo> files);
    void setCurrentFileIndex(int fileIndex);
    const QList<FileInfo>& files() const { return files_; }
    int count() const { return static_cast<int>(files_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<FileInfo> files_;
    int currentFileIndex_ = -1;
};

}  // namespace rillow
