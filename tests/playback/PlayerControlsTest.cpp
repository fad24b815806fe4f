// The control layer of a real player window on a private Xvfb, driven by real pointer and key
// events on the QQuickWindow, pixels read back from it: the chrome hiding after 2.5 s of
// stillness and coming back, staying up during a volume drag and while the subtitle menu is
// open; the seek bar's drag; the bar's items by width; the download map and "Not downloaded"
// of a torrent still downloading; the buffering overlay while a read waits for a missing piece,
// with the controls answering meanwhile; a held start's "Ready in …" under the spinner; the
// playlist of a two-file torrent; the subtitle menu's online section; drops. With RILLOW_SHOTS_DIR
// set, the tests save what they see there.
#include "app/InputClassification.h"
#include "engine/RTStreamProtocol.h"
#include "playback/ChromeVisibility.h"
#include "playback/ControlRules.h"
#include "playback/SubtitleMenuModel.h"
#include "playback/ui/ControlItems.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/playback/ManualChromeTimer.h"
#include "tests/playback/WindowHarness.h"
#include "tests/support/TestHttpServer.h"

#include <QtQuickTest/quicktest.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QQuickItem>
#include <algorithm>
#include <cstdio>
#include <libtorrent/torrent_info.hpp>

namespace rillow {
namespace {

using test::KiB;
using test::ManualChromeTimer;
using test::waitUntil;
using ms = std::chrono::milliseconds;

// 30 s of a small moving picture: long enough for a resume position and for seeking.
QString longClip() {
    test::ClipSpec spec;
    spec.seconds = 30;
    spec.width = 320;
    spec.height = 180;
    spec.fps = 10;
    return test::makeClip(spec);
}

// 20 s at about 0.6 Mbit/s: enough pieces of 64 KiB for a map worth drawing.
QString streamClip() {
    test::ClipSpec spec;
    spec.seconds = 20;
    spec.videoBitrateKbps = 500;
    return test::makeClip(spec);
}

QByteArray bytesOf(const std::vector<char>& data) {
    return QByteArray(data.data(), qsizetype(data.size()));
}

void saveShot(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("RILLOW_SHOTS_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

class PlayerControlsTest : public test::WindowHarness {
protected:
    // A window over `source`, as the application builds it, shown and exposed.
    Player& openSource(PlayerModel::Source source) {
        players.push_back(std::make_unique<PlayerModel>(std::move(source), engine, resume, tracks,
                                                        favorites, subtitleStore, subtitleSettings,
                                                        &centre));
        PlayerModel& model = *players.back();
        model.setExtraMPVOptions({{QStringLiteral("ao"), QStringLiteral("null")}});
        model.dropPreflight = &DragPreflight::canAccept;
        windows.push_back({&model, std::make_unique<PlayerWindowController>(model, qml)});
        Player& player = windows.back();
        player.controller->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(player.window()));
        return player;
    }

    Player& openLocal(const QString& path) {
        return openSource(LocalMediaItem::make({QUrl::fromLocalFile(path)}));
    }

    // A torrent whose first half (in whole pieces) is on disk and which has no peer: it stays
    // half downloaded, and a read past the half waits for ever.
    std::shared_ptr<TorrentItem> halfDownloadedTorrent() {
        const QString clip = streamClip();
        EXPECT_FALSE(clip.isEmpty());
        test::SeederOptions options;
        options.files = {{"Movie.mkv", 0, clip.toStdString()}};
        options.pieceSize = static_cast<int>(64 * KiB);
        seeder = std::make_unique<test::LoopbackSeeder>(options);
        EXPECT_TRUE(seeder->ok());
        const int64_t size = QFileInfo(clip).size();
        const int64_t pieces = (size + 64 * KiB - 1) / (64 * KiB);
        EXPECT_TRUE(
            test::placePartialCopy(*seeder, 0, downloads().toStdString(), pieces / 2 * 64 * KiB));
        return engine.addTorrentData(bytesOf(seeder->torrentData()));
    }

    static QQuickItem* item(Player& player, const char* name) {
        QQuickItem* found = test::findItem(player.window(), QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    static QQuickItem* layer(Player& player) { return item(player, "controlLayer"); }
    static ChromeVisibility* chrome(Player& player) {
        return layer(player)->property("chrome").value<ChromeVisibility*>();
    }
    // The chrome's delay now runs on `clock`, which the test advances.
    void driveChromeClock(Player& player) {
        chrome(player)->setTimer(std::make_unique<ManualChromeTimer>(clock));
    }
    // A point `fraction` of the way along a slider's track, in window coordinates.
    static QPoint along(QQuickItem* slider, double fraction) {
        const double knob = controlrules::kKnob;
        const QPointF local(knob / 2 + fraction * (slider->width() - knob), slider->height() / 2);
        return slider->mapToScene(local).toPoint();
    }
    static QPoint sceneCentre(QQuickItem* item) { return test::centreOf(item); }

    // Waits until the bar has laid itself out for the window's width: the video area as wide
    // as the window (less an open playlist), every item fully shown or gone, the row placed.
    static bool settled(Player& player, int videoWidth) {
        QQuickItem* area = item(player, "videoArea");
        const bool sized = waitUntil([&] { return area->width() == videoWidth; });
        const bool revealed = waitUntil([&] {
            for (const char* slot : {"elapsedSlot", "remainingSlot", "volumeSlot", "audioSlot",
                                     "subtitleSlot", "pipSlot", "fullScreenSlot"}) {
                QQuickItem* it = item(player, slot);
                const double target = it->property("shown").toBool() ? 1 : 0;
                if (it->property("reveal").toDouble() != target) return false;
            }
            return true;
        });
        return sized && revealed && QQuickTest::qWaitForPolish(player.window());
    }
    static bool settled(Player& player) { return settled(player, player.window()->width()); }

    // Moves the pointer over the video, as a viewer does to bring the controls back, and waits
    // until they are fully shown.
    static bool pokeChrome(Player& player) {
        QTest::mouseMove(player.window(), sceneCentre(player.surface()));
        QQuickItem* chromeLayer = item(player, "chrome");
        return waitUntil([&] { return chromeLayer->isVisible() && chromeLayer->opacity() == 1; });
    }

    // Opens the bar's menu behind `button` as a viewer does (pointer over it, a click) once it
    // has finished closing from a last use; the menu, or null when it did not open.
    static QObject* openBarMenu(Player& player, const char* button, const char* menuName) {
        QQuickWindow* window = player.window();
        QObject* menu = window->findChild<QObject*>(QString::fromLatin1(menuName));
        EXPECT_TRUE(menu) << menuName;
        if (!menu || !waitUntil([&] { return !menu->property("visible").toBool(); }))
            return nullptr;
        const QPoint at = sceneCentre(item(player, button));
        QTest::mouseMove(window, at);
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        const bool opened = waitUntil([&] { return menu->property("opened").toBool(); });
        return opened && QQuickTest::qWaitForPolish(window) ? menu : nullptr;
    }

    static bool shows(Player& player, const char* name) {
        QQuickItem* found = item(player, name);
        return found && found->isVisible() && found->opacity() > 0;
    }

    ManualChromeTimer::Clock clock;
    std::unique_ptr<test::LoopbackSeeder> seeder;
};

TEST_F(PlayerControlsTest, ControlsAndPointerHideAfterStillnessAndReturnOnMovement) {
    Player& player = openLocal(longClip());
    QQuickWindow* window = player.window();
    ASSERT_TRUE(playing(*player.model));
    ChromeVisibility* state = chrome(player);
    QQuickItem* bar = item(player, "controlBar");
    QSignalSpy reported(player.model, &PlayerModel::chromeVisibilityChanged);

    const QPoint over = sceneCentre(player.surface());
    QElapsedTimer still;
    still.start();
    QTest::mouseMove(window, over);
    ASSERT_TRUE(state->chromeVisible());
    ASSERT_TRUE(state->hidePending());
    QSignalSpy visibility(state, &ChromeVisibility::chromeVisibleChanged);
    ASSERT_TRUE(visibility.wait(10'000));
    const qint64 waited = still.elapsed();
    EXPECT_GE(waited, 2500);
    std::printf("[ figure ] the controls hid %lld ms after the last movement\n",
                static_cast<long long>(waited));
    EXPECT_FALSE(state->chromeVisible());
    EXPECT_TRUE(state->pointerHidden());
    EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor) << "the pointer goes with them";
    ASSERT_TRUE(waitUntil([&] { return !bar->isVisible(); })) << "faded out";
    ASSERT_EQ(reported.size(), 1);
    EXPECT_FALSE(reported[0][0].toBool());
    // While hidden the bar takes no clicks: a click where it was reaches the video.
    const bool paused = player.model->isPaused();
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "playPause")));
    EXPECT_TRUE(waitUntil([&] { return player.model->isPaused() != paused; }));

    QTest::mouseMove(window, over + QPoint(20, 10));
    EXPECT_TRUE(state->chromeVisible());
    EXPECT_FALSE(state->pointerHidden());
    EXPECT_NE(window->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(waitUntil([&] { return bar->isVisible() && bar->opacity() == 1; }));
    EXPECT_TRUE(reported.last()[0].toBool());
}

TEST_F(PlayerControlsTest, ControlsStayUpDuringAVolumeDragAndWhileTheSubtitleMenuIsOpen) {
    Player& player = openLocal(test::mkvWithSubtitles());
    QQuickWindow* window = player.window();
    ASSERT_TRUE(playing(*player.model));
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));
    ChromeVisibility* state = chrome(player);
    QQuickItem* volume = item(player, "volumeSlider");
    ASSERT_TRUE(volume && volume->isVisible());

    // Press on the knob (at 100, the right end) and drag to a quarter.
    QTest::mouseMove(window, along(volume, 1));
    QTest::mousePress(window, Qt::LeftButton, {}, along(volume, 1));
    QTest::mouseMove(window, along(volume, 0.5));
    QTest::mouseMove(window, along(volume, 0.25));
    EXPECT_TRUE(waitUntil([&] { return std::abs(player.model->volume() - 25) < 1; }))
        << player.model->volume();
    clock.advance(ms(60'000));  // the pointer rests for a minute mid-drag
    EXPECT_TRUE(state->chromeVisible());
    EXPECT_FALSE(state->hidePending());
    QTest::mouseRelease(window, Qt::LeftButton, {}, along(volume, 0.25));
    EXPECT_TRUE(state->hidePending()) << "the release starts the delay";
    clock.advance(ms(2499));
    EXPECT_TRUE(state->chromeVisible());
    clock.advance(ms(1));
    EXPECT_FALSE(state->chromeVisible());
    EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor);

    // The subtitle menu keeps them up however long it stays open.
    QTest::mouseMove(window, sceneCentre(item(player, "subtitleMenuButton")));
    ASSERT_TRUE(state->chromeVisible());
    QQuickItem* bar = item(player, "controlBar");
    ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->opacity() == 1; }));
    QObject* menu = openBarMenu(player, "subtitleMenuButton", "subtitleMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(state->menuIsOpen());
    clock.advance(ms(600'000));
    EXPECT_TRUE(state->chromeVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    EXPECT_FALSE(state->menuIsOpen());
    EXPECT_TRUE(window->isVisible()) << "Escape closed the menu, not the window";
    clock.advance(ms(2500));
    EXPECT_FALSE(state->chromeVisible());
}

TEST_F(PlayerControlsTest, SeekBarDragScrubsAndEndsWithEndScrub) {
    Player& player = openLocal(longClip());
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model));
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));
    QQuickItem* seekBar = item(player, "seekBar");
    QSignalSpy targets(&model, &PlayerModel::scrubTargetChanged);
    // What the knob is held at after the release (the hold ends once playback catches up).
    QList<double> held;
    QObject::connect(&model, &PlayerModel::pendingSeekTargetChanged, &model, [&] {
        if (model.pendingSeekTarget()) held.append(*model.pendingSeekTarget());
    });

