/*
 * Checks TorrentItem, a view over a session torrent handle, in three situations: torrents built
 * without data, a magnet that has no peers, and a loopback seeder. The fixture owns temporary
 * session folders and one RTSession. itemOf turns a list of files into torrent bytes, adds them to
 * that session and wraps the handle. Notification checks use QSignalSpy or direct connections that
 * record each new value. Waits go through the helpers await and waitUntil and are bounded by a
 * timeout. waitForMetadata takes its timeout in seconds, and waitUntil takes milliseconds.
 */
#include "engine/TorrentItem.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>

using namespace rillow;
using rillow::test::MiB;
using rillow::test::SeederOptions;
using rillow::test::SeedFile;

namespace {

// Decimal megabyte, used where a size only needs to be large. The binary MiB from the support
// header is used where piece arithmetic matters.
constexpr std::int64_t MB = 1'000'000;

class TorrentItemTest : public ::testing::Test {
protected:
    test::SessionFolders folders;
    RTSession session{folders.downloads, folders.state};

    // Builds a torrent that describes the files without writing their contents, in pieces of
    // pieceSize bytes, and adds it to the session. A null handle from addTorrentData makes this
    // return null, which callers catch with ASSERT_TRUE.
    std::shared_ptr<TorrentItem> itemOf(const std::vector<SeedFile>& files,
                                        int pieceSize = 4 * MiB) {
        const auto data = test::makeTorrentWithoutData(files, pieceSize);
        auto handle = session.addTorrentData(data);
        if (!handle) return nullptr;
        return std::make_shared<TorrentItem>(handle);
    }
};

// Keeps only the last path component, so the expectations do not depend on the folders in front of
// it; for example, "Sample/sample.mkv" becomes "sample.mkv".
QStringList names(const QList<FileInfo>& files) {
    QStringList list;
    for (const FileInfo& f : files) list << f.path.section(QLatin1Char('/'), -1);
    return list;
}

}  // namespace

// Each case fixes which files count as playable, their order, the largest one and whether the set
// is a playlist. Names order by number value (E2 before E10), and a tie in size goes to the name
// that comes first. A film with a small sample is not a playlist, but two episodes of nearly equal
// size are.
TEST_F(TorrentItemTest, PlayableFilesLargestAndPlaylist) {
    struct Case {
        const char* name;
        std::vector<SeedFile> files;
        QStringList playable;
        QString largest;
        bool playlist;
    };
    const std::vector<Case> cases = {
        {"film with a sample",
         {{"Film.2019.mkv", 1400 * MB}, {"Sample/sample.mkv", 40 * MB}, {"Film.nfo", 2000}},
         {QStringLiteral("Film.2019.mkv"), QStringLiteral("sample.mkv")},
         QStringLiteral("Film.2019.mkv"),
         false},
        {"two episodes of similar size",
         {{"Show E10.mkv", 500 * MB}, {"Show E2.mkv", 480 * MB}},
         {QStringLiteral("Show E2.mkv"), QStringLiteral("Show E10.mkv")},
         QStringLiteral("Show E10.mkv"),
         true},
        {"upper-case extension among other kinds",
         {{"MOVIE.MKV", 10 * MB}, {"notes.txt", 10}, {"cover.jpg", 1000}, {"movie.srt", 100}},
         {QStringLiteral("MOVIE.MKV")},
         QStringLiteral("MOVIE.MKV"),
         false},
        {"equal greatest sizes: the first in order wins",
         {{"b.mp4", 50 * MB}, {"a.mp4", 50 * MB}, {"c.mp4", 10 * MB}},
         {QStringLiteral("a.mp4"), QStringLiteral("b.mp4"), QStringLiteral("c.mp4")},
         QStringLiteral("a.mp4"),
         true},
        {"nothing playable", {{"readme.txt", 100}, {"image.png", 100}}, {}, QString(), false},
    };
    for (const Case& c : cases) {
        auto item = itemOf(c.files);
        ASSERT_TRUE(item) << c.name;
        EXPECT_TRUE(item->hasMetadata()) << c.name;
        EXPECT_GE(item->files().size(), qsizetype(c.files.size())) << c.name;  // pad files too
        EXPECT_EQ(names(item->playableFiles()), c.playable) << c.name;
        const auto largest = item->largestPlayableFile();
        EXPECT_EQ(largest ? largest->path.section(QLatin1Char('/'), -1) : QString(), c.largest)
            << c.name;
        EXPECT_EQ(item->isPlaylist(), c.playlist) << c.name;
        // Removing each torrent before the next case keeps the session to one torrent at a time.
        session.removeTorrent(item->handle());
    }
}

