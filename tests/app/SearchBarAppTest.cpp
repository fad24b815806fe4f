// The search bar as the application's main window, over the real application model, the window
// service over Qt's windows and real player windows, on a private X display under real key and
// pointer events.
#include "app/AppModel.h"
#include "app/DesktopPlayerWindow.h"
#include "app/SearchBarMainWindow.h"
#include "app/ui/ShellWindows.h"
#include "platform/QtWindowService.h"
#include "search/SearchBarState.h"
#include "search/ui/SearchBarWindow.h"
#include "tests/support/GuiTest.h"
#include "tests/support/Media.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"
#include "tests/support/Xdotool.h"
#include "tests/support/seeder/LoopbackSeeder.h"

#include <gtest/gtest.h>
#include <QCursor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

using namespace rillow;
using test::waitUntil;
using test::xdotoolClick;

namespace {

class SearchBarAppTest : public test::TempHomeTest {
protected:
    // Members initialise in declaration order: windows, qml, players, model, then bar. The model
    // needs the window service and the players, and the bar needs the model and the engine. The
    // players are given the option audio-fallback-to-null set to yes.
    SearchBarAppTest()
        : players(qml, {{QStringLiteral("audio-fallback-to-null"), QStringLiteral("yes")}}),
          model(std::make_unique<AppModel>(windows, players)),
          bar(std::make_unique<SearchBarMainWindow>(*model, qml)) {}
    // The bar goes first because it was built over the model. The model is then prepared for
    // termination before it is destroyed. The remaining members (players, qml, windows) are
    // destroyed after that, in reverse order of declaration.
    ~SearchBarAppTest() override {
        bar.reset();
        model->prepareForTermination();
        model.reset();
    }

    SearchBarState& state() { return bar->state(); }
    // True only once the capsule item exists and has reached its final size for the current state.
    // Its height is 420 when open and 56 when closed; its width is 448 with the side buttons shown
    // and 640 without. For example, open with buttons shown means 420 by 448.
    bool capsuleAtRest() {
        QQuickItem* capsule = test::findItem(bar->window(), QStringLiteral("capsule"));
        return capsule && capsule->height() == (state().isOpen() ? 420 : 56) &&
               capsule->width() == (state().buttonsShown() ? 448 : 640);
    }

    QtWindowService windows;
    QQmlEngine qml;
    DesktopPlayerWindows players;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SearchBarMainWindow> bar;
};

}  // namespace

