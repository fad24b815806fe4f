// The search bar window on a private X display, driven by real key and pointer events, its
// pixels read back from the X screen; the search sources are a Torznab feed and a Stremio addon
// with a catalog stand-in, on loopback.
#include "search/ui/SearchBarWindow.h"
#include "tests/search/SearchBarTestHost.h"
#include "tests/support/GuiTest.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QBuffer>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlEngine>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <atomic>

using namespace rillow;
using test::SearchBarTestHost;
using test::TestHttpServer;
using test::TestResponse;
using test::waitUntil;

namespace {

const QColor kPanel(0x23, 0x27, 0x2e);
const QColor kTint(79, 195, 232);
const QColor kPosterRed(220, 30, 40);
// QtQuick Image.status once the picture is decoded (QQuickImageBase::Ready).
constexpr int kImageReady = 1;
const QPoint kRestingPointer(4, 70);

std::string png(QColor color) {
    QImage image(200, 300, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

std::string torznab(const std::vector<std::tuple<std::string, long long, int>>& items) {
    std::string xml =
        "<?xml version=\"1.0\"?><rss xmlns:torznab=\"http://torznab.com/schemas/2015/feed\">"
        "<channel><title>Indexer</title>";
    int n = 0;
    for (const auto& [title, size, seeders] : items) {
        const QString magnet = SearchBarTestHost::magnetFor(QString::fromStdString(title));
        xml += "<item><title>" + title + "</title><guid>t" + std::to_string(n++) + "</guid>" +
               "<link>" + magnet.toHtmlEscaped().toStdString() + "</link>" + "<size>" +
               std::to_string(size) + "</size>" + "<torznab:attr name=\"seeders\" value=\"" +
               std::to_string(seeders) + "\"/></item>";
    }
    return xml + "</channel></rss>";
}

// Types `text` into the window, one key press and release per character.
void typeText(QWindow* window, const char* text) {
    for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
}

// The first visible item named `name` under `item` (depth first), or null. (Rows the list
// keeps for reuse are hidden and not looked at.)
QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name)) return found;
    return nullptr;
}

class SearchBarWindowTest : public test::TempHomeTest {
protected:
    SearchBarWindowTest() {
        TorrentSearchServiceOptions options;
        options.catalogBaseAddress = catalog.baseUrl();
        host = std::make_unique<SearchBarTestHost>(home.path() + QStringLiteral("/downloads"),
                                                   options);
        state = std::make_unique<SearchBarState>(*host);
        bar = std::make_unique<SearchBarWindow>(*state, qml);
        // The application's resize: on the next turn of the loop, top edge kept.
        host->onResize = [this](int height) {
            QTimer::singleShot(0, bar.get(), [this, height] {
                SearchBarWindow::resizeKeepingTop(bar->window(), height);
            });
        };
    }
    ~SearchBarWindowTest() override {
        bar.reset();
        state.reset();
        host.reset();
    }

    void serveSources() {
        feeds.route("/api",
                    TestResponse::text(torznab({
                                           {"Big Buck Bunny 2008 1080p", 1'400'000'000, 532},
                                           {"Big Buck Bunny 2008 720p", 734'003'200, 120},
                                       }),
                                       "application/rss+xml"));
        catalog.route(
            "/catalog/movie/top/search=bunny.json",
            TestResponse::json("{\"metas\":[{\"id\":\"tt1254207\",\"type\":\"movie\","
                               "\"name\":\"Big Buck Bunny\",\"poster\":\"" +
                               images.url(QStringLiteral("/bunny.png")).toStdString() + "\"}]}"));
        catalog.route("/catalog/series/top/search=bunny.json",
                      TestResponse::json("{\"metas\":[]}"));
        addon.route("/x/stream/movie/tt1254207.json",
                    TestResponse::json("{\"streams\":[{\"name\":\"Addon\",\"title\":\"Big Buck "
                                       "Bunny 4K\\n\xF0\x9F\x91\xA4 77\",\"infoHash\":\"" +
                                       SearchBarTestHost::hashFor("4k").toStdString() + "\"}]}"));
        images.route("/bunny.png", TestResponse::text(png(kPosterRed), "image/png"));
        host->sources = {
            SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Indexer"),
                               feeds.url(QStringLiteral("/api?t=search&q=%s"))),
            SearchSource::make(SearchSource::Kind::stremio, QStringLiteral("Addon"),
                               addon.url(QStringLiteral("/x/manifest.json"))),
        };
    }