// Each property notifies when its value changes and stays silent for an equal value.
TEST_F(TorrentItemTest, PropertiesNotifyOnlyOnChange) {
    auto item = itemOf({{"a.mkv", 3 * MiB}});
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->hasMetadata());
    TorrentItem& i = *item;
    // Each case pairs a change notification with the action that sets its property. The action
    // runs twice: the first call sets a new value and the second repeats it, which must stay
    // silent.
    struct Case {
        const char* name;
        void (TorrentItem::*signal)();
        std::function<void()> assign;
    };
    const std::vector<Case> cases = {
        {"haveBitmap", &TorrentItem::haveBitmapChanged, [&] { i.setHaveBitmap(QByteArray(1, 1)); }},
        {"lastError", &TorrentItem::lastErrorChanged,
         [&] { i.setLastError(QStringLiteral("disk full")); }},
        {"metadata facts", &TorrentItem::filesChanged, [&] { i.refresh(); }},
    };
    for (const Case& c : cases) {
        QSignalSpy spy(item.get(), c.signal);
        c.assign();
        c.assign();
        // The metadata was already loaded when the item was built, so even the first refresh finds
        // nothing new and filesChanged never fires. The other two properties emit once, for the
        // first assignment only.
        EXPECT_EQ(spy.count(), c.signal == &TorrentItem::filesChanged ? 0 : 1) << c.name;
    }
    EXPECT_EQ(i.lastError(), QStringLiteral("disk full"));
}

// Without pad files, a.mkv covers bytes 0 to 307199 and b.mkv covers bytes 307200 to 1023999, for
// 1,024,000 bytes in all. With 262,144-byte pieces that rounds up to 4 pieces. Byte 307199 falls
// in piece 1 and byte 1023999 falls in piece 3.
TEST_F(TorrentItemTest, LastPieceIndex) {
    // Without pad files the second file starts inside piece 0.
    const auto data = test::makeTorrentWithoutData({{"a.mkv", 300 * 1024}, {"b.mkv", 700 * 1024}},
                                                   256 * 1024, "content", false);
    auto item = std::make_shared<TorrentItem>(session.addTorrentData(data));
    ASSERT_TRUE(item->hasMetadata());
    EXPECT_EQ(item->pieceCount(), 4);
    EXPECT_EQ(item->lastPieceIndex(0), 1);  // byte 307199
    EXPECT_EQ(item->lastPieceIndex(1), 3);  // byte 1023999
    // Byte 0 of b.mkv is torrent byte 307200, and 307200 / 262144 puts it in piece 1, the same
    // piece where a.mkv ends.
    EXPECT_EQ(item->handle()->pieceIndexForFile(1, 0), 1);
}

