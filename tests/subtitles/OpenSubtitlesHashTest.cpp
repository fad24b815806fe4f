// The file fingerprint: local files checked against an independent Python computation, and
// torrent files fetched from a loopback seeder (beside a reader wanting the same pieces),
// already complete, or never arriving.
#include "subtitles/OpenSubtitlesHash.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <future>
#include <libtorrent/address.hpp>
#include <mutex>
#include <set>

using namespace rillow;
using namespace std::chrono_literals;

namespace {

// The published algorithm written independently: Python's own integers, masked to 64 bits.
const char* kPythonHash = R"(
import os, struct, sys
for path in sys.argv[1:]:
    size = os.path.getsize(path)
    if size < 131072:
        print("none")
        continue
    total = size
    with open(path, "rb") as f:
        for offset in (0, size - 65536):
            f.seek(offset)
            total = (total + sum(struct.unpack("<8192Q", f.read(65536)))) & 0xFFFFFFFFFFFFFFFF
    print("%016x" % total)
)";

// One line per path: the fingerprint or "none".
QStringList pythonHashes(const QStringList& paths) {
    QProcess python;
    python.start(QStringLiteral("python3"),
                 QStringList{QStringLiteral("-c"), QString::fromUtf8(kPythonHash)} + paths);
    if (!python.waitForFinished(20'000) || python.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << python.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

QString pythonHash(const QString& path) {
    return pythonHashes({path}).value(0);
}

QString text(const std::optional<QString>& hash) {
    return hash.value_or(QStringLiteral("none"));
}

QString filePathOf(const test::LoopbackSeeder& seeder, int index) {
    return QString::fromStdString(seeder.filePath(index));
}

}  // namespace

TEST(FileHash, MatchesAnIndependentComputation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        qint64 size;
        char fill;  // 'r' for pseudo-random bytes
    };
    const std::vector<Case> cases = {
        {"zeros-131072", 131072, 0},       // the sum is the size: far below 2^60
        {"ones-131072", 131072, '\xff'},   // every word 2^64 - 1: the sum wraps
        {"random-131072", 131072, 'r'},    // the two blocks are the whole file
        {"random-131071", 131071, 'r'},    // one byte short: no fingerprint
        {"random-1234567", 1234567, 'r'},  // blocks far apart, odd size
        {"random-196613", 196613, 'r'},    // the last block starts off an 8-byte boundary
        {"empty", 0, 0},
    };
    QStringList paths;
    QRandomGenerator random(7);
    for (const Case& c : cases) {
        QByteArray bytes(c.size, c.fill);
        if (c.fill == 'r')
            for (char& b : bytes) b = char(random.bounded(256));
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), c.size);
        paths << path;
    }
    const QStringList expected = pythonHashes(paths);
    ASSERT_EQ(expected.size(), paths.size());
    EXPECT_EQ(expected[0], QStringLiteral("0000000000020000")) << "python and the format agree";
    for (qsizetype i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto hash = test::await(OpenSubtitlesHash::fileHash(paths[i]));
        EXPECT_EQ(text(hash), expected[i]);
        if (hash) {
            EXPECT_EQ(hash->size(), 16);
        }
        // A size passed in is used as is: the right one changes nothing.
        EXPECT_EQ(text(test::await(OpenSubtitlesHash::fileHash(paths[i], cases[i].size))),
                  expected[i]);
    }
    // A size beyond the file makes the last block short; a missing file has none.
    EXPECT_FALSE(test::await(OpenSubtitlesHash::fileHash(paths[4], 1234568)));
    EXPECT_FALSE(test::await(OpenSubtitlesHash::fileHash(dir.filePath(QStringLiteral("gone")))));
    EXPECT_FALSE(test::await(OpenSubtitlesHash::fileHash(paths[4], -5)));
    EXPECT_FALSE(OpenSubtitlesHash::checksum(131072, QByteArray(65536, 0), QByteArray(65535, 0)));
}

