// The session against seeders that are not libtorrent (transmission-daemon, aria2c), found
// through the magnet's x.pe or a loopback opentracker: the metadata and the file's first piece
// arrive, and the piece's bytes are the seeder's. How fast is the streaming benchmark's business.
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/seeder/ExternalSeeder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <mutex>

namespace rillow::test {
namespace {

struct SeederCase {
    SeederProgram program;
    bool throughTracker;
};

std::string caseName(const testing::TestParamInfo<SeederCase>& info) {
    return std::string(programName(info.param.program)) +
           (info.param.throughTracker ? "_Tracker" : "_MagnetPeer");
}

class RealSeederTest : public testing::TestWithParam<SeederCase> {
protected:
    SessionFolders folders;
};

TEST_P(RealSeederTest, MetadataAndTheFirstPieceArrive) {
    const SeederCase seederCase = GetParam();
    ASSERT_TRUE(programInstalled(seederCase.program))
        << programName(seederCase.program) << " is in scripts/debian-packages.txt";
    QTemporaryDir content;
    ASSERT_TRUE(content.isValid());
    constexpr int kPieceSize = 256 * KiB;
    constexpr std::int64_t kSize = 3 * MiB + 777;
    const std::string file = content.filePath(QStringLiteral("clip.mkv")).toStdString();
    ASSERT_TRUE(writeGeneratedFile(file, kSize, 7, 0));
    const std::vector<char> plain = makeTorrentOfFile(file, kPieceSize);
    const std::string key = infoHashOfTorrent(plain);
    ASSERT_FALSE(key.empty());

    std::unique_ptr<LoopbackTracker> tracker;
    std::vector<std::string> trackers;
    if (seederCase.throughTracker) {
        tracker = std::make_unique<LoopbackTracker>(std::vector<std::string>{key});
        ASSERT_TRUE(tracker->ok()) << tracker->error();
        trackers = {tracker->announceUrl()};
    }
    ExternalSeederOptions options;
    options.program = seederCase.program;
    options.torrent = trackers.empty() ? plain : makeTorrentOfFile(file, kPieceSize, trackers);
    options.contentPath = file;
    ExternalSeeder seeder(options);
    ASSERT_TRUE(seeder.ok()) << seeder.error();
    std::string magnet;
    if (tracker) {
        ASSERT_TRUE(tracker->waitForSeeder(key, 30'000)) << "the seeder announced itself";
        magnet = magnetOfTorrent(plain, {}, trackers);
    } else {
        magnet = seeder.magnet();
    }

    RTSession session(folders.downloads, folders.state);
    std::mutex lock;
    bool metadata = false;
    bool firstPiece = false;
    session.setAlertHandler([&](const RTAlert& alert) {
        if (alert.infoHash != key) return;
        std::lock_guard guard(lock);
        metadata = metadata || alert.type == RTAlertTypeMetadataReceived;
        firstPiece =
            firstPiece || (alert.type == RTAlertTypePieceFinished && alert.pieceIndex == 0);
    });
    const auto handle = session.addMagnet(magnet);
    ASSERT_TRUE(handle);
    // transmission unchokes a new peer on its own 10-second timer.
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard guard(lock);
            return metadata;
        },
        60'000))
        << "metadata";
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard guard(lock);
            return firstPiece;
        },
        60'000))
        << "first piece";
    EXPECT_EQ(handle->pieceLength(), kPieceSize);

    std::vector<char> received(kPieceSize);
    std::ifstream in(folders.downloads + "/clip.mkv", std::ios::binary);
    in.read(received.data(), kPieceSize);
    ASSERT_EQ(in.gcount(), kPieceSize);
    std::vector<char> sent(kPieceSize);
    std::ifstream original(file, std::ios::binary);
    original.read(sent.data(), kPieceSize);
    EXPECT_TRUE(received == sent) << "the first piece holds the seeder's bytes";
    session.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Seeders, RealSeederTest,
                         testing::Values(SeederCase{SeederProgram::transmission, false},
                                         SeederCase{SeederProgram::transmission, true},
                                         SeederCase{SeederProgram::aria2, false},
                                         SeederCase{SeederProgram::aria2, true}),
                         caseName);

}  // namespace
}  // namespace rillow::test
