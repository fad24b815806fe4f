/*
 * Tests the torrent engine end to end on a real libtorrent session: adding magnets and .torrent
 * data with the history and display order this records, the policy that decides which torrents run
 * from the playback focus and the transfer and seed settings, the focus driving piece priorities,
 * and what a restart restores from the stored order and resume files. Each test calls start() to
 * build the three stores and the engine over a temporary home. restart() rebuilds them, so
 * persistence is checked only through UserDefaults and the state folder. Loopback seeders supply
 * real data where a test needs metadata or completion.
 */
#include "engine/RTPieceScheduler.h"
#include "engine/TorrentEngine.h"
#include "platform/UserDefaults.h"
#include "stores/HistoryStore.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <fstream>
#include <iterator>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

using namespace rillow;
using rillow::test::LoopbackSeeder;
using rillow::test::MiB;
using rillow::test::SeederOptions;
using rillow::test::waitUntil;

namespace {

// Reads libtorrent's own paused flag rather than the engine's activeState, so a test can see the
// decision applied to the handle; that flag lags the decision, which is why callers wrap it in
// waitUntil.
bool pausedInLibtorrent(const TorrentItem& item) {
    return static_cast<bool>(item.handle()->handle().flags() & lt::torrent_flags::paused);
}

QByteArray bytesOf(const std::vector<char>& data) {
    return QByteArray(data.data(), qsizetype(data.size()));
}

// A torrent with metadata and no data anywhere: it stays incomplete.
QByteArray torrentWithoutData(const std::string& name, int files = 1) {
    // Files are named name0.mkv, name1.mkv and so on, each 3 MiB with 1 MiB pieces, so files = 2
    // gives six pieces: file 0 spans pieces 0-2 and file 1 spans pieces 3-5.
    std::vector<test::SeedFile> list;
    for (int i = 0; i < files; ++i) list.push_back({name + std::to_string(i) + ".mkv", 3 * MiB});
    return bytesOf(test::makeTorrentWithoutData(list, 1 * MiB, name));
}

// Repeating one hex character 40 times gives each test its own well-formed v1 info hash that no
// seeder here serves, so such a torrent stays without metadata.
std::string unknownMagnet(char digit) {
    return "magnet:?xt=urn:btih:" + std::string(40, digit) + "&dn=unknown";
}

class EngineTest : public rillow::test::TempHomeTest {
protected:
    // The engine takes references to the stores, so they are created first.
    void start() {
        history = std::make_unique<HistoryStore>();
        seed = std::make_unique<SeedSettingsStore>();
        transfer = std::make_unique<TransferSettingsStore>();
        engine = std::make_unique<TorrentEngine>(downloads(), *seed, *transfer, *history);
    }
    // The engine is destroyed before start() replaces the stores it refers to; the other order
    // would leave it holding dangling references while it shuts down.
    void restart() {
        engine.reset();
        start();
    }
    QString downloads() const { return home.path() + QStringLiteral("/Downloads"); }
    // A null item is passed through untouched; a timeout only records a non-fatal failure, and the
    // item is still returned.
    std::shared_ptr<TorrentItem> withMetadata(std::shared_ptr<TorrentItem> item) {
        if (item) {
            EXPECT_TRUE(waitUntil([&] { return item->hasMetadata(); }, 30'000));
        }
        return item;
    }

    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<SeedSettingsStore> seed;
    std::unique_ptr<TransferSettingsStore> transfer;
    std::unique_ptr<TorrentEngine> engine;
};

}  // namespace

TEST_F(EngineTest, AddingRecordsHistoryOnceAndKeepsOrder) {
    start();
    EXPECT_TRUE(QFileInfo(TorrentEngine::stateFolder()).isDir());
    EXPECT_EQ(TorrentEngine::stateFolder(), home.dataHome() + QStringLiteral("/Rillow/State"));
    const QString magnet = QString::fromStdString(unknownMagnet('b'));
    auto first = engine->addMagnet(magnet);
    ASSERT_TRUE(first);
    auto data = engine->addTorrentData(torrentWithoutData("Data"));
    ASSERT_TRUE(data);
    // Upper-casing the whole magnet and then restoring only the scheme prefix leaves the hash and
    // name upper-case, so this checks that the hash is matched regardless of case.
    EXPECT_EQ(engine->addMagnet(magnet.toUpper().replace(QStringLiteral("MAGNET:?XT=URN:BTIH:"),
                                                         QStringLiteral("magnet:?xt=urn:btih:"))),
              first)
        << "the same torrent again is the same item";
    // The duplicate add is not recorded: two entries, and index 1 holds the magnet added first, so
    // history lists the newest first while order() lists the oldest first.
    EXPECT_EQ(history->entries().size(), 2);
    EXPECT_EQ(history->entries()[1].magnet, magnet);
    EXPECT_FALSE(history->entries()[0].magnet.has_value()) << ".torrent data has no magnet";
    EXPECT_EQ(engine->order(), QStringList({first->infoHash(), data->infoHash()}));
    EXPECT_EQ(engine->orderedItems().front(), data);

    // promote moves the item to the end of order(), and the new order is written to UserDefaults
    // at once.
    engine->promote(first);
    EXPECT_EQ(engine->order().last(), first->infoHash());
    EXPECT_EQ(UserDefaults::standard().stringList(TorrentEngine::orderDefaultsKey),
              engine->order());

    // A non-hex hash and truncated bencode both yield null and add no item.
    EXPECT_FALSE(engine->addMagnet(QStringLiteral("magnet:?xt=urn:btih:nothex")));
    EXPECT_FALSE(engine->addTorrentData("d8:announce3:bad"));
    EXPECT_EQ(engine->items().size(), 2u);
}

// Background downloads off: the watched torrent runs, others with metadata pause, torrents still
// resolving keep running; removing the watched torrent clears the focus; when nothing may run the
// session pauses, and a new magnet resumes it.
TEST_F(EngineTest, PolicyWithoutBackgroundDownloads) {
    start();
    LoopbackSeeder seeder{SeederOptions{
        {{"a.mkv", 8 * MiB}}, 256 * 1024, "content", test::TorrentKind::hybrid, 256 * 1024}};
    ASSERT_TRUE(seeder.ok());
    auto a = withMetadata(engine->addMagnet(QString::fromStdString(seeder.magnet())));
    auto b = engine->addTorrentData(torrentWithoutData("B"));
    auto resolving = engine->addMagnet(QString::fromStdString(unknownMagnet('c')));
    ASSERT_TRUE(a && b && resolving);

    // activeState answers at once from the policy; libtorrent's flags catch up asynchronously.
    engine->setPlaybackFocus(a->infoHash(), 0);
    EXPECT_EQ(engine->activeState(a->infoHash()), true);
    EXPECT_EQ(engine->activeState(b->infoHash()), false);
    // A torrent without metadata keeps running even though it is not watched, so it can go on
    // resolving.
    EXPECT_EQ(engine->activeState(resolving->infoHash()), true);
    EXPECT_TRUE(waitUntil([&] { return pausedInLibtorrent(*b) && !pausedInLibtorrent(*a); }));
    EXPECT_FALSE(pausedInLibtorrent(*resolving));

    engine->remove(a);
    EXPECT_FALSE(engine->playbackFocus().has_value());
    EXPECT_FALSE(engine->item(a->infoHash()));
    EXPECT_FALSE(engine->order().contains(a->infoHash()));
    engine->remove(resolving);
    // Only b is left, and it may not run, so the engine pauses the whole session instead of each
    // torrent.
    EXPECT_TRUE(waitUntil([&] { return engine->session()->isPaused(); }))
        << "nothing may run: the session itself pauses";
    auto fresh = engine->addMagnet(QString::fromStdString(unknownMagnet('d')));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(engine->activeState(fresh->infoHash()), true);
    EXPECT_TRUE(waitUntil([&] { return !engine->session()->isPaused(); }));
}

// Background downloads on: others pause while the watched file is incomplete and resume once
// the poll sees every piece of it.
TEST_F(EngineTest, BackgroundDownloadsWaitForTheWatchedFile) {
    start();
    transfer->setBackgroundDownloadsEnabled(true);
    LoopbackSeeder seeder{SeederOptions{
        {{"a.mkv", 3 * MiB}}, 256 * 1024, "content", test::TorrentKind::hybrid, 1 * MiB}};
    ASSERT_TRUE(seeder.ok());
    auto b = engine->addTorrentData(torrentWithoutData("B"));
    // With no focus set, nothing is watched, so background downloads run.
    EXPECT_EQ(engine->activeState(b->infoHash()), true) << "nothing watched: background runs";
    auto a = withMetadata(engine->addMagnet(QString::fromStdString(seeder.magnet())));
    ASSERT_TRUE(a);
    engine->setPlaybackFocus(a->infoHash(), 0);
    EXPECT_FALSE(engine->focusedFileIsComplete());
    EXPECT_EQ(engine->activeState(b->infoHash()), false);
    ASSERT_TRUE(waitUntil([&] { return engine->focusedFileIsComplete(); }, 60'000));
    EXPECT_TRUE(engine->isFileComplete(*a, 0));
    // haveBitmap holds one byte per piece and is refreshed by the status poll, so it may trail the
    // completion check above by one poll.
    EXPECT_TRUE(waitUntil([&] { return a->haveBitmap() == QByteArray(12, 1); }, 2000))
        << "the next poll shows every piece";
    EXPECT_EQ(engine->activeState(b->infoHash()), true);
    EXPECT_TRUE(waitUntil([&] { return !pausedInLibtorrent(*b); }));
    EXPECT_TRUE(waitUntil([&] { return a->progress() == 1.0; }, 10'000)) << "status events flow";
}

// The focus tells the torrents' piece schedulers which file is watched: its head and tail come
// first and the other files wait; moving to another file of the torrent moves that; moving to
// another torrent gives the old one every file back.
TEST_F(EngineTest, TheFocusChoosesTheFilesThePiecesComeFrom) {
    start();
    auto a = engine->addTorrentData(torrentWithoutData("A", 2));  // pieces 0-2 and 3-5
    auto b = engine->addTorrentData(torrentWithoutData("B"));     // pieces 0-2
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(test::waitUntilChecked(a->handle()) && test::waitUntilChecked(b->handle()));
    struct Step {
        QString key;
        int file;
        std::vector<int> a;
        std::vector<int> b;
    };
    // The files are Matroska: the tail (the third piece) comes after the head, without deadline.
    // An untouched torrent keeps libtorrent's default priority, 4.
    constexpr int tail = RTPieceScheduler::kLateTail;
    // Step one watches file 0 of A (head 7 and 6, tail late), step two moves to file 1, and step
    // three watches B, which gives every piece of A priority 1 while an untouched torrent keeps 4.
    for (const Step& step : {Step{a->infoHash(), 0, {7, 6, tail, 0, 0, 0}, {4, 4, 4}},
                             Step{a->infoHash(), 1, {0, 0, 0, 7, 6, tail}, {4, 4, 4}},
                             Step{b->infoHash(), 0, {1, 1, 1, 1, 1, 1}, {7, 6, tail}}}) {
        SCOPED_TRACE(step.file);
        engine->setPlaybackFocus(step.key, step.file);
        EXPECT_EQ(test::piecePriorities(*a->handle()), step.a);
        EXPECT_EQ(test::piecePriorities(*b->handle()), step.b);
    }
    // With the focus on B and background downloads not enabled here, A is paused as in the policy
    // test.
    EXPECT_EQ(engine->activeState(a->infoHash()), false);
    EXPECT_EQ(engine->activeState(b->infoHash()), true);
}

TEST_F(EngineTest, RestartRestoresPausedAndKeepsTheStoredOrder) {
    start();
    auto x = engine->addTorrentData(torrentWithoutData("X"));
    auto y = engine->addTorrentData(torrentWithoutData("Y"));
    auto z = engine->addTorrentData(torrentWithoutData("Z"));
    ASSERT_TRUE(x && y && z);
    engine->setPlaybackFocus(y->infoHash(), 0);
    // A hash with no torrent behind it, placed in the stored order to check that such entries are
    // dropped.
    const QString removed = QString(40, QLatin1Char('e'));
    engine->shutdown();
    engine->shutdown();  // idempotent
    // The stored order is rewritten while no engine runs: z, the unknown hash, x. After restart
    // the unknown hash is gone and y, missing from the list, is appended, giving z, x, y.
    UserDefaults::standard().setStringList(TorrentEngine::orderDefaultsKey,
                                           {z->infoHash(), removed, x->infoHash()});
    restart();
    ASSERT_EQ(engine->items().size(), 3u);
    EXPECT_EQ(engine->order(), QStringList({z->infoHash(), x->infoHash(), y->infoHash()}));
    EXPECT_EQ(UserDefaults::standard().stringList(TorrentEngine::orderDefaultsKey),
              engine->order());
    // The focus is not persisted, so after restart nothing is watched and every torrent pauses.
    EXPECT_FALSE(engine->playbackFocus().has_value());
    for (const auto& [key, item] : engine->items()) {
        EXPECT_TRUE(item->hasMetadata());
        EXPECT_EQ(engine->activeState(key), false) << "nothing watched, no background downloads";
        EXPECT_TRUE(pausedInLibtorrent(*item));
    }
    EXPECT_TRUE(engine->session()->isPaused());
    // Turning on background downloads makes the engine re-evaluate at once, without a restart.
    transfer->setBackgroundDownloadsEnabled(true);  // the hook re-evaluates
    for (const auto& [key, item] : engine->items()) EXPECT_EQ(engine->activeState(key), true);
}

// Resume data of torrents with unsaved changes is saved every 30 s, not only at quit.
TEST_F(EngineTest, ResumeDataIsSavedPeriodically) {
    start();
    auto item = engine->addTorrentData(torrentWithoutData("Saved"));
    ASSERT_TRUE(item);
    const QString file = TorrentEngine::stateFolder() + QLatin1Char('/') + item->infoHash() +
                         QStringLiteral(".resume");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(
        waitUntil([&] { return QFile::exists(file); }, TorrentEngine::kAutosaveIntervalMs + 5'000));
    // The file must not appear much before one interval has passed; the one-second slack allows
    // for timer jitter.
    EXPECT_GE(clock.elapsed(), TorrentEngine::kAutosaveIntervalMs - 1'000) << "saved too early";
}

// With uploads on and ratio limit 2 a complete torrent seeds until it uploaded twice what it
// downloaded, by the totals its handle keeps from libtorrent's state updates (restored from its
// resume data, so no update can bring other figures); errors only set lastError.
TEST_F(EngineTest, SeedingLimitsFollowTheKeptTotals) {
    LoopbackSeeder seeder{SeederOptions{{{"done.mkv", 1 * MiB}}, 256 * 1024}};
    ASSERT_TRUE(seeder.ok());
    // The full 1 MiB is placed in Downloads before the engine starts, so the added torrent is
    // already complete and only needs checking.
    ASSERT_TRUE(test::placePartialCopy(seeder, 0, downloads().toStdString(), 1 * MiB));
    start();
    seed->setUploadEnabled(true);
    auto done = engine->addTorrentData(bytesOf(seeder.torrentData()));
    ASSERT_TRUE(done);
    const QString key = done->infoHash();
    const std::string resumeFile =
        (TorrentEngine::stateFolder() + QLatin1Char('/') + key + QStringLiteral(".resume"))
            .toStdString();
    // Only the key is kept; each round fetches the item from the new engine.
    done.reset();
    struct Step {
        qint64 uploaded;
        bool runs;
    };
    // With 1000 bytes downloaded, 1500 and 1999 give ratios below 2 and keep seeding; 2000 reaches
    // 2 exactly and stops, so the limit is met at equality.
    for (const Step& step : {Step{1500, true}, Step{1999, true}, Step{2000, false}}) {
        engine.reset();  // writes the resume file
        std::vector<char> bytes;
        {
            std::ifstream in(resumeFile, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), {});
        }
        lt::error_code error;
        // The resume file is decoded, its totals are overwritten and it is re-encoded, so the next
        // engine starts from these figures.
        lt::add_torrent_params params = lt::read_resume_data(bytes, error);
        ASSERT_FALSE(error) << error.message();
        params.total_uploaded = step.uploaded;
        params.total_downloaded = 1000;
        bytes = lt::write_resume_data_buf(params);
        std::ofstream(resumeFile, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), std::streamsize(bytes.size()));
        start();
        auto restored = engine->item(key);
        ASSERT_TRUE(restored);
        // Watched, it runs and checks its data; left, the seeding rules decide.
        engine->setPlaybackFocus(key, 0);
        ASSERT_TRUE(waitUntil(
            [&] {
                // Waiting for the seed state and the restored upload total ensures the seeding
                // rules are judged on these numbers.
                return restored->handle()->isSeed() && restored->allTimeUpload() == step.uploaded;
            },
            30'000));
        // Clearing the focus hands the decision to the seeding rules.
        engine->setPlaybackFocus(std::nullopt, 0);
        EXPECT_EQ(engine->activeState(key), step.runs) << step.uploaded;
        EXPECT_EQ(restored->allTimeUpload(), step.uploaded);
    }
    auto seeding = engine->item(key);
    // A ratio limit of 0 means no limit, so the torrent that stopped at ratio 2 runs again.
    seed->setRatioLimit(0);
    EXPECT_EQ(engine->activeState(key), true) << "no limit: seeds again";
    // With uploads off, a complete torrent that is not watched does not run.
    seed->setUploadEnabled(false);
    EXPECT_EQ(engine->activeState(key), false);

    AlertEvent error;
    error.type = RTAlertTypeFileError;
    error.infoHash = key;
    error.errorMessage = QStringLiteral("disk full");
    // A file error only sets lastError on the matching item.
    engine->handleEvent(error);
    EXPECT_EQ(seeding->lastError(), QStringLiteral("disk full"));
    // An event whose hash matches no item is ignored, so the earlier error stays.
    error.infoHash = QString(40, QLatin1Char('9'));
    error.errorMessage = QStringLiteral("not ours");
    engine->handleEvent(error);  // dropped
    EXPECT_EQ(seeding->lastError(), QStringLiteral("disk full"));
}
