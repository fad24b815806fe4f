// The piece scheduler over a real libtorrent session: how it merges wants into what libtorrent
// is told, and, against a throttled loopback seeder, that libtorrent then brings the pieces in
// the order asked for, that a seek keeps the requests in flight for the new position and
// cancels the rest, and that a watched file's head and tail are on disk before a reader asks.
#include "tests/engine/EngineTestSupport.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/torrent_info.hpp>
#include <set>
#include <sstream>

namespace rillow::test {
namespace {

using WantId = RTPieceScheduler::WantId;

std::string listed(const std::vector<std::int64_t>& pieces) {
    std::ostringstream out;
    for (const std::int64_t piece : pieces) out << piece << ' ';
    return out.str();
}

std::int64_t fileIndexOf(const RTHandle& handle, const std::string& path) {
    for (const RTFileEntry& entry : handle.files())
        if (entry.path() == path) return entry.fileIndex();
    return -1;
}

class PieceSchedulerTest : public ::testing::Test {
protected:
    SessionFolders folders;
    RTSession session{folders.downloads, folders.state};

    // 40 pieces of 4 MiB (the film), then a 10 MiB second file in pieces 40...42.
    std::shared_ptr<RTHandle> twoFiles(const std::string& extension = ".mp4") {
        auto handle = session.addTorrentData(makeTorrentWithoutData(
            {{"a-film" + extension, 40 * 4 * MiB}, {"b-next" + extension, 10 * MiB}},
            static_cast<int>(4 * MiB)));
        if (!handle || !waitUntilChecked(handle) || handle->pieceCount() != 43) return nullptr;
        return handle;
    }
};

// Per piece the highest priority any want asks for; deadlines as the wants ask; libtorrent gets
// the result.
TEST_F(PieceSchedulerTest, WantsMergeIntoOnePlan) {
    constexpr std::int64_t kPiece = 4 * MiB;
    struct Case {
        const char* name;
        std::function<void(RTPieceScheduler&, std::int64_t next)> wants;
        std::vector<PriorityRun> priorities;
        std::set<std::int64_t> deadlines;
        std::string extension = ".mp4";
    };
    const std::vector<Case> cases = {
        {"the watched file alone: its head and tail first, the other file waits",
         [](RTPieceScheduler& s, std::int64_t) { s.setFocusFile(0); },
         {{0, 0, 7}, {1, 38, 1}, {39, 39, 7}, {40, 42, 0}},
         {0, 39}},
        {"a watched Matroska file: its head first, its tail later and without deadline",
         [](RTPieceScheduler& s, std::int64_t) { s.setFocusFile(0); },
         {{0, 0, 7}, {1, 38, 1}, {39, 39, RTPieceScheduler::kLateTail}, {40, 42, 0}},
         {0},
         ".mkv"},
        {"the fingerprint's blocks beside a stream",
         [](RTPieceScheduler& s, std::int64_t) {
             s.moveStream(s.openStream(0), 20 * kPiece, false);
             s.wantPieces({10, 41});
         },
         {{0, 0, 7},
          {1, 9, 1},
          {10, 10, 7},
          {11, 19, 1},
          {20, 20, 7},
          {21, 21, 6},
          {22, 22, 5},
          {23, 23, 4},
          {24, 27, 3},
          {28, 38, 2},
          {39, 39, 7},
          {40, 40, 0},
          {41, 41, 7},
          {42, 42, 0}},
         {0, 20, 21, 39}},
        {"streams of two files hold both",
         [](RTPieceScheduler& s, std::int64_t next) {
             s.moveStream(s.openStream(0), 38 * kPiece, false);
             s.moveStream(s.openStream(next), 40 * kPiece, false);
         },
         {{0, 0, 7}, {1, 37, 1}, {38, 40, 7}, {41, 41, 6}, {42, 42, 7}},
         {0, 38, 39, 40, 41, 42}},
        {"a prefetch of the next file's start beside the watched file",
         [](RTPieceScheduler& s, std::int64_t next) {
             s.setFocusFile(0);
             s.wantRange(next, 0, 4 * MiB, 3);
         },
         {{0, 0, 7}, {1, 38, 1}, {39, 39, 7}, {40, 40, 3}, {41, 42, 0}},
         {0, 39}},
        {"the next file's head and tail beside the watched file: below its window",
         [](RTPieceScheduler& s, std::int64_t next) {
             s.moveStream(s.openStream(0), 10 * kPiece, false);
             s.prefetchFile(next);
         },
         {{0, 0, 7},
          {1, 9, 1},
          {10, 10, 7},
          {11, 11, 6},
          {12, 12, 5},
          {13, 13, 4},
          {14, 17, 3},
          {18, 38, 2},
          {39, 39, 7},
          {40, 40, RTPieceScheduler::kNextFileBesideHeld},
          {41, 41, 0},
          {42, 42, RTPieceScheduler::kNextFileBesideHeld}},
         {0, 10, 11, 39}},
        {"the next file's head and tail once nothing is held: before the rest",
         [](RTPieceScheduler& s, std::int64_t next) {
             s.setFocusFile(0);
             s.prefetchFile(next);
             s.downloadAllFiles();
         },
         {{0, 39, 1},
          {40, 40, RTPieceScheduler::kNextFile},
          {41, 41, 1},
          {42, 42, RTPieceScheduler::kNextFile}},
         {}},
        {"every file again: a stream keeps its window, nothing is held",
         [](RTPieceScheduler& s, std::int64_t) {
             s.setFocusFile(0);
             s.moveStream(s.openStream(0), 36 * kPiece, false);
             s.downloadAllFiles();
         },
         {{0, 35, 1}, {36, 36, 7}, {37, 37, 6}, {38, 38, 5}, {39, 39, 4}, {40, 42, 1}},
         {36, 37}},
        {"wants that ended leave every piece at the low priority",
         [](RTPieceScheduler& s, std::int64_t) {
             const WantId stream = s.openStream(0);
             s.moveStream(stream, 5 * kPiece, true);
             const WantId blocks = s.wantPieces({41});
             s.remove(stream);
             s.remove(blocks);
         },
         {{0, 42, 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = twoFiles(c.extension);
        ASSERT_TRUE(handle);
        const std::int64_t next = fileIndexOf(*handle, "content/b-next" + c.extension);
        ASSERT_GT(next, 0);
        c.wants(handle->scheduler(), next);
        EXPECT_EQ(piecePriorities(*handle), expandRuns(c.priorities, 43));
        EXPECT_EQ(deadlinePieces(*handle), c.deadlines);
        session.removeTorrent(handle);
    }
}

// A reader moving its window and the fingerprint's pieces: neither lowers the other's pieces.
TEST_F(PieceSchedulerTest, AReaderNeverUndoesTheFingerprintNorTheOtherWayRound) {
    auto handle = twoFiles();
    ASSERT_TRUE(handle);
    RTPieceScheduler& scheduler = handle->scheduler();
    const WantId stream = scheduler.openStream(0);
    const WantId fingerprint = scheduler.wantPieces({0, 10, 39});
    for (const std::int64_t piece : {0, 5, 9, 10, 11, 20, 30, 38}) {
        SCOPED_TRACE(piece);
        scheduler.moveStream(stream, piece * 4 * MiB, piece % 2 == 0);
        const std::vector<int> priorities = piecePriorities(*handle);
        for (const int wanted : {0, 10, 39}) EXPECT_EQ(priorities[wanted], 7) << wanted;
        EXPECT_EQ(priorities[piece], 7);
        EXPECT_GE(priorities[piece + 1], RTPieceScheduler::priorityForDistance(1));
    }
    scheduler.remove(fingerprint);
    const std::vector<int> priorities = piecePriorities(*handle);
    EXPECT_EQ(priorities[10], 1) << "behind the read, the fingerprint gone";
    EXPECT_EQ(priorities[38], 7) << "the read's own pieces stay";
    EXPECT_EQ(priorities[39], 7);
}

// Against a throttled seeder that offers no pieces to a choked peer (which libtorrent would ask
// for first, whatever it wants most) and sends blocks in the order they were asked for (one
// disk thread), over TCP once the plan is in place.
class SchedulingTest : public PieceSchedulerTest {
protected:
    // Adds the seeder's torrent (metadata at once), lets `plan` state what is wanted, then
    // connects: libtorrent asks for nothing before the plan is in place.
    std::shared_ptr<RTHandle> addAndConnect(
        const LoopbackSeeder& seeder,
        const std::function<void(const std::shared_ptr<RTHandle>&)>& plan) {
        auto handle = session.addTorrentData(seeder.torrentData());
        if (!handle || !waitUntilChecked(handle)) return {};
        plan(handle);
        handle->resume();
        handle->handle().connect_peer(lt::tcp::endpoint(
            lt::make_address("127.0.0.1"), static_cast<unsigned short>(seeder.port())));
        return handle;
    }

    // A plan that opens a reader at `position`.
    static std::function<void(const std::shared_ptr<RTHandle>&)> readerAt(
        std::shared_ptr<RTPieceReader>& reader, std::int64_t position) {
        return [&reader, position](const std::shared_ptr<RTHandle>& handle) {
            reader = std::make_shared<RTPieceReader>(handle, 0);
            reader->seekTo(position);
        };
    }

    static SeederOptions throttled(std::int64_t size, int pieceSize, int rate) {
        SeederOptions options;
        options.files = {{"film.mp4", size}};
        options.pieceSize = pieceSize;
        options.kind = TorrentKind::v1Only;
        options.uploadRateLimit = rate;
        options.allowedFast = false;
        options.diskThreads = 1;
        return options;
    }
};

// The pieces arrive in the order of the priorities the scheduler gave them: the read's piece and
// the next with the head and tail, then each grade in turn.
TEST_F(SchedulingTest, TheWindowCompletesInTheOrderOfItsGrades) {
    struct Case {
        const char* name;
        int pieceSize;
        std::int64_t readPiece;
        std::size_t pieces;  // completions looked at
        // libtorrent asks for a small piece's neighbours with it (runs of contiguous blocks), so
        // with 256 KiB pieces the near grades hold only as far as p and p + 1 first, then the
        // near window before its far part.
        bool strict = true;
    };
    for (const Case& c :
         {Case{"read at the start, 1 MiB pieces", int(MiB), 0, 16},
          Case{"read in the middle, 1 MiB pieces", int(MiB), 20, 16},
          Case{"read in the middle, 256 KiB pieces", int(256 * KiB), 60, 24, false}}) {
        SCOPED_TRACE(c.name);
        // Six pieces a second: pieces asked for together then complete a sixth of a second apart,
        // beyond the jitter of hashing and writing on a loaded machine.
        LoopbackSeeder seeder(throttled(48 * MiB, c.pieceSize, 6 * c.pieceSize));
        ASSERT_TRUE(seeder.ok());
        PieceLog log(session);
        std::shared_ptr<RTPieceReader> reader;
        auto handle = addAndConnect(seeder, readerAt(reader, c.readPiece * c.pieceSize));
        ASSERT_TRUE(handle);
        const std::vector<std::uint8_t> plan = handle->scheduler().applied().priorities;
        ASSERT_TRUE(log.waitForCount(c.pieces, 60'000));
        const std::vector<std::int64_t> order = log.order();
        // The plan is the read's order: p, p + 1, p + 2, p + 3 one after the other, then
        // p + 4 ... p + 7, then the rest (the head and the tail, wanted first, aside).
        const auto distanceClass = [&](std::int64_t piece) {
            const std::int64_t d = piece - c.readPiece;
            if (!c.strict) return d < 2 ? int(d) : d < 8 ? 2 : 3;
            return d < 4 ? int(d) : d < 8 ? 4 : 5;
        };
        if (c.strict) {
            for (std::size_t i = 1; i < c.pieces; ++i)
                EXPECT_GE(plan.at(order[i - 1]), plan.at(order[i]))
                    << "piece " << order[i] << " came after a lower one; order: " << listed(order);
        }
        const std::int64_t headPieces = RTPieceScheduler::headBytes(48 * MiB) / c.pieceSize;
        const std::int64_t lastPiece = handle->pieceCount() - 1;
        int previous = 0;
        for (std::size_t i = 0; i < c.pieces; ++i) {
            const std::int64_t piece = order[i];
            if (piece < c.readPiece || piece < headPieces || piece == lastPiece) continue;
            EXPECT_GE(distanceClass(piece), previous)
                << "piece " << piece << " came late; order: " << listed(order);
            previous = distanceClass(piece);
        }
        reader.reset();
        session.removeTorrent(handle);
    }
}

// A seeder that chokes a newcomer may offer it a few pieces all the same (most seeders do): they
// are not asked for. Here one seeder only offers, the other serves: what comes by the time the
// read's piece does is the read's near window, nothing of the offer.
TEST_F(SchedulingTest, PiecesOfferedWhileChokedAreNotAskedFor) {
    SeederOptions options = throttled(40 * MiB, int(512 * KiB), int(MiB));
    LoopbackSeeder serving(options);
    options.allowedFast = true;
    options.chokes = true;
    LoopbackSeeder offering(options);
    ASSERT_TRUE(serving.ok() && offering.ok());
    lt::settings_pack both;  // two seeders at one address
    both.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    session.applySettings(both);
    PieceLog log(session);
    std::shared_ptr<RTPieceReader> reader;
    auto handle = addAndConnect(offering, readerAt(reader, 0));
    ASSERT_TRUE(handle);
    handle->handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                    static_cast<unsigned short>(serving.port())));
    const std::vector<std::uint8_t> plan = handle->scheduler().applied().priorities;
    ASSERT_TRUE(log.waitFor({0}, 60'000));
    // At two pieces a second the requests in flight reach a few pieces past the read: every piece
    // begun or complete by now must be of its near window (p ... p + 7) or the file's tail.
    std::set<std::int64_t> touched;
    for (const auto& [piece, blocks] : blockStates(*handle)) touched.insert(piece);
    for (const std::int64_t piece : log.order()) touched.insert(piece);
    for (const std::int64_t piece : touched)
        EXPECT_GE(plan.at(piece), 3) << "piece " << piece << " was asked for with piece 0";
    reader.reset();
    session.removeTorrent(handle);
}

// A seek keeps the requests in flight for the pieces right after the new position and cancels
// those for pieces it no longer needs soon, whose begun pieces then wait for the new position's.
// The file's head and tail are on disk already, so that the read's pieces are the first asked for.
TEST_F(SchedulingTest, ASeekKeepsWhatIsInFlightForTheNewPositionAndDropsTheRest) {
    constexpr int kPiece = int(256 * KiB);
    struct Case {
        const char* name;
        std::int64_t from;
        std::int64_t to;
        std::set<std::int64_t> mustKeep;  // one of these must be in flight before the seek
        std::set<std::int64_t> mustDrop;  // and one of these
    };
    for (const Case& c : {Case{"a step forward", 40, 42, {42, 43}, {40, 41}},
                          Case{"a jump far ahead", 40, 100, {}, {40, 41, 42, 43}}}) {
        SCOPED_TRACE(c.name);
        constexpr std::int64_t kSize = 32 * MiB;
        LoopbackSeeder seeder(throttled(kSize, kPiece, int(1 * MiB)));
        ASSERT_TRUE(seeder.ok());
        ASSERT_TRUE(placeRangesOf(seeder, 0, folders.downloads,
                                  {{0, RTPieceScheduler::headBytes(kSize)},
                                   {kSize - RTPieceScheduler::tailBytes(kSize) - kPiece, kSize}}));
        std::shared_ptr<RTPieceReader> reader;
        auto handle = addAndConnect(seeder, readerAt(reader, c.from * kPiece));
        ASSERT_TRUE(handle);
        const auto inFlight = [&](const std::map<std::int64_t, std::set<int>>& requested,
                                  const std::set<std::int64_t>& pieces) {
            return pieces.empty() || std::any_of(pieces.begin(), pieces.end(), [&](auto piece) {
                       return requested.count(piece) > 0;
                   });
        };
        std::map<std::int64_t, std::set<int>> before;
        ASSERT_TRUE(eventually([&] {
            before = requestedBlocks(*handle);
            return inFlight(before, c.mustKeep) && inFlight(before, c.mustDrop);
        }));
        const int cancellations = handle->scheduler().applied().cancellations;

        ASSERT_EQ(reader->seekTo(c.to * kPiece), c.to * kPiece);
        settle(*handle);
        const auto after = blockStates(*handle);
        EXPECT_EQ(handle->scheduler().applied().cancellations, cancellations + 1);
        const std::vector<std::uint8_t> plan = handle->scheduler().applied().priorities;
        int kept = 0;
        int dropped = 0;
        for (const auto& [piece, blocks] : before) {
            const auto found = after.find(piece);
            // A piece that completed meanwhile has left the download queue.
            const bool complete = handle->havePiece(piece);
            for (const int block : blocks) {
                const bool stillWanted =
                    complete || (found != after.end() && found->second.count(block) > 0);
                if (plan.at(piece) >= RTPieceScheduler::kKeepOnSeek) {
                    EXPECT_TRUE(stillWanted) << "piece " << piece << " block " << block;
                    kept += stillWanted;
                } else {
                    const bool requested = !complete && stillWanted &&
                                           found->second.at(block) == lt::block_info::requested;
                    EXPECT_FALSE(requested) << "piece " << piece << " block " << block;
                    dropped += !requested;
                }
            }
        }
        if (!c.mustKeep.empty()) {
            EXPECT_GT(kept, 0);
        }
        EXPECT_GT(dropped, 0);

        // libtorrent's picker finishes begun pieces before any other, whatever their priority:
        // the dropped ones must wait while the pieces ranked above them come, here the four
        // from the new position on.
        std::set<std::int64_t> askedAgain;
        ASSERT_TRUE(eventually([&] {
            for (const auto& [piece, blocks] : requestedBlocks(*handle))
                if (before.count(piece) && plan.at(piece) < RTPieceScheduler::kKeepOnSeek)
                    askedAgain.insert(piece);
            for (std::int64_t piece = c.to; piece < c.to + 4; ++piece)
                if (!handle->havePiece(piece)) return false;
            return true;
        }));
        EXPECT_TRUE(askedAgain.empty())
            << "asked again first: " << listed({askedAgain.begin(), askedAgain.end()});
        reader.reset();
        session.removeTorrent(handle);
    }
}

// A Matroska file's tail (its index, read at the first seek) waits below the head's window until
// the head's first piece is in, then rises so that it is on disk by the first seek.
TEST_F(SchedulingTest, AMatroskaTailRisesOnceTheHeadsFirstPieceIsIn) {
    SeederOptions options = throttled(40 * MiB, int(MiB), int(4 * MiB));
    options.files = {{"film.mkv", 40 * MiB}};
    LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());
    PieceLog log(session);
    std::vector<int> before;
    auto handle = addAndConnect(seeder, [&](const std::shared_ptr<RTHandle>& added) {
        added->scheduler().setFocusFile(0);
        before = piecePriorities(*added);
    });
    ASSERT_TRUE(handle);
    const std::int64_t tail = handle->pieceCount() - 1;
    EXPECT_EQ(before.at(tail), RTPieceScheduler::kLateTail);
    EXPECT_EQ(before.at(0), RTPieceScheduler::kTop);
    // The scheduler hears of a piece before the log does.
    ASSERT_TRUE(log.waitFor({0}, 60'000));
    settle(*handle);
    EXPECT_EQ(piecePriorities(*handle).at(tail), RTPieceScheduler::kLateTailOnceStarted);
    session.removeTorrent(handle);
}

// The engine names the watched file as soon as the metadata is there; its head and tail (what a
// player reads before its first frame) come before anything else of it, so the reader finds
// them on disk.
TEST_F(SchedulingTest, TheHeadAndTailAreOnDiskBeforeTheReaderAsks) {
    struct Case {
        const char* name;
        std::int64_t size;
        int pieceSize;
        std::set<std::int64_t> headAndTail;
    };
    for (const Case& c :
         {Case{"small pieces", 40'000'000, int(256 * KiB), {0, 1, 2, 3, 4, 5, 6, 7, 151, 152}},
          Case{"one large piece at each end", 40'000'000, int(4 * MiB), {0, 9}}}) {
        SCOPED_TRACE(c.name);
        LoopbackSeeder seeder(throttled(c.size, c.pieceSize, int(4 * MiB)));
        ASSERT_TRUE(seeder.ok());
        PieceLog log(session);
        auto handle = addAndConnect(seeder, [](const std::shared_ptr<RTHandle>& added) {
            added->scheduler().setFocusFile(0);
        });
        ASSERT_TRUE(handle);
        ASSERT_TRUE(log.waitFor(c.headAndTail, 60'000));
        const std::vector<std::int64_t> order = log.order();
        const std::set<std::int64_t> first(order.begin(), order.begin() + c.headAndTail.size());
        EXPECT_EQ(first, c.headAndTail) << "order: " << listed(order);

        auto reader = std::make_shared<RTPieceReader>(handle, 0);
        const std::int64_t head = RTPieceScheduler::headBytes(c.size);
        const std::int64_t tail = RTPieceScheduler::tailBytes(c.size);
        for (const std::int64_t piece : c.headAndTail) EXPECT_TRUE(handle->havePiece(piece));
        EXPECT_EQ(readRange(*reader, 0, head, 5'000), seeder.fileBytes(0, 0, head));
        EXPECT_EQ(readRange(*reader, c.size - tail, tail, 5'000),
                  seeder.fileBytes(0, c.size - tail, tail));
        reader.reset();
        session.removeTorrent(handle);
    }
}

}  // namespace
}  // namespace rillow::test