namespace {

// Two files of a version 1 torrent of 32 KiB pieces. The seeder aligns files to pieces with
// pad files, so the film is file 2 from piece 4 on, and its blocks span pieces 4...5 and
// 246...248.
// The seeder offers no pieces to a choked peer and sends blocks in the order asked for, so that
// what arrives first is what was wanted first.
test::SeederOptions twoFiles(int uploadRateLimit = 0) {
    test::SeederOptions options;
    options.files = {{"a-info.nfo", 100'000}, {"b-film.mkv", 8'000'000}};
    options.pieceSize = 32 * 1024;
    options.kind = test::TorrentKind::v1Only;
    options.uploadRateLimit = uploadRateLimit;
    options.allowedFast = false;
    options.diskThreads = 1;
    return options;
}
constexpr int kFilm = 2;
const std::set<std::int64_t> kFilmNeeded = {4, 5, 246, 247, 248};

// Without pad files the second file starts inside piece 3: blocks span 3...5 and 31...33.
const std::set<std::int64_t> kUnalignedNeeded = {3, 4, 5, 31, 32, 33};

class TorrentFileHashTest : public ::testing::Test {
protected:
    test::SessionFolders folders;
    RTSession session{folders.downloads, folders.state};

    // The seeder's torrent, added with its metadata and checked, not connected yet.
    std::shared_ptr<TorrentItem> added(const test::LoopbackSeeder& seeder) {
        auto handle = session.addTorrentData(seeder.torrentData());
        if (!handle || !test::waitUntilChecked(handle)) return nullptr;
        handle->resume();
        return std::make_shared<TorrentItem>(handle);
    }
    static void connect(const RTHandle& handle, const test::LoopbackSeeder& seeder) {
        handle.handle().connect_peer(lt::tcp::endpoint(lt::make_address("127.0.0.1"),
                                                       static_cast<unsigned short>(seeder.port())));
    }
};

}  // namespace

TEST_F(TorrentFileHashTest, NeededPieces) {
    struct Case {
        const char* name;
        std::vector<test::SeedFile> files;
        int pieceSize;
        int fileIndex;
        std::set<std::int64_t> needed;
    };
    const std::vector<Case> cases = {
        {"both blocks in one piece", {{"a.mkv", 131072}}, 256 * 1024, 0, {0}},
        {"one piece per block", {{"a.mkv", 4 * 1024 * 1024}}, 64 * 1024, 0, {0, 63}},
        {"a block across a piece boundary",
         {{"a.nfo", 100'000}, {"b.mkv", 1'000'000}},
         32 * 1024,
         1,
         kUnalignedNeeded},
        {"too small", {{"a.mkv", 131071}}, 16 * 1024, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handle = session.addTorrentData(
            test::makeTorrentWithoutData(c.files, c.pieceSize, "content", false));
        ASSERT_TRUE(handle);
        TorrentItem item(handle);
        const FileInfo file = item.files().at(c.fileIndex);
        EXPECT_EQ(OpenSubtitlesHash::neededPieces(*handle, c.fileIndex, file.length), c.needed);
        session.removeTorrent(handle);
    }
}

// The fingerprint's pieces come first (the seeder is connected once the fingerprint waits), the
// rest of the torrent waits behind them, and the wait ends with the want.
TEST_F(TorrentFileHashTest, FetchesTheBlocksFirstFromASeederThenHashes) {
    // At this rate the whole torrent would take about half a minute.
    test::LoopbackSeeder seeder(twoFiles(300 * 1024));
    ASSERT_TRUE(seeder.ok());
    test::PieceLog pieces(session);
    auto item = added(seeder);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->files().size(), 4) << "two files, each followed by a pad file";
    ASSERT_EQ(item->files()[kFilm].path, QStringLiteral("content/b-film.mkv"));
    const std::shared_ptr<RTHandle> handle = item->handle();
    EXPECT_EQ(OpenSubtitlesHash::neededPieces(*handle, kFilm, item->files()[kFilm].length),
              kFilmNeeded);

    auto task = OpenSubtitlesHash::torrentFileHash(item.get(), kFilm, 20s);
    for (const std::int64_t piece : kFilmNeeded)
        EXPECT_EQ(test::piecePriorities(*handle).at(piece), 7) << piece;
    connect(*handle, seeder);
    const auto hash = test::await(std::move(task));
    EXPECT_EQ(text(hash), pythonHash(filePathOf(seeder, kFilm)));
    const std::vector<std::int64_t> order = pieces.order();
    ASSERT_GE(order.size(), kFilmNeeded.size());
    EXPECT_EQ(std::set<std::int64_t>(order.begin(), order.begin() + kFilmNeeded.size()),
              kFilmNeeded);
    EXPECT_LT(order.size(), std::size_t(handle->pieceCount() / 2))
        << "it returned once the blocks were there";
    EXPECT_EQ(test::piecePriorities(*handle).at(*kFilmNeeded.begin()), 1) << "the want ended";
}

// A reader wanting the same pieces (its file's head and tail) while it streams elsewhere in the
// file: both get what they want, and the want that ends first lowers nothing the other holds.
TEST_F(TorrentFileHashTest, AReaderAndTheFingerprintWantingTheSamePiecesBothFinish) {
    test::LoopbackSeeder seeder(twoFiles(2 * 1024 * 1024));
    ASSERT_TRUE(seeder.ok());
    auto item = added(seeder);
    ASSERT_TRUE(item);
    const std::shared_ptr<RTHandle> handle = item->handle();
    auto reader = std::make_shared<RTPieceReader>(handle, kFilm);
    session.registerPieceReader(reader);
    auto task = OpenSubtitlesHash::torrentFileHash(item.get(), kFilm, 30s);
    connect(*handle, seeder);
    // Reads jumping through the middle of the film while the fingerprint waits.
    auto reads = std::async(std::launch::async, [&] {
        bool same = true;
        for (const std::int64_t at : {4'000'000, 2'500'000, 6'000'000, 3'000'000}) {
            const std::vector<char> bytes = test::readRange(*reader, at, 200'000, 30'000);
            same = same && bytes == seeder.fileBytes(kFilm, at, 200'000);
        }
        return same;
    });
    const auto hash = test::await(std::move(task));
    EXPECT_EQ(text(hash), pythonHash(filePathOf(seeder, kFilm)));
    EXPECT_TRUE(reads.get()) << "the reader got the seeder's bytes";
    // The reader still wants its file's head at the top and its tail (a Matroska file's, once
    // the head's first piece is in): the fingerprint's end took nothing from it.
    const std::vector<int> priorities = test::piecePriorities(*handle);
    for (const std::int64_t piece : kFilmNeeded)
        EXPECT_EQ(priorities.at(piece), piece < 100
                                            ? RTPieceScheduler::priorityForDistance(piece - 4)
                                            : RTPieceScheduler::kLateTailOnceStarted)
            << piece;
    reader.reset();
}

TEST_F(TorrentFileHashTest, ACompleteTorrentIsHashedAtOnceWithoutPriorities) {
    test::LoopbackSeeder seeder(twoFiles());
    ASSERT_TRUE(seeder.ok());
    for (int index : {0, kFilm})
        ASSERT_TRUE(test::placePartialCopy(seeder, index, folders.downloads, 8'000'000));
    auto registered = session.addTorrentData(seeder.torrentData());
    ASSERT_TRUE(registered && test::waitUntilChecked(registered));
    ASSERT_TRUE(test::eventually([&] { return registered->isSeed(); }));
    auto item = std::make_shared<TorrentItem>(registered);

    const auto hash = test::await(OpenSubtitlesHash::torrentFileHash(item.get(), kFilm, 25s));
    EXPECT_EQ(text(hash), pythonHash(filePathOf(seeder, kFilm)));
    EXPECT_EQ(registered->scheduler().applied().prioritizeCalls, 0) << "nothing was wanted";

    // Too small, a pad file, an index the torrent does not list, no item.
    for (const int index : {0, 1, 4, -1})
        EXPECT_FALSE(test::await(OpenSubtitlesHash::torrentFileHash(item.get(), index, 25s)))
            << index;
    EXPECT_FALSE(test::await(OpenSubtitlesHash::torrentFileHash(nullptr, kFilm, 25s)));
}

// No peer: nothing ever arrives. The pieces are wanted while the call waits (one priority call
// when it starts, one when it gives up), and given up with it.
TEST_F(TorrentFileHashTest, ALimitThatPassesGivesNoneAndEndsTheWant) {
    auto registered = session.addTorrentData(
        test::makeTorrentWithoutData({{"film.mkv", 2 * test::MiB}}, 256 * 1024));
    ASSERT_TRUE(registered && test::waitUntilChecked(registered));
    auto item = std::make_shared<TorrentItem>(registered);
    const std::set<std::int64_t> needed = {0, 7};
    ASSERT_EQ(OpenSubtitlesHash::neededPieces(*registered, 0, item->files()[0].length), needed);

    auto task = OpenSubtitlesHash::torrentFileHash(item.get(), 0, 500ms);
    const std::vector<int> waiting = test::piecePriorities(*registered);
    EXPECT_EQ(waiting, (std::vector<int>{7, 1, 1, 1, 1, 1, 1, 7}));
    EXPECT_FALSE(test::await(std::move(task)));
    EXPECT_EQ(test::piecePriorities(*registered), std::vector<int>(8, 1));
    EXPECT_EQ(registered->scheduler().applied().prioritizeCalls, 2);
}

TEST_F(TorrentFileHashTest, CancellingOrLosingTheItemEndsTheWait) {
    for (const bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "cancel" : "item destroyed");
        auto registered = session.addTorrentData(
            test::makeTorrentWithoutData({{"film.mkv", 2 * test::MiB}}, 256 * 1024));
        ASSERT_TRUE(registered && test::waitUntilChecked(registered));
        std::shared_ptr<TorrentItem> item = std::make_shared<TorrentItem>(registered);
        CancelToken token;
        TorrentItem* target = item.get();
        // Once the wait is under way.
        QTimer::singleShot(0, [&] {
            if (byCancel)
                token.cancel();
            else
                item.reset();
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(test::await(OpenSubtitlesHash::torrentFileHash(target, 0, 60s, token)));
        EXPECT_LT(clock.elapsed(), 30'000) << "it ended long before its limit";
        EXPECT_EQ(test::piecePriorities(*registered), std::vector<int>(8, 1)) << "the want ended";
        session.removeTorrent(registered);
    }
    CancelToken cancelled;
    cancelled.cancel();
    auto registered = session.addTorrentData(
        test::makeTorrentWithoutData({{"other.mkv", 2 * test::MiB}}, 256 * 1024));
    ASSERT_TRUE(registered && test::waitUntilChecked(registered));
    auto item = std::make_shared<TorrentItem>(registered);
    EXPECT_FALSE(test::await(OpenSubtitlesHash::torrentFileHash(item.get(), 0, 20s, cancelled)));
    EXPECT_EQ(registered->scheduler().applied().prioritizeCalls, 0)
        << "a wait cancelled before it starts wants nothing";
}
