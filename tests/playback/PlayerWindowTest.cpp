// The player window driven by real key and pointer events (QTest on the QQuickWindow) on a
// private Xvfb with a window manager: the surface's clicks, double-click, drags and keys; the
// context menu's items; Escape in a normal and a full-screen window and behind another window
// of ours; keep on top and the aspect lock reaching the window; Picture in Picture started,
// paused from its window and closed; the title and the remembered size; the next episode's
// notice cancelled by Escape and by a click.
#include "platform/UserDefaults.h"
#include "stores/HistoryStore.h"
#include "tests/playback/WindowHarness.h"

#include <QtQuickTest/quicktest.h>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <functional>

namespace rillow {
namespace {

using test::waitUntil;

// 30 s of a small moving picture: long enough to seek in both directions.
QString seekableClip() {
    test::ClipSpec spec;
    spec.seconds = 30;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 10;
    spec.audio = false;
    return test::makeClip(spec);
}

QString windowID(QWindow* window) {
    return QStringLiteral("0x%1").arg(window->winId(), 0, 16);
}

bool isAbove(QWindow* window) {
    return test::display()
        .property(windowID(window), QStringLiteral("_NET_WM_STATE"))
        .contains(QStringLiteral("_NET_WM_STATE_ABOVE"));
}

double aspectOf(QSize size) {
    return double(size.width()) / size.height();
}

class PlayerWindowTest : public test::WindowHarness {
protected:
    // A window playing the seekable clip, with its first frames on screen.
    Player& openPlaying() {
        const QString clip = seekableClip();
        EXPECT_FALSE(clip.isEmpty());
        Player& player = openWindow(clip);
        EXPECT_TRUE(playing(*player.model));
        EXPECT_TRUE(framesShown(player.surface(), 2));
        return player;
    }

    // Opens the surface's context menu with a right click; its entries as "text" or
    // "text (checked)", separators left out.
    QStringList openMenu(Player& player) {
        QObject* menu = findMenu(player);
        EXPECT_TRUE(menu);
        if (!menu) return {};
        // A menu closing from the last choice first finishes closing.
        EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
        QTest::mouseClick(player.window(), Qt::RightButton, {}, centreOf(player.surface()));
        EXPECT_TRUE(waitUntil([&] { return menu->property("opened").toBool(); }));
        QStringList entries;
        for (const QVariant& entry : player.surface()->menuEntries()) {
            const QVariantMap map = entry.toMap();
            if (map[QStringLiteral("separator")].toBool()) continue;
            entries << map[QStringLiteral("text")].toString() +
                           (map[QStringLiteral("checked")].toBool() ? QStringLiteral(" (checked)")
                                                                    : QString());
            // What the menu draws is what the surface offers.
            QQuickItem* item =
                test::findItem(player.window(), map[QStringLiteral("text")].toString());
            EXPECT_TRUE(item && item->isVisible()) << qPrintable(entries.last());
            if (item && map[QStringLiteral("checkable")].toBool()) {
                EXPECT_EQ(item->property("checked").toBool(),
                          map[QStringLiteral("checked")].toBool());
            }
        }
        return entries;
    }

    // Clicks the menu entry with that text, where the menu drew it.
    void choose(Player& player, const QString& text) {
        // Where the menu draws the entry once it has laid itself out.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(player.window()));
        QQuickItem* item = test::findItem(player.window(), text);
        ASSERT_TRUE(item) << qPrintable(text);
        QTest::mouseClick(player.window(), Qt::LeftButton, {}, test::centreOf(item));
    }

    static QObject* findMenu(Player& player) {
        return player.window()->findChild<QObject*>(QStringLiteral("surfaceMenu"));
    }