    // Shows the bar as the application's window service does, through the plain window: it
    // is placed all the same.
    QQuickWindow* show() {
        QQuickWindow* window = bar->window();
        window->show();
        window->raise();
        window->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(waitUntil([&] { return state->searchFocused(); }));
        // The pointer rests in the window's margin, beside where the panel unfolds (the X
        // pointer too: Qt Quick re-delivers hover from where the X server has it).
        QCursor::setPos(window->mapToGlobal(kRestingPointer));
        QTest::mouseMove(window, kRestingPointer);
        return window;
    }

    // Waits until a frame synchronised after this call is on the X screen, then reads the
    // screen. (A frame already being rendered when a change is made does not show it.)
    QImage screen() {
        QQuickWindow* window = bar->window();
        auto synced = std::make_shared<std::atomic<bool>>(false);
        auto shown = std::make_shared<std::atomic<bool>>(false);
        const auto syncLink = QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window, [synced] { *synced = true; },
            Qt::DirectConnection);
        const auto swapLink = QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [synced, shown] {
                if (*synced) *shown = true;
            },
            Qt::DirectConnection);
        window->update();
        EXPECT_TRUE(waitUntil([&] { return shown->load(); }));
        QObject::disconnect(syncLink);
        QObject::disconnect(swapLink);
        return test::display().screenshot();
    }
    QColor pixel(const QImage& screen, QPoint windowPoint) {
        return screen.pixelColor(bar->window()->mapToGlobal(windowPoint));
    }
    QRect capsuleRect() {
        QQuickItem* capsule = test::findItem(bar->window(), QStringLiteral("capsule"));
        return capsule->mapRectToScene(QRectF(0, 0, capsule->width(), capsule->height())).toRect();
    }
    bool capsuleAtRest() {
        QQuickItem* capsule = test::findItem(bar->window(), QStringLiteral("capsule"));
        const qreal height = state->isOpen() ? 420 : 56;
        const qreal width = state->buttonsShown() ? 448 : 640;
        return capsule->height() == height && capsule->width() == width;
    }
    void saveShot(const QString& name) {
        const QString folder = QStringLiteral("/work/briefs/shots");
        if (!QDir().mkpath(folder)) return;
        const QRect frame(bar->window()->mapToGlobal(QPoint(0, 0)), bar->window()->size());
        screen().copy(frame).save(folder + QLatin1Char('/') + name);
    }

    TestHttpServer feeds;
    TestHttpServer catalog;
    TestHttpServer addon;
    TestHttpServer images;
    QQmlEngine qml;
    std::unique_ptr<SearchBarTestHost> host;
    std::unique_ptr<SearchBarState> state;
    std::unique_ptr<SearchBarWindow> bar;
};

}  // namespace

TEST(SearchBarPlacement, CentredNearTheTopBelowPanels) {
    struct Case {
        QRect screen;
        QRect available;
        QPoint topLeft;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {620, 252}},
        {{0, 0, 1920, 1080}, {0, 300, 1920, 780}, {620, 300}},  // a tall panel at the top
        {{1920, 0, 1280, 720}, {1920, 32, 1280, 688}, {2220, 156}},
        {{0, 0, 800, 100}, {0, 20, 800, 80}, {60, 20}},  // a tiny screen: not above its panel
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchBarWindow::initialTopLeft(c.screen, c.available), c.topLeft);
}

