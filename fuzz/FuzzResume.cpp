// Resume files through the session's two readers: a restore at start-up (each "<hash>.resume"
// of the state folder added as it is) and a magnet added again (its resume file, when it is
// the magnet's own, taking the magnet's place).
//
// Checking a resume file against the torrent it belongs to is not done yet: what such a check
// must refuse (a save path outside the download folder, file priorities beyond the torrent's
// files) is reported on the error output, once per kind, instead of failing the run.
#include "fuzz/BridgeSession.h"
#include "fuzz/FuzzTarget.h"

#include <QFile>
#include <libtorrent/torrent_handle.hpp>
#include <set>

using namespace rillow;

namespace {

// The session's own limit for one resume file.
constexpr std::size_t kMaxResumeFileBytes = 256u * 1024 * 1024;
const std::string kMagnetHash = "0123456789abcdef0123456789abcdef01234567";

void report(const char* finding) {
    static std::set<std::string> reported;
    if (reported.insert(finding).second)
        std::fprintf(stderr, "rillow-fuzz: finding: %s\n", finding);
}

void inspect(const std::shared_ptr<RTHandle>& handle, const fuzz::BridgeSession& bridge) {
    FUZZ_CHECK(!handle->infoHash().empty());
    if (handle->savePath().rfind(bridge.downloads, 0) != 0)
        report("a resume file's save path outside the download folder is used");
    if (handle->hasMetadata()) {
        const auto files = handle->files();
        if (handle->handle().get_file_priorities().size() > files.size())
            report("a resume file's file priorities beyond the torrent's files are kept");
        for (const RTFileEntry& file : files) FUZZ_CHECK(file.length() >= 0);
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
