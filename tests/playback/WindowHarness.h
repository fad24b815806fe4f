#pragma once
// Player windows for tests, as the application builds them: a player model over the real
// engine and stores in a temporary home, a QML engine, the player window controller, the window
// shown on the test display. Audio goes to mpv's null output. Main thread.
#include "engine/LocalMediaItem.h"
#include "playback/ui/PiPController.h"
#include "playback/ui/PlayerWindowController.h"
#include "playback/ui/VideoSurface.h"
#include "tests/playback/PlayerHarness.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"

#include <QQmlEngine>
#include <QSignalSpy>
#include <QTest>

namespace rillow::test {

class WindowHarness : public PlayerHarness {
protected:
    struct Player {
        PlayerModel* model = nullptr;
        std::unique_ptr<PlayerWindowController> controller;
        QQuickWindow* window() const { return controller->window(); }
        VideoSurface* surface() const { return controller->surface(); }
    };

    ~WindowHarness() override {
        for (auto& player : windows) player.controller.reset();
    }

    // A window playing `path` (the model is started by its surface), shown and exposed.
    Player& openWindow(const QString& path) {
        QList<QUrl> locations{QUrl::fromLocalFile(path)};
        players.push_back(std::make_unique<PlayerModel>(LocalMediaItem::make(locations), engine,
                                                        resume, tracks, favorites, subtitleStore,
                                                        subtitleSettings, &centre));
        PlayerModel& model = *players.back();
        model.setExtraMPVOptions({{QStringLiteral("ao"), QStringLiteral("null")}});
        windows.push_back({&model, std::make_unique<PlayerWindowController>(model, qml)});
        Player& player = windows.back();
        player.controller->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(player.window()));
        return player;
    }

    // Waits until the window's scene graph has taken `count` more frames than now.
    static bool framesShown(VideoFrameView* view, quint64 count, int timeoutMs = 20'000) {
        const quint64 target = view->shownFrames() + count;
        return waitUntil([&] { return view->shownFrames() >= target; }, timeoutMs);
    }

    // Waits until the window's next frame is on the X screen.
    static bool swapped(QQuickWindow* window) {
        QSignalSpy spy(window, &QQuickWindow::frameSwapped);
        window->update();
        return spy.wait(10'000);
    }

    // Resizes the window's content and waits until the window manager has applied it.
    static bool resized(QQuickWindow* window, QSize size) {
        window->resize(size);
        return waitUntil([&] { return window->size() == size; }, 10'000);
    }

    QQmlEngine qml;
    std::vector<Player> windows;
};

}  // namespace rillow::test
