// The player model playing torrents with the real engine, real libmpv and the loopback seeder:
// loading stages, the file chosen in a playlist, the metadata wait, torrents without playable
// files, the piece map of a partly downloaded file, and a stalled stream that must never hold
// up the main thread; the next episode fetched ahead and started by itself.
#include "engine/RTPieceScheduler.h"
#include "engine/RTStreamProtocol.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/playback/PlayerHarness.h"
#include "tests/support/Media.h"

#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace rillow {
namespace {

using test::KiB;
using test::LoopbackSeeder;
using test::SeederOptions;
using test::waitUntil;
using Stage = PlayerModel::LoadingStage;
using Clock = std::chrono::steady_clock;

// 20 s at about 0.6 Mbit/s: a megabyte and a half, many seconds at the throttled rates below.
QString streamClip() {
    test::ClipSpec spec;
    spec.seconds = 20;
    spec.videoBitrateKbps = 500;
    return test::makeClip(spec);
}

// Builds the one seeder a test uses: every file goes under the folder "Show" in 64 KiB pieces, and
// the rate, 0 when a test passes none, is handed on unchanged as the upload limit.
std::unique_ptr<LoopbackSeeder> seederOf(std::vector<test::SeedFile> files, int rate = 0) {
    SeederOptions options;
    options.files = std::move(files);
    // At 64 KiB a clip of a megabyte and a half spans about two dozen pieces, enough for the piece
    // map and head/tail checks to see separate ranges.
    options.pieceSize = static_cast<int>(64 * KiB);
    options.uploadRateLimit = rate;
    // The folder appears again in the subtitle media names, between the file's name and the
    // torrent's.
    options.folder = "Show";
    auto seeder = std::make_unique<LoopbackSeeder>(options);
    // EXPECT and not ASSERT, because gtest's fatal assertions can only return from void functions;
    // a failed seeder is still returned and the test fails on it later.
    EXPECT_TRUE(seeder->ok());
    return seeder;
}

// The engine's addTorrentData takes a QByteArray; the vector's unsigned size is cast to Qt's
// signed qsizetype.
QByteArray bytesOf(const std::vector<char>& data) {
    return QByteArray(data.data(), qsizetype(data.size()));
}

class PlayerTorrentTest : public test::PlayerHarness {};

TEST_F(PlayerTorrentTest, PlaysThroughTheStreamURIWithLoadingStages) {
    const QString clip = streamClip();
    ASSERT_FALSE(clip.isEmpty());
    // At 200 KiB/s the fetching stage lasts long enough to be seen between connecting and
    // playable.
    auto seeder = seederOf({{"Movie.mkv", 0, clip.toStdString()}}, static_cast<int>(200 * KiB));
    auto item = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    // The stage at open time goes in first, because the signal is connected only after open()
    // returns and its first change would otherwise be the only record.
    std::vector<Stage> stages{player.loadingStage()};
    QObject::connect(&player, &PlayerModel::loadingStageChanged,
                     [&] { stages.push_back(player.loadingStage()); });
    EXPECT_TRUE(player.isBuffering());

    // The failure message reports how far the stream got: metadata, live readers and pieces held.
    ASSERT_TRUE(playing(player, 60'000))
        << "metadata " << item->hasMetadata() << ", readers "
        << player.streamProtocol()->liveReaderCount() << ", pieces "
        << item->haveBitmap().count('\1') << " of " << item->pieceCount();
    EXPECT_TRUE(waitUntil([&] { return player.timePos() > 1; }, 30'000));
    // Each emission appends, so a stage emitted twice or out of order fails this exact comparison.
    EXPECT_EQ(stages, (std::vector<Stage>{Stage::connecting, Stage::fetching, Stage::playable}));
    // One live reader means mpv opened the torrent through the stream protocol.
    EXPECT_EQ(player.streamProtocol()->liveReaderCount(), 1) << "mpv reads through the protocol";
    // The focus pairs the info hash with the file index; a single-file torrent plays index 0.
    EXPECT_EQ(engine.playbackFocus(), (PlaybackFocus{item->infoHash(), 0}));
    EXPECT_EQ(player.currentFileIndex(), 0);
    EXPECT_EQ(player.displayName(), QStringLiteral("Movie.mkv"));
    EXPECT_FALSE(player.errorMessage());
    finish(player);
    // After finish the optional focus is empty.
    EXPECT_FALSE(engine.playbackFocus()) << "closing the window ends the focus";
}

TEST_F(PlayerTorrentTest, PlaylistReopensOnTheFileWatchedLast) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    // Three copies of one clip make a playlist whose files differ only by name.
    auto seeder = seederOf({{"ep1.mkv", 0, clip.toStdString()},
                            {"ep2.mkv", 0, clip.toStdString()},
                            {"ep3.mkv", 0, clip.toStdString()}});
    auto item = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(item);
    // Opened at once, as the application does: a torrent left without a window when its
    // metadata arrives is paused by the engine and loses its only peer for a while.
    PlayerModel& first = open(item);
    ASSERT_TRUE(waitUntil([&] { return item->hasMetadata(); }, 30'000));
    const QList<FileInfo> files = item->playableFiles();
    ASSERT_EQ(files.size(), 3);
    ASSERT_TRUE(item->isPlaylist());
    // The second file is described for subtitle lookup without being played: both scopes are the
    // torrent's info hash, and the names run from the file outward.
    const auto media = first.subtitleMedia(files[1]);
    ASSERT_TRUE(media);
    EXPECT_EQ(media->scope, item->infoHash());
    EXPECT_EQ(media->fileIndex, files[1].fileIndex);
    EXPECT_EQ(media->names,
              (QStringList{QStringLiteral("ep2.mkv"), QStringLiteral("Show"), item->name()}))
        << "file, enclosing folders going up, torrent";
    EXPECT_EQ(media->size, files[1].length);
    EXPECT_EQ(media->playlistScope, item->infoHash());
    // Nothing is stored as last played for this torrent yet, so the first window starts on the
    // first playable file.
    ASSERT_TRUE(waitUntil([&] { return first.currentFileIndex() == files[0].fileIndex; }));
    ASSERT_TRUE(playing(first)) << "stage " << int(first.loadingStage()) << ", buffering "
                                << first.isBuffering() << ", readers "
                                << first.streamProtocol()->liveReaderCount() << ", pieces "
                                << item->haveBitmap().count('\1') << " of " << item->pieceCount()
                                << ", peers " << item->numPeers();
    // The switch is checked right after the call, with no event loop turn, so the index, the
    // stored last-played file and the engine's focus all change inside nextFile.
    first.nextFile();
    EXPECT_EQ(first.currentFileIndex(), files[1].fileIndex);
    EXPECT_EQ(resume.lastPlayedFile(item->infoHash()), files[1].fileIndex);
    EXPECT_EQ(engine.playbackFocus(), (PlaybackFocus{item->infoHash(), files[1].fileIndex}));
    ASSERT_TRUE(playing(first));
    // Later windows play from disk.
    ASSERT_TRUE(waitUntil([&] { return item->handle()->isSeed(); }, 30'000));
    finish(first);

    struct Reopen {
        const char* name;
        std::optional<int> lastPlayed;  // overrides what the first window stored
        int expected;
    };
    // Index 99 matches none of the three files, so the player falls back to the first playable
    // one.
    const Reopen cases[] = {
        {"the file watched last", std::nullopt, files[1].fileIndex},
        {"the first when that index is gone", 99, files[0].fileIndex},
    };
    for (const Reopen& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the second case overrides the store; the first relies on files[1], which nextFile
        // stored above.
        if (c.lastPlayed) resume.setLastPlayed(item->infoHash(), *c.lastPlayed);
        PlayerModel& again = open(item);
        EXPECT_TRUE(waitUntil([&] { return again.currentFileIndex() == c.expected; }));
        EXPECT_TRUE(playing(again));
        // QFileInfo::fileName drops the "Show" folder from the path, matching the name the player
        // shows.
        EXPECT_EQ(
            again.displayName(),
            QFileInfo(c.expected == files[1].fileIndex ? files[1].path : files[0].path).fileName());
        finish(again);
    }
}

// A season pack from a throttled seeder: while the first episode plays, the second's head and
// tail come without the first ever waiting for its pieces; the last seconds say "Next: …", and
// at the end the second episode starts by itself, with the focus and the last-played file
// moved to it.
TEST_F(PlayerTorrentTest, TheNextEpisodeIsFetchedAheadAndStartsByItself) {
    // Turns on autoplay, which the automatic start of episode two at the end depends on.
    setAutoplay(true);
    test::ClipSpec spec;
    spec.container = test::ClipSpec::Container::mp4;
    // For that reason the check below wants episode two's tail on disk as well as its head.
    spec.indexAtStart = false;  // mpv reads the tail before the first frame
    spec.videoBitrateKbps = 800;
    spec.seconds = 16;
    const QString first = test::makeClip(spec);
    // The second clip is longer, 28 s against 16 s, so it has pieces between its head and tail.
    spec.seconds = 28;  // a playlist's files are alike in size
    const QString second = test::makeClip(spec);
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    auto seeder = seederOf(
        {{"Show.S01E01.mp4", 0, first.toStdString()}, {"Show.S01E02.mp4", 0, second.toStdString()}},
        static_cast<int>(400 * KiB));
    auto item = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    ASSERT_TRUE(waitUntil([&] { return item->hasMetadata(); }, 30'000));
    const QList<FileInfo> files = item->playableFiles();
    ASSERT_EQ(files.size(), 2);
    const int one = files[0].fileIndex;
    const int two = files[1].fileIndex;
    ASSERT_TRUE(playing(player));
    ASSERT_EQ(player.currentFileIndex(), one);

    // The second file's head and tail, as pieces.
    const RTHandle& handle = *item->handle();
    const std::int64_t size = files[1].length;
    const std::pair<std::int64_t, std::int64_t> head = {
        handle.pieceIndexForFile(two, 0),
        handle.pieceIndexForFile(two, RTPieceScheduler::headBytes(size) - 1)};
    const std::pair<std::int64_t, std::int64_t> tail = {
        handle.pieceIndexForFile(two, size - RTPieceScheduler::tailBytes(size)),
        handle.pieceIndexForFile(two, size - 1)};
    // If head and tail met or overlapped, having them would not tell a fetch of the ends from a
    // full download.
    ASSERT_LT(head.second + 1, tail.first) << "the second file has a middle";

    bool running = false;  // the first episode is past its start
    bool waited = false;   // and stalled after that
    bool ended = false;
    bool headAndTailAtEnd = false;
    QString notice;
    // Past 1 s only, so the buffering at open is not counted as a wait.
    QObject::connect(&player, &PlayerModel::timePosChanged, [&] {
        if (player.currentFileIndex() == one && player.timePos() > 1) running = true;
    });
    // Any buffering of episode one after it ran and before its end counts as waiting for a piece.
    QObject::connect(&player, &PlayerModel::isBufferingChanged, [&] {
        if (running && player.isBuffering() && player.currentFileIndex() == one && !ended)
            waited = true;
    });
    // Only non-empty notices are kept, so the check below sees what was shown even if it is later
    // cleared.
    QObject::connect(&player, &PlayerModel::nextEpisodeChanged, [&] {
        if (!player.nextEpisodeNotice().isEmpty()) notice = player.nextEpisodeNotice();
    });
    // Acts on episode one's first end only, and at that moment checks that both of episode two's
    // piece ranges are kept.
    QObject::connect(&player, &PlayerModel::didReachEndChanged, [&] {
        if (!player.didReachEnd() || player.currentFileIndex() != one || ended) return;
        ended = true;
        headAndTailAtEnd = handle.hasPiecesKept(head.first, head.second) &&
                           handle.hasPiecesKept(tail.first, tail.second);
    });
    // The engine names the file to fetch ahead; it turns to episode two only as the first nears
    // its end.
    EXPECT_TRUE(waitUntil([&] { return engine.nextFile() == two; }))
        << "the first episode is within minutes of its end";

    // Autoplay must bring episode two to a ready state with its position advancing within 60 s.
    ASSERT_TRUE(waitUntil(
        [&] {
            return player.currentFileIndex() == two && player.isReady() && player.timePos() > 0;
        },
        60'000))
        << "ended " << ended << ", file " << player.currentFileIndex();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(headAndTailAtEnd) << "the second episode's head and tail were on disk";
    EXPECT_FALSE(waited) << "the first episode never waited for a piece";
    EXPECT_EQ(notice, QStringLiteral("Next: Show.S01E02.mp4"));
    EXPECT_EQ(engine.playbackFocus(), (PlaybackFocus{item->infoHash(), two}));
    EXPECT_EQ(resume.lastPlayedFile(item->infoHash()), two);
    // With the last file playing the engine has no next file.
    EXPECT_FALSE(engine.nextFile()) << "the last episode has none after it";
}

TEST_F(PlayerTorrentTest, MetadataWaitEndsInTheMagnetErrorAndClearsTheFocus) {
    const QString clip = test::mkvWithSubtitles();
    ASSERT_FALSE(clip.isEmpty());
    auto seeder = seederOf({{"Film.mkv", 0, clip.toStdString()}});
    auto seeded = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(seeded);
    // Metadata that arrives within the wait plays.
    PlayerModel& player = open(seeded, 30);
    ASSERT_TRUE(playing(player));
    EXPECT_EQ(engine.playbackFocus(), (PlaybackFocus{seeded->infoHash(), 0}));

    // No peer ever answers for this one.
    auto lost = engine.addMagnet(QStringLiteral("magnet:?xt=urn:btih:") + QString(40, 'c'));
    ASSERT_TRUE(lost);
    QStringList announced;
    QObject::connect(&player, &PlayerModel::sourceSwitched,
                     [&](const QString& key) { announced.append(key); });
    // Shortening the wait to 1.5 s makes the timeout testable; the 1400 ms bound below leaves
    // slack for timer precision.
    player.setMetadataWaitSeconds(1.5);
    const auto switched = Clock::now();
    // The source's key is announced and the stage reset to connecting before switchSource returns.
    player.switchSource(lost);
    EXPECT_EQ(announced, QStringList{QString(40, 'c')});
    EXPECT_EQ(player.loadingStage(), Stage::connecting);
    EXPECT_FALSE(player.isReady());
    ASSERT_TRUE(waitUntil([&] { return player.errorMessage().has_value(); }, 10'000));
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - switched).count();
    EXPECT_EQ(*player.errorMessage(),
              QStringLiteral("Couldn't resolve the magnet link. Check the link and try again."));
    // The error comes no sooner than about the wait, so it is the timeout and not an immediate
    // failure.
    EXPECT_GE(waited, 1400);
    EXPECT_FALSE(engine.playbackFocus());
    // After the failure no file is selected.
    EXPECT_EQ(player.currentFileIndex(), -1);
}

TEST_F(PlayerTorrentTest, TorrentWithoutPlayableFiles) {
    // A torrent built from metadata alone whose files, text and image, are neither playable.
    auto item = engine.addTorrentData(bytesOf(test::makeTorrentWithoutData(
        {{"readme.txt", 100 * KiB}, {"cover.jpg", 300 * KiB}}, static_cast<int>(64 * KiB))));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    // The player reaches noPlayableMedia with no buffering and no error; with no file to map, the
    // piece map stays empty.
    ASSERT_TRUE(waitUntil([&] { return player.noPlayableMedia(); }));
    EXPECT_FALSE(player.isBuffering());
    EXPECT_FALSE(player.errorMessage());
    EXPECT_FALSE(engine.playbackFocus());
    EXPECT_EQ(player.loadingStage(), Stage::fetching);
    EXPECT_EQ(player.pieceMap(), PlayerModel::PieceMap{});
}

TEST_F(PlayerTorrentTest, PieceMapAndSeekPreviewOfAPartlyDownloadedFile) {
    const QString clip = streamClip();
    ASSERT_FALSE(clip.isEmpty());
    // Never connected to: the half of the file placed on disk is all there is.
    auto seeder = seederOf({{"Movie.mkv", 0, clip.toStdString()}});
    const int64_t size = QFileInfo(clip).size();
    const int64_t piece = 64 * KiB;
    // Ceiling division: a file of 24.5 pieces has 25, the last partial; kept is half rounded down,
    // so the copy ends on a piece boundary.
    const int64_t pieces = (size + piece - 1) / piece;
    const int64_t kept = pieces / 2;
    ASSERT_GE(pieces, 8);
    // Writes the first kept pieces' bytes of file 0 into the downloads folder, where the engine
    // must find them when the torrent is added.
    ASSERT_TRUE(test::placePartialCopy(*seeder, 0, downloads().toStdString(), kept * piece));
    auto item = engine.addTorrentData(bytesOf(seeder->torrentData()));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    // The bitmap is filled asynchronously; this waits for one bit per piece with exactly kept set.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto bits = player.pieceMap().bits;
            return bits.size() == pieces && bits.count(true) == kept;
        },
        30'000))
        << player.pieceMap().bits.size() << " bits, " << player.pieceMap().bits.count(true)
        << " set";
    const QList<bool> bits = player.pieceMap().bits;
    // The set bits form a prefix: pieces 0 to kept-1 and none after.
    for (int64_t i = 0; i < pieces; ++i) EXPECT_EQ(bits[i], i < kept) << "piece " << i;

    struct PreviewCase {
        double fraction;
        PlayerModel::Availability expected;
    };
    // Fractions map onto pieces-1 intervals: with 24 pieces and 12 kept, lastDownloaded is 11/23 ≈
    // 0.478 and firstMissing 12/23 ≈ 0.522, the points on either side of the boundary.
    const double lastDownloaded = double(kept - 1) / double(pieces - 1);
    const double firstMissing = double(kept) / double(pieces - 1);
    // The -0.5 and 1.5 cases show fractions outside 0..1 are clamped for availability as well as
    // time.
    const PreviewCase cases[] = {
        {-0.5, PlayerModel::Availability::downloaded},
        {0, PlayerModel::Availability::downloaded},
        {lastDownloaded, PlayerModel::Availability::downloaded},
        {firstMissing, PlayerModel::Availability::notDownloaded},
        {0.9, PlayerModel::Availability::notDownloaded},
        {1.5, PlayerModel::Availability::notDownloaded},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.fraction);
        const auto preview = player.seekPreview(c.fraction);
        EXPECT_EQ(preview.availability, c.expected);
        // Preview time is the clamped fraction of the duration, so -0.5 previews 0 s and 1.5 the
        // end.
        EXPECT_DOUBLE_EQ(preview.time, std::clamp(c.fraction, 0.0, 1.0) * player.duration());
    }
}

// A `.torrent` nobody seeds: the window says what it waits for instead of spinning silently.
TEST_F(PlayerTorrentTest, ATorrentWithoutPeersSaysItIsWaitingForThem) {
    auto item = engine.addTorrentData(
        bytesOf(test::makeTorrentWithoutData({{"Film.mkv", 2 * 1024 * KiB}}, 64 * KiB)));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    // The notice is the model's own constant; buffering stays on and the stage stays fetching,
    // with no error.
    ASSERT_TRUE(waitUntil([&] { return player.notice() == PlayerModel::waitingForPeersText; }))
        << player.notice().toStdString();
    EXPECT_TRUE(player.isBuffering());
    EXPECT_EQ(player.loadingStage(), Stage::fetching);
    EXPECT_FALSE(player.errorMessage());
}

// Half of the file on disk and no peer for the rest: a seek into the missing half shows
// buffering with the reason, and the target that never played is not saved as the position.
TEST_F(PlayerTorrentTest, ASeekWhereNoPeerHasTheDataWaitsAndKeepsThePlayedPosition) {
    // Long enough that both the played position and the seek target are positions worth
    // saving (more than 5 s in, more than 15 s before the end).
    test::ClipSpec spec;
    spec.seconds = 60;
    spec.videoBitrateKbps = 300;
    const QString clip = test::makeClip(spec);
    ASSERT_FALSE(clip.isEmpty());
    auto seeder = seederOf({{"Movie.mkv", 0, clip.toStdString()}});
    const int64_t size = QFileInfo(clip).size();
    // Half the file's bytes are placed; only the torrent bytes reach the engine below, so the rest
    // never arrives.
    ASSERT_TRUE(test::placePartialCopy(*seeder, 0, downloads().toStdString(), size / 2));
    auto item = engine.addTorrentData(bytesOf(seeder->torrentData()));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    ASSERT_TRUE(playing(player));
    // Past 6 s, beyond the 5 s below which a position isn't saved.
    ASSERT_TRUE(waitUntil([&] { return player.timePos() > 6; }, 30'000));
    EXPECT_FALSE(player.isBuffering());
    EXPECT_TRUE(player.notice().isEmpty()) << "playing: nothing to wait for";
    // Confirms the target lies in the missing half before seeking.
    ASSERT_EQ(player.seekPreview(0.6).availability, PlayerModel::Availability::notDownloaded);
    const double played = player.timePos();

    // 0.6 of a 60 s clip is 36 s, more than 15 s before the end, so it would be saved had it
    // played.
    player.seekToSeconds(0.6 * player.duration());
    EXPECT_TRUE(waitUntil([&] {
        return player.isBuffering() && player.notice() == PlayerModel::waitingForPeersText;
    })) << "buffering "
        << player.isBuffering() << ", notice " << player.notice().toStdString();
    finish(player);
    // The saved position lies within 3 s after the last played one, so the unreached 36 s was not
    // stored.
    const auto saved = resume.position(item->infoHash(), 0);
    ASSERT_TRUE(saved);
    EXPECT_GE(*saved, played);
    EXPECT_LT(*saved, played + 3) << "the unreached target " << 0.6 * player.duration();
}

// The watched torrent's files cannot be written (the disk is full): the read mpv is blocked in
// ends, the user reads why, the torrent is held, and the rest of the library is untouched.
TEST_F(PlayerTorrentTest, AFileErrorOfTheWatchedTorrentEndsPlaybackWithItsMessage) {
    const QString clip = streamClip();
    ASSERT_FALSE(clip.isEmpty());
    // At 8 KiB/s the download stays far from complete, so mpv's read is still blocked when the
    // error arrives.
    auto seeder = seederOf({{"Movie.mkv", 0, clip.toStdString()}}, static_cast<int>(8 * KiB));
    auto item = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    // A second torrent in the library, which the first one's error must leave alone.
    auto other = engine.addTorrentData(
        bytesOf(test::makeTorrentWithoutData({{"Other.mkv", 1024 * KiB}}, 64 * KiB)));
    ASSERT_TRUE(item && other);
    PlayerModel& player = open(item);
    ASSERT_TRUE(waitUntil([&] { return player.streamProtocol()->liveReaderCount() == 1; }))
        << "mpv reads the stream";

    // Feeds a file error alert straight into the engine as if the session had reported it.
    AlertEvent error;
    error.type = RTAlertTypeFileError;
    error.infoHash = item->infoHash();
    error.errorMessage = QStringLiteral("No space left on device");
    engine.handleEvent(error);
    // The message is set before handleEvent returns, formatted from downloadErrorText with the
    // alert's text.
    EXPECT_EQ(player.errorMessage(),
              PlayerModel::downloadErrorText.arg(QStringLiteral("No space left on device")));
    EXPECT_FALSE(player.isBuffering());
    EXPECT_TRUE(waitUntil([&] { return player.streamProtocol()->liveReaderCount() == 0; }))
        << "the blocked read ended";
    EXPECT_FALSE(engine.playbackFocus());
    // The failed torrent is held but keeps its place in the order, ahead of the other.
    EXPECT_EQ(engine.activeState(item->infoHash()), false) << "held";
    EXPECT_EQ(engine.order(), QStringList({item->infoHash(), other->infoHash()}));
    EXPECT_FALSE(other->lastError());
    // Checked again after the reader ended, so mpv's end of stream cannot have replaced the
    // message.
    EXPECT_EQ(player.errorMessage(),
              PlayerModel::downloadErrorText.arg(QStringLiteral("No space left on device")))
        << "mpv's end of the stream does not hide the reason";
}

TEST_F(PlayerTorrentTest, AStalledTorrentNeverStallsTheMainThread) {
    const QString clip = streamClip();
    ASSERT_FALSE(clip.isEmpty());
    // 120 KiB/s keeps the cache short, so pausing the seeder soon leaves mpv without data.
    auto seeder = seederOf({{"Movie.mkv", 0, clip.toStdString()}}, static_cast<int>(120 * KiB));
    auto item = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(item);
    PlayerModel& player = open(item);
    ASSERT_TRUE(playing(player, 60'000));
    ASSERT_TRUE(waitUntil([&] { return player.timePos() > 1; }, 30'000));
    seeder->pause();
    // mpv plays what it has, then its stream read waits for a piece that never comes.
    ASSERT_TRUE(waitUntil([&] { return player.isBuffering(); }, 60'000))
        << "playback never ran out of data";
    const double stalledAt = player.timePos();
    // A predicate that never holds makes waitUntil just run the event loop for one second.
    waitUntil([] { return false; }, 1000);
    ASSERT_TRUE(player.isBuffering());
    // Exact equality shows the position did not move during that second.
    EXPECT_EQ(player.timePos(), stalledAt) << "playback is stuck";
    EXPECT_LT(item->haveBitmap().count('\1'), item->pieceCount());

    // Every call here goes to the player while its stream read blocks; each is timed on the main
    // thread.
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"togglePause", [&] { player.togglePause(); }},
        {"setPlaying", [&] { player.setPlaying(true); }},
        {"seekRelative", [&] { player.seekRelative(5); }},
        {"seekToSeconds", [&] { player.seekToSeconds(15); }},
        {"scrub", [&] { player.scrub(0.9); }},
        {"endScrub", [&] { player.endScrub(); }},
        {"setVolume", [&] { player.setVolume(60); }},
        {"toggleMute", [&] { player.toggleMute(); }},
        {"selectAudio", [&] { player.selectAudio(1); }},
        {"subtitlesOff", [&] { player.subtitlesOff(); }},
        {"refreshTracks", [&] { player.refreshTracks(); }},
    };
    // With three rounds, the median after sorting is times[1].
    constexpr int kRounds = 3;
    for (const auto& [name, call] : calls) {
        std::vector<double> times;
        for (int round = 0; round < kRounds; ++round) {
            const auto started = Clock::now();
            call();
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - started).count());
            // Events run between rounds so signals queued by one call are handled outside the next
            // call's timing.
            QCoreApplication::processEvents();
        }
        std::sort(times.begin(), times.end());
        // Each call prints a figure line; only the median is held to 100 ms.
        std::printf("[ figure ] %-14s median %.2f ms, worst %.2f ms\n", name, times[kRounds / 2],
                    times.back());
        // The median of three forgives one scheduling hiccup of a loaded machine; a call that
        // waits on the blocked read would wait every time.
        EXPECT_LT(times[kRounds / 2], 100.0) << name;
    }
    EXPECT_FALSE(player.audioTracks().empty()) << "the track list is read while the read blocks";
    EXPECT_TRUE(player.isBuffering()) << "still stalled after the calls";

    // Another source replaces the stalled stream at once.
    const QString local = test::mkvWithSubtitles();
    const auto switchStarted = Clock::now();
    // switchSource must return within 100 ms even with the old reader blocked.
    player.switchSource(LocalMediaItem::make({QUrl::fromLocalFile(local)}));
    const double switchMs =
        std::chrono::duration<double, std::milli>(Clock::now() - switchStarted).count();
    std::printf("[ figure ] switchSource   %.2f ms\n", switchMs);
    EXPECT_LT(switchMs, 100.0);
    EXPECT_TRUE(playing(player));
    // The local file is not read through the protocol, so a count of 0 means the blocked reader
    // was released.
    EXPECT_EQ(player.streamProtocol()->liveReaderCount(), 0) << "the blocked reader is gone";

    const auto started = Clock::now();
    // shutdown returns at once; mpv's destruction finishes later and is observed through
    // teardownFinished.
    player.shutdown();
    const double shutdownMs =
        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    ASSERT_TRUE(waitUntil([&] { return player.teardownFinished().isFinished(); }, 10'000));
    const double teardownMs =
        std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("[ figure ] shutdown on the main thread %.2f ms, mpv destroyed after %.0f ms\n",
                shutdownMs, teardownMs);
    EXPECT_LT(shutdownMs, 100.0);
    // After shutdown the player holds no stream protocol.
    EXPECT_EQ(player.streamProtocol(), nullptr);
}

}  // namespace
}  // namespace rillow
