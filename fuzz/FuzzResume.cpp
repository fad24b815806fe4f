// Resume files through the session's two readers: a restore at start-up (each "<hash>.resume"
// of the state folder added as it is) and a magnet added again (its resume file, when it is
// the magnet's own, taking the magnet's place). Whatever a file says, the torrent it gives saves
// inside the download folder, and without its info it carries no file priorities (a file of
// millions of them would live on in memory).
#include "fuzz/BridgeSession.h"
#include "fuzz/FuzzTarget.h"

#include <QFile>
#include <filesystem>
#include <libtorrent/torrent_handle.hpp>

using namespace rillow;

namespace {

// The session's own limit for one resume file.
constexpr std::size_t kMaxResumeFileBytes = 256u * 1024 * 1024;
const std::string kMagnetHash = "0123456789abcdef0123456789abcdef01234567";

bool isInside(const std::string& folder, const std::string& path) {
    if (path != folder && path.rfind(folder + "/", 0) != 0) return false;
    for (const auto& part : std::filesystem::path(path))
        if (part == "..") return false;
    return true;
}

void inspect(const std::shared_ptr<RTHandle>& handle, const fuzz::BridgeSession& bridge) {
    FUZZ_CHECK(!handle->infoHash().empty());
    FUZZ_CHECK(isInside(bridge.downloads, handle->savePath()));
    if (handle->hasMetadata()) {
        for (const RTFileEntry& file : handle->files()) FUZZ_CHECK(file.length() >= 0);
    } else {
        FUZZ_CHECK(handle->handle().get_file_priorities().empty());
    }
}

}  // namespace

RILLOW_FUZZ_TARGET(resume) {
    if (size > kMaxResumeFileBytes) return 0;
    fuzz::BridgeSession& bridge = fuzz::bridgeSession();
    const std::span<const char> bytes(reinterpret_cast<const char*>(data), size);

    if (const auto restored = bridge.session->addResumeData(bytes)) {
        inspect(restored, bridge);
        bridge.session->removeTorrent(restored);
    }

    QFile file(QString::fromStdString(bridge.session->resumePathForHex(kMagnetHash)));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    const auto magnet = bridge.session->addMagnet("magnet:?xt=urn:btih:" + kMagnetHash);
    FUZZ_CHECK(magnet != nullptr);  // a damaged resume file never stops the magnet
    FUZZ_CHECK(magnet->infoHash() == kMagnetHash);
    inspect(magnet, bridge);
    bridge.session->removeTorrent(magnet);
    return 0;
}