TEST_F(SearchBarWindowTest, TypingFindsResultsFromBothSourcesAndTheKeyboardOpensOne) {
    serveSources();
    host->addTorrent(QStringLiteral("Big Buck Bunny (library copy)"));
    QQuickWindow* window = show();
    ASSERT_TRUE(waitUntil([&] { return capsuleAtRest(); }));
    saveShot(QStringLiteral("searchbar-closed.png"));

    typeText(window, "bunny");
    EXPECT_EQ(state->query(), QStringLiteral("bunny"));
    ASSERT_TRUE(
        waitUntil([&] { return state->rows()->count() == 4 && !state->isSearching(); }, 20'000));
    QStringList titles;
    for (const SearchBarRow& row : state->rows()->rows()) titles << row.title();
    EXPECT_EQ(titles, (QStringList{"Big Buck Bunny (library copy)", "Big Buck Bunny 2008 1080p",
                                   "Big Buck Bunny 2008 720p", "Big Buck Bunny 4K"}));
    EXPECT_EQ(state->rows()->at(1)->detail(), QStringLiteral("Indexer · 1.4 GB · 532 seeders"));
    EXPECT_EQ(state->rows()->at(3)->detail(), QStringLiteral("Addon · 77 seeders"));
    EXPECT_EQ(window->height(), 444);

    // The addon's result shows its poster, red, once it has loaded; the feed's show the symbol.
    // The image decodes off the main thread after it is shown: its status says when it is in.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem* image = findIn(findIn(window->contentItem(), QStringLiteral("row-3")),
                                   QStringLiteral("posterImage"));
        return image && image->isVisible() && image->property("status").toInt() == kImageReady &&
               capsuleAtRest();
    }));
    const QImage shot = screen();
    QQuickItem* poster =
        findIn(findIn(window->contentItem(), QStringLiteral("row-3")), QStringLiteral("poster"));
    EXPECT_TRUE(test::near(pixel(shot, test::centreOf(poster)), kPosterRed, 30))
        << pixel(shot, test::centreOf(poster)).name().toStdString();
    QQuickItem* symbolOnly =
        findIn(findIn(window->contentItem(), QStringLiteral("row-1")), QStringLiteral("poster"));
    EXPECT_FALSE(test::near(pixel(shot, test::centreOf(symbolOnly)), kPosterRed, 60));
    saveShot(QStringLiteral("searchbar-results.png"));

    // Down twice: the first online row is highlighted in the accent colour.
    QTest::keyClick(window, Qt::Key_Down);
    QTest::keyClick(window, Qt::Key_Down);
    EXPECT_EQ(state->highlighted(), 1);
    QQuickItem* highlightedRow = findIn(window->contentItem(), QStringLiteral("row-1"));
    ASSERT_NE(highlightedRow, nullptr);
    const QPoint rowLeft =
        highlightedRow->mapToScene(QPointF(14, highlightedRow->height() / 2)).toPoint();
    EXPECT_TRUE(test::near(pixel(screen(), rowLeft), kTint, 30));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(host->calls.last(), QStringLiteral("openSearchResult: ") + titles[1]);
    // Hovering the poster shows it enlarged beside the row; leaving it closes the pop-over,
    // and the row under a pointer that has not moved since does not take the highlight.
    const QPoint onPoster = test::centreOf(poster);
    QCursor::setPos(window->mapToGlobal(onPoster));
    QTest::mouseMove(window, onPoster);
    QObject* popover = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The pop-over belongs to the thumbnail (a list's delegates have no object parent).
        popover = poster->findChild<QObject*>(QStringLiteral("posterPopover"));
        return popover && popover->property("opened").toBool();
    }));
    auto* enlarged = popover->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(enlarged, nullptr);
    EXPECT_EQ(QSizeF(enlarged->width(), enlarged->height()), QSizeF(180, 270));
    const QImage withPopover = screen();
    EXPECT_TRUE(test::near(pixel(withPopover, test::centreOf(enlarged)), kPosterRed, 30));
    // Whole, corner to corner: kept inside the capsule that shapes the window.
    for (const QPointF corner : {QPointF(2, 2), QPointF(177, 267)})
        EXPECT_TRUE(
            test::near(pixel(withPopover, enlarged->mapToScene(corner).toPoint()), kPosterRed, 30))
            << corner.x() << "," << corner.y();
    saveShot(QStringLiteral("searchbar-poster.png"));
    QCursor::setPos(window->mapToGlobal(kRestingPointer));
    QTest::mouseMove(window, kRestingPointer);
    ASSERT_TRUE(waitUntil([&] { return !popover->property("visible").toBool(); }));
    EXPECT_TRUE(state->hasKeyboardAnchor());
}

