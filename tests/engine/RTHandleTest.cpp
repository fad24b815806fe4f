// Torrent handles over a real libtorrent session: facts with and without metadata, after
// removal, the have bitmap, file geometry and the commands.
#include "tests/engine/EngineTestSupport.h"

#include "platform/BlockingCallCheck.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QTimer>
#include <future>
#include <libtorrent/torrent_status.hpp>

namespace rillow::test {
namespace {

// Forty hex digits, the length of a v1 info-hash in a magnet's btih field; infoHash() is expected
// to give it back exactly as written.
const std::string kKey = "89abcdef0123456789abcdef0123456789abcdef";

// Each test gets fresh folders and a fresh session; the session is declared after the folders
// because members are built in declaration order and it is built from their paths.
class HandleTest : public ::testing::Test {
protected:
    SessionFolders folders;
    RTSession session{folders.downloads, folders.state};
};

TEST_F(HandleTest, AMagnetWithoutMetadataGivesEmptyFacts) {
    struct Case {
        std::string suffix;
        std::string name;
    };
    // With a dn parameter the name is its percent-decoded text; without one the name falls back to
    // the info-hash.
    for (const Case& c : {Case{"&dn=Some%20Film", "Some Film"}, Case{"", kKey}}) {
        SCOPED_TRACE(c.name);
        auto handle = session.addMagnet("magnet:?xt=urn:btih:" + kKey + c.suffix);
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->infoHash(), kKey);
        EXPECT_FALSE(handle->hasMetadata());
        EXPECT_EQ(handle->name(), c.name);
        // Without a name its files could meet another torrent's: a folder of its own.
        EXPECT_EQ(handle->savePath(),
                  c.suffix.empty() ? folders.downloads + "/" + kKey : folders.downloads);
        EXPECT_EQ(handle->pieceLength(), 0);
        EXPECT_EQ(handle->pieceCount(), 0);
        EXPECT_TRUE(handle->files().empty());
        EXPECT_FALSE(handle->isSeed());
        EXPECT_FALSE(handle->havePiece(0));
        // Filled with 9s so that a return of 0 and an unchanged first byte together show that
        // nothing was written.
        std::uint8_t buffer[4] = {9, 9, 9, 9};
        EXPECT_EQ(handle->copyHaveBitmapInto(buffer, 4), 0);
        EXPECT_EQ(buffer[0], 9);
        EXPECT_EQ(handle->byteOffsetForFile(0), 0);
        EXPECT_EQ(handle->pieceIndexForFile(0, 12345), 0);
        handle->scheduler().downloadAllFiles();  // nothing to prioritise yet
        // Removed at the end of each case because both cases use the same info-hash, so the second
        // case adds the torrent anew.
        session.removeTorrent(handle);
    }
}

TEST_F(HandleTest, ARemovedTorrentGivesEmptyResultsAndIgnoresCommands) {
    auto handle = session.addTorrentData(makeTorrentWithoutData({{"a.mkv", 4 << 20}}, 1 << 20));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntilChecked(handle));
    EXPECT_EQ(handle->name(), "a.mkv");
    session.removeTorrent(handle);
    // Removal is asynchronous: the empty results are checked only once libtorrent's own handle has
    // gone invalid.
    ASSERT_TRUE(eventually([&] { return !handle->handle().is_valid(); }));
    EXPECT_EQ(handle->infoHash(), "");
    EXPECT_EQ(handle->name(), "");
    EXPECT_EQ(handle->savePath(), "");
    EXPECT_FALSE(handle->hasMetadata());
    EXPECT_FALSE(handle->havePiece(0));
    EXPECT_FALSE(handle->isSeed());
    EXPECT_TRUE(handle->files().empty());
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(handle->copyHaveBitmapInto(buffer, 4), 0);
    // These commands have no expectations: on a removed torrent each one only has to return.
    const auto stream = handle->scheduler().openStream(0);
    handle->scheduler().moveStream(stream, 0, true);
    handle->scheduler().downloadAllFiles();
    handle->pause();
    handle->resume();
}

