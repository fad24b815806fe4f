// The search bar's state machine over a real engine, real stores and loopback search sources.
#include "search/LibraryMatcher.h"
#include "search/SearchBarState.h"
#include "tests/search/SearchBarTestHost.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>

// Readable texts in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

using namespace rillow;
using test::SearchBarTestHost;
using test::TestHttpServer;
using test::TestResponse;
using test::waitUntil;

namespace {

// Builds an RSS document with one item per title, numbering the guids g0, g1 and so on in order.
// Each item's link is the host's magnet for that title with every & written as &amp;, as XML text
// requires. Titles are inserted as given.
std::string feedXml(const QStringList& titles) {
    std::string xml = "<?xml version=\"1.0\"?><rss><channel><title>Feed</title>";
    int n = 0;
    for (const QString& title : titles) {
        xml += "<item><title>" + title.toStdString() + "</title><guid>g" + std::to_string(n++) +
               "</guid><link>" +
               SearchBarTestHost::magnetFor(title).replace("&", "&amp;").toStdString() + "</link>" +
               "</item>";
    }
    return xml + "</channel></rss>";
}

// The id "feed:X:" plus the title is the identifier that rows built from this result carry, so the
// tests below can expect strings such as "feed:X:Bunny 1080p". Size and seeders stay empty unless
// given, which leaves the detail line with only the source name.
SearchResult result(const QString& title, std::optional<qint64> size = {},
                    std::optional<qint64> seeders = {}) {
    SearchResult r;
    r.id = QStringLiteral("feed:X:") + title;
    r.title = title;
    r.sourceName = QStringLiteral("Feed");
    r.sizeBytes = size;
    r.seeders = seeders;
    r.link = Link::makeMagnet(SearchBarTestHost::magnetFor(title));
    return r;
}

// Row identifiers in display order, so a test can compare the whole list, order included, in one
// expectation.
QStringList rowIds(const SearchBarState& state) {
    QStringList ids;
    for (const SearchBarRow& row : state.rows()->rows()) ids << row.identifier();
    return ids;
}

// Result titles in order; used to see which query's answer the state kept.
QStringList titles(const QList<SearchResult>& results) {
    QStringList out;
    for (const SearchResult& r : results) out << r.title;
    return out;
}

// A search that answers only when the test opens its gate, whatever its token says: a service
// whose answer arrives after the bar has moved on.
class Gate : public QObject {
    Q_OBJECT
public:
    // The override in NewerQueryIsShownWhenAnOlderSearchAnswersLast awaits `opened` through qCoro,
    // so emitting it is what lets that search's coroutine resume and return its outcome.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// The members are built in declaration order: the server, then the host with a downloads folder
// under the temporary home, then the state bound to that host. The state must come after the host
// because its constructor takes the host.
class SearchBarStateTest : public test::TempHomeTest {
protected:
    SearchBarStateTest() : host(home.path() + QStringLiteral("/downloads")), state(host) {}

    // Replaces every source with one feed aimed at the loopback server, with %s in the URL where
    // the query goes. Emitting the host's signal tells listeners the enabled sources have changed.
    void addSource() {
        host.sources = {SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Feed"),
                                           feeds.url(QStringLiteral("/feed?q=%s")))};
        Q_EMIT host.enabledSourcesChanged();
    }
    // Answers every query with `results` at once, without the network.
    void answerWith(QList<SearchResult> results) {
        // One source is still needed even though it is never contacted: with no source at all the
        // bar shows kNoSources and asks the host nothing, as the end of
        // RowsSectionsAndMessagesFollowQueryAndCategory checks.
        host.sources = {SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Feed"),
                                           QStringLiteral("http://127.0.0.1:9/?q=%s"))};
        // The list is captured by value, so every later query gets the same results, whatever its
        // text.
        host.searchOverride = [results](QString, QList<SearchSource>,
                                        CancelToken) -> QCoro::Task<SearchOutcome> {
            co_return SearchOutcome{results, {}};
        };
    }
    // Waits until the state reports no pending search. Each case that follows therefore reads rows
    // and messages after the online answer has arrived.
    void typeAndWait(const QString& query) {
        state.setQuery(query);
        ASSERT_TRUE(waitUntil([&] { return !state.searchPending(); }));
    }

    // Loopback HTTP server that plays the feed source; tests route paths on it and count its
    // requests.
    TestHttpServer feeds;
    SearchBarTestHost host;
    SearchBarState state;
};

}  // namespace

TEST(LibraryMatcher, IgnoresCaseAsTheLocaleFoldsItButNotAccents) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* locale;
        bool matches;
    };
    const Case cases[] = {
        {"matrix", "The Matrix Reloaded", "en_US", true},
        {"MATRIX", "the matrix", "en_US", true},
        {"", "anything", "en_US", true},
        {"amélie", "Le Fabuleux Destin d'AMÉLIE Poulain", "fr_FR", true},
        {"amelie", "Amélie", "fr_FR", false},       // an accent is a different letter
        {"strasse", "Straße", "de_DE", true},       // full case folding
        {"amélie", "Ame\u0301lie", "fr_FR", true},  // a decomposed accent is the same letter
        {"ISTANBUL", "istanbul", "tr_TR", false},   // Turkish: I pairs with ı
        {"istanbul", "İSTANBUL", "tr_TR", true},    // Turkish: i and İ pair, I and ı pair
        {"ıstanbul", "ISTANBUL", "tr_TR", true},
        {"istanbul", "İstanbul", "en_US", false},
        {"reloaded", "The Matrix", "en_US", false},
        {"x", "", "en_US", false},
    };
    // A fresh matcher for each case, because the pattern and the locale are fixed when it is
    // built.
    for (const Case& c : cases) {
        const LibraryMatcher matcher(QString::fromUtf8(c.pattern), QString::fromUtf8(c.locale));
        EXPECT_EQ(matcher.matches(QString::fromUtf8(c.name)), c.matches)
            << c.pattern << " in " << c.name << " (" << c.locale << ")";
    }
}