    QTest::mouseMove(window, along(seekBar, 0.2));
    QTest::mousePress(window, Qt::LeftButton, {}, along(seekBar, 0.2));
    EXPECT_TRUE(model.isScrubbing());
    EXPECT_TRUE(chrome(player)->chromeVisible());
    for (const double f : {0.3, 0.5, 0.75}) QTest::mouseMove(window, along(seekBar, f));
    EXPECT_TRUE(model.isScrubbing());
    EXPECT_NEAR(model.scrubTarget(), 0.75, 0.01);
    EXPECT_NEAR(model.displayFraction(), 0.75, 0.01) << "the knob follows the pointer";
    EXPECT_GE(targets.size(), 4) << "every movement scrubs";
    QTest::mouseRelease(window, Qt::LeftButton, {}, along(seekBar, 0.75));
    EXPECT_FALSE(model.isScrubbing());
    ASSERT_EQ(held.size(), 1) << "endScrub holds the knob at the release";
    EXPECT_NEAR(held[0], 0.75, 0.01);
    EXPECT_TRUE(waitUntil([&] { return std::abs(model.timePos() - 0.75 * model.duration()) < 2; }))
        << model.timePos();
    // The knob is drawn where the model says.
    QQuickItem* knob = item(player, "knob");
    EXPECT_NEAR(knob->x(), controlrules::knobX(model.displayFraction(), seekBar->width()), 0.5);

