// The application model's window rules over a recording window service: the main window (the
// search bar) hidden while a player is on screen and back when the last one closes, reopening,
// dismissing and resizing the search bar, the banner of failed open actions, deleting favourites
// with everything they own, and the order of the quit.
#include "app/AppModel.h"
#include "app/EntryMessages.h"
#include "engine/LocalMediaItem.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "platform/AtomicFile.h"
#include "platform/UserDefaults.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/SubtitleStore.h"
#include "subtitles/SubtitleTranscoder.h"
#include "tests/app/AppModelHarness.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>

namespace rillow {
namespace {

using test::AppModelHarness;
using test::FakePlayerWindow;
using test::FakeWindow;
using test::waitUntil;

class AppWindowsTest : public AppModelHarness {
protected:
    // A window of its own: a torrent (with no data anywhere) opened from the library.
    FakePlayerWindow* openWindow(const std::string& name) {
        const std::vector<char> torrent =
            test::makeTorrentWithoutData({{name + ".mkv", 1024 * 1024}}, 256 * 1024);
        const auto item =
            app->engine().addTorrentData(QByteArray(torrent.data(), qsizetype(torrent.size())));
        EXPECT_TRUE(item);
        const qsizetype before = players.made.size();
        app->openLibraryItem(item);
        return players.made.size() > before ? players.made.last().data() : nullptr;
    }
    FakeWindow* registerSearchBar() {
        FakeWindow* bar = windows.add(QStringLiteral("bar"));
        app->registerMainWindow(bar);
        return bar;
    }
};

// The search bar hides while a player window settles (once, then four queued times), comes back
// when the last player closes (starting afresh when it was hidden), and is focused only while
// no player is on screen.
TEST_F(AppWindowsTest, TheSearchBarMakesWayForPlayersAndReturnsAfterTheLast) {
    makeApp();
    FakeWindow* bar = registerSearchBar();
    FakeWindow* about = windows.add(QStringLiteral("about"));
    FakePlayerWindow* player = openWindow("one");
    ASSERT_TRUE(player);
    EXPECT_FALSE(bar->visible);
    EXPECT_EQ(app->searchBarDismissToken(), 1);
    // The queued dismissals find the bar hidden and hide the other windows of the application.
    ASSERT_TRUE(waitUntil([&] { return !about->visible; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(app->searchBarDismissToken(), 2) << "later dismissals find nothing to hide";

    // The bar losing the keyboard while a player is on screen changes nothing; gaining it does
    // not focus it either.
    windows.giveKey(bar, player->fakeWindow());
    windows.giveKey(player->fakeWindow(), bar);
    EXPECT_EQ(app->searchBarFocusToken(), 0);

    player->close();
    EXPECT_TRUE(bar->visible);
    EXPECT_EQ(app->searchBarShowToken(), 1);
    EXPECT_TRUE(windows.calls.contains(QStringLiteral("activate")));
    windows.giveKey(nullptr, bar);
    EXPECT_EQ(app->searchBarFocusToken(), 1);
    // With no player, the bar losing the keyboard hides it.
    windows.giveKey(bar, nullptr);
    EXPECT_FALSE(bar->visible);
    EXPECT_EQ(app->searchBarDismissToken(), 3);

    // A second main window is refused: ordered out now, closed on the next turn.
    FakeWindow* second = windows.add(QStringLiteral("second"));
    app->registerMainWindow(second);
    EXPECT_FALSE(second->visible);
    EXPECT_TRUE(waitUntil([&] { return windows.calls.contains(QStringLiteral("close second")); }));
    EXPECT_EQ(app->mainWindow(), bar);
    // Closing the bar lets go of it: the last player's close then asks for a new one.
    windows.close(bar);
    EXPECT_EQ(app->mainWindow(), nullptr);
    int requests = 0;
    app->requestLibraryWindow = [&] { ++requests; };
    openWindow("two")->close();
    EXPECT_EQ(requests, 1);
}

// The answer to the desktop's reopen request, by what is open.
TEST_F(AppWindowsTest, ReopenBringsBackWhatIsThere) {
    makeApp();
    int requests = 0;
    app->requestLibraryWindow = [&] { ++requests; };
    EXPECT_TRUE(app->reopen()) << "nothing open: the desktop's default";

    FakePlayerWindow* player = openWindow("one");
    player->fakeWindow()->miniaturized = true;
    const int fronts = player->fronts;
    EXPECT_FALSE(app->reopen());
    EXPECT_FALSE(player->fakeWindow()->miniaturized);
    EXPECT_EQ(player->fronts, fronts + 1);

    player->setPiP(true);
    EXPECT_FALSE(app->reopen());
    EXPECT_EQ(requests, 1) << "only Picture in Picture: the search bar is asked for";

    FakeWindow* bar = registerSearchBar();
    bar->visible = false;
    EXPECT_FALSE(app->reopen());
    EXPECT_TRUE(bar->visible);
    EXPECT_EQ(app->searchBarShowToken(), 1);
    EXPECT_EQ(requests, 1);
}

// Another launch asks the application to come forward: the window used last among those on
// screen (restored when minimised), else the search bar, else the one asked for.
TEST_F(AppWindowsTest, ActivationBringsTheFrontWindowForward) {
    makeApp();
    int requests = 0;
    app->requestLibraryWindow = [&] { ++requests; };
    app->activate();
    EXPECT_EQ(requests, 1);
    FakeWindow* bar = registerSearchBar();
    bar->visible = false;
    app->activate();
    EXPECT_TRUE(bar->visible);

    FakePlayerWindow* first = openWindow("one");
    FakePlayerWindow* second = openWindow("two");
    windows.giveKey(second->fakeWindow(), first->fakeWindow());
    first->fakeWindow()->miniaturized = true;
    const int firstFronts = first->fronts;
    const int secondFronts = second->fronts;
    app->activate();
    EXPECT_FALSE(first->fakeWindow()->miniaturized);
    EXPECT_EQ(first->fronts, firstFronts + 1);
    EXPECT_EQ(second->fronts, secondFronts);
    first->setPiP(true);
    app->activate();
    EXPECT_EQ(second->fronts, secondFronts + 1) << "the one on screen";
    EXPECT_EQ(requests, 1);
}

// Registering the bar while a player is on screen hides it; with only Picture in Picture it stays,
// and losing the keyboard then hides it; Picture in Picture ending dismisses the bar.
TEST_F(AppWindowsTest, PictureInPictureCountsAsNotOnScreen) {
    makeApp();
    FakePlayerWindow* player = openWindow("one");
    player->setPiP(true);
    EXPECT_TRUE(app->visiblePlayers().isEmpty());
    EXPECT_EQ(app->players().size(), 1);
    FakeWindow* bar = registerSearchBar();
    EXPECT_TRUE(bar->visible);
    windows.giveKey(nullptr, bar);
    EXPECT_EQ(app->searchBarFocusToken(), 1);
    player->setPiP(false);
    EXPECT_FALSE(bar->visible);

    bar->visible = true;
    app->registerMainWindow(bar);
    EXPECT_FALSE(bar->visible) << "a player on screen: the bar stays hidden";
}

// The bar grows and shrinks downwards, on the next turn of the event loop.
TEST_F(AppWindowsTest, ResizingTheSearchBarKeepsItsTopLeftCorner) {
    makeApp();
    FakeWindow* bar = registerSearchBar();
    bar->frame = QRect(300, 40, 680, 100);
    app->resizeSearchBar(420);
    EXPECT_EQ(bar->frame, QRect(300, 40, 680, 100)) << "not yet";
    ASSERT_TRUE(waitUntil([&] { return bar->frame.height() != 100; }));
    EXPECT_EQ(bar->frame, QRect(300, 40, 680, 440));
}

// A failed open action puts the message on the front player window on screen (never on one in
// Picture in Picture); the next success takes it away, and so does time.
TEST_F(AppWindowsTest, TheBannerShowsFailuresWhereTheUserLooks) {
    AppModelOptions options;
    options.bannerDisplayMs = 300;
    makeApp(options);
    QSignalSpy unseen(app.get(), &AppModel::errorUnseen);
    app->openText(QStringLiteral("nothing on screen"));
    EXPECT_EQ(unseen.size(), 1) << "no window to carry it";
    FakeWindow* bar = registerSearchBar();
    app->openText(QStringLiteral("the bar on screen"));
    EXPECT_EQ(unseen.size(), 1) << "the search bar carries it";
    windows.orderOut(bar);
    FakePlayerWindow* first = openWindow("one");
    FakePlayerWindow* second = openWindow("two");
    ASSERT_TRUE(first && second);
    MessageBanner* banner = app->entryBanner();

    app->openText(QStringLiteral("not a link"));
    EXPECT_EQ(unseen.size(), 1);
    EXPECT_EQ(second->banner(), banner);
    EXPECT_EQ(first->banner(), nullptr);
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->text(), entryMessages::notMagnet);

    second->setPiP(true);
    EXPECT_EQ(second->banner(), nullptr);
    EXPECT_EQ(first->banner(), banner);

    // The same message again is shown again (the field does not change, the banner does).
    QSignalSpy errors(app.get(), &AppModel::errorReported);
    QSignalSpy changes(app.get(), &AppModel::entryErrorChanged);
    app->openText(QStringLiteral("still not a link"));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(changes.size(), 0);

    app->openDroppedURLs({QUrl::fromLocalFile(writeFile(QStringLiteral("three.mkv"), "x"))});
    EXPECT_FALSE(app->entryError());
    EXPECT_FALSE(banner->isVisible());

    app->showError(entryMessages::fileMissing);
    EXPECT_TRUE(banner->isVisible());
    QSignalSpy hidden(banner, &MessageBanner::visibleChanged);
    ASSERT_TRUE(hidden.wait(5000));
    EXPECT_FALSE(banner->isVisible());
    EXPECT_EQ(app->entryError(), entryMessages::fileMissing) << "the field keeps the message";
}

// Deleting a favourite of a local file forgets its position, track choices and cached subtitles;
// deleting a torrent's favourite deletes the torrent (files included) but keeps its history.
TEST_F(AppWindowsTest, DeletingAFavouriteForgetsWhatItOwns) {
    makeApp();
    const QUrl video = QUrl::fromLocalFile(writeFile(QStringLiteral("film.mkv"), "x"));
    const QString id = LocalMediaItem::fileIdentifier(video);
    const QString other = LocalMediaItem::fileIdentifier(
        QUrl::fromLocalFile(writeFile(QStringLiteral("other.mkv"), "y")));
    for (const QString& scope : {id, other}) {
        app->resumeStore().positions()[perFileKey(scope, 0)] = 300;
        app->trackPreferences().setAudio(2, scope, 0);
        app->trackPreferences().setSubtitle(3, scope, 0);
        ASSERT_TRUE(app->subtitleStore().save(
            {QStringLiteral("1\n00:00:01,000 --> 00:00:02,000\nHi\n"), QStringLiteral("srt")},
            QStringLiteral("cand"), QStringLiteral("en"), QStringLiteral("English"), scope, 0,
            app->subtitleStore().generation(scope)));
        app->favorites().add({scope, QStringLiteral("Film"), video.toLocalFile(), {}});
    }
    app->resumeStore().flushNow();

    app->deleteFavorite(app->favorites().entries().last());  // the first one added: `id`
    EXPECT_FALSE(app->resumeStore().position(id, 0));
    EXPECT_FALSE(app->trackPreferences().selection(id, 0));
    EXPECT_FALSE(QFileInfo::exists(*app->subtitleStore().directory(id)));
    EXPECT_FALSE(app->favorites().contains(id));
    // What belongs to the other file stays, in memory and on disk.
    EXPECT_EQ(app->resumeStore().position(other, 0), 300);
    EXPECT_TRUE(app->trackPreferences().selection(other, 0));
    EXPECT_EQ(app->subtitleStore().entries(other, 0).size(), 1);
    EXPECT_TRUE(app->favorites().contains(other));
    EXPECT_FALSE(ResumeStore().position(id, 0)) << "forgetting writes at once";
    EXPECT_EQ(ResumeStore().position(other, 0), 300);

    // A torrent's favourite: the torrent goes with its files and its window; the history stays.
    test::SeederOptions seed;
    seed.files = {{"movie.mkv", 512 * 1024}};
    test::LoopbackSeeder seeder(seed);
    ASSERT_TRUE(seeder.ok());
    app->openText(QString::fromStdString(seeder.magnet()));
    const QString hash = QString::fromStdString(seeder.infoHash());
    const auto item = app->engine().item(hash);
    ASSERT_TRUE(item);
    ASSERT_TRUE(waitUntil([&] { return item->hasMetadata(); }, 30'000));
    app->favorites().add({hash, item->name(), std::nullopt, {}});
    app->resumeStore().positions()[perFileKey(hash, 0)] = 120;
    ASSERT_EQ(app->players().size(), 1);
    app->deleteFavorite({hash.toUpper(), item->name(), std::nullopt, {}});
    EXPECT_FALSE(app->engine().item(hash));
    EXPECT_TRUE(app->players().isEmpty()) << "its window closed";
    EXPECT_FALSE(app->favorites().contains(hash));
    EXPECT_FALSE(app->resumeStore().position(hash, 0));
    EXPECT_TRUE(app->history().magnetFor(hash)) << "the history keeps it";
}

// The quit, in order: the players are told to be silent before anything is written, the stores
// are written (also a write that was still pending), then the engine stops.
TEST_F(AppWindowsTest, QuittingSilencesWritesThenStops) {
    makeApp();
    FakePlayerWindow* player = openWindow("one");
    ASSERT_TRUE(player);
    app->favorites().add({QStringLiteral("local-x"), QStringLiteral("X"), std::nullopt, {}});
    app->history().record(QStringLiteral("ab").repeated(20), QStringLiteral("Film"), std::nullopt);
    ASSERT_TRUE(app->favorites().hasPendingFlush() && app->history().hasPendingFlush());

    QStringList order;
    QObject::connect(app.get(), &AppModel::playersSilenced, [&] {
        order.append(app->favorites().hasPendingFlush() ? QStringLiteral("silenced, unwritten")
                                                        : QStringLiteral("silenced, written"));
    });
    app->prepareForTermination();
    EXPECT_EQ(order, QStringList{QStringLiteral("silenced, unwritten")});
    EXPECT_FALSE(app->favorites().hasPendingFlush() || app->history().hasPendingFlush());
    EXPECT_FALSE(player->fakeWindow()->visible);
    EXPECT_TRUE(FavoritesStore().contains(QStringLiteral("local-x")));
    EXPECT_EQ(HistoryStore().entries().first().infoHash, QStringLiteral("ab").repeated(20));
    EXPECT_FALSE(app->engine().addMagnet(QStringLiteral("magnet:?xt=urn:btih:") +
                                         QStringLiteral("cd").repeated(20)))
        << "the engine is shut down";
}

// A start sweeps what killed writes left in every folder of state files, before anything
// writes: the state folder, each title's subtitle folder and the settings folder.
TEST_F(AppWindowsTest, AStartRemovesTheTemporariesOfKilledWrites) {
    const QString settings = QFileInfo(UserDefaults::standard().path()).absolutePath();
    const QString title = SubtitleStore().root() + QStringLiteral("/tt0111161");
    const QStringList folders = {TorrentEngine::stateFolder(), title, settings};
    for (const QString& folder : folders) {
        ASSERT_TRUE(makeFolders(folder));
        writeFile(QDir(home.path()).relativeFilePath(folder) + QStringLiteral("/x.json.tmp-a1B2c3"),
                  "half");
    }
    const QString kept = QDir(home.path()).relativeFilePath(settings) + QStringLiteral("/x.json");
    writeFile(kept, "{}");
    makeApp();
    for (const QString& folder : folders)
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/x.json.tmp-a1B2c3")))
            << folder.toStdString();
    EXPECT_TRUE(QFileInfo::exists(home.path() + QLatin1Char('/') + kept));
}

}  // namespace
}  // namespace rillow
