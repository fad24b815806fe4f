#pragma once
// Local media files opened together: sorted, named, with a stable identity.
// Values made on the main thread; the folder walk and size queries of `make` run synchronously.
// Shared (std::shared_ptr) by the application model and the player that shows the item.

#include "engine/FileInfo.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <memory>
#include <optional>

namespace rillow {

// Local media files opened together: sorted, named, with a stable identity.
class LocalMediaItem {
public:
    static constexpr int kMaxFiles = 500;

    // The item made from files and folders, or nothing when they hold no playable file.
    static std::shared_ptr<LocalMediaItem> make(const QList<QUrl>& locations);

    // "local-" + lower-case hex SHA-256 of the UTF-8 standardized absolute path.
    static QString fileIdentifier(const QUrl& location);

    const QList<FileInfo>& files() const { return files_; }
    const QList<QUrl>& roots() const { return roots_; }
    const QString& name() const { return name_; }
    // Every file's path, in order, joined by tabs.
    const QString& id() const { return id_; }

    std::optional<QUrl> location(int fileIndex) const;

private:
    QList<FileInfo> files_;
    QList<QUrl> roots_;
    QString name_;
    QString id_;
};

}  // namespace rillow