TEST_F(SearchBarWindowTest, SideButtonsFanOutOnlyAfterAnEightPointMovePastTheGracePeriod) {
    for (const char* name : {"Sintel", "Tears of Steel", "Cosmos Laundromat"})
        host->addTorrent(QString::fromLatin1(name));
    QQuickWindow* window = show();
    host->show();  // shown again with the pointer at rest: the watch anchors here
    ASSERT_TRUE(state->mouseWatch()->armed());
    ASSERT_TRUE(waitUntil([&] { return !state->mouseWatch()->inGracePeriod(); }));

    // Between the narrowed capsule and the first button: the capsule still covers it.
    const QPoint gap(20 + 448 + 5, 8 + 28);
    const QPoint firstButton(20 + 448 + 10 + 27, 8 + 28);
    QTest::mouseMove(window, kRestingPointer + QPoint(5, 0));
    EXPECT_FALSE(state->cursorHasMoved());
    EXPECT_TRUE(state->mouseWatch()->armed());
    ASSERT_TRUE(waitUntil([&] { return capsuleAtRest(); }));
    EXPECT_EQ(capsuleRect().width(), 640);
    EXPECT_TRUE(test::near(pixel(screen(), gap), kPanel, 12));

    QTest::mouseMove(window, kRestingPointer + QPoint(5, 8));  // 8 points from where it rested
    EXPECT_TRUE(state->cursorHasMoved());
    ASSERT_TRUE(waitUntil([&] { return state->buttonsSettled() && capsuleAtRest(); }));
    EXPECT_EQ(capsuleRect().width(), 448);
    EXPECT_EQ(capsuleRect().left(), 20);
    const QImage fanned = screen();
    EXPECT_FALSE(test::near(pixel(fanned, gap), kPanel, 12)) << "the gap shows what lies below";
    EXPECT_TRUE(test::near(pixel(fanned, firstButton + QPoint(0, 20)), kPanel, 12));
    saveShot(QStringLiteral("searchbar-buttons.png"));

    // The library button opens the library list.
    QQuickItem* library = test::findItem(window, QStringLiteral("sideButton-0"));
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(library->property("label").toString(), QStringLiteral("Library"));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, test::centreOf(library));
    EXPECT_EQ(state->selection(), SearchBarState::library);
    ASSERT_TRUE(waitUntil([&] { return window->height() == 444 && capsuleAtRest(); }));
    EXPECT_FALSE(state->buttonsShown()) << "the buttons fold away while the panel is open";
    EXPECT_EQ(state->rows()->count(), 3);
    QTest::mouseMove(window, kRestingPointer);
    saveShot(QStringLiteral("searchbar-library.png"));

    // What a screen reader (and this test) finds by name.
    QAccessible::setActive(true);
    const auto nameOf = [&](const QString& objectName) {
        QQuickItem* item = findIn(window->contentItem(), objectName);
        QAccessibleInterface* accessible =
            item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("(none)");
    };
    const std::pair<const char*, const char*> names[] = {
        {"queryField", "Search or paste a magnet link"},
        {"trailingButton", "Back"},
        {"clearPill", "Clear all"},
        {"row-0", "Cosmos Laundromat"},
        {"delete-0", "Delete Cosmos Laundromat"},
        {"delete-2", "Delete Sintel"},
    };
    for (const auto& [objectName, name] : names)
        EXPECT_EQ(nameOf(QString::fromLatin1(objectName)), QString::fromUtf8(name)) << objectName;

    // A row's delete button, then the "Clear" pill, which asks nothing.
    QQuickItem* deleteFirst = findIn(window->contentItem(), QStringLiteral("delete-0"));
    ASSERT_NE(deleteFirst, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, test::centreOf(deleteFirst));
    EXPECT_EQ(host->calls.last(), QStringLiteral("deleteTorrent: Cosmos Laundromat"));
    EXPECT_EQ(state->rows()->count(), 2);
    QQuickItem* clear = findIn(window->contentItem(), QStringLiteral("clearPill"));
    ASSERT_NE(clear, nullptr);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, test::centreOf(clear));
    EXPECT_EQ(host->calls.last(), QStringLiteral("deleteAllTorrents"));
    EXPECT_EQ(state->rows()->count(), 0);
    QQuickItem* message = findIn(window->contentItem(), QStringLiteral("panelMessage"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->property("text").toString(), SearchBarState::kNothingInLibrary);
    EXPECT_FALSE(clear->isVisible());

    // Escape: back to the plain bar, which folds up; the buttons return; then the bar hides.
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(state->selection(), SearchBarState::kNoMode);
    ASSERT_TRUE(waitUntil([&] { return window->height() == 80 && capsuleAtRest(); }));
    EXPECT_TRUE(state->buttonsShown());
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(host->calls.last(), QStringLiteral("dismissSearchBar"));
    EXPECT_FALSE(state->buttonsShown()) << "dismissal starts the next showing afresh";
}