TEST_F(HandleTest, HaveBitmapHonoursTheCapacity) {
    // 16 pieces of 256 KiB, of which 0...9 are on disk.
    LoopbackSeeder maker(SeederOptions{{{"clip.mkv", 4 * MiB}}, static_cast<int>(256 * KiB)});
    ASSERT_TRUE(placePartialCopy(maker, 0, folders.downloads, 10 * 256 * KiB));
    auto handle = session.addTorrentData(maker.torrentData());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntilChecked(handle));
    ASSERT_EQ(handle->pieceCount(), 16);
    // The kept status learns the same from the checked-files alert.
    ASSERT_TRUE(eventually([&] { return handle->status().piecesPresent == 10; }));
    // The range is inclusive: pieces 0 through 9 are all present, while 9 through 10 takes in the
    // missing piece 10.
    EXPECT_TRUE(handle->hasPiecesKept(0, 9));
    EXPECT_FALSE(handle->hasPiecesKept(9, 10));
    EXPECT_FALSE(handle->isSeed());

    struct Case {
        std::int64_t capacity;
        std::int64_t written;
    };
    // The bitmap takes one byte per piece. A capacity of 0 or below writes nothing, and a capacity
    // of 20 is cut to the 16 pieces there are.
    for (const Case& c :
         {Case{0, 0}, Case{-3, 0}, Case{1, 1}, Case{12, 12}, Case{16, 16}, Case{20, 16}}) {
        SCOPED_TRACE(c.capacity);
        std::vector<std::uint8_t> buffer(24, 0xAB);
        EXPECT_EQ(handle->copyHaveBitmapInto(buffer.data(), c.capacity), c.written);
        // Present pieces read as 1 and missing ones as 0; bytes past the written count must keep
        // their 0xAB fill.
        for (std::int64_t i = 0; i < c.written; ++i) EXPECT_EQ(buffer[i], i < 10 ? 1 : 0) << i;
        for (std::size_t i = static_cast<std::size_t>(c.written); i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 0xAB) << "byte " << i << " left untouched";
    }
    // A null buffer writes nothing, whatever the capacity.
    EXPECT_EQ(handle->copyHaveBitmapInto(nullptr, 16), 0);
}

TEST_F(HandleTest, FilesAndPieceGeometryOfAMultiFileTorrent) {
    // 1 MiB pieces; pad files align each file to a piece.
    auto handle = session.addTorrentData(makeTorrentWithoutData(
        {{"a.mkv", 2 * MiB + 5}, {"b.mkv", 3 * MiB}, {"c.txt", 1}}, static_cast<int>(MiB)));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntilChecked(handle));
    const auto files = handle->files();
    std::vector<std::string> paths;
    for (const auto& entry : files) paths.push_back(entry.path());
    // Expects the three real files and at least two pad files: one after a.mkv and one after
    // b.mkv.
    ASSERT_GE(files.size(), 5u) << "pad files are listed";
    EXPECT_EQ(files[0].path(), "content/a.mkv");
    EXPECT_EQ(files[0].offset(), 0);
    EXPECT_NE(files[1].path().find(".pad"), std::string::npos) << files[1].path();
    EXPECT_EQ(handle->name(), "content");
    EXPECT_EQ(handle->pieceLength(), MiB);

    int b = -1, c = -1;
    for (const auto& entry : files) {
        // fileIndex() is the entry's position in the list, with pad files counted.
        EXPECT_EQ(entry.fileIndex(), &entry - files.data());
        if (entry.path() == "content/b.mkv") b = static_cast<int>(entry.fileIndex());
        if (entry.path() == "content/c.txt") c = static_cast<int>(entry.fileIndex());
    }
    ASSERT_GE(b, 0);
    ASSERT_GE(c, 0);
    struct Case {
        int file;
        std::int64_t offset;
        std::int64_t piece;
    };
    // a.mkv (2 MiB + 5) covers pieces 0 to 2, and its offset 2 MiB + 4 falls in piece 2. It is
    // padded out to 3 MiB, so b.mkv covers pieces 3 to 5 and c.txt starts at piece 6.
    for (const Case& k :
         {Case{0, 0, 0}, Case{0, MiB - 1, 0}, Case{0, MiB, 1}, Case{0, 2 * MiB + 4, 2},
          Case{b, 0, 3}, Case{b, 3 * MiB - 1, 5}, Case{c, 0, 6}}) {
        SCOPED_TRACE(std::to_string(k.file) + "@" + std::to_string(k.offset));
        EXPECT_EQ(handle->pieceIndexForFile(k.file, k.offset), k.piece);
    }
    EXPECT_EQ(handle->byteOffsetForFile(b), 3 * MiB);
    EXPECT_EQ(handle->byteOffsetForFile(99), 0) << "an index outside the torrent";
}