TEST_F(SearchBarAppTest, AFavouriteOpenedWithTheKeyboardPlaysInAPlayerWindowAndTheBarHides) {
    const QString clip = test::mp4IndexAtStart();
    ASSERT_FALSE(clip.isEmpty());
    // A single favourite whose third field is the local clip, so the Favorites list later holds
    // exactly one row.
    model->favorites().add({QStringLiteral("local-") + QString(64, QLatin1Char('a')),
                            QStringLiteral("Evening clip"), clip, QDateTime::currentDateTimeUtc()});

    // The application brings its main window forward: placed under the pointer, focused.
    QQuickWindow* window = bar->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(model->mainWindow(), window);
    // Each show of the bar must bump the model's token by exactly one.
    const int shows = model->searchBarShowToken();
    bar->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(model->searchBarShowToken(), shows + 1);
    // Focus and the capsule's size settle after the window is exposed, so they are polled rather
    // than read once.
    ASSERT_TRUE(waitUntil([&] { return state().searchFocused() && capsuleAtRest(); }));
    const QScreen* screen = window->screen();
    const QPoint top =
        SearchBarWindow::initialTopLeft(screen->geometry(), screen->availableGeometry());
    EXPECT_EQ(window->position(), top);

    // The side buttons once the pointer moves; the Favorites button opens the list, and the
    // model grows the window downwards.
    const QPoint resting(4, 70);
    // The real cursor and Qt's pointer are both placed inside the window before any movement is
    // counted.
    QCursor::setPos(window->mapToGlobal(resting));
    QTest::mouseMove(window, resting);
    // A move made during the grace period does not reveal the side buttons, so the next move, 12
    // pixels on, waits until the period has ended.
    ASSERT_TRUE(waitUntil([&] { return !state().mouseWatch()->inGracePeriod(); }));
    QTest::mouseMove(window, resting + QPoint(12, 0));
    ASSERT_TRUE(waitUntil([&] { return state().buttonsSettled() && capsuleAtRest(); }));
    QQuickItem* favourites = test::findItem(window, QStringLiteral("sideButton-2"));
    ASSERT_NE(favourites, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, test::centreOf(favourites));
    EXPECT_EQ(state().selection(), SearchBarState::favorites);
    // The window stays 24 pixels taller than the capsule: 420 + 24 = 444 with the list open, and
    // 56 + 24 = 80 when closed.
    ASSERT_TRUE(waitUntil([&] { return window->height() == 444; }));
    // The window grows downwards only; its top-left stays where it was placed on show.
    EXPECT_EQ(window->position(), top);
    ASSERT_EQ(state().rows()->count(), 1);

    // Down and Return: the clip plays in a player window, and the bar hides, reset.
    QTest::mouseMove(window, resting);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(state().highlighted(), 0);
    QTest::keyClick(window, Qt::Key_Return);
    // Return creates the player window synchronously, since the count is checked with no wait.
    ASSERT_EQ(model->players().size(), 1);
    PlayerModel* player = model->players().first().model;
    // Playback past half a second proves the clip decodes. On timeout, the player's error text is
    // printed.
    ASSERT_TRUE(waitUntil([&] { return player->timePos() > 0.5; }, 60'000))
        << player->errorMessageText().toStdString();
    // The player entry holds an item-like window object; its window() is cast to QWindow to read
    // visibility.
    auto* playerWindow = qobject_cast<QWindow*>(model->players().first().window->window());
    ASSERT_NE(playerWindow, nullptr);
    EXPECT_TRUE(playerWindow->isVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(state().selection(), SearchBarState::kNoMode);
    EXPECT_TRUE(model->entryErrorText().isEmpty());

    // Closing the last player brings the bar back, closed and at its small size.
    model->players().first().window->close();
    // Closing the last player shows the bar again and removes the player from the model's list.
    ASSERT_TRUE(waitUntil([&] { return window->isVisible() && model->players().isEmpty(); }));
    // 80 is the closed capsule's 56 plus the same 24-pixel margin.
    ASSERT_TRUE(waitUntil([&] { return window->height() == 80; }));
    EXPECT_EQ(window->position(), top);
    EXPECT_FALSE(state().isOpen());
}

// A feed item points at a loopback seeder by magnet, so typed text becomes a feed search, then a
// row, then a playing torrent.
TEST_F(SearchBarAppTest, ATypedTitleFoundByAFeedPlaysFromItsSeederAndTheBarHides) {
    const QString clip = test::mp4IndexAtStart();
    ASSERT_FALSE(clip.isEmpty());
    test::SeederOptions options;
    options.files = {{"Evening.Clip.2024.1080p.mp4", 0, clip.toStdString()}};
    test::LoopbackSeeder seeder(options);
    ASSERT_TRUE(seeder.ok());
    test::TestHttpServer feed;
    // The magnet is HTML-escaped because it sits inside XML text, where its & separators would
    // otherwise break parsing. The size field carries the clip's real byte count.
    feed.route("/api",
               test::TestResponse::text(
                   "<?xml version=\"1.0\"?><rss><channel><title>Indexer</title><item>"
                   "<title>Evening Clip 2024 1080p</title><guid>e1</guid><link>" +
                       QString::fromStdString(seeder.magnet()).toHtmlEscaped().toStdString() +
                       "</link><size>" + std::to_string(QFileInfo(clip).size()) +
                       "</size></item></channel></rss>",
                   "application/rss+xml"));
    // The feed address carries %s where the typed search terms are substituted.
    model->searchSources().setSources(
        {SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Indexer"),
                            feed.url(QStringLiteral("/api?q=%s")))});

    bar->show();
    QQuickWindow* window = bar->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return state().searchFocused(); }));
    // Keys are typed one at a time, and the search runs asynchronously. The wait below therefore
    // allows 20 seconds for exactly one row with searching finished.
    for (const char c : std::string("evening")) QTest::keyClick(window, c);
    ASSERT_TRUE(
        waitUntil([&] { return state().rows()->count() == 1 && !state().isSearching(); }, 20'000));
    EXPECT_EQ(state().rows()->at(0)->title(), QStringLiteral("Evening Clip 2024 1080p"));
    ASSERT_TRUE(waitUntil([&] { return window->height() == 444; }));

    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Return);
    ASSERT_EQ(model->players().size(), 1);
    PlayerModel* player = model->players().first().model;
    ASSERT_TRUE(waitUntil([&] { return player->timePos() > 0.5; }, 60'000))
        << player->errorMessageText().toStdString();
    // The player is keyed by the torrent's info hash, as reported by the seeder.
    EXPECT_EQ(model->players().first().key, QString::fromStdString(seeder.infoHash()));
    EXPECT_FALSE(window->isVisible());
    // Playing clears the typed query along with hiding the bar.
    EXPECT_EQ(state().query(), QString());
}

// The shell here is built over the model's settings stores with no updater, so the update command
// is offered but disabled.
TEST_F(SearchBarAppTest, TheCommandMenuOpensInAWindowOfItsOwnAndKeepsTheBar) {
    ShellWindows shell(qml,
                       {model->downloadFolder(), model->seedSettings(), model->transferSettings(),
                        model->searchSources(), model->subtitleSettings()},
                       nullptr);
    bar->offerCommands(shell);
    bar->show();
    QQuickWindow* window = bar->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return state().searchFocused() && capsuleAtRest(); }));
    QQuickItem* button = test::findItem(window, QStringLiteral("commandMenuButton"));
    ASSERT_TRUE(button && button->isVisible());
    const QPoint buttonBottom =
        window->mapToGlobal(button->mapToScene(QPointF(0, button->height())).toPoint());

    // A click on the button: the menu opens below it, in a popup window of its own taller than
    // the bar's, and the bar keeps the keyboard.
    ASSERT_TRUE(xdotoolClick(window->mapToGlobal(test::centreOf(button))));
    CommandMenuPopup& popup = shell.commandMenuPopup();
    ASSERT_TRUE(waitUntil([&] { return popup.isOpen() && popup.window()->isExposed(); }));
    QQuickWindow* menu = popup.window();
    EXPECT_NE(menu, window);
    // Only the window-type bits are compared, ignoring any extra window flags.
    EXPECT_EQ(menu->flags() & Qt::WindowType_Mask, Qt::Popup);
    EXPECT_GT(menu->height(), window->height());
    // The menu's top-left is placed exactly at the button's bottom-left in screen coordinates.
    EXPECT_EQ(menu->position(), buttonBottom);
    // The popup does not take keyboard focus; the bar's window keeps it.
    EXPECT_EQ(QGuiApplication::focusWindow(), window);
    for (const char* command : {"settings", "about", "acknowledgements", "quit"}) {
        const QQuickItem* row = test::findItem(menu, QLatin1String(command));
        EXPECT_TRUE(row && row->isEnabled()) << command;
    }
    const QQuickItem* update = test::findItem(menu, QStringLiteral("checkForUpdates"));
    ASSERT_NE(update, nullptr);
    EXPECT_FALSE(update->isEnabled()) << "no updater";

    // Escape closes the menu only: the field below it never sees the key.
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitUntil([&] { return !popup.isOpen(); }));
    EXPECT_TRUE(window->isVisible());

    // The bar's context menu: the same menu at the pointer; a click outside every window of the
    // application closes it and leaves the bar.
    QQuickItem* capsule = test::findItem(window, QStringLiteral("capsule"));
    ASSERT_NE(capsule, nullptr);
    const QPoint inCapsule = window->mapToGlobal(capsule->mapToScene(QPointF(8, 28)).toPoint());
    // Button 3 is the right button. The menu then opens with its top-left at the pointer.
    ASSERT_TRUE(xdotoolClick(inCapsule, 3));
    ASSERT_TRUE(waitUntil([&] { return popup.isOpen() && menu->isExposed(); }));
    EXPECT_EQ(menu->position(), inCapsule);
    const QRect screen = window->screen()->geometry();
    // The point is 10 pixels in from the screen's bottom-left corner. The assertion below checks
    // that it lies outside both the bar and the menu, so the click really lands outside the
    // application.
    const QPoint outside(screen.left() + 10, screen.bottom() - 10);
    ASSERT_FALSE(window->frameGeometry().contains(outside) || menu->geometry().contains(outside));
    ASSERT_TRUE(xdotoolClick(outside));
    ASSERT_TRUE(waitUntil([&] { return !popup.isOpen(); }));
    EXPECT_TRUE(window->isVisible());
}

