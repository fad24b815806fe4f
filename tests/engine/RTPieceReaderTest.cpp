// The piece reader over a real libtorrent session: where its window lands in the piece
// scheduler, blocking reads, interruption, completeness and decoupling. Torrents here have no
// peers: the pieces present are those libtorrent finds on disk when it checks the files.
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <chrono>
#include <future>
#include <set>

namespace rillow::test {
namespace {

class PieceReaderTest : public ::testing::Test {
protected:
    SessionFolders folders;
    RTSession session{folders.downloads, folders.state};

    // Adds torrent data and waits until libtorrent has checked what is on disk.
    std::shared_ptr<RTHandle> addChecked(const std::vector<char>& torrent) {
        auto handle = session.addTorrentData(torrent);
        if (!handle || !waitUntilChecked(handle)) return nullptr;
        return handle;
    }
};

// 40 pieces of 4 MiB, then a 10 MiB second file (files sort by name).
std::vector<char> fourMiBTorrent() {
    return makeTorrentWithoutData({{"a-movie.mp4", 40 * 4 * MiB}, {"b-extra.srt", 10 * MiB}},
                                  static_cast<int>(4 * MiB));
}

// Where the window lands and what libtorrent is told. The window of 4 MiB pieces is 12 urgent
// pieces and 24 after them; its grades fall by one each time the distance doubles; the file's
// head (piece 0) and tail (piece 39) come first wherever the read is.
TEST_F(PieceReaderTest, TheWindowFollowsTheReadInGrades) {
    struct Case {
        const char* name;
        std::int64_t position;
        std::int64_t windowStart;
        std::int64_t windowEnd;
        std::vector<PriorityRun> priorities;
        std::set<std::int64_t> deadlines;
    };
    const std::vector<Case> cases = {
        {"at the start",
         0,
         0,
         36,
         {{0, 0, 7},
          {1, 1, 6},
          {2, 2, 5},
          {3, 3, 4},
          {4, 7, 3},
          {8, 35, 2},
          {36, 38, 1},
          {39, 39, 7},
          {40, 42, 0}},
         {0, 1, 39}},
        {"in the middle",
         20 * 4 * MiB + 12345,
         20,
         40,
         {{0, 0, 7},
          {1, 19, 1},
          {20, 20, 7},
          {21, 21, 6},
          {22, 22, 5},
          {23, 23, 4},
          {24, 27, 3},
          {28, 38, 2},
          {39, 39, 7},
          {40, 42, 0}},
         {0, 20, 21, 39}},
        {"near the end, cut at the file's last piece",
         38 * 4 * MiB,
         38,
         40,
         {{0, 0, 7}, {1, 37, 1}, {38, 39, 7}, {40, 42, 0}},
         {0, 38, 39}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = addChecked(fourMiBTorrent());
        ASSERT_TRUE(handle);
        ASSERT_EQ(handle->pieceCount(), 43);
        RTPieceReader reader(handle, 0);
        EXPECT_EQ(reader.firstPiece(), 0);
        EXPECT_EQ(reader.lastPiece(), 39);
        ASSERT_EQ(reader.seekTo(c.position), c.position);
        EXPECT_EQ(reader.windowStart(), c.windowStart);
        EXPECT_EQ(reader.windowEnd(), c.windowEnd);
        EXPECT_EQ(piecePriorities(*handle), expandRuns(c.priorities, 43));
        EXPECT_EQ(deadlinePieces(*handle), c.deadlines);
        session.removeTorrent(handle);
    }
}

// Reads inside one piece change nothing; moving on to the next piece is one priority call, the
// deadline of the piece left behind goes and the next one's comes; nothing else is touched.
TEST_F(PieceReaderTest, OnlyANewPieceReschedulesAndThenOnce) {
    auto handle = addChecked(fourMiBTorrent());
    ASSERT_TRUE(handle);
    RTPieceReader reader(handle, 0);
    reader.applyScheduleForGlobalOffset(10 * 4 * MiB);
    const auto before = handle->scheduler().applied();
    EXPECT_EQ(deadlinePieces(*handle), (std::set<std::int64_t>{0, 10, 11, 39}));

    struct Step {
        std::int64_t offset;
        int prioritizeCalls;
        int deadlineCalls;
        std::set<std::int64_t> deadlines;
    };
    for (const Step& step :
         {Step{10 * 4 * MiB + 1, 0, 0, {0, 10, 11, 39}},
          Step{11 * 4 * MiB - 1, 0, 0, {0, 10, 11, 39}}, Step{11 * 4 * MiB, 1, 2, {0, 11, 12, 39}},
          Step{11 * 4 * MiB + 100, 1, 2, {0, 11, 12, 39}}}) {
        SCOPED_TRACE(step.offset);
        reader.applyScheduleForGlobalOffset(step.offset);
        const auto now = handle->scheduler().applied();
        EXPECT_EQ(now.prioritizeCalls - before.prioritizeCalls, step.prioritizeCalls);
        EXPECT_EQ(now.deadlineCalls - before.deadlineCalls, step.deadlineCalls);
        EXPECT_EQ(deadlinePieces(*handle), step.deadlines);
    }
    const std::vector<int> priorities = piecePriorities(*handle);
    EXPECT_EQ(priorities[10], 1) << "the piece left behind is back at the file's baseline";
    EXPECT_EQ(priorities[11], 7);
    EXPECT_EQ(priorities[12], 6) << "p + 1 moved up";
}

TEST_F(PieceReaderTest, WindowSizeFollowsThePieceLength) {
    struct Case {
        std::int64_t pieceLength;
        std::int64_t urgent;
    };
    for (const Case& c :
         {Case{256 * KiB, 96}, Case{1 * MiB, 24}, Case{2 * MiB, 12}, Case{4 * MiB, 12}}) {
        SCOPED_TRACE(c.pieceLength);
        const std::int64_t pieces = 3 * c.urgent + 8;
        auto handle = addChecked(makeTorrentWithoutData({{"video.mkv", pieces * c.pieceLength}},
                                                        static_cast<int>(c.pieceLength)));
        ASSERT_TRUE(handle);
        RTPieceReader reader(handle, 0);
        EXPECT_EQ(reader.windowEnd(), 3 * c.urgent);
        const std::vector<int> priorities = piecePriorities(*handle);
        EXPECT_EQ(priorities.at(3 * c.urgent - 1), 2) << "the window's last piece";
        EXPECT_EQ(priorities.at(3 * c.urgent), 1) << "the first piece after the window";
        session.removeTorrent(handle);
    }
}

TEST_F(PieceReaderTest, TinyAndMissingFiles) {
    auto handle = addChecked(makeTorrentWithoutData(
        {{"a.mkv", 3 * MiB}, {"empty.txt", 0}, {"one.txt", 1}}, static_cast<int>(1 * MiB)));
    ASSERT_TRUE(handle);
    const auto files = handle->files();
    for (const auto& entry : files) {
        if (entry.length() > 1) continue;
        SCOPED_TRACE(entry.path());
        RTPieceReader reader(handle, entry.fileIndex());
        EXPECT_EQ(reader.firstPiece(), reader.lastPiece());
        EXPECT_EQ(reader.size(), entry.length());
    }
    RTPieceReader missing(handle, 99);
    EXPECT_EQ(missing.size(), 0);
    EXPECT_FALSE(missing.filePath());
    char byte = 0;
    EXPECT_EQ(missing.read(&byte, 1), 0);
}

// A 16 MiB file of 1 MiB pieces of which pieces 0...9 are on disk, and no peers.
class PartialDownloadTest : public PieceReaderTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(seeder.torrentInfo());
        ASSERT_TRUE(placePartialCopy(seeder, 0, folders.downloads, 10 * MiB));
        handle = addChecked(seeder.torrentData());
        ASSERT_TRUE(handle);
        ASSERT_TRUE(handle->havePiece(9));
        ASSERT_FALSE(handle->havePiece(10));
        reader = std::make_shared<RTPieceReader>(handle, 0);
    }