    static QPoint centreOf(QQuickItem* item) { return test::centreOf(item); }
};

TEST_F(PlayerWindowTest, SurfaceClicksDragsAndKeys) {
    Player& player = openPlaying();
    PlayerModel& model = *player.model;
    QQuickWindow* window = player.window();
    const QPoint centre = centreOf(player.surface());
    // Somewhere to seek back from.
    model.seekToSeconds(10);
    ASSERT_TRUE(waitUntil([&] { return model.timePos() >= 9.5; }));
    QSignalSpy drags(player.surface(), &VideoSurface::windowDragStarted);

    struct Row {
        const char* name;
        std::function<void()> act;
        bool togglesPause;
        bool togglesFullScreen;
        int drags;
        double seekBy;    // expected change of the position
        double volumeBy;  // expected change of the volume
    };
    const auto drag = [&](int dx) {
        QTest::mousePress(window, Qt::LeftButton, {}, centre);
        QTest::mouseMove(window, centre + QPoint(dx, 0));
        QTest::mouseRelease(window, Qt::LeftButton, {}, centre + QPoint(dx, 0));
    };
    const auto key = [&](Qt::Key k) { return [&, k] { QTest::keyClick(window, k); }; };
    const Row rows[] = {
        {"a click toggles pause", [&] { QTest::mouseClick(window, Qt::LeftButton, {}, centre); },
         true, false, 0, 0, 0},
        {"a double-click toggles full screen and leaves pause as it was",
         [&] { QTest::mouseDClick(window, Qt::LeftButton, {}, centre); }, false, true, 0, 0, 0},
        {"a double-click again leaves full screen",
         [&] { QTest::mouseDClick(window, Qt::LeftButton, {}, centre); }, false, true, 0, 0, 0},
        {"space toggles pause", key(Qt::Key_Space), true, false, 0, 0, 0},
        {"right arrow seeks 5 s ahead", key(Qt::Key_Right), false, false, 0, 5, 0},
        {"left arrow seeks 5 s back", key(Qt::Key_Left), false, false, 0, -5, 0},
        {"down arrow lowers the volume by 5", key(Qt::Key_Down), false, false, 0, 0, -5},
        {"up arrow raises the volume by 5", key(Qt::Key_Up), false, false, 0, 0, 5},
        {"a press moved 2 px is still a click", [&] { drag(2); }, true, false, 0, 0, 0},
        // Last: the window manager then holds the pointer for the move.
        {"a press moved 3 px moves the window and is no click", [&] { drag(3); }, false, false, 1,
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.seekBy != 0) {
            // A still position to measure the seek from.
            model.setPlaying(false);
            ASSERT_TRUE(waitUntil(
                [&] { return model.client().flagProperty(QStringLiteral("pause")) == true; }));
        }
        const bool paused = model.isPaused();
        const bool fullScreen = window->windowStates() & Qt::WindowFullScreen;
        const double from = model.timePos();
        const double volume = model.volume();
        const qsizetype dragsBefore = drags.size();
        row.act();
        EXPECT_EQ(model.isPaused(), row.togglesPause != paused);
        if (row.togglesFullScreen) {
            // Qt shows the asked-for state at once and the window manager's answer when it
            // comes, and a quick second double-click may still have the first answer on its
            // way: the state has settled once the window manager's own record agrees.
            EXPECT_TRUE(waitUntil([&] {
                const bool managerSaysFullScreen =
                    test::display()
                        .property(windowID(window), QStringLiteral("_NET_WM_STATE"))
                        .contains(QStringLiteral("_NET_WM_STATE_FULLSCREEN"));
                return bool(window->windowStates() & Qt::WindowFullScreen) != fullScreen &&
                       model.isFullscreen() != fullScreen && managerSaysFullScreen != fullScreen;
            }));
        } else {
            EXPECT_EQ(bool(window->windowStates() & Qt::WindowFullScreen), fullScreen);
        }
        EXPECT_EQ(drags.size() - dragsBefore, row.drags);
        if (row.drags) {
            EXPECT_TRUE(drags.last().first().toBool()) << "the window manager moves it";
        }
        if (row.seekBy != 0) {
            EXPECT_TRUE(waitUntil([&] {
                return std::abs(model.timePos() - (from + row.seekBy)) < 1.0;
            })) << model.timePos()
                << " from " << from;
        }
        EXPECT_EQ(model.volume(), volume + row.volumeBy);
    }
}

TEST_F(PlayerWindowTest, ContextMenuItemsReachTheWindowAndTheModel) {
    Player& player = openPlaying();
    PlayerModel& model = *player.model;
    QQuickWindow* window = player.window();
    ASSERT_FALSE(model.isAspectRatioLocked());
    ASSERT_TRUE(resized(window, {900, 900}));
    const double videoAspect = 320.0 / 180.0;

    struct Row {
        const char* name;
        QStringList menu;  // as it opens
        const char* choice;
        std::function<bool()> done;
    };
    const Row rows[] = {
        {"keep on top",
         {"Keep on Top", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Add to Favorites",
          "Picture in Picture"},
         "Keep on Top",
         [&] {
             return model.isKeptOnTop() && window->flags() & Qt::WindowStaysOnTopHint &&
                    isAbove(window);
         }},
        {"keep on top again ends it",
         {"Keep on Top (checked)", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Add to Favorites",
          "Picture in Picture"},
         "Keep on Top",
         [&] { return !model.isKeptOnTop() && !isAbove(window); }},
        {"fit to the video's shape, keeping the width",
         {"Keep on Top", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Add to Favorites",
          "Picture in Picture"},
         "Fit to Aspect Ratio",
         [&] { return window->size() == QSize(900, 506); }},
        {"add to favourites",
         {"Keep on Top", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Add to Favorites",
          "Picture in Picture"},
         "Add to Favorites",
         [&] { return favorites.entries().size() == 1 && model.isFavorite(); }},
        {"remove from favourites",
         {"Keep on Top", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Remove from Favorites",
          "Picture in Picture"},
         "Remove from Favorites",
         [&] { return favorites.entries().isEmpty(); }},
        {"lock the aspect ratio",
         {"Keep on Top", "Fit to Aspect Ratio", "Lock Aspect Ratio", "Add to Favorites",
          "Picture in Picture"},
         "Lock Aspect Ratio",
         [&] {
             return model.isAspectRatioLocked() &&
                    UserDefaults::standard().boolean(PlayerModel::aspectLockDefaultsKey) == true;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(openMenu(player).join(QStringLiteral(", ")), row.menu.join(QStringLiteral(", ")));
        choose(player, QString::fromLatin1(row.choice));
        EXPECT_TRUE(waitUntil(row.done)) << window->width() << "x" << window->height();
    }
    EXPECT_EQ(openMenu(player).at(2), QStringLiteral("Lock Aspect Ratio (checked)"));
    QTest::keyClick(window, Qt::Key_Escape);  // closes the menu, not the window
    ASSERT_TRUE(waitUntil([&] { return !findMenu(player)->property("visible").toBool(); }));
    EXPECT_TRUE(window->isVisible());

    // The lock reaches the window: the window manager is told the video's shape, and whatever
    // size the window is given, it keeps that shape.
    EXPECT_TRUE(waitUntil([&] {
        return test::display()
            .property(windowID(window), QStringLiteral("WM_NORMAL_HINTS"))
            .contains(QStringLiteral("minimum aspect ratio: 320/180"));
    })) << qPrintable(test::display().property(windowID(window),
                                               QStringLiteral("WM_NORMAL_HINTS")));
    for (const QSize proposed : {QSize(1000, 700), QSize(600, 900)}) {
        window->resize(proposed);
        EXPECT_TRUE(waitUntil([&] {
            return std::abs(aspectOf(window->size()) - videoAspect) < 0.01;
        })) << window->width()
            << "x" << window->height();
    }
    // Without it, a narrow window is never shorter than the video's shape at its width.
    model.toggleAspectRatioLock();
    EXPECT_FALSE(test::display()
                     .property(windowID(window), QStringLiteral("WM_NORMAL_HINTS"))
                     .contains(QStringLiteral("aspect ratio")));
    window->resize(400, 150);
    EXPECT_TRUE(waitUntil([&] { return window->size() == QSize(400, 225); }))
        << window->width() << "x" << window->height();
}

TEST_F(PlayerWindowTest, EscapeClosesLeavesFullScreenOrGoesToTheWindowInFront) {
    Player& player = openPlaying();
    PlayerModel& model = *player.model;
    QQuickWindow* window = player.window();
    QSignalSpy closed(player.controller.get(), &PlayerWindowController::closed);
    const QRect frame = window->geometry();

    // In full screen Escape only leaves it, and the window gets its frame back.
    model.toggleFullscreen();
    ASSERT_TRUE(waitUntil([&] { return model.isFullscreen() && window->width() == 1920; }));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !model.isFullscreen() && window->geometry() == frame; }))
        << window->x() << "," << window->y() << " " << window->width() << "x" << window->height();
    EXPECT_TRUE(window->isVisible());