// The expected texts use decimal units: 1,400,000,000 bytes reads as 1.4 GB, and 734,003,200 as
// 734 MB. Sizes are rounded to at most one decimal, so 999,960,000 becomes 1 GB with no trailing
// ".0", and 12,345 becomes 12 kB. A zero or negative size is left out, zero seeders are still
// shown, and one byte is singular.
TEST(SearchBarRowText, DetailLineUsesDecimalSizesAndKnownFieldsOnly) {
    struct Case {
        std::optional<qint64> size;
        std::optional<qint64> seeders;
        const char* detail;
    };
    const Case cases[] = {
        {1'400'000'000, 532, "Feed · 1.4 GB · 532 seeders"},
        {1'000'000'000, 0, "Feed · 1 GB · 0 seeders"},
        {999'960'000, {}, "Feed · 1 GB"},
        {532, {}, "Feed · 532 bytes"},
        {1, {}, "Feed · 1 byte"},
        {12'345, 7, "Feed · 12 kB · 7 seeders"},
        {734'003'200, {}, "Feed · 734 MB"},
        {0, 3, "Feed · 3 seeders"},
        {-5, {}, "Feed"},
        {{}, {}, "Feed"},
    };
    // Every case goes through `result`, so the source name "Feed" starts each expected line.
    for (const Case& c : cases)
        EXPECT_EQ(SearchBarRow::makeOnline(result(QStringLiteral("t"), c.size, c.seeders)).detail(),
                  QString::fromUtf8(c.detail));
}

// History is newest first. Adding a torrent records it, so the history reads Gone, then Sintel,
// then Big Buck Bunny. The library is newest first too, so Sintel comes before Bunny. Every query
// gets the same single online answer.
TEST_F(SearchBarStateTest, RowsSectionsAndMessagesFollowQueryAndCategory) {
    host.addTorrent(QStringLiteral("Big Buck Bunny"));
    host.addTorrent(QStringLiteral("Sintel"));
    const QString gone = SearchBarTestHost::hashFor(QStringLiteral("Gone"));
    host.history().record(gone, QStringLiteral("Gone"), std::nullopt);
    answerWith({result(QStringLiteral("Bunny 1080p"))});

    struct Case {
        QString query;
        int selection;
        QStringList ids;
        QString title;
        bool clear;
        QString empty;
        bool online;
        QString onlineMessage;
    };
    // A library row id is "lib:" plus the hash. The history ids below take `.mid(4)` to drop those
    // four characters and reuse the hash after "hist:".
    const QString bunny = "lib:" + SearchBarTestHost::hashFor(QStringLiteral("Big Buck Bunny"));
    const QString sintel = "lib:" + SearchBarTestHost::hashFor(QStringLiteral("Sintel"));
    // The cases share one state and run in order, so a case can depend on the one before it. The
    // fourth keeps the Favorites section from the third. A typed query shows library matches under
    // "Library" whatever category is selected. "zebra" matches nothing locally, but the online
    // answer still appears. Text starting with "MAGNET:" gives no rows and no online section.
    const Case cases[] = {
        {"", SearchBarState::kNoMode, {sintel, bunny}, "Library", true, "", false, ""},
        {"",
         SearchBarState::history,
         {"hist:" + gone, "hist:" + sintel.mid(4), "hist:" + bunny.mid(4)},
         "History",
         true,
         "",
         false,
         ""},
        {"",
         SearchBarState::favorites,
         {},
         "Favorites",
         false,
         SearchBarState::kNoFavorites,
         false,
         ""},
        // the panel keeps the last category while it folds away
        {"",
         SearchBarState::kNoMode,
         {},
         "Favorites",
         false,
         SearchBarState::kNoFavorites,
         false,
         ""},
        {"  bunny ",
         SearchBarState::kNoMode,
         {bunny, "feed:X:Bunny 1080p"},
         "Library",
         false,
         "",
         true,
         ""},
        {"BUNNY",
         SearchBarState::favorites,
         {bunny, "feed:X:Bunny 1080p"},
         "Library",
         false,
         "",
         true,
         ""},
        {"zebra", SearchBarState::kNoMode, {"feed:X:Bunny 1080p"}, "", false, "", true, ""},
        {"MAGNET:?xt=urn:btih:sintel", SearchBarState::kNoMode, {}, "", false, "", false, ""},
    };
    // The selection is set before typing, so each case checks the combination of both.
    for (const Case& c : cases) {
        state.setSelection(c.selection);
        typeAndWait(c.query);
        SCOPED_TRACE(c.query.toStdString() + " / " + std::to_string(c.selection));
        EXPECT_EQ(rowIds(state), c.ids);
        EXPECT_EQ(state.sectionTitle(), c.title);
        EXPECT_EQ(state.hasClearAction(), c.clear);
        EXPECT_EQ(state.emptyMessage(), c.empty);
        EXPECT_EQ(state.showsOnlineSection(), c.online);
        EXPECT_EQ(state.onlineMessage(), c.onlineMessage);
        // The bar counts as open when a mode is selected or the query has anything besides blanks.
        // The first case therefore lists library rows while the bar is closed.
        EXPECT_EQ(state.isOpen(),
                  c.selection != SearchBarState::kNoMode || !c.query.trimmed().isEmpty());
    }

    // The online section's messages: nothing found, and no source at all (no request then).
    host.searchOverride = [](QString, QList<SearchSource>,
                             CancelToken) -> QCoro::Task<SearchOutcome> { co_return {}; };
    // An outcome with no results and no failures gives the kNoMatches message.
    state.setSelection(SearchBarState::kNoMode);
    typeAndWait(QStringLiteral("nothing"));
    EXPECT_EQ(state.onlineMessage(), SearchBarState::kNoMatches);
    // A source's failure is shown as its name, a colon and its message: "Feed: Invalid API key."
    host.searchOverride = [](QString, QList<SearchSource>,
                             CancelToken) -> QCoro::Task<SearchOutcome> {
        SourceFailure failure;
        failure.sourceName = QStringLiteral("Feed");
        failure.kind = SourceFailure::Kind::rejected;
        failure.message = QStringLiteral("Invalid API key.");
        co_return SearchOutcome{{}, {failure}};
    };
    typeAndWait(QStringLiteral("nothing at all"));
    EXPECT_EQ(state.onlineMessage(), QStringLiteral("Feed: Invalid API key."));
    host.sources.clear();
    // The host's record of searches is counted before clearing the sources, to prove that no
    // search is asked for once none is left.
    const qsizetype asked = host.searches.size();
    typeAndWait(QStringLiteral("still nothing"));
    EXPECT_EQ(state.onlineMessage(), SearchBarState::kNoSources);
    EXPECT_EQ(host.searches.size(), asked);
}

// The route answers with a single item titled by the raw query string it received. The result's
// title then shows exactly what reached the server, e.g. "q=sintel".
TEST_F(SearchBarStateTest, AWordTypedAndDeletedWithinThePauseSendsNoRequest) {
    feeds.route("/feed", [](const test::TestRequest& request) {
        return TestResponse::text(feedXml({QString::fromStdString(request.query)}));
    });
    addSource();
    // These calls come faster than the pause before a search. After "bun" a search is due but not
    // yet sent, which isSearching already reports.
    state.setQuery(QStringLiteral("b"));
    state.setQuery(QStringLiteral("bu"));
    state.setQuery(QStringLiteral("bun"));
    EXPECT_TRUE(state.isSearching());
    state.setQuery(QStringLiteral("bu"));
    // Emptying the query drops the due search, so neither flag stays set and no request goes out.
    state.setQuery(QString());
    EXPECT_FALSE(state.isSearching());
    EXPECT_FALSE(state.searchPending());

    // A later search goes all the way, and the server has heard of nothing else.
    state.setQuery(QStringLiteral("sintel"));
    ASSERT_TRUE(waitUntil([&] { return !state.isSearching(); }));
    // Only "sintel" reached the server, so the earlier words were dropped before any request was
    // made.
    ASSERT_EQ(feeds.requests().size(), 1u);
    EXPECT_EQ(feeds.requests()[0].query, "q=sintel");
    EXPECT_EQ(titles(state.onlineResults()), QStringList{"q=sintel"});
    EXPECT_EQ(host.searches, QStringList{"sintel"});
}

// Each search waits on its own gate, so the test decides which answer arrives first.
TEST_F(SearchBarStateTest, NewerQueryIsShownWhenAnOlderSearchAnswersLast) {
    host.sources = {SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Feed"),
                                       QStringLiteral("http://127.0.0.1:9/?q=%s"))};
    // One gate per query text, created when that query's search starts. A test can wait for a key
    // to appear to know that the search is in flight.
    std::map<QString, std::unique_ptr<Gate>> gates;
    int answered = 0;
    // Everything is captured by reference, so the test sees the gates and the count of answered
    // searches.
    host.searchOverride = [&](QString query, QList<SearchSource>,
                              CancelToken) -> QCoro::Task<SearchOutcome> {
        Gate* gate = (gates[query] = std::make_unique<Gate>()).get();
        co_await qCoro(gate, &Gate::opened);
        ++answered;
        co_return SearchOutcome{{result(query + QStringLiteral(" result"))}, {}};
    };
    state.setQuery(QStringLiteral("old"));
    // Waiting for the "old" gate makes sure the old search has really started before the query
    // changes, rather than being dropped during the pause.
    ASSERT_TRUE(waitUntil([&] { return gates.count(QStringLiteral("old")) == 1; }));
    state.setQuery(QStringLiteral("new"));
    ASSERT_TRUE(waitUntil([&] { return gates.count(QStringLiteral("new")) == 1; }));
    EXPECT_TRUE(state.isSearching());

    // The newer search answers first and fills the results.
    gates[QStringLiteral("new")]->open();
    ASSERT_TRUE(waitUntil([&] { return !state.isSearching(); }));
    EXPECT_EQ(titles(state.onlineResults()), QStringList{"new result"});
    // The older search answers last. After it has finished, the results and rows still belong to
    // "new", so a late answer to a replaced query is discarded.
    gates[QStringLiteral("old")]->open();
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));
    EXPECT_EQ(titles(state.onlineResults()), QStringList{"new result"});
    EXPECT_EQ(rowIds(state), QStringList{"feed:X:new result"});
}