TEST_F(HandleTest, CommandsReachLibtorrent) {
    auto handle = session.addTorrentData(makeTorrentWithoutData({{"a.mkv", 4 * MiB}}, 1 << 20));
    ASSERT_TRUE(handle);
    ASSERT_TRUE(waitUntilChecked(handle));
    // Four 1 MiB pieces. 4 is libtorrent's default piece priority, and downloadAllFiles lowers
    // every piece to 1.
    EXPECT_EQ(piecePriorities(*handle), (std::vector<int>{4, 4, 4, 4}))
        << "a torrent no want touched keeps libtorrent's priorities";
    handle->scheduler().downloadAllFiles();
    EXPECT_EQ(piecePriorities(*handle), (std::vector<int>{1, 1, 1, 1}));

    // Pausing also clears auto_managed, so libtorrent's queue does not start the torrent again;
    // resume sets the flag back.
    handle->pause();
    auto flags = handle->handle().flags();
    EXPECT_TRUE(flags & lt::torrent_flags::paused);
    EXPECT_FALSE(flags & lt::torrent_flags::auto_managed);
    handle->resume();
    flags = handle->handle().flags();
    EXPECT_TRUE(flags & lt::torrent_flags::auto_managed);
}

// The debug check of the test kit: a query that waits for libtorrent's network thread is
// reported when the main thread makes it while handling an event, and the status queries the
// main thread uses are not.
TEST_F(HandleTest, BlockingQueriesAreReportedOnTheMainThreadOnly) {
    auto handle = session.addTorrentData(makeTorrentWithoutData({{"a.mkv", 4 * MiB}}, 1 << 20));
    ASSERT_TRUE(handle);
    std::vector<std::string> reported;
    // enable returns the reporter that was installed before, and the last line of the test puts it
    // back.
    const auto kit =
        BlockingCallCheck::enable([&](const char* query) { reported.emplace_back(query); });
    struct Case {
        const char* name;
        std::function<void()> call;
        bool blocks;
    };
    std::uint8_t bitmap[4] = {};
    const std::vector<Case> cases = {
        {"havePiece", [&] { handle->havePiece(0); }, true},
        {"copyHaveBitmapInto", [&] { handle->copyHaveBitmapInto(bitmap, 4); }, true},
        {"status queries",
         [&] {
             handle->hasMetadata();
             handle->name();
             handle->files();
             handle->isSeed();
             handle->status();
             handle->pieceIndexForFile(0, 5);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reported.clear();
        bool ran = false;
        // singleShot(0) makes the call run inside an event handled by the main thread's loop,
        // which waitUntil keeps turning until the call has finished.
        QTimer::singleShot(0, [&] {
            c.call();
            ran = true;
        });
        ASSERT_TRUE(waitUntil([&] { return ran; }));
        // havePiece and copyHaveBitmapInto each report exactly one query; the status queries
        // report none.
        EXPECT_EQ(reported.size(), c.blocks ? 1u : 0u);
        // Off the main thread, and in a test's own body outside any event, nothing is reported.
        std::async(std::launch::async, c.call).get();
        c.call();
        EXPECT_EQ(reported.size(), c.blocks ? 1u : 0u);
    }
    BlockingCallCheck::enable(kit);
}

// The session keeps one wrapper per torrent, whichever way the torrent is reached, so that it
// has one piece scheduler.
TEST_F(HandleTest, OneWrapperPerTorrent) {
    // The same data is reached three ways: added a second time, registered by its native handle,
    // and looked up by info-hash. Each must give back the first wrapper, and the scheduler is
    // compared by address.
    const auto data = makeTorrentWithoutData({{"a.mkv", 4 * MiB}}, 1 << 20);
    auto first = session.addTorrentData(data);
    ASSERT_TRUE(first);
    EXPECT_EQ(session.addTorrentData(data), first);
    EXPECT_EQ(session.registerHandle(first->handle()), first);
    EXPECT_EQ(&session.handleForInfoHash(first->infoHash())->scheduler(), &first->scheduler());
}

}  // namespace
}  // namespace rillow::test
