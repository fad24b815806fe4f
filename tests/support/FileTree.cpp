/*
 * Snapshots every file under a folder, hidden and system files and subfolders included, as its
 * size and modification time in milliseconds. A scan taken before a run and one taken after it are
 * compared with writtenSince, and outside then filters that list against the allowed folders.
 */
#include "tests/support/FileTree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace rillow::test {

FileTree FileTree::scan(const QString& root) {
    FileTree tree;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        tree.files_.insert(info.absoluteFilePath(),
                           {info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return tree;
}

QStringList FileTree::writtenSince(const FileTree& before) const {
    QStringList written;
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        const auto earlier = before.files_.constFind(it.key());
        // Only this tree's paths are walked, so deleted files are never listed. A rewrite that
        // keeps both size and time goes unnoticed.
        if (earlier == before.files_.constEnd() || *earlier != it.value()) written.append(it.key());
    }
    written.sort();
    return written;
}

QStringList FileTree::outside(const QStringList& written, const QStringList& allowed) {
    QStringList stray;
    for (const QString& path : written) {
        const QString clean = QDir::cleanPath(path);
        const bool inside = std::any_of(allowed.begin(), allowed.end(), [&](const QString& root) {
            // The added slash keeps root /tmp/a from matching /tmp/ab/x.
            return clean.startsWith(QDir::cleanPath(root) + QLatin1Char('/'));
        });
        if (!inside) stray.append(path);
    }
    return stray;
}

}  // namespace rillow::test