    // Another window of ours in front has the keyboard: Escape is its own.
    QQuickWindow settings;
    settings.resize(300, 200);
    settings.show();
    settings.requestActivate();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &settings; }));
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(closed.size(), 0);
    settings.close();

    // In a normal window it closes the window, which shuts the model down.
    player.controller->bringToFront();
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window; }));
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(model.didShutdown());
    EXPECT_TRUE(waitUntil([&] { return model.teardownFinished().isFinished(); }));
}

// In a playlist the last seconds show "Next: …"; Escape takes it away without closing the
// window, and so does a click on it; the episode then ends without the next one starting.
TEST_F(PlayerWindowTest, NextEpisodeNoticeIsCancelledByEscapeOrAClick) {
    const QString clip = seekableClip();
    ASSERT_FALSE(clip.isEmpty());
    const QString season = home.path() + QStringLiteral("/Season");
    ASSERT_TRUE(QDir().mkpath(season));
    ASSERT_TRUE(QFile::copy(clip, season + QStringLiteral("/Show.S01E01.mkv")));
    ASSERT_TRUE(QFile::copy(clip, season + QStringLiteral("/Show.S01E02.mkv")));
    setAutoplay(true);
    Player& player = openWindow(season);
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model));
    ASSERT_TRUE(model.isPlaylist());
    const int first = model.currentFileIndex();
    QQuickItem* notice = test::findItem(player.window(), QStringLiteral("nextEpisodeNotice"));
    ASSERT_TRUE(notice);
    EXPECT_FALSE(notice->isVisible());

    struct Case {
        const char* name;
        std::function<void()> cancel;
    };
    const Case cases[] = {
        {"a click",
         [&] { QTest::mouseClick(player.window(), Qt::LeftButton, {}, centreOf(notice)); }},
        {"Escape", [&] { QTest::keyClick(player.window(), Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From before the notice, so that a cancel before asks again.
        model.seekToSeconds(1);
        ASSERT_TRUE(waitUntil([&] { return model.timePos() < 10 && !notice->isVisible(); }));
        model.seekToSeconds(model.duration() - 4);
        ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
        EXPECT_EQ(notice->property("text").toString(), QStringLiteral("Next: Show.S01E02.mkv"));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(player.window()));
        c.cancel();
        EXPECT_TRUE(waitUntil([&] { return !notice->isVisible(); }));
        EXPECT_EQ(model.nextEpisodePhase(), NextEpisodeCountdown::Phase::cancelled);
        EXPECT_TRUE(player.window()->isVisible());
    }
    ASSERT_TRUE(waitUntil([&] { return model.didReachEnd(); }));
    // What the end queued has run.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.currentFileIndex(), first);
    EXPECT_TRUE(model.didReachEnd());
}

TEST_F(PlayerWindowTest, PictureInPictureStartsPausesFromItsWindowAndCloses) {
    Player& player = openPlaying();
    PlayerModel& model = *player.model;
    PiPController& pip = *player.controller->pipController();
    QSignalSpy active(player.controller.get(), &PlayerWindowController::pipActiveChanged);

    openMenu(player);
    choose(player, QStringLiteral("Picture in Picture"));
    ASSERT_TRUE(waitUntil([&] { return model.isPiPActive(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pip.window()));
    EXPECT_FALSE(player.window()->isVisible());
    EXPECT_TRUE(isAbove(pip.window())) << "the floating window stays on top";
    EXPECT_EQ(pip.window()->size(), QSize(480, 270));
    ASSERT_TRUE(framesShown(pip.view(), 2)) << "the mirror plays";
    const qsizetype changes = active.size();
    pip.startPiP();
    EXPECT_EQ(active.size(), changes) << "a second start changes nothing";
    // The player's toggle ends it and starts it again.
    model.togglePiP();
    ASSERT_TRUE(waitUntil([&] { return !model.isPiPActive() && player.window()->isVisible(); }));
    model.togglePiP();
    ASSERT_TRUE(waitUntil([&] { return model.isPiPActive(); }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pip.window()));

    // Its buttons show over the video while the pointer is over the window.
    QQuickWindow* floating = pip.window();
    QQuickItem* playPause = test::findItem(floating, QStringLiteral("pipPlayPause"));
    ASSERT_TRUE(playPause);
    QTest::mouseMove(floating, centreOf(playPause));
    ASSERT_TRUE(waitUntil([&] { return playPause->isVisible(); }));
    EXPECT_EQ(playPause->property("text").toString(), QStringLiteral("Pause"));
    QTest::mouseClick(floating, Qt::LeftButton, {}, centreOf(playPause));
    EXPECT_TRUE(model.isPaused());
    EXPECT_TRUE(waitUntil(
        [&] { return playPause->property("text").toString() == QStringLiteral("Play"); }));
    QTest::mouseClick(floating, Qt::LeftButton, {}, centreOf(playPause));
    EXPECT_FALSE(model.isPaused());
    const double before = model.timePos();
    QQuickItem* forward = test::findItem(floating, QStringLiteral("pipSkipForward"));
    QTest::mouseClick(floating, Qt::LeftButton, {}, centreOf(forward));
    EXPECT_TRUE(waitUntil([&] { return model.timePos() >= before + 14; })) << model.timePos();
    QTest::mouseClick(floating, Qt::LeftButton, {},
                      centreOf(test::findItem(floating, QStringLiteral("pipStop"))));
    EXPECT_TRUE(model.isPaused()) << "stop pauses";

    // Closing the floating window brings the player window back.
    QTest::mouseClick(floating, Qt::LeftButton, {},
                      centreOf(test::findItem(floating, QStringLiteral("pipClose"))));
    EXPECT_TRUE(waitUntil([&] { return !model.isPiPActive() && player.window()->isVisible(); }));
    EXPECT_FALSE(floating->isVisible());
    ASSERT_GE(active.size(), 4);
    EXPECT_EQ(active.last().first().toBool(), false);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(player.window()));
}

TEST_F(PlayerWindowTest, TitleFirstSizeAndRememberedSize) {
    const QString clip = seekableClip();
    Player& first = openWindow(clip);
    QQuickWindow* window = first.window();
    EXPECT_EQ(window->title(), QFileInfo(clip).fileName());
    EXPECT_EQ(window->size(), QSize(1280, 720));
    QScreen* screen = window->screen();
    EXPECT_EQ(window->geometry().center(), screen->availableGeometry().center());
    EXPECT_EQ(window->minimumSize(), QSize(300, 120));

    ASSERT_TRUE(resized(window, {1000, 600}));
    window->close();
    ASSERT_TRUE(waitUntil([&] { return first.model->didShutdown(); }));

    Player& second = openWindow(clip);
    EXPECT_EQ(second.window()->size(), QSize(1000, 600)) << "the last window's size";
    EXPECT_EQ(second.window()->geometry().center(), screen->availableGeometry().center());
}

TEST_F(PlayerWindowTest, TheLockOnFromTheStartSnapsTheWindowToTheFirstVideoOnce) {
    test::ClipSpec spec;
    spec.seconds = 5;
    spec.audio = false;
    spec.width = 320;
    spec.height = 240;
    const QString square = test::makeClip(spec);
    spec.height = 180;
    const QString wide = test::makeClip(spec);
    ASSERT_FALSE(square.isEmpty() || wide.isEmpty());
    const QString folder = home.path() + QStringLiteral("/Pair");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::copy(square, folder + QStringLiteral("/1.mkv")));
    ASSERT_TRUE(QFile::copy(wide, folder + QStringLiteral("/2.mkv")));
    UserDefaults::standard().setBoolean(PlayerModel::aspectLockDefaultsKey, true);

    Player& player = openWindow(folder);
    QQuickWindow* window = player.window();
    // 1280 wide, and the 4:3 video's height for it.
    EXPECT_TRUE(waitUntil([&] { return window->size() == QSize(1280, 960); }))
        << window->width() << "x" << window->height();
    ASSERT_TRUE(resized(window, {1000, 750}));

    // The next file's shape changes what the window manager keeps; Openbox, like most X11
    // window managers, applies a new aspect hint at once, keeping the window's width.
    player.model->nextFile();
    ASSERT_TRUE(waitUntil([&] { return player.surface()->frameSize() == QSize(320, 180); }));
    EXPECT_TRUE(waitUntil([&] {
        return test::display()
            .property(windowID(window), QStringLiteral("WM_NORMAL_HINTS"))
            .contains(QStringLiteral("minimum aspect ratio: 320/180"));
    }));
    EXPECT_TRUE(waitUntil([&] {
        return std::abs(window->width() - 1000) <= 1 &&
               std::abs(aspectOf(window->size()) - 16.0 / 9.0) < 0.01;
    })) << window->width()
        << "x" << window->height();
}

TEST_F(PlayerWindowTest, QmlBindsToTheModelsPropertiesListsAndIntents) {
    Player& player = openPlaying();
    PlayerModel& model = *player.model;
    QQmlComponent component(&qml);
    component.setData(R"(
        import QtQml
        QtObject {
            required property var player
            property string title: player.displayName
            property bool paused: player.isPaused
            property int audioTracks: player.audioTracks.count
            property real previewTime: player.seekPreview(0.5).time
            property bool local: player.seekPreview(0.5).availability === 0
            property string source: player.source
            function pause() { player.setPlaying(false) }
        })",
                      QUrl());
    ASSERT_TRUE(component.isReady()) << qPrintable(component.errorString());
    std::unique_ptr<QObject> view(
        component.createWithInitialProperties({{"player", QVariant::fromValue(&model)}}));
    ASSERT_TRUE(view);
    EXPECT_EQ(view->property("title").toString(), model.displayName());
    EXPECT_FALSE(view->property("paused").toBool());
    EXPECT_EQ(view->property("previewTime").toDouble(), 15.0);
    EXPECT_TRUE(view->property("local").toBool());
    EXPECT_TRUE(view->property("source").toString().startsWith(QStringLiteral("local:")));
    EXPECT_EQ(view->property("audioTracks").toInt(), 0) << "the clip has no sound";

    // An intent from QML reaches the model; the binding follows, told once per change.
    QSignalSpy pauses(&model, &PlayerModel::isPausedChanged);
    QMetaObject::invokeMethod(view.get(), "pause");
    EXPECT_TRUE(view->property("paused").toBool());
    model.setPlaying(false);
    EXPECT_TRUE(
        waitUntil([&] { return model.client().flagProperty(QStringLiteral("pause")) == true; }));
    EXPECT_EQ(pauses.size(), 1) << "an equal value does not notify";
}

}  // namespace
}  // namespace rillow