// Library names starting with "magnet:" check that link text still filters the library.
TEST_F(SearchBarStateTest, PastedMagnetShowsLibraryRowsOnlyAndReturnOpensIt) {
    addSource();
    host.addTorrent(QStringLiteral("magnet: the documentary"));
    host.addTorrent(QStringLiteral("Other"));
    const QString magnet = QStringLiteral("Magnet:?xt=urn:btih:") +
                           SearchBarTestHost::hashFor(QStringLiteral("x")) +
                           QStringLiteral("&dn=the");
    // Leading blanks, a trailing newline and a capital M still count as a magnet link: no search,
    // no online section, and no library name contains that text.
    state.setQuery(QStringLiteral("  ") + magnet + QStringLiteral("\n"));
    EXPECT_FALSE(state.isSearching());
    EXPECT_FALSE(state.showsOnlineSection());
    EXPECT_EQ(state.libraryMatchCount(), 0);
    // Text starting with "magnet:" sends no online search, yet it filters the library by its text,
    // here matching one row.
    state.setQuery(QStringLiteral("magnet: the"));
    EXPECT_EQ(rowIds(state), QStringList{"lib:" + SearchBarTestHost::hashFor(
                                                      QStringLiteral("magnet: the documentary"))});
    EXPECT_FALSE(state.showsOnlineSection());
    EXPECT_EQ(state.onlineMessage(), QString());

    state.submit();  // no highlight: the typed link goes to the application, not the row
    // Although a row is shown, the host receives the typed text as it stands, and no request
    // reached the feed server.
    EXPECT_EQ(host.calls, QStringList{"openText: magnet: the"});
    EXPECT_TRUE(feeds.requests().empty());
}

