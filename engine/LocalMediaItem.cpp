/*
 * Turns opened URLs into one item. Local folders are walked for playable files, up to kMaxFiles in
 * all, and the paths are sorted with sortByPathNaturally, numbered by position, sized from disk
 * and joined into the id. The name comes from the first sorted file. fileIdentifier hashes one
 * standardized path, and location maps a file index back to a URL.
 */
#include "engine/LocalMediaItem.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace rillow {

namespace {

// Makes the path absolute and removes ".", ".." and doubled separators, so two spellings of one
// file give the same string.
QString standardizedPath(const QUrl& location) {
    return QDir::cleanPath(QFileInfo(location.toLocalFile()).absoluteFilePath());
}

// Walks a folder in natural name order so that the cap keeps a predictable set of files.
// Hidden entries are skipped, and so is everything below a hidden folder; links to folders are
// not followed, which also rules out cycles.
void collectFolder(const QString& folder, QStringList& out) {
    QDir dir(folder);
    QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Readable);
    std::stable_sort(entries.begin(), entries.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return naturalCompare(a.fileName(), b.fileName()) < 0;
    });
    for (const QFileInfo& entry : entries) {
        if (out.size() >= LocalMediaItem::kMaxFiles) return;
        if (entry.isDir()) {
            if (!entry.isSymLink()) collectFolder(entry.filePath(), out);
        } else if (isPlayablePath(entry.fileName())) {
            out.append(QDir::cleanPath(entry.absoluteFilePath()));
        }
    }
}

}  // namespace

std::shared_ptr<LocalMediaItem> LocalMediaItem::make(const QList<QUrl>& locations) {
    QStringList paths;
    for (const QUrl& location : locations) {
        // collectFolder checks the cap too, so a folder walk stops partway once 500 paths are
        // held.
        if (paths.size() >= kMaxFiles) break;
        if (!location.isLocalFile()) continue;
        const QString path = standardizedPath(location);
        if (QFileInfo(path).isDir())
            collectFolder(path, paths);
        else if (isPlayablePath(path))
            paths.append(path);
    }
    if (paths.isEmpty()) return nullptr;

    QList<FileInfo> files;
    // Index and length are placeholders set after sorting, so fileIndex equals the position in the
    // sorted list; a file given twice is listed twice.
    for (const QString& path : paths) files.append(FileInfo{0, path, 0});
    sortByPathNaturally(files);
    auto item = std::make_shared<LocalMediaItem>();
    QStringList joined;
    for (int i = 0; i < files.size(); ++i) {
        files[i].fileIndex = i;
        const QFileInfo info(files[i].path);
        files[i].length = info.exists() ? info.size() : 0;
        joined.append(files[i].path);
    }
    item->files_ = std::move(files);
    item->roots_ = locations;
    item->id_ = joined.join(QLatin1Char('\t'));
    const QFileInfo first(item->files_.front().path);
    // One file names the item after itself; several use the first file's folder, e.g.
    // /m/show/e1.mkv and /m/show/e2.mkv give "show".
    item->name_ = item->files_.size() == 1 ? first.fileName() : first.dir().dirName();
    return item;
}

QString LocalMediaItem::fileIdentifier(const QUrl& location) {
    const QByteArray digest =
        QCryptographicHash::hash(standardizedPath(location).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("local-") + QString::fromLatin1(digest.toHex());
}

std::optional<QUrl> LocalMediaItem::location(int fileIndex) const {
    for (const FileInfo& file : files_)
        if (file.fileIndex == fileIndex) return QUrl::fromLocalFile(file.path);
    return std::nullopt;
}

}  // namespace rillow