    // A click without movement is a drag of no length: it seeks where it lands.
    QTest::mouseClick(window, Qt::LeftButton, {}, along(seekBar, 0.3));
    EXPECT_FALSE(model.isScrubbing());
    ASSERT_EQ(held.size(), 2);
    EXPECT_NEAR(held[1], 0.3, 0.01);
    EXPECT_TRUE(waitUntil([&] { return std::abs(model.timePos() - 0.3 * model.duration()) < 2; }))
        << model.timePos();
}

// The volume slider grows from nothing as the video area widens from 255 to 355; the mute
// button follows the volume and mutes; the audio menu lists the file's tracks or says there are
// none. A local playlist of a clip with sound and one without, its panel open so that the video
// area can be narrower than the narrowest window.
TEST_F(PlayerControlsTest, VolumeGroupMuteAndTheAudioMenu) {
    test::ClipSpec silentSpec;
    silentSpec.seconds = 5;
    silentSpec.audio = false;
    const QString loud = home.path() + QStringLiteral("/Part 1.mkv");
    const QString silent = home.path() + QStringLiteral("/Part 2.mkv");
    ASSERT_TRUE(QFile::copy(longClip(), loud));
    ASSERT_TRUE(QFile::copy(test::makeClip(silentSpec), silent));
    Player& player =
        openSource(LocalMediaItem::make({QUrl::fromLocalFile(loud), QUrl::fromLocalFile(silent)}));
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model));
    ASSERT_TRUE(model.isPlaylist());
    model.setPlaying(false);
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "playlistButton")));
    ASSERT_TRUE(waitUntil([&] { return layer(player)->property("panelReveal").toDouble() == 1; }));

    struct Area {
        int width;  // of the video area
        bool exists, shown;
        double sliderWidth;
    };
    const Area areas[] = {
        {255, false, false, 0}, {256, true, true, 0.8}, {300, true, true, 36},
        {330, true, true, 60},  {355, true, true, 80},  {420, true, true, 80},
    };
    QQuickItem* slider = item(player, "volumeSlider");
    for (const Area& a : areas) {
        SCOPED_TRACE(a.width);
        ASSERT_TRUE(resized(window, QSize(a.width + 280, 300)));
        ASSERT_TRUE(settled(player, a.width));
        // A window shrinking under the pointer may leave it outside: bring the controls back.
        ASSERT_TRUE(pokeChrome(player));
        EXPECT_TRUE(shows(player, "mute"));
        EXPECT_EQ(slider->isVisible(), a.exists);
        if (!a.exists) continue;
        EXPECT_NEAR(slider->width(), a.sliderWidth, 1e-9);
        EXPECT_TRUE(waitUntil([&] { return slider->opacity() == (a.shown ? 1 : 0); }));
    }

    // Mute and unmute by the button; the symbol, its tooltip and the slider's fill follow.
    QQuickItem* mute = item(player, "mute");
    ASSERT_EQ(model.volume(), 100);
    EXPECT_EQ(mute->property("symbol").toString(), QStringLiteral("speaker.wave.3.fill"));
    EXPECT_EQ(mute->property("tip").toString(), QStringLiteral("Mute"));
    const auto fill = [&] {
        const QPoint at = along(slider, 0.25);
        return qGray(window->grabWindow().pixel(at));
    };
    ASSERT_TRUE(swapped(window));
    const int loudFill = fill();
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(mute));
    ASSERT_TRUE(waitUntil([&] { return model.volume() == 0; }));
    EXPECT_EQ(mute->property("symbol").toString(), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(mute->property("tip").toString(), QStringLiteral("Unmute"));
    ASSERT_TRUE(waitUntil([&] { return slider->property("fraction").toDouble() == 0; }));
    ASSERT_TRUE(swapped(window));
    EXPECT_GT(loudFill, fill() + 60) << "the filled part is gone";
    // A quieter volume set by the slider comes back on unmute, with fewer waves.
    QTest::mouseClick(window, Qt::LeftButton, {}, along(slider, 0.4));
    ASSERT_TRUE(waitUntil([&] { return std::abs(model.volume() - 40) < 1; })) << model.volume();
    EXPECT_EQ(mute->property("symbol").toString(), QStringLiteral("speaker.wave.1.fill"));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(mute));
    ASSERT_TRUE(waitUntil([&] { return model.volume() == 0; }));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(mute));
    ASSERT_TRUE(waitUntil([&] { return std::abs(model.volume() - 40) < 1; })) << model.volume();

    // The audio menu: the clip's one track, checked; picking it keeps it.
    ASSERT_TRUE(resized(window, QSize(700 + 280, 400)));
    ASSERT_TRUE(settled(player, 700));
    ASSERT_TRUE(pokeChrome(player));
    ASSERT_EQ(model.audioTracks().size(), 1u);
    const QString trackName = QStringLiteral("audio-%1").arg(model.audioTracks().front().trackID);
    QObject* menu = openBarMenu(player, "audioMenuButton", "audioMenu");
    ASSERT_TRUE(menu);
    EXPECT_TRUE(chrome(player)->menuIsOpen());
    QQuickItem* track = test::findItem(window, trackName);
    ASSERT_TRUE(track);
    EXPECT_TRUE(track->isVisible());
    EXPECT_TRUE(track->property("checked").toBool());
    EXPECT_FALSE(item(player, "noAudioTracks")->isVisible());
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(track));
    ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
    EXPECT_FALSE(chrome(player)->menuIsOpen());
    EXPECT_TRUE(model.audioTracks().front().selected);

    // The silent part: "No audio tracks".
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "playlistRow1")));
    ASSERT_TRUE(waitUntil([&] { return model.isReady() && model.displayName() == "Part 2.mkv"; }));
    ASSERT_TRUE(waitUntil([&] { return model.audioTracks().empty(); }));
    ASSERT_TRUE(openBarMenu(player, "audioMenuButton", "audioMenu"));
    EXPECT_TRUE(item(player, "noAudioTracks")->isVisible());
    EXPECT_FALSE(item(player, "noAudioTracks")->isEnabled());
    EXPECT_FALSE(test::findItem(window, trackName));
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
}