// Torrents are added D, C, B, A, and the library lists newest first, so its rows read A, B, C, D
// at indices 0 to 3.
TEST_F(SearchBarStateTest, ArrowsMoveTheHighlightWithinTheRowsAndReturnActivatesIt) {
    for (const char* name : {"D", "C", "B", "A"}) host.addTorrent(QString::fromLatin1(name));
    answerWith({result(QStringLiteral("Online"))});
    // moveHighlight returns false whenever the bar cannot use the key: here it is closed, then
    // blank, then open with no rows.
    EXPECT_FALSE(state.moveHighlight(true)) << "the closed bar passes the key on";
    typeAndWait(QStringLiteral("  "));
    EXPECT_FALSE(state.moveHighlight(true)) << "blanks leave the bar closed";
    state.setSelection(SearchBarState::favorites);
    EXPECT_FALSE(state.moveHighlight(true)) << "open, but no rows";

    struct Step {
        bool down;
        int expected;
    };
    // Each list of steps starts from no highlight. Down picks row 0 and up picks the last row, 3.
    // The highlight stops at either end instead of wrapping: up at 0 stays 0, and down at 3 stays
    // 3.
    const QList<QList<Step>> cases = {
        {{true, 0}},
        {{false, 3}},
        {{true, 0}, {false, 0}},
        {{false, 3}, {true, 3}},
        {{true, 0}, {true, 1}, {true, 2}, {true, 3}, {true, 3}, {false, 2}},
    };
    for (const QList<Step>& steps : cases) {
        // Switching to history and back to library changes the mode twice, which resets the
        // highlight before every list of steps.
        state.setSelection(SearchBarState::history);
        state.setSelection(SearchBarState::library);  // A, B, C, D; a change of mode clears
        ASSERT_EQ(state.rows()->count(), 4);
        ASSERT_EQ(state.highlighted(), SearchBarState::kNone);
        ASSERT_FALSE(state.hasKeyboardAnchor());
        for (const Step& step : steps) {
            EXPECT_TRUE(state.moveHighlight(step.down));
            EXPECT_EQ(state.highlighted(), step.expected);
            // The scroll target follows the highlight as the row's identifier.
            EXPECT_EQ(state.scrollTarget(), state.rows()->at(step.expected)->identifier());
            EXPECT_TRUE(state.hasKeyboardAnchor());
        }
    }
    // The last list of steps ends at index 2, which is C.
    state.submit();
    EXPECT_EQ(host.calls.last(), QStringLiteral("openLibraryItem: C"));

    state.setSelection(SearchBarState::kNoMode);
    // "b" matches only B in the library, and the online answer comes after it, at index 1.
    typeAndWait(QStringLiteral("b"));
    ASSERT_EQ(state.rows()->count(), 2);  // B, then the online result: indices run on
    // Up from no highlight takes the last row, which is the online result.
    EXPECT_TRUE(state.moveHighlight(false));
    EXPECT_EQ(state.highlighted(), 1);
    state.submit();
    EXPECT_EQ(host.calls.last(), QStringLiteral("openSearchResult: Online"));
    // At the last row, down still returns true because the bar consumed the key.
    EXPECT_TRUE(state.moveHighlight(true));
    state.setQuery(QStringLiteral("b "));  // a change of the query clears the highlight
    EXPECT_EQ(state.highlighted(), SearchBarState::kNone);
    EXPECT_EQ(state.scrollTarget(), QString());
    EXPECT_FALSE(state.hasKeyboardAnchor());
    state.submit();  // no highlight: the first row
    EXPECT_EQ(host.calls.last(), QStringLiteral("openLibraryItem: B"));
    // A blank query leaves nothing to submit, so the host is not called at all.
    state.setQuery(QStringLiteral("   "));
    const qsizetype before = host.calls.size();
    state.submit();  // nothing to submit
    EXPECT_EQ(host.calls.size(), before);
}

