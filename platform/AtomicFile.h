#pragma once
// Atomic replacement of small state files.
// Any thread; blocks on disk I/O. A reader sees the old or the new content, never a mixture,
// even when the writer is killed at any moment.

#include <QByteArray>
#include <QString>

namespace rillow {

enum class AtomicWriteError { none, openFailed, writeFailed, syncFailed, renameFailed };

// Writes `data` to a temporary file beside `path` (named `path` + ".tmp-" + six letters or
// digits, and locked while the write lasts), fsyncs it, renames it over `path` and fsyncs the
// folder. On any failure the old file is left untouched and the temporary file removed.
AtomicWriteError writeFileAtomically(const QString& path, const QByteArray& data);

// Removes the temporary files that killed writers left in `folder` (and in its subfolders, down
// to `depth` levels): regular files named as above that no writer holds locked. Nothing else is
// touched. Returns how many were removed. Meant for start-up; any thread, blocks on disk I/O.
int removeStrayTemporaries(const QString& folder, int depth = 0);

// Creates `folder` with intermediate folders; false when it does not exist afterwards.
bool makeFolders(const QString& folder);

}  // namespace rillow
