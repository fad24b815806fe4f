#pragma once
// The regular files under a folder, with their sizes and modification times, to tell which files
// a run wrote. Main thread; blocks on the folder walk.

#include <QHash>
#include <QString>
#include <QStringList>

namespace rillow::test {

class FileTree {
public:
    static FileTree scan(const QString& root);

    // The files (absolute paths) that are new in this tree or changed since `before`.
    QStringList writtenSince(const FileTree& before) const;
    // Those of `written` outside every one of `allowed` (folders).
    static QStringList outside(const QStringList& written, const QStringList& allowed);

private:
    QHash<QString, QPair<qint64, qint64>> files_;  // path -> size, modification time (ms)
};

}  // namespace rillow::test