// Rows read A, B, C. Each case puts the keyboard highlight on row 0 with the pointer resting at
// `at`, then hovers row 2 from another position. Moves of up to 2 points keep the keyboard
// highlight, while 2.1 points or more take it. The cases fit a straight-line distance, since (1.2,
// -1.5) is about 1.92 and (1.5, 1.5) is about 2.12.
TEST_F(SearchBarStateTest, ARestingPointerKeepsTheKeyboardHighlightAMovingOneTakesIt) {
    for (const char* name : {"C", "B", "A"}) host.addTorrent(QString::fromLatin1(name));
    state.setSelection(SearchBarState::library);
    const QPointF at(400, 300);
    struct Case {
        QPointF pointer;
        int expected;  // highlight after hovering row 2
    };
    const Case cases[] = {
        {at, 0},
        {at + QPointF(2, 0), 0},
        {at + QPointF(1.2, -1.5), 0},
        {at + QPointF(0, -2.1), 2},
        {at + QPointF(1.5, 1.5), 2},
        {at + QPointF(30, 0), 2},
    };
    for (const Case& c : cases) {
        state.setSelection(SearchBarState::history);
        state.setSelection(SearchBarState::library);
        // Records where the pointer rests before the key press, which is the point hover moves are
        // measured from.
        state.pointer().observe(at);
        ASSERT_TRUE(state.moveHighlight(true));
        state.hoverHighlight(2, c.pointer);
        EXPECT_EQ(state.highlighted(), c.expected) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_EQ(state.hasKeyboardAnchor(), c.expected == 0);
    }
    // Without a keyboard anchor every hover highlights; leaving a row keeps it.
    state.hoverHighlight(1, at);
    EXPECT_EQ(state.highlighted(), 1);
    // The poster pop-over closing anchors at the pointer: the row under it is not taken.
    state.pointer().observe(at);
    // Closing the poster pop-over anchors at the pointer's position, so a 1-point drift afterwards
    // does not move the highlight off row 1.
    state.posterDismissed();
    state.hoverHighlight(0, at + QPointF(1, 0));
    EXPECT_EQ(state.highlighted(), 1);
}

// Escape undoes one layer at a time: the selected mode, then the query, and only then the bar
// itself, through the host.
TEST_F(SearchBarStateTest, EscapeLeavesTheModeThenClearsTheTextThenHidesTheBar) {
    answerWith({});
    state.setSelection(SearchBarState::history);
    typeAndWait(QStringLiteral("abc"));
    // With text in the field, the trailing button clears it.
    EXPECT_EQ(state.trailingButton(), SearchBarState::TrailingButton::clear);
    state.handleEscape();
    EXPECT_EQ(state.selection(), SearchBarState::kNoMode);
    EXPECT_EQ(state.query(), QStringLiteral("abc"));
    state.handleEscape();
    EXPECT_EQ(state.query(), QString());
    EXPECT_TRUE(host.calls.isEmpty());
    state.handleEscape();
    EXPECT_EQ(host.calls, QStringList{"dismissSearchBar"});

    state.setSelection(SearchBarState::favorites);
    // With no text and a category open, the trailing button goes back, and Escape acts as that
    // button.
    EXPECT_EQ(state.trailingButton(), SearchBarState::TrailingButton::back);
    EXPECT_EQ(state.lastCategory(), SearchBarState::favorites);
    state.handleEscape();  // the "Back" button
    EXPECT_EQ(state.trailingButton(), SearchBarState::TrailingButton::none);
    // The category stays active after going back, so the folding panel keeps showing it.
    EXPECT_EQ(state.activeCategory(), SearchBarState::favorites);
}