// A magnet nobody serves: the buffering overlay's border is red while the torrent connects.
// (Once the file plays, a wait for data has a white border: see the blocked read below.)
TEST_F(PlayerControlsTest, BufferingWhileConnectingHasARedBorder) {
    auto torrent = engine.addMagnet(
        QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Nobody"));
    ASSERT_TRUE(torrent);
    Player& player = openSource(torrent);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    EXPECT_EQ(model.loadingStage(), PlayerModel::LoadingStage::connecting);
    QQuickItem* overlay = item(player, "bufferingOverlay");
    ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); }));
    QQuickItem* panel = item(player, "bufferingPanel");
    // The border's colour animates in from white over 0.3 s; wait for it to settle on red.
    const auto edge = [&] {
        return panel->property("border").value<QObject*>()->property("color").value<QColor>();
    };
    ASSERT_TRUE(waitUntil([&] { return edge().greenF() < 0.25; })) << edge().name().toStdString();
    EXPECT_GT(edge().redF(), 0.9);
    ASSERT_TRUE(settled(player));
    ASSERT_TRUE(swapped(window));
    const QImage image = window->grabWindow();
    saveShot(image, QStringLiteral("buffering-connecting"));
    // Read back across the panel's left edge: the reddest pixel there is clearly red.
    const QPointF left = panel->mapToScene(QPointF(0, panel->height() / 2));
    int redness = -255;
    for (int dx = -2; dx <= 2; ++dx) {
        const QColor pixel = image.pixelColor(qRound(left.x()) + dx, qRound(left.y()));
        redness = std::max(redness, pixel.red() - pixel.green());
    }
    EXPECT_GT(redness, 60);
    EXPECT_EQ(model.loadingStage(), PlayerModel::LoadingStage::connecting);
}