TEST_F(SearchBarWindowTest, TheWindowGrowsDownwardsWithItsTopEdgeFixed) {
    QQuickWindow* window = show();
    ASSERT_TRUE(waitUntil([&] { return capsuleAtRest(); }));
    const QPoint top = window->position();
    const QScreen* display = window->screen();
    EXPECT_EQ(top,
              SearchBarWindow::initialTopLeft(display->geometry(), display->availableGeometry()));
    const QPoint belowClosed(340, 300);  // inside the open panel, below the closed window
    EXPECT_EQ(window->size(), QSize(680, 80));
    EXPECT_FALSE(test::near(pixel(screen(), belowClosed), kPanel, 12));

    typeText(window, "x");
    ASSERT_TRUE(waitUntil([&] { return window->height() == 444 && capsuleAtRest(); }));
    EXPECT_EQ(window->position(), top);
    EXPECT_EQ(capsuleRect(), QRect(20, 8, 640, 420));
    QImage open = screen();
    EXPECT_TRUE(test::near(pixel(open, belowClosed), kPanel, 12));
    EXPECT_EQ(state->onlineMessage(), SearchBarState::kNoSources);

    QTest::keyClick(window, Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return window->height() == 80 && capsuleAtRest(); }));
    EXPECT_EQ(window->position(), top);
    EXPECT_FALSE(test::near(pixel(screen(), belowClosed), kPanel, 12));
}

TEST_F(SearchBarWindowTest, CtrlVOpensAMagnetLinkAndPastesOtherText) {
    QQuickWindow* window = show();
    const QString magnet = SearchBarTestHost::magnetFor(QStringLiteral("Pasted"));
    QGuiApplication::clipboard()->setText(QStringLiteral("  ") + magnet + QStringLiteral("\n"));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(host->calls, QStringList{QStringLiteral("openText:   ") + magnet + "\n"});
    EXPECT_EQ(state->query(), QString());

    QGuiApplication::clipboard()->setText(QStringLiteral("big buck"));
    QTest::keyClick(window, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(state->query(), QStringLiteral("big buck"));
    EXPECT_EQ(host->calls.size(), 1);
}

TEST_F(SearchBarWindowTest, ADragOverTheCapsuleIsOutlinedAndADropHandsItsLocationsOver) {
    QQuickWindow* window = show();
    ASSERT_TRUE(waitUntil([&] { return capsuleAtRest(); }));
    const QRect capsule = capsuleRect();
    const QPoint inside = capsule.center();
    const QPoint onOutline(capsule.center().x(), capsule.top());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/films/a.mkv")),
                  QUrl(QStringLiteral("http://127.0.0.1:9/b.torrent"))});
    EXPECT_FALSE(test::near(pixel(screen(), onOutline), kTint, 40));

    // What the X drag-and-drop protocol hands the window, as Qt delivers it.
    const auto enter = [&] {
        QDragEnterEvent event(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &event);
        return event.isAccepted();
    };
    ASSERT_TRUE(enter());
    EXPECT_TRUE(state->isDropTargeted());
    EXPECT_TRUE(test::near(pixel(screen(), onOutline), kTint, 40));
    QDragLeaveEvent leave;
    QGuiApplication::sendEvent(window, &leave);
    EXPECT_FALSE(state->isDropTargeted());
    EXPECT_FALSE(test::near(pixel(screen(), onOutline), kTint, 40));
    EXPECT_TRUE(host->calls.isEmpty());

    ASSERT_TRUE(enter());
    QDropEvent drop(inside, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QGuiApplication::sendEvent(window, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(host->calls,
              QStringList{QStringLiteral(
                  "openDroppedURLs: file:///films/a.mkv http://127.0.0.1:9/b.torrent")});
    EXPECT_FALSE(state->isDropTargeted());
    EXPECT_FALSE(test::near(pixel(screen(), onOutline), kTint, 40));
}