// History, newest first, reads With Magnet, then Bare, then In Library. Favourites, newest first,
// read Fav In Library, Bare Favourite, Movie, then Moved.
TEST_F(SearchBarStateTest, HistoryAndFavouritesReopenWhatTheyCanAndSearchForTheRest) {
    addSource();
    feeds.route("/feed", TestResponse::text(feedXml({})));
    host.addTorrent(QStringLiteral("In Library"));
    const QString inLibrary = SearchBarTestHost::hashFor(QStringLiteral("In Library"));
    const QString withMagnet = SearchBarTestHost::hashFor(QStringLiteral("With Magnet"));
    const QString bare = SearchBarTestHost::hashFor(QStringLiteral("Bare"));
    host.history().record(bare, QStringLiteral("Bare Title"), std::nullopt);
    host.history().record(withMagnet, QStringLiteral("With Magnet"),
                          SearchBarTestHost::magnetFor(QStringLiteral("With Magnet")));
    // Recorded by the engine when it added the torrent: newest first.
    ASSERT_EQ(host.history().entries().size(), 3);

    // Movie's file is written so it exists. Moved's path is never created, so its favourite points
    // at a missing file.
    const QString movie = home.path() + QStringLiteral("/movie.mkv");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not really a film");
    file.close();
    const QString moved = home.path() + QStringLiteral("/moved.mkv");
    host.favorites().add({LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(moved)),
                          QStringLiteral("Moved"),
                          moved,
                          {}});
    host.favorites().add({LocalMediaItem::fileIdentifier(QUrl::fromLocalFile(movie)),
                          QStringLiteral("Movie"),
                          movie,
                          {}});
    host.favorites().add({bare.toUpper(), QStringLiteral("Bare Favourite"), std::nullopt, {}});
    host.favorites().add({inLibrary, QStringLiteral("Fav In Library"), std::nullopt, {}});

    struct Case {
        int mode;
        int row;
        QString call;  // empty: turned into a search
        QString icon;
    };
    // History rows that can reopen show the play symbol, and a history row with neither a library
    // item nor a magnet shows the magnifying glass. Favourites always show the star, even when
    // activating one turns into a search or an error.
    const Case cases[] = {
        {SearchBarState::history, 0, "openText: " + SearchBarTestHost::magnetFor("With Magnet"),
         "play.rectangle.fill"},
        {SearchBarState::history, 1, "", "magnifyingglass"},
        {SearchBarState::history, 2, "openLibraryItem: In Library", "play.rectangle.fill"},
        {SearchBarState::favorites, 0, "openLibraryItem: In Library", "star.fill"},
        {SearchBarState::favorites, 2, "openLocalItem: movie.mkv", "star.fill"},
        {SearchBarState::favorites, 3, "showError: " + SearchBarState::kFileGone, "star.fill"},
        {SearchBarState::favorites, 1, "", "star.fill"},
    };
    for (const Case& c : cases) {
        // Emptying the query and choosing the mode again makes the rows the category's own list
        // for each case.
        state.setQuery(QString());
        state.setSelection(c.mode);
        // The row is copied before activation, since activating may change the query and rows it
        // points into.
        const SearchBarRow row = *state.rows()->at(c.row);
        SCOPED_TRACE(row.identifier().toStdString());
        EXPECT_EQ(row.symbol(), c.icon);
        const qsizetype before = host.calls.size();
        // A new spy per case, so only this activation's focus requests are counted.
        QSignalSpy focus(&state, &SearchBarState::focusRequested);
        state.activate(c.row);
        if (!c.call.isEmpty()) {
            ASSERT_EQ(host.calls.size(), before + 1);
            EXPECT_EQ(host.calls.last(), c.call);
            // Reopening something keeps the category selected.
            EXPECT_EQ(state.selection(), c.mode);
        } else {
            EXPECT_EQ(host.calls.size(), before);
            // A row that can only be searched for leaves the mode, puts its title into the query,
            // starts a search and asks for focus once.
            EXPECT_EQ(state.selection(), SearchBarState::kNoMode);
            EXPECT_EQ(state.query(), row.title());
            EXPECT_TRUE(state.isSearching());
            EXPECT_EQ(focus.size(), 1);
            // Waiting here lets the search end before the next case empties the query.
            ASSERT_TRUE(waitUntil([&] { return !state.isSearching(); }));
        }
    }
    // Only the two rows without anything to reopen sent searches, in case order.
    EXPECT_EQ(host.searches, (QStringList{"Bare Title", "Bare Favourite"}));
}

// History's delete label names the entry; the library's says "Delete" and the title.
TEST_F(SearchBarStateTest, DeletingAndClearingEmptyTheirCategoriesWithoutAsking) {
    host.history().record(SearchBarTestHost::hashFor(QStringLiteral("Only")),
                          QStringLiteral("Only"), std::nullopt);
    state.setSelection(SearchBarState::history);
    ASSERT_EQ(state.rows()->count(), 1);
    EXPECT_TRUE(state.hasClearAction());
    EXPECT_EQ(state.rows()->at(0)->deleteLabel(), QStringLiteral("Remove Only from history"));
    // The history entry is removed at once, with no host call to confirm it. The section keeps its
    // title and shows the empty message.
    state.deleteRow(0);
    EXPECT_EQ(state.rows()->count(), 0);
    EXPECT_EQ(state.emptyMessage(), SearchBarState::kNoHistory);
    EXPECT_FALSE(state.hasClearAction());
    EXPECT_EQ(state.sectionTitle(), QStringLiteral("History"));

    for (const char* name : {"One", "Two", "Three"}) host.addTorrent(QString::fromLatin1(name));
    state.setSelection(SearchBarState::library);
    ASSERT_EQ(state.rows()->count(), 3);
    // Added One, Two, Three; newest first puts Three at row 0.
    EXPECT_EQ(state.rows()->at(0)->deleteLabel(), QStringLiteral("Delete Three"));
    state.deleteRow(0);
    EXPECT_EQ(host.calls.last(), QStringLiteral("deleteTorrent: Three"));
    EXPECT_EQ(state.rows()->count(), 2);
    // Clearing the library is one host call for all torrents, and the rows empty.
    state.clearSection();
    EXPECT_EQ(host.calls.last(), QStringLiteral("deleteAllTorrents"));
    EXPECT_EQ(state.rows()->count(), 0);
    EXPECT_EQ(state.emptyMessage(), SearchBarState::kNothingInLibrary);
    EXPECT_FALSE(state.hasClearAction());
    state.clearSection();  // nothing to clear: not asked again
    EXPECT_EQ(host.calls.count(QStringLiteral("deleteAllTorrents")), 1);

    // Favourites are newest first too, so row 1 is "Fav" and row 0 is "Fav 2".
    host.favorites().add({QStringLiteral("x"), QStringLiteral("Fav"), std::nullopt, {}});
    host.favorites().add({QStringLiteral("y"), QStringLiteral("Fav 2"), std::nullopt, {}});
    state.setSelection(SearchBarState::favorites);
    state.deleteRow(1);
    EXPECT_EQ(host.calls.last(), QStringLiteral("deleteFavorite: Fav"));
    state.clearSection();
    EXPECT_EQ(state.emptyMessage(), SearchBarState::kNoFavorites);
}