TEST_F(TorrentItemTest, WaitingForMetadataThatNeverComes) {
    // The magnet has a 40-character hash and no tracker, so metadata never arrives; meanwhile dn
    // supplies the display name.
    auto handle = session.addMagnet("magnet:?xt=urn:btih:" + std::string(40, 'a') + "&dn=Pending");
    ASSERT_TRUE(handle);
    TorrentItem item(handle);
    EXPECT_FALSE(item.hasMetadata());
    EXPECT_EQ(item.name(), QStringLiteral("Pending"));
    EXPECT_TRUE(item.playableFiles().isEmpty());

    QElapsedTimer clock;
    clock.start();
    // A zero timeout answers from the current state without waiting.
    EXPECT_FALSE(test::await(item.waitForMetadata(0)));
    EXPECT_LT(clock.elapsed(), 300) << "no wait at all: well under the next case's 0.35 s";
    clock.restart();
    // The timeout is in seconds. The wait must last about 350 ms, with 340 allowing for timer
    // slack, and must end well before 1.5 s.
    EXPECT_FALSE(test::await(item.waitForMetadata(0.35)));
    EXPECT_GE(clock.elapsed(), 340);
    EXPECT_LT(clock.elapsed(), 1500);

    CancelToken token;
    // The token is cancelled from the event loop after 100 ms, through the copy the lambda
    // captured. A 60-second wait must therefore notice cancellation while it is waiting, not only
    // when it starts.
    QTimer::singleShot(100, [token] { token.cancel(); });
    clock.restart();
    EXPECT_FALSE(test::await(item.waitForMetadata(60, token)));
    EXPECT_LT(clock.elapsed(), 1000) << "a cancelled wait ends at once";
}

TEST_F(TorrentItemTest, MetadataArrivesFromASeeder) {
    // One 2 MiB file in 256 KiB pieces gives 2097152 / 262144 = 8 pieces, the count checked below.
    test::LoopbackSeeder seeder({{{"clip.mkv", 2 * MiB}}, 256 * 1024});
    ASSERT_TRUE(seeder.ok());
    auto item = std::make_shared<TorrentItem>(session.addMagnet(seeder.magnet()));
    EXPECT_TRUE(test::await(item->waitForMetadata(30)));
    EXPECT_EQ(item->name(), QStringLiteral("clip.mkv"));
    EXPECT_EQ(item->pieceCount(), 8);
    ASSERT_EQ(item->files().size(), 1);
    EXPECT_EQ(item->files()[0].length, 2 * MiB);
    EXPECT_TRUE(test::await(item->waitForMetadata(0))) << "known now: true at once";
}

// The transfer figures come from the handle's kept status, without the engine: they follow a
// download from start to end, and each notification brings a new value.
TEST_F(TorrentItemTest, TransferFiguresFollowTheKeptStatus) {
    SeederOptions options{{{"clip.mkv", 2 * MiB}}, 256 * 1024};
    options.uploadRateLimit = 1 * MiB;  // about two seconds: rates show on the way
    test::LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());
    auto item = std::make_shared<TorrentItem>(session.addMagnet(seeder.magnet()));
    // Every notification appends the value it brings, so the checks at the end can tell whether
    // any notification repeated the previous value.
    std::vector<double> progress;
    std::vector<qint64> downloaded;
    QObject::connect(item.get(), &TorrentItem::progressChanged,
                     [&] { progress.push_back(item->progress()); });
    QObject::connect(item.get(), &TorrentItem::allTimeDownloadChanged,
                     [&] { downloaded.push_back(item->allTimeDownload()); });
    bool rateSeen = false;
    // Some notifications may carry a zero rate. It is enough that one of them shows a positive
    // rate during the transfer.
    QObject::connect(item.get(), &TorrentItem::downloadRateChanged,
                     [&] { rateSeen = rateSeen || item->downloadRate() > 0; });
    ASSERT_TRUE(
        test::waitUntil([&] { return item->numPeers() == 1 && item->numSeeds() == 1; }, 30'000));
    ASSERT_TRUE(test::waitUntil([&] { return item->progress() == 1.0; }, 30'000));
    EXPECT_TRUE(rateSeen);
    // Progress reaching 1.0 is not taken to mean the all-time total already shows 2 MiB, so the
    // total gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return item->allTimeDownload() >= 2 * MiB; }, 10'000));
    // adjacent_find returns end only when no two neighbouring entries are equal, which shows that
    // no notification carried an unchanged value.
    EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end());
    EXPECT_EQ(std::adjacent_find(downloaded.begin(), downloaded.end()), downloaded.end());
}