    LoopbackSeeder seeder{SeederOptions{{{"film.mkv", 16 * MiB}}, static_cast<int>(1 * MiB)}};
    std::shared_ptr<RTHandle> handle;
    std::shared_ptr<RTPieceReader> reader;
};

TEST_F(PartialDownloadTest, ReadReturnsExactlyTheContiguousPresentBytes) {
    struct Case {
        std::int64_t position;
        std::int64_t expected;
    };
    std::vector<char> buffer(100 * MiB);
    for (const Case& c :
         {Case{0, 10 * MiB}, Case{9 * MiB + 12345, 1 * MiB - 12345}, Case{5 * MiB, 5 * MiB}}) {
        SCOPED_TRACE(c.position);
        ASSERT_EQ(reader->seekTo(c.position), c.position);
        const std::int64_t n = readWithin(*reader, buffer.data(), 100 * MiB, 10'000);
        ASSERT_EQ(n, c.expected);
        EXPECT_EQ(reader->position(), c.position + n);
        const std::vector<char> expected = seeder.fileBytes(0, c.position, n);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
    }
    EXPECT_FALSE(reader->allPiecesPresent());
    EXPECT_FALSE(reader->isDecoupled());
}

TEST_F(PartialDownloadTest, SeekOrCancelInterruptsABlockedRead) {
    for (const bool bySeek : {true, false}) {
        SCOPED_TRACE(bySeek ? "seek" : "cancel");
        ASSERT_EQ(reader->seekTo(12 * MiB), 12 * MiB);
        std::vector<char> buffer(1 * MiB);
        auto blocked =
            std::async(std::launch::async, [&] { return reader->read(buffer.data(), 1 * MiB); });
        ASSERT_TRUE(eventually([&] { return reader->waitingForPiece() == 12; }, 10'000))
            << "the piece is missing, the read must wait for it";
        if (bySeek) {
            ASSERT_EQ(reader->seekTo(2 * MiB), 2 * MiB);
        } else {
            reader->cancel();
        }
        ASSERT_EQ(blocked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(blocked.get(), -1);
        EXPECT_EQ(reader->waitingForPiece(), -1);

        // The interruption is over: a read of a present piece returns data.
        if (!bySeek) {
            ASSERT_EQ(reader->seekTo(2 * MiB), 2 * MiB);
        }
        EXPECT_EQ(reader->read(buffer.data(), 1 * MiB), 1 * MiB);
        EXPECT_EQ(reader->windowStart(), 2) << "the read scheduled the window at its position";
        EXPECT_EQ(piecePriorities(*handle)[2], 7) << "p is at the top";
        EXPECT_EQ(piecePriorities(*handle)[3], 6) << "p + 1 is next";
    }
}

// libtorrent may report a piece finished before its last block is in the file and then never
// again, so a blocked read re-checks its piece on its own. This reader is not registered with
// the session: no wake-up reaches it at all.
TEST_F(PartialDownloadTest, ABlockedReadNoticesAPieceThatArrivesWithoutAWakeUp) {
    ASSERT_EQ(reader->seekTo(12 * MiB), 12 * MiB);
    std::vector<char> buffer(1 * MiB);
    auto blocked =
        std::async(std::launch::async, [&] { return reader->read(buffer.data(), 1 * MiB); });
    ASSERT_TRUE(eventually([&] { return reader->waitingForPiece() == 12; }, 10'000));

    const std::vector<char> piece = seeder.fileBytes(0, 12 * MiB, 1 * MiB);
    handle->handle().add_piece(lt::piece_index_t(12), piece.data());
    const bool returned = blocked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) reader->cancel();
    ASSERT_TRUE(returned) << "the read kept waiting for a wake-up";
    ASSERT_EQ(blocked.get(), 1 * MiB);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), buffer.begin()));
}

TEST_F(PartialDownloadTest, EndOfStreamAndSeekBounds) {
    char buffer[16];
    EXPECT_EQ(reader->seekTo(-1), -1);
    EXPECT_EQ(reader->seekTo(16 * MiB + 1), -1);
    EXPECT_EQ(reader->position(), 0) << "a failed seek keeps the position";
    EXPECT_EQ(reader->seekTo(16 * MiB), 16 * MiB);
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 0);
    EXPECT_EQ(reader->read(nullptr, 10), 0);
    EXPECT_EQ(reader->seekTo(0), 0);
    EXPECT_EQ(reader->read(buffer, 0), 0);
    EXPECT_EQ(reader->read(buffer, sizeof buffer), 16);
}

// A multi-file torrent whose first file is complete on disk and the others absent.
TEST_F(PieceReaderTest, ACompleteFileDecouplesOnTheFirstReadAndReleasesTheOtherFiles) {
    LoopbackSeeder seeder{
        SeederOptions{{{"a.mkv", 3 * MiB + 100}, {"b.mkv", 2 * MiB}}, static_cast<int>(256 * KiB)}};
    ASSERT_TRUE(seeder.torrentInfo());
    ASSERT_TRUE(placePartialCopy(seeder, 0, folders.downloads, 3 * MiB + 100));
    auto handle = addChecked(seeder.torrentData());
    ASSERT_TRUE(handle);
    // The checked-files alert has told the scheduler that the file is complete.
    ASSERT_TRUE(eventually([&] { return handle->hasPiecesKept(0, 12); }));
    const auto files = handle->files();
    const RTFileEntry& other = files.back();
    ASSERT_EQ(other.path(), "content/b.mkv");
    const std::int64_t otherFirst = handle->pieceIndexForFile(other.fileIndex(), 0);

    auto reader = std::make_shared<RTPieceReader>(handle, 0);
    EXPECT_TRUE(reader->allPiecesPresent());
    EXPECT_EQ(piecePriorities(*handle)[otherFirst], 1)
        << "a complete file holds nothing back from the others";

    std::vector<char> buffer(8 * MiB);
    const std::int64_t n = readWithin(*reader, buffer.data(), 8 * MiB, 10'000);
    ASSERT_EQ(n, 3 * MiB + 100) << "a complete file reads in one go";
    EXPECT_TRUE(reader->isDecoupled());
    EXPECT_TRUE(deadlinePieces(*handle).empty());
    const std::vector<int> priorities = piecePriorities(*handle);
    for (std::int64_t piece = 0; piece < handle->pieceCount(); ++piece)
        EXPECT_EQ(priorities[piece], 1) << "piece " << piece;

    // Decoupled: seeks and reads no longer steer the torrent.
    const auto before = handle->scheduler().applied();
    EXPECT_EQ(reader->seekTo(1 * MiB), 1 * MiB);
    EXPECT_EQ(reader->read(buffer.data(), 1 * MiB), 1 * MiB);
    const auto after = handle->scheduler().applied();
    EXPECT_EQ(after.prioritizeCalls, before.prioritizeCalls);
    EXPECT_EQ(after.deadlineCalls, before.deadlineCalls);
    const auto expected = seeder.fileBytes(0, 1 * MiB, 1 * MiB);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin()));
}

}  // namespace
}  // namespace rillow::test
