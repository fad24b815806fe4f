// The session against seeders that are not libtorrent (transmission-daemon, aria2c), found
// through the magnet's x.pe or a loopback opentracker: the metadata and the file's first piece
// arrive, and the piece's bytes are the seeder's; and after a burst of cancelled requests (what a
// seek does) the download goes on. How fast is the streaming benchmark's business.
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/seeder/ExternalSeeder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>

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

    std::vector<char> sent(kPieceSize);
    std::ifstream original(file, std::ios::binary);
    original.read(sent.data(), kPieceSize);
    // libtorrent reports a piece once its hash passed, which may be before its disk thread has
    // written the last blocks into the file: the file is awaited, not read once.
    const auto onDisk = [&] {
        std::vector<char> received(kPieceSize);
        std::ifstream in(folders.downloads + "/clip.mkv", std::ios::binary);
        in.read(received.data(), kPieceSize);
        return in.gcount() == kPieceSize && received == sent;
    };
    EXPECT_TRUE(eventually(onDisk, 10'000)) << "the first piece holds the seeder's bytes";
    session.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Seeders, RealSeederTest,
                         testing::Values(SeederCase{SeederProgram::transmission, false},
                                         SeederCase{SeederProgram::transmission, true},
                                         SeederCase{SeederProgram::aria2, false},
                                         SeederCase{SeederProgram::aria2, true}),
                         caseName);

// A seek from the start of the file to its middle: the first half's requests in flight serve
// nothing soon and the second half is wanted instead: the second half must arrive. transmission
// never answers a cancel; unless the session copes, the cancelled requests fill the peer's queue
// and nothing more is ever asked of it. Cancelling frees nothing there (the requests are asked
// again and sent all the same) and sends libtorrent's requests to it into end-game mode, one at a
// time until its queue has drained: transmission is sent no cancel at all.
class CancelledRequestsTest : public testing::TestWithParam<SeederProgram> {
protected:
    SessionFolders folders;
};

TEST_P(CancelledRequestsTest, TheDownloadGoesOnAfterABurstOfCancels) {
    ASSERT_TRUE(programInstalled(GetParam()));
    QTemporaryDir content;
    ASSERT_TRUE(content.isValid());
    constexpr int kPieceSize = 256 * KiB;
    constexpr int kPieces = 96;
    const std::string file = content.filePath(QStringLiteral("clip.mkv")).toStdString();
    ASSERT_TRUE(writeGeneratedFile(file, std::int64_t{kPieces} * kPieceSize, 11, 0));
    ExternalSeederOptions options;
    options.program = GetParam();
    options.torrent = makeTorrentOfFile(file, kPieceSize);
    options.contentPath = file;
    // Slow enough that a few megabytes of requests are in flight when they are cancelled.
    options.uploadRateLimit = 2'000'000;
    ExternalSeeder seeder(options);
    ASSERT_TRUE(seeder.ok()) << seeder.error();
    const std::string key = infoHashOfTorrent(options.torrent);

    RTSession session(folders.downloads, folders.state);
    std::mutex lock;
    std::set<std::int64_t> finished;
    session.setAlertHandler([&](const RTAlert& alert) {
        if (alert.infoHash != key || alert.type != RTAlertTypePieceFinished) return;
        std::lock_guard guard(lock);
        finished.insert(alert.pieceIndex);
    });
    const auto handle = session.addMagnet(seeder.magnet());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(eventually([&] { return handle->hasMetadata(); }, 60'000));
    // What a reader does at the start of the file and after a seek to its middle: its stream in
    // the piece scheduler moves, and the seek cancels the requests that serve nothing soon where
    // that frees the peer's queue.
    RTPieceScheduler& scheduler = handle->scheduler();
    const RTPieceScheduler::WantId stream = scheduler.openStream(0);
    scheduler.moveStream(stream, 0, false);
    // Once a piece past the file's head (2 MiB) is in, the queue to the seeder is full of
    // requests for the pieces after it, which the seek leaves behind.
    constexpr std::int64_t kPastTheHead = 2 * MiB / kPieceSize;
    ASSERT_TRUE(eventually(
        [&] {
            std::lock_guard guard(lock);
            return finished.count(kPastTheHead) > 0;
        },
        60'000));
    const int cancellations = scheduler.applied().cancellations;
    scheduler.moveStream(stream, std::int64_t{kPieces / 2} * kPieceSize, true);
    if (GetParam() == SeederProgram::transmission) {
        EXPECT_EQ(scheduler.applied().cancellations, cancellations);
    }

    const auto secondHalfDone = [&] {
        std::lock_guard guard(lock);
        return std::count_if(finished.begin(), finished.end(),
                             [](std::int64_t piece) { return piece >= kPieces / 2; });
    };
    // 12 MiB at 2 MB/s: a few seconds; a stalled queue never gets there.
    EXPECT_TRUE(eventually([&] { return secondHalfDone() == kPieces / 2; }, 60'000))
        << secondHalfDone() << " of " << kPieces / 2 << " pieces of the second half";
    session.shutdown();
}

INSTANTIATE_TEST_SUITE_P(Seeders, CancelledRequestsTest,
                         testing::Values(SeederProgram::transmission, SeederProgram::aria2),
                         [](const testing::TestParamInfo<SeederProgram>& param) {
                             return std::string(programName(param.param));
                         });

}  // namespace
}  // namespace rillow::test