// A download at half the clip's bit rate with "Start when it won't stop" on: the start holds
// for long (some 20 s), and the overlay says under the spinner when it will play.
TEST_F(PlayerControlsTest, AHeldStartSaysUnderTheSpinnerWhenItWillPlay) {
    UserDefaults::standard().setBoolean(PlayerModel::startWhenReadyDefaultsKey, true);
    const QString clip = streamClip();
    ASSERT_FALSE(clip.isEmpty());
    test::SeederOptions options;
    options.files = {{"Movie.mkv", 0, clip.toStdString()}};
    options.pieceSize = static_cast<int>(64 * KiB);
    options.uploadRateLimit = static_cast<int>(0.5 * double(QFileInfo(clip).size()) / 20);
    seeder = std::make_unique<test::LoopbackSeeder>(options);
    ASSERT_TRUE(seeder->ok());
    auto torrent = engine.addMagnet(QString::fromStdString(seeder->magnet()));
    ASSERT_TRUE(torrent);
    Player& player = openSource(torrent);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    QQuickItem* text = item(player, "readyText");
    const auto counting = [&] {
        return model.isHoldingStart() && text->isVisible() &&
               text->property("text").toString().startsWith(QStringLiteral("Ready in "));
    };
    ASSERT_TRUE(waitUntil(counting, 60'000)) << model.readyText().toStdString();
    EXPECT_EQ(text->property("text").toString(), model.readyText());
    EXPECT_TRUE(item(player, "bufferingOverlay")->isVisible());

    // Drawn: where the text lies, the window's pixels change when it is hidden.
    ASSERT_TRUE(swapped(window));
    const QImage shown = window->grabWindow();
    ASSERT_TRUE(counting()) << "still held when grabbed";
    saveShot(shown, QStringLiteral("ready-in"));
    const QRect area = text->mapRectToScene(text->boundingRect()).toAlignedRect();
    ASSERT_TRUE(QRect(QPoint(0, 0), shown.size()).contains(area));
    text->setVisible(false);
    ASSERT_TRUE(swapped(window));
    const QImage hidden = window->grabWindow();
    ASSERT_TRUE(model.isHoldingStart()) << "the picture behind did not move";
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            changed += std::abs(qGray(shown.pixel(x, y)) - qGray(hidden.pixel(x, y))) > 64;
    EXPECT_GT(changed, 20) << "of " << area.width() * area.height() << " pixels";
}

TEST_F(PlayerControlsTest, AHalfDownloadedTorrentAtThreeWidths) {
    auto torrent = halfDownloadedTorrent();
    ASSERT_TRUE(torrent);
    Player& player = openSource(torrent);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model, 60'000));
    ASSERT_TRUE(waitUntil([&] {
        const QList<bool> bits = model.pieceMapBits();
        return !bits.isEmpty() && bits.count(true) == bits.size() / 2;
    }));
    model.setPlaying(false);
    driveChromeClock(player);

    struct Width {
        int width;
        std::vector<const char*> shown, hidden;
    };
    const Width widths[] = {
        {400,
         {"remaining", "mute", "volumeSlider"},
         {"titleLine", "elapsed", "audioMenuButton", "subtitleMenuButton", "pictureInPicture",
          "fullScreen"}},
        {600,
         {"titleLine", "elapsed", "remaining", "mute", "volumeSlider", "audioMenuButton",
          "subtitleMenuButton", "fullScreen"},
         {"pictureInPicture"}},
        {1000,
         {"titleLine", "elapsed", "remaining", "mute", "volumeSlider", "audioMenuButton",
          "subtitleMenuButton", "pictureInPicture", "fullScreen"},
         {}},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(w.width);
        // The clip's shape (4:3): narrow windows are never shorter than that.
        ASSERT_TRUE(resized(window, QSize(w.width, w.width * 3 / 4)));
        ASSERT_TRUE(settled(player, w.width));
        for (const char* name : w.shown) EXPECT_TRUE(shows(player, name)) << name;
        for (const char* name : w.hidden) EXPECT_FALSE(shows(player, name)) << name;
        QQuickItem* seekBar = item(player, "seekBar");
        EXPECT_GE(seekBar->width(), 44);
        EXPECT_EQ(item(player, "volumeSlider")->width(), 80);
        EXPECT_TRUE(shows(player, "playPause"));

        ASSERT_TRUE(swapped(window));
        const QImage image = window->grabWindow();
        saveShot(image, QStringLiteral("player-%1").arg(w.width));
        // The download map: the first half of the track drawn bright, the second pale.
        QQuickItem* track = item(player, "track");
        const int y = qRound(track->mapToScene(QPointF(0, track->height() / 2)).y());
        const auto brightness = [&](double fraction) {
            const int x = qRound(track->mapToScene(QPointF(fraction * track->width(), 0)).x());
            return qGray(image.pixel(x, y));
        };
        const double knobEnd = (item(player, "knob")->x() + 14) / track->width();
        const double downloaded = std::max(0.3, knobEnd + 0.05);
        EXPECT_GT(brightness(downloaded), brightness(0.8) + 60)
            << "downloaded " << brightness(downloaded) << ", missing " << brightness(0.8);
    }

    // Hovering: the time only over the downloaded half, "Not downloaded" over the rest.
    QQuickItem* seekBar = item(player, "seekBar");
    QQuickItem* tooltip = item(player, "scrubberTooltip");
    QQuickItem* missing = item(player, "notDownloaded");
    QQuickItem* time = item(player, "tooltipTime");
    struct Hover {
        double fraction;
        bool notDownloaded;
    };
    for (const Hover h : {Hover{0.23, false}, Hover{0.87, true}, Hover{0.12, false}}) {
        SCOPED_TRACE(h.fraction);
        QTest::mouseMove(window, along(seekBar, h.fraction));
        ASSERT_TRUE(waitUntil([&] { return tooltip->isVisible(); }));
        EXPECT_EQ(missing->isVisible(), h.notDownloaded);
        EXPECT_EQ(time->property("text").toString(),
                  controlrules::formatTime(h.fraction * model.duration()));
        // It floats above the slider, inside the window.
        const QRectF tip = tooltip->mapRectToScene(tooltip->boundingRect());
        EXPECT_LT(tip.bottom(), seekBar->mapToScene(QPointF(0, 0)).y());
        EXPECT_GE(tip.left(), 0);
        EXPECT_LE(tip.right(), window->width());
        if (h.notDownloaded) {
            ASSERT_TRUE(swapped(window));
            saveShot(window->grabWindow(), QStringLiteral("not-downloaded-tooltip"));
        }
    }
    QTest::mouseMove(window, sceneCentre(player.surface()));
    EXPECT_TRUE(waitUntil([&] { return !tooltip->isVisible(); }));
}

TEST_F(PlayerControlsTest, WhileAReadWaitsForAMissingPieceTheControlsAnswer) {
    auto torrent = halfDownloadedTorrent();
    ASSERT_TRUE(torrent);
    Player& player = openSource(torrent);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model, 60'000));
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));
    const int have = torrent->haveBitmap().count('\1');

    // Playback runs through the half on disk; then mpv's read waits for a piece that never
    // comes.
    QQuickItem* seekBar = item(player, "seekBar");
    // The held start shows as buffering too: it lets go once no bytes are seen to come.
    ASSERT_TRUE(waitUntil(
        [&] { return model.isBuffering() && !model.isHoldingStart() && model.timePos() > 0; },
        60'000))
        << "played to " << model.timePos() << " of " << model.duration();
    QQuickItem* overlay = item(player, "bufferingOverlay");
    ASSERT_TRUE(waitUntil([&] { return overlay->isVisible(); }));
    EXPECT_EQ(model.loadingStage(), PlayerModel::LoadingStage::playable);
    ASSERT_TRUE(swapped(window));
    saveShot(window->grabWindow(), QStringLiteral("buffering"));
    // The breathing border: white (not connecting), and it breathes.
    QQuickItem* panel = item(player, "bufferingPanel");
    const QColor edge =
        panel->property("border").value<QObject*>()->property("color").value<QColor>();
    EXPECT_GT(edge.redF(), 0.9);
    EXPECT_GT(edge.greenF(), 0.9);
    const double glow = overlay->property("glowPulse").toDouble();
    EXPECT_TRUE(waitUntil([&] { return overlay->property("glowPulse").toDouble() != glow; }));

    // Pointer events posted to the window while the read is blocked: each is handled, and soon.
    PointerWatch* watch = qobject_cast<PointerWatch*>(item(player, "pointerWatch"));
    ASSERT_TRUE(watch);
    QElapsedTimer posted;
    std::vector<double> latencies;
    int seen = 0;
    QObject::connect(watch, &PointerWatch::pointerMoved, watch, [&] {
        ++seen;
        latencies.push_back(posted.nsecsElapsed() / 1e6);
    });
    constexpr int kEvents = 40;
    for (int i = 0; i < kEvents; ++i) {
        const QPointF at = along(seekBar, 0.55 + 0.01 * i);
        posted.start();
        QCoreApplication::postEvent(
            window, new QMouseEvent(QEvent::MouseMove, at, at, window->mapToGlobal(at),
                                    Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        ASSERT_TRUE(waitUntil([&] { return seen == i + 1; }, 5'000)) << "event " << i;
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf(
        "[ figure ] pointer events while a read blocks: median %.2f ms, 95th %.2f ms, "
        "worst %.2f ms over %d\n",
        latencies[kEvents / 2], latencies[kEvents * 95 / 100], latencies.back(), kEvents);
    // Generous for a loaded machine; a main thread waiting on the read would not answer at all.
    EXPECT_LT(latencies[kEvents / 2], 50.0);
    // The hovered tooltip answers too, and the read is still blocked.
    EXPECT_TRUE(waitUntil([&] { return item(player, "notDownloaded")->isVisible(); }));
    EXPECT_TRUE(model.isBuffering());
    EXPECT_EQ(torrent->haveBitmap().count('\1'), have);
    EXPECT_EQ(player.model->streamProtocol()->liveReaderCount(), 1);
}

TEST_F(PlayerControlsTest, PlaylistOfATwoFileTorrentSwitchesFilesAndSavesThePosition) {
    const QString clip = longClip();
    ASSERT_FALSE(clip.isEmpty());
    test::SeederOptions options;
    options.files = {{"Episode 1.mkv", 0, clip.toStdString()},
                     {"Episode 2.mkv", 0, clip.toStdString()}};
    options.pieceSize = static_cast<int>(64 * KiB);
    options.folder = "Show";
    seeder = std::make_unique<test::LoopbackSeeder>(options);
    ASSERT_TRUE(seeder->ok());
    // Both files whole on disk (libtorrent may put padding files between them).
    const lt::file_storage& storage = seeder->torrentInfo()->files();
    for (const lt::file_index_t file : storage.file_range()) {
        if (storage.pad_file_at(file)) continue;
        ASSERT_TRUE(test::placePartialCopy(*seeder, static_cast<int>(file),
                                           downloads().toStdString(), storage.file_size(file)));
    }
    auto torrent = engine.addTorrentData(bytesOf(seeder->torrentData()));
    ASSERT_TRUE(torrent);
    Player& player = openSource(torrent);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model, 60'000));
    const QList<FileInfo> files = torrent->playableFiles();
    ASSERT_EQ(files.size(), 2);
    ASSERT_EQ(model.fileIndex(), files[0].fileIndex);
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));

    // Somewhere worth resuming: a click on the seek bar at 40 %.
    QTest::mouseClick(window, Qt::LeftButton, {}, along(item(player, "seekBar"), 0.4));
    ASSERT_TRUE(waitUntil([&] { return model.timePos() > 10; }, 20'000)) << model.timePos();

    QQuickItem* button = item(player, "playlistButton");
    ASSERT_TRUE(waitUntil([&] { return button->isVisible(); }));
    QTest::mouseMove(window, sceneCentre(button));
    EXPECT_TRUE(chrome(player)->chromeVisible());
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(button));
    QQuickItem* panel = item(player, "playlistPanel");
    ASSERT_TRUE(waitUntil([&] { return layer(player)->property("panelReveal").toDouble() == 1; }));
    EXPECT_EQ(panel->width(), 280);
    EXPECT_EQ(item(player, "videoArea")->width(), window->width() - 280);
    EXPECT_EQ(player.surface()->width(), window->width() - 280) << "the video makes room";
    // Resting on the panel holds the controls up.
    QQuickItem* second = item(player, "playlistRow1");
    QTest::mouseMove(window, sceneCentre(second));
    clock.advance(ms(60'000));
    EXPECT_TRUE(chrome(player)->chromeVisible());
    EXPECT_TRUE(item(player, "playlistRow0")->property("isPlaying").toBool());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    saveShot(window->grabWindow(), QStringLiteral("playlist"));

    // The row already playing does nothing.
    const double before = model.timePos();
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "playlistRow0")));
    EXPECT_EQ(model.fileIndex(), files[0].fileIndex);
    EXPECT_TRUE(model.isReady()) << "not reset";
    EXPECT_GE(model.timePos(), before);

    ASSERT_TRUE(resume.position(torrent->infoHash(), files[0].fileIndex));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(second));
    EXPECT_EQ(model.fileIndex(), files[1].fileIndex);
    EXPECT_EQ(resume.lastPlayedFile(torrent->infoHash()), files[1].fileIndex);
    // A torrent keeps the position of the file being watched only.
    EXPECT_FALSE(resume.position(torrent->infoHash(), files[0].fileIndex));
    EXPECT_TRUE(waitUntil([&] { return second->property("isPlaying").toBool(); }));
    EXPECT_FALSE(item(player, "playlistRow0")->property("isPlaying").toBool());
    ASSERT_TRUE(playing(model));
    EXPECT_EQ(model.displayName(), QStringLiteral("Episode 2.mkv"));
    // The new file's position is saved as it plays.
    QTest::mouseClick(window, Qt::LeftButton, {}, along(item(player, "seekBar"), 0.3));
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto saved = resume.position(torrent->infoHash(), files[1].fileIndex);
            return saved && *saved > 8;
        },
        20'000));

    // Full screen closes the panel and hides the button; leaving it reopens nothing.
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "fullScreen")));
    ASSERT_TRUE(waitUntil([&] { return model.isFullscreen(); }));
    EXPECT_FALSE(layer(player)->property("showPlaylist").toBool());
    EXPECT_TRUE(waitUntil([&] { return !button->isVisible() && !panel->isVisible(); }));
    model.toggleFullscreen();
    ASSERT_TRUE(waitUntil([&] { return !model.isFullscreen(); }));
    EXPECT_TRUE(waitUntil([&] { return button->isVisible(); }));
    EXPECT_FALSE(panel->isVisible());
}