// Choosing About from the opened menu must create and show the About window and close the menu.
TEST_F(SearchBarAppTest, AboutRillowChosenFromTheCommandMenuOpensTheAboutWindow) {
    ShellWindows shell(qml,
                       {model->downloadFolder(), model->seedSettings(), model->transferSettings(),
                        model->searchSources(), model->subtitleSettings()},
                       nullptr);
    bar->offerCommands(shell);
    bar->show();
    QQuickWindow* window = bar->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    ASSERT_TRUE(waitUntil([&] { return state().searchFocused() && capsuleAtRest(); }));
    QQuickItem* button = test::findItem(window, QStringLiteral("commandMenuButton"));
    ASSERT_TRUE(button && button->isVisible());
    ASSERT_TRUE(xdotoolClick(window->mapToGlobal(test::centreOf(button))));
    CommandMenuPopup& popup = shell.commandMenuPopup();
    ASSERT_TRUE(waitUntil([&] { return popup.isOpen() && popup.window()->isExposed(); }));
    QQuickItem* about = test::findItem(popup.window(), QStringLiteral("about"));
    ASSERT_NE(about, nullptr);
    ASSERT_TRUE(xdotoolClick(popup.window()->mapToGlobal(test::centreOf(about))));
    // The About window is created only on demand, so it is checked for null before its visibility
    // is read.
    ASSERT_TRUE(waitUntil([&] { return shell.aboutWindow() && shell.aboutWindow()->isVisible(); }));
    // Triggering a command also closes the popup it was chosen from.
    EXPECT_FALSE(popup.isOpen());
}