TEST_F(SearchBarStateTest, ThePanelUnfoldsAtOnceAndFoldsAfterItsAnimationTokensResetTheBar) {
    answerWith({});
    QSignalSpy focus(&state, &SearchBarState::focusRequested);
    // Opening takes effect at once: the panel is mounted, the window expands, and the host is
    // asked to resize to 444.
    state.setQuery(QStringLiteral("x"));
    EXPECT_TRUE(state.panelMounted());
    EXPECT_TRUE(state.windowExpanded());
    EXPECT_EQ(host.resizes, QList<int>{444});
    state.setQuery(QString());
    EXPECT_TRUE(state.panelMounted()) << "folding: still mounted until the animation ends";
    state.setSelection(SearchBarState::history);  // back open before the end
    // The fold's end arrives after the bar reopened, so it must not unmount the panel.
    state.panelAnimationFinished();
    EXPECT_TRUE(state.panelMounted());
    state.setSelection(SearchBarState::kNoMode);
    // Only an animation end while the bar is closed unmounts the panel. The shrink to 80 is the
    // last resize.
    state.panelAnimationFinished();
    EXPECT_FALSE(state.panelMounted());
    EXPECT_FALSE(state.windowExpanded());
    EXPECT_EQ(host.resizes, (QList<int>{444, 444, 80}));

    // The side buttons: revealed by the pointer watch, folded while open, settled by the view.
    state.setShown(true);
    EXPECT_TRUE(state.mouseWatch()->armed());
    state.pointer().observe({100, 100});
    // Real time passes here, because this watch uses its own clock rather than a test clock.
    ASSERT_TRUE(waitUntil([&] { return !state.mouseWatch()->inGracePeriod(); }));
    // A move of 8 points after the grace period is enough to reveal the buttons.
    state.pointer().observe({100, 108});
    EXPECT_TRUE(state.cursorHasMoved());
    EXPECT_TRUE(state.buttonsShown());
    state.fanAnimationFinished();
    EXPECT_TRUE(state.buttonsSettled());
    // Typing opens the panel, which folds the buttons and clears their settled state.
    state.setQuery(QStringLiteral("y"));
    EXPECT_FALSE(state.buttonsShown());
    EXPECT_FALSE(state.buttonsSettled());

    // Focusing through the host reaches the state as a focusRequested signal.
    host.focus();
    EXPECT_EQ(focus.size(), 1);
    state.hoverMode(SearchBarState::favorites, true);
    EXPECT_EQ(state.placeholder(), QStringLiteral("Favorites"));
    // Leaving a button that is not the hovered one leaves the hovered mode and its placeholder
    // alone.
    state.hoverMode(SearchBarState::history, false);  // another button's leave: no change
    EXPECT_EQ(state.hoveredMode(), SearchBarState::favorites);

    // Dismissing resets the query, the panel, the pointer watch, the hover and the search. It also
    // shrinks the window and asks for focus once more.
    host.dismissSearchBar();
    EXPECT_EQ(state.query(), QString());
    EXPECT_FALSE(state.panelMounted());
    EXPECT_FALSE(state.cursorHasMoved());
    EXPECT_FALSE(state.mouseWatch()->armed());
    EXPECT_EQ(state.hoveredMode(), SearchBarState::kNoMode);
    EXPECT_EQ(state.placeholder(), SearchBarState::kPlaceholder);
    EXPECT_FALSE(state.isSearching());
    EXPECT_EQ(host.resizes.last(), 80);
    EXPECT_EQ(focus.size(), 2);

    // A drop hands every location over as it came and ends the drag's outline.
    state.setDropTargeted(true);
    const QString magnet = SearchBarTestHost::magnetFor(QStringLiteral("Dropped"));
    // The host receives every URL as given, magnet and local file alike, joined by spaces.
    state.dropURLs({QUrl(magnet), QUrl::fromLocalFile(QStringLiteral("/films/a.mkv"))});
    EXPECT_EQ(host.calls.last(), QStringLiteral("openDroppedURLs: ") + QUrl(magnet).toString() +
                                     QStringLiteral(" file:///films/a.mkv"));
    EXPECT_FALSE(state.isDropTargeted());

    state.setSelection(SearchBarState::favorites);
    // Showing again starts from the library with no mode selected, and the button reveal waits for
    // a new move.
    host.show();  // shown again: from the start, the watch armed anew
    EXPECT_EQ(state.selection(), SearchBarState::kNoMode);
    EXPECT_EQ(state.lastCategory(), SearchBarState::library);
    EXPECT_TRUE(state.mouseWatch()->armed());
    EXPECT_FALSE(state.buttonsShown());
}