// A loopback catalog and subtitle addon with fourteen subtitles for "Test Movie" (2020): twelve
// English, one French, two German; one English file is never served.
class SubtitleAddon {
public:
    static constexpr const char* kStalled = "en-3";

    SubtitleAddon() {
        server.routePrefix("/catalog/movie/top/search=Test", [](const test::TestRequest&) {
            return test::TestResponse::json(
                R"({"metas":[{"id":"tt7654321","type":"movie","name":"Test Movie","releaseInfo":"2020"}]})");
        });
        server.routePrefix("/addon/subtitles/movie/tt7654321", [this](const test::TestRequest&) {
            const std::string base = server.baseUrl().toStdString();
            std::string list;
            const auto add = [&](const std::string& id, const std::string& lang,
                                 const std::string& release, const std::string& flags) {
                if (!list.empty()) list += ",";
                list += R"({"id":")" + id + R"(","url":")" + base + "/files/" + id +
                        R"(.srt","lang":")" + lang + R"(","releaseName":")" + release + "\"" +
                        flags + "}";
            };
            add("en-0", "eng", "Test.Movie.2020.1080p.WEB-DL-GRP",
                R"(,"hashMatch":true,"hearingImpaired":true)");
            add("en-1", "eng", "Test.Movie.2020.1080p.WEBRip-GRP", "");
            add("en-2", "eng", "Test.Movie.2020.720p.BluRay-OTHER", R"(,"aiTranslated":true)");
            for (int i = 3; i < 12; ++i)
                add("en-" + std::to_string(i), "eng",
                    "Test.Movie.2020.Some.Very.Long.Release.Name.Of.The.Extended.Cut.Version." +
                        std::to_string(i) + ".720p.HDTV.x264-SOMEONE",
                    "");
            add("fr-0", "fre", "Test.Movie.2020.1080p.BluRay-FR", "");
            add("de-0", "ger", "Test.Movie.2020.1080p.BluRay-DE", "");
            add("de-1", "ger", "Test.Movie.2020.720p.WEB-DE", "");
            return test::TestResponse::json(R"({"subtitles":[)" + list + "]}");
        });
        server.routePrefix("/files/", [](const test::TestRequest& request) {
            if (request.path == std::string("/files/") + kStalled + ".srt") {
                test::TestResponse stalled;
                stalled.stall = true;
                return stalled;
            }
            return test::TestResponse::text("1\n00:00:00,000 --> 00:00:04,000\nHello from " +
                                            request.path + "\n\n");
        });
        qputenv("RILLOW_CATALOG_URL", server.url(QStringLiteral("/")).toUtf8());
    }

    QString url() const { return server.url(QStringLiteral("/addon")); }

    test::TestHttpServer server;
};

