#pragma once
// The start-up sweep of what killed writers of our state files left behind. Main thread, before
// anything writes state; blocks on disk I/O.

#include <QString>

namespace rillow {

// Removes stray temporaries of atomic writes in the state folder, the subtitle store's folder
// (and each title's folder in it) and the settings folder. Returns how many were removed.
int removeStrayStateTemporaries(const QString& subtitleRoot);

}  // namespace rillow