// Each case starts at 1000 ms with the pointer at o. Moves during the grace period move the anchor
// instead of counting, and the period ends somewhere between 349 and 400 ms by these cases. After
// it, the straight-line distance from the anchor must reach 8 points: (5.7, 5.7) is about 8.06 and
// fires, while (5.6, 5.6) is about 7.92 and does not.
TEST(MouseMonitors, RevealsOnlyAfterTheGracePeriodAndAnEightPointMove) {
    struct Move {
        qint64 atMs;
        QPointF position;
    };
    struct Case {
        const char* what;
        QList<Move> moves;
        bool fired;
    };
    const QPointF o(500, 500);
    const Case cases[] = {
        {"a 5-point move", {{400, o + QPointF(5, 0)}}, false},
        {"an 8-point move after the grace period", {{400, o + QPointF(0, 8)}}, true},
        {"a diagonal of 8 points", {{400, o + QPointF(5.7, 5.7)}}, true},
        {"a diagonal short of it", {{400, o + QPointF(5.6, 5.6)}}, false},
        {"moves only within the grace period",
         {{100, o + QPointF(50, 0)}, {349, o + QPointF(90, 0)}},
         false},
        {"the anchor followed the pointer during the grace period",
         {{300, o + QPointF(50, 0)}, {400, o + QPointF(55, 0)}},
         false},
        {"and counts from there", {{300, o + QPointF(50, 0)}, {400, o + QPointF(58, 0)}}, true},
        {"small steps that add up", {{400, o + QPointF(4, 0)}, {500, o + QPointF(8, 0)}}, true},
    };
    for (const Case& c : cases) {
        PointerTracker pointer;
        MouseMonitors watch(pointer);
        qint64 now = 1000;
        // A test clock lets each move carry its own time without waiting.
        watch.setClock([&] { return now; });
        pointer.observe(o);
        int calls = 0;
        watch.arm([&] { ++calls; });
        // The second arm would add 100 to the count if it replaced the first.
        watch.arm([&] { calls += 100; });  // already armed: ignored
        for (const Move& move : c.moves) {
            now = 1000 + move.atMs;
            pointer.observe(move.position);
        }
        EXPECT_EQ(watch.fired(), c.fired) << c.what;
        EXPECT_EQ(calls, c.fired ? 1 : 0) << c.what;
        EXPECT_EQ(watch.armed(), !c.fired) << c.what;
        now += 1000;
        // A long move a second later: cases that had not fired fire now, and those that had stay
        // at one call.
        pointer.observe(o + QPointF(300, 300));
        EXPECT_EQ(calls, 1) << c.what << ": fires once, then stays disarmed";
    }
}

// A real PNG is encoded in memory and served next to a non-image body and a 404. The first and
// fourth results share one poster address, and the fifth has none.
TEST_F(SearchBarStateTest, PostersAreFetchedOncePerAddressAndFailuresShowTheSymbol) {
    QImage poster(100, 150, QImage::Format_RGB32);
    poster.fill(QColor(200, 40, 40));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    poster.save(&buffer, "PNG");
    TestHttpServer images;
    images.route("/poster.png", TestResponse::text(png.toStdString(), "image/png"));
    images.route("/broken.png", TestResponse::text("not an image", "image/png"));
    images.route("/gone.png", TestResponse::withStatus(404));

    PosterCache posters;
    // This state gets a poster cache, unlike the fixture's, so only it loads posters.
    SearchBarState withPosters(host, &posters);
    QList<SearchResult> results;
    for (const char* path : {"/poster.png", "/broken.png", "/gone.png", "/poster.png"}) {
        SearchResult r = result(QString::number(results.size()));
        r.posterURL = QUrl(images.url(QString::fromLatin1(path)));
        results << r;
    }
    results << result(QStringLiteral("no poster"));
    answerWith(results);
    withPosters.setQuery(QStringLiteral("x"));
    ASSERT_TRUE(waitUntil([&] { return !withPosters.isSearching(); }));
    SearchBarRows* rows = withPosters.rows();
    // Reads each row's poster state as the view would, through the model role.
    auto stateOf = [&](int row) {
        return rows->data(rows->index(row), SearchBarRows::PosterStateRole).toString();
    };
    EXPECT_EQ(stateOf(4), QStringLiteral("none"));
    ASSERT_TRUE(waitUntil(
        [&] { return stateOf(0) == "ready" && stateOf(1) == "failed" && stateOf(2) == "failed"; }));
    // The fourth row shares the first's address and is ready with a single request between them.
    EXPECT_EQ(stateOf(3), QStringLiteral("ready"));
    // Samples the centre of the 100 by 150 image to check that the decoded pixels are the served
    // ones.
    EXPECT_EQ(posters.image(*results[0].posterURL).pixelColor(50, 75), QColor(200, 40, 40));
    EXPECT_TRUE(posters.image(*results[1].posterURL).isNull());
    EXPECT_EQ(images.requestCount("/poster.png"), 1);

    // Asked again by a later search: served from memory.
    withPosters.setQuery(QStringLiteral("y"));
    ASSERT_TRUE(waitUntil([&] { return !withPosters.isSearching(); }));
    EXPECT_EQ(stateOf(0), QStringLiteral("ready"));
    EXPECT_EQ(images.requestCount("/poster.png"), 1);
    EXPECT_EQ(images.requestCount("/broken.png"), 1);
}

#include "SearchBarStateTest.moc"