TEST_F(PlayerControlsTest, SubtitleMenuWithItsOnlineSection) {
    SubtitleAddon addon;
    subtitleSettings.setAddon(addon.url(), QStringLiteral("Test Subs"));
    subtitleSettings.setAutoSelect(false);
    tracks.setPreferredSubtitleLanguage(QStringLiteral("en"));
    // A file named like the release the addon knows.
    const QString named = home.path() + QStringLiteral("/Test.Movie.2020.1080p.WEB-DL-GRP.mkv");
    ASSERT_TRUE(QFile::copy(test::mkvWithSubtitles(), named));
    Player& player = openLocal(named);
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model));
    model.setPlaying(false);
    driveChromeClock(player);
    ASSERT_TRUE(settled(player));
    SubtitleCoordinator& coordinator = model.subtitles();
    ASSERT_TRUE(waitUntil([&] { return coordinator.phase() == SubtitleCoordinator::Phase::ready; },
                          30'000));
    ASSERT_TRUE(waitUntil([&] { return !model.subtitleTracks().empty(); }));

    QObject* menu = window->findChild<QObject*>(QStringLiteral("subtitleMenu"));
    ASSERT_TRUE(menu);
    const auto openMenu = [&] {
        ASSERT_TRUE(openBarMenu(player, "subtitleMenuButton", "subtitleMenu"));
    };
    const auto openSubmenu = [&](const QString& title) -> QObject* {
        QQuickItem* entry = test::findItem(window, QStringLiteral("submenu:") + title);
        EXPECT_TRUE(entry) << qPrintable(title);
        if (!entry) return nullptr;
        QTest::mouseMove(window, sceneCentre(entry));
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(entry));
        QObject* submenu = entry->property("subMenu").value<QObject*>();
        EXPECT_TRUE(submenu);
        EXPECT_TRUE(submenu && waitUntil([&] { return submenu->property("opened").toBool(); }));
        EXPECT_TRUE(QQuickTest::qWaitForPolish(window));
        return submenu;
    };
    auto* menuModel = layer(player)->property("subtitleMenuModel").value<SubtitleMenuModel*>();
    ASSERT_TRUE(menuModel);
    const auto checkedOnline = [&](const QString& id) {
        for (const auto& group : menuModel->content().preferred)
            for (const auto& entry : group.entries)
                if (entry.candidateID == id) return entry.checked;
        return false;
    };

    openMenu();
    EXPECT_TRUE(item(player, "subtitlesOff")->isVisible());
    EXPECT_EQ(item(player, "onlineHeader")->property("text").toString(),
              QStringLiteral("Test Subs"));
    EXPECT_FALSE(item(player, "onlineMessage")->isVisible());
    EXPECT_TRUE(test::findItem(window, QStringLiteral("submenu:English (12)")));
    EXPECT_TRUE(test::findItem(window, QStringLiteral("submenu:Other Languages")));
    EXPECT_TRUE(item(player, "addSubtitleFile")->isVisible());

    // Choosing a subtitle that never arrives: it shows "loading…" and cannot be toggled.
    openSubmenu(QStringLiteral("English (12)"));
    QQuickItem* stalled = item(player, "entry-en-3");
    ASSERT_TRUE(stalled);
    QTest::mouseMove(window, sceneCentre(stalled));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(stalled));
    ASSERT_TRUE(
        waitUntil([&] { return coordinator.downloading().contains(QStringLiteral("en-3")); }));
    openMenu();
    QObject* english = openSubmenu(QStringLiteral("English (12)"));
    ASSERT_TRUE(english);
    stalled = item(player, "entry-en-3");
    EXPECT_FALSE(stalled->isEnabled());
    EXPECT_TRUE(stalled->property("text").toString().endsWith(QStringLiteral(" — loading…")))
        << stalled->property("text").toString().toStdString();
    const QString first = item(player, "entry-en-0")->property("text").toString();
    EXPECT_TRUE(first.endsWith(QStringLiteral(" — matches this file, SDH"))) << first.toStdString();
    ASSERT_TRUE(swapped(window));
    const QImage shot = window->grabWindow();
    saveShot(shot, QStringLiteral("subtitle-menu"));
    // The menus are opaque in the surface colour: the picture does not show through beside
    // the entries that are not highlighted.
    const std::pair<QObject*, const char*> rows[] = {{menu, "subtitlesOff"},
                                                     {english, "entry-en-1"}};
    for (const auto& [open, row] : rows) {
        auto* background = open->property("background").value<QQuickItem*>();
        ASSERT_TRUE(background);
        const QPoint inside(qRound(background->mapToScene(QPointF(background->width() - 6, 0)).x()),
                            sceneCentre(item(player, row)).y());
        EXPECT_TRUE(test::near(shot.pixelColor(inside), QColor(22, 34, 42), 12))
            << row << " " << shot.pixelColor(inside).name().toStdString();
    }
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(stalled));
    EXPECT_TRUE(coordinator.downloading().contains(QStringLiteral("en-3")));
    EXPECT_TRUE(menu->property("opened").toBool()) << "a disabled item keeps the menu open";

    // A subtitle that arrives is loaded, selected and checked.
    QQuickItem* sameRelease = item(player, "entry-en-1");
    QTest::mouseMove(window, sceneCentre(sameRelease));
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(sameRelease));
    ASSERT_TRUE(waitUntil([&] { return checkedOnline(QStringLiteral("en-1")); }, 30'000));
    openMenu();
    openSubmenu(QStringLiteral("English (12)"));
    EXPECT_TRUE(item(player, "entry-en-1")->property("checked").toBool());
    QTest::keyClick(window, Qt::Key_Escape);
    QTest::keyClick(window, Qt::Key_Escape);

    // "Add subtitle file…" asks for a file.
    openMenu();
    QSignalSpy asked(&model, &PlayerModel::subtitleFileRequested);
    QTest::mouseClick(window, Qt::LeftButton, {}, sceneCentre(item(player, "addSubtitleFile")));
    EXPECT_EQ(asked.size(), 1);
    QObject* dialog = window->findChild<QObject*>(QStringLiteral("subtitleFileDialog"));
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(waitUntil([&] { return dialog->property("visible").toBool(); }));
    QMetaObject::invokeMethod(dialog, "reject");
}

// The online section while the lookup runs, when it finds nothing, and without an addon.
TEST_F(PlayerControlsTest, SubtitleMenuOnlineSectionStates) {
    enum class Addon { stalls, empty, none };
    Addon mode = Addon::none;
    test::TestHttpServer server;
    server.routePrefix("/catalog/movie/top/search=Test", [](const test::TestRequest&) {
        return test::TestResponse::json(
            R"({"metas":[{"id":"tt7654321","type":"movie","name":"Test Movie","releaseInfo":"2020"}]})");
    });
    server.routePrefix("/addon/subtitles/", [&](const test::TestRequest&) {
        test::TestResponse response = test::TestResponse::json(R"({"subtitles":[]})");
        response.stall = mode == Addon::stalls;
        return response;
    });
    qputenv("RILLOW_CATALOG_URL", server.url(QStringLiteral("/")).toUtf8());
    const QString named = home.path() + QStringLiteral("/Test.Movie.2020.1080p.WEB-DL-GRP.mkv");
    ASSERT_TRUE(QFile::copy(test::mkvWithSubtitles(), named));

    using Phase = SubtitleCoordinator::Phase;
    struct Case {
        Addon addon;
        Phase phase;
        QString message;  // empty: no online section at all
    };
    const Case cases[] = {
        {Addon::stalls, Phase::searching, QStringLiteral("Searching…")},
        {Addon::empty, Phase::unavailable, QStringLiteral("No subtitles found")},
        {Addon::none, Phase::idle, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        mode = c.addon;
        if (c.addon == Addon::none)
            subtitleSettings.clearAddon();
        else
            subtitleSettings.setAddon(server.url(QStringLiteral("/addon")), QString());
        Player& player = openLocal(named);
        QQuickWindow* window = player.window();
        PlayerModel& model = *player.model;
        ASSERT_TRUE(playing(model));
        model.setPlaying(false);
        driveChromeClock(player);
        ASSERT_TRUE(settled(player));
        ASSERT_TRUE(waitUntil([&] { return model.subtitles().phase() == c.phase; }, 30'000));
        ASSERT_TRUE(waitUntil([&] { return !model.subtitleTracks().empty(); }));

        QObject* menu = openBarMenu(player, "subtitleMenuButton", "subtitleMenu");
        ASSERT_TRUE(menu);
        const bool section = !c.message.isEmpty();
        QQuickItem* header = item(player, "onlineHeader");
        QQuickItem* message = item(player, "onlineMessage");
        EXPECT_EQ(header->isVisible(), section);
        EXPECT_EQ(message->isVisible(), section);
        if (section) {
            EXPECT_EQ(header->property("text").toString(), QStringLiteral("Online"))
                << "an addon without a name";
            EXPECT_EQ(message->property("text").toString(), c.message);
        }
        EXPECT_FALSE(test::findItem(window, QStringLiteral("submenu:Other Languages")));
        // The file's own track and "Add subtitle file…" are there in every state.
        const QString track =
            QStringLiteral("subtitle-%1").arg(model.subtitleTracks().front().trackID);
        EXPECT_TRUE(test::findItem(window, track) && test::findItem(window, track)->isVisible());
        QQuickItem* add = item(player, "addSubtitleFile");
        EXPECT_TRUE(add->isVisible());
        if (!section) {
            // "Add subtitle file…" directly follows the track list: only one divider between.
            EXPECT_LT(add->mapToScene(QPointF(0, 0)).y() -
                          test::findItem(window, track)->mapToScene(QPointF(0, 0)).y(),
                      2.5 * add->height());
        }
        if (c.addon == Addon::stalls) {
            ASSERT_TRUE(swapped(window));
            saveShot(window->grabWindow(), QStringLiteral("subtitle-menu-searching"));
        }
        QTest::keyClick(window, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !menu->property("visible").toBool(); }));
        QSignalSpy closed(player.controller.get(), &PlayerWindowController::closed);
        window->close();
        ASSERT_TRUE(waitUntil([&] { return closed.size() == 1; }));
    }
}

TEST_F(PlayerControlsTest, DropsOpenWhatPlaysAndRefuseTheRest) {
    Player& player = openLocal(longClip());
    QQuickWindow* window = player.window();
    PlayerModel& model = *player.model;
    ASSERT_TRUE(playing(model));
    // What the application does with a drop: play it in this window.
    QObject::connect(&model, &PlayerModel::urlsDropped, &model, [&](const QList<QUrl>& urls) {
        if (auto local = LocalMediaItem::make(urls)) model.switchSource(local);
    });
    QSignalSpy dropped(&model, &PlayerModel::urlsDropped);
    QQuickItem* overlay = item(player, "dropOverlay");
    QQuickItem* text = item(player, "dropText");
    const QPoint at = sceneCentre(player.surface());
    const auto drag = [&](QMimeData& data) {
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                            Qt::NoModifier);
        QCoreApplication::sendEvent(window, &move);
    };
    const auto drop = [&](QMimeData& data) {
        QDropEvent event(at + QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &event);
        return event.isAccepted();
    };

    // Something that plays nothing: refused, the player as it was.
    const QString notes = home.path() + QStringLiteral("/notes.txt");
    QFile(notes).open(QIODevice::WriteOnly);
    QMimeData unplayable;
    unplayable.setUrls({QUrl::fromLocalFile(notes)});
    drag(unplayable);
    ASSERT_TRUE(waitUntil([&] { return overlay->isVisible() && overlay->opacity() == 1; }));
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Can't play that"));
    ASSERT_TRUE(swapped(window));
    saveShot(window->grabWindow(), QStringLiteral("drop-refused"));
    EXPECT_FALSE(drop(unplayable));
    EXPECT_EQ(dropped.size(), 0);
    EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible(); }));
    const QString source = model.sourceKey();

    // A magnet link dragged as text is taken.
    QMimeData magnet;
    magnet.setText(QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
    drag(magnet);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Drop to play"));
    QDragLeaveEvent leave;
    QCoreApplication::sendEvent(window, &leave);
    EXPECT_TRUE(waitUntil([&] { return !overlay->isVisible(); }));
    EXPECT_EQ(model.sourceKey(), source);

    // A video file: taken, and it plays here.
    const QString other = test::mkvWithSubtitles();
    QMimeData playable;
    playable.setUrls({QUrl::fromLocalFile(other)});
    drag(playable);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("Drop to play"));
    ASSERT_TRUE(swapped(window));
    saveShot(window->grabWindow(), QStringLiteral("drop-playable"));
    EXPECT_TRUE(drop(playable));
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped[0][0].value<QList<QUrl>>(), QList<QUrl>{QUrl::fromLocalFile(other)});
    EXPECT_NE(model.sourceKey(), source);
    EXPECT_TRUE(playing(model));
    EXPECT_EQ(model.displayName(), QFileInfo(other).fileName());
}

}  // namespace
}  // namespace rillow
