/*
 * Sweeps stray atomic-write temporaries from the engine state folder, the subtitle root and the
 * settings folder at start-up, and returns the summed count.
 */
#include "app/StrayTemporaries.h"

#include "engine/TorrentEngine.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>

namespace rillow {

int removeStrayStateTemporaries(const QString& subtitleRoot) {
    int removed = removeStrayTemporaries(TorrentEngine::stateFolder());
    removed += removeStrayTemporaries(subtitleRoot, 1);
    // The settings folder is swept only when the settings file reports a path.
    if (const QString settings = UserDefaults::standard().path(); !settings.isEmpty())
        removed += removeStrayTemporaries(QFileInfo(settings).absolutePath());
    return removed;
}

}  // namespace rillow
