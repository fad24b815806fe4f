// .torrent data through the bridge's add path, as the application adds a file the user opened:
// no more than the size the file read allows, libtorrent's load with its limits, then the
// library's view of the torrent (its item, files and playable file).
#include "app/InputClassification.h"
#include "engine/TorrentItem.h"
#include "fuzz/BridgeSession.h"
#include "fuzz/FuzzTarget.h"

#include <filesystem>

using namespace rillow;

RILLOW_FUZZ_TARGET(torrent) {
    if (static_cast<qint64>(size) > maxTorrentFileBytes()) return 0;
    fuzz::BridgeSession& bridge = fuzz::bridgeSession();
    const std::shared_ptr<RTHandle> handle = bridge.session->addTorrentData(
        std::span<const char>(reinterpret_cast<const char*>(data), size));
    if (!handle) return 0;

    FUZZ_CHECK(handle->infoHash().size() == 40);
    FUZZ_CHECK(handle->savePath() == bridge.downloads);
    const TorrentItem item(handle);
    FUZZ_CHECK(item.hasMetadata());
    FUZZ_CHECK(item.pieceCount() > 0);
    for (const FileInfo& file : item.files()) {
        // Whatever the torrent says, its files land inside the download folder.
        const std::filesystem::path path(file.path.toStdString());
        FUZZ_CHECK(!file.path.isEmpty() && path.is_relative());
        for (const auto& part : path) FUZZ_CHECK(part != "..");
        FUZZ_CHECK(file.length >= 0);
    }
    if (const auto largest = item.largestPlayableFile())
        FUZZ_CHECK(largest->fileIndex >= 0 && largest->fileIndex < item.files().size());
    bridge.session->removeTorrent(handle);
    return 0;
}
