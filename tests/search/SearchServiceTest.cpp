// The search service against real HTTP servers on loopback: feeds, a catalog stand-in, addons.
#include "search/TorrentSearchService.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>

using namespace rillow;
using test::TestHttpServer;
using test::TestResponse;

namespace {

// Bytes placed between a stream title and its seeder count, after an escaped line break; the addon
// tests only get seeder counts through this marker.
const std::string kBust = "\xF0\x9F\x91\xA4";

// One feed entry; an empty seeders value leaves out the torznab seeders attribute, which is how
// tests make results with no count.
struct Item {
    std::string title;
    std::string guid;
    std::optional<int> seeders;
};

// SHA-1 yields 20 bytes, so the hex text is 40 lower-case characters; the service upper-cases it
// in stremio result IDs, as the first test expects.
std::string hashFor(const std::string& name) {
    // A stable 40-digit hash per name, so the same name means the same torrent.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha1);
    return digest.toHex().toStdString();
}

// Builds a torznab-style RSS feed with titles and guids pasted in unescaped, so callers must pass
// text with no XML-special characters.
std::string feedXml(const std::vector<Item>& items) {
    std::string xml =
        "<?xml version=\"1.0\"?><rss xmlns:torznab=\"http://torznab.com/schemas/2015/feed\">"
        "<channel><title>Feed</title>";
    for (const Item& item : items) {
        xml += "<item><title>" + item.title + "</title><guid>" + item.guid + "</guid>";
        // The magnet hash comes from the title alone, so two items with the same title share a
        // link even from different feeds ("Shared" in the first test).
        xml += "<link>magnet:?xt=urn:btih:" + hashFor(item.title) + "</link>";
        if (item.seeders)
            xml +=
                "<torznab:attr name=\"seeders\" value=\"" + std::to_string(*item.seeders) + "\"/>";
        xml += "</item>";
    }
    return xml + "</channel></rss>";
}

// Builds a catalog answer; each pair is an id then a name, inserted without JSON escaping.
std::string metasJson(const std::vector<std::pair<std::string, std::string>>& metas) {
    std::string json = "{\"metas\":[";
    for (size_t i = 0; i < metas.size(); ++i) {
        if (i) json += ",";
        json += "{\"id\":\"" + metas[i].first + "\",\"name\":\"" + metas[i].second + "\"}";
    }
    return json + "]}";
}

struct Stream {
    std::string title;
    std::optional<int> seeders;
};

// Builds an addon stream list. The infoHash is taken from the bare title before the seeder suffix
// is added, so equal titles give equal hashes.
std::string streamsJson(const std::vector<Stream>& streams) {
    std::string json = "{\"streams\":[";
    for (size_t i = 0; i < streams.size(); ++i) {
        if (i) json += ",";
        std::string title = streams[i].title;
        // "\\n" becomes a JSON-escaped line break, so {"S ten", 10} yields a title of "S ten", a
        // new line, the marker, a space and "10".
        if (streams[i].seeders) title += "\\n" + kBust + " " + std::to_string(*streams[i].seeders);
        json += "{\"name\":\"Addon\",\"title\":\"" + title + "\",\"infoHash\":\"" +
                hashFor(streams[i].title) + "\"}";
    }
    return json + "]}";
}

// Reads a file from the SEARCH_FIXTURES directory; a failed open is recorded as a test failure
// naming the file, and the test goes on with an empty body.
std::string fixture(const char* name) {
    QFile file(QStringLiteral(SEARCH_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll().toStdString();
}

// Sets a response delay so that tests can fix the order in which sources answer.
TestResponse after(int delayMs, TestResponse response) {
    response.delayMs = delayMs;
    return response;
}

// The service replaces %s with the trimmed, encoded query, giving for example "q=big%20buck".
SearchSource feed(const QString& name, const TestHttpServer& server, const QString& path) {
    return SearchSource::make(SearchSource::Kind::feed, name, server.url(path + "?q=%s"));
}

// The service derives stream paths from the manifest URL: "/x/manifest.json" leads to requests
// under "/x/stream/".
SearchSource addon(const QString& name, const TestHttpServer& server, const QString& path) {
    return SearchSource::make(SearchSource::Kind::stremio, name,
                              server.url(path + "/manifest.json"));
}

QStringList titles(const QList<SearchResult>& results) {
    QStringList out;
    for (const SearchResult& r : results) out << r.title;
    return out;
}

// A loopback port with nothing listening.
quint16 closedPort() {
    // listen() with no port picks a free one; closing it right away leaves a port that refuses
    // connections, giving an "unreachable" failure.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// Three loopback servers, one per role, created fresh for each test; options() points the
// service's catalog at the local one.
class SearchServiceTest : public ::testing::Test {
protected:
    TorrentSearchServiceOptions options() {
        TorrentSearchServiceOptions o;
        o.catalogBaseAddress = catalog.baseUrl();
        return o;
    }
    // The service asks both the movie and the series catalog for every addon search, so both
    // routes are served; `query` must already be in its encoded form.
    void serveCatalog(const std::string& query, const std::string& movies,
                      const std::string& series = "{\"metas\":[]}") {
        catalog.route("/catalog/movie/top/search=" + query + ".json", TestResponse::json(movies));
        catalog.route("/catalog/series/top/search=" + query + ".json", TestResponse::json(series));
    }

    TestHttpServer feeds;
    TestHttpServer catalog;
    TestHttpServer addons;
};

// The delays of 100, 400 and 800 ms make the answers arrive as A, B, then X. Results sort by
// seeders, highest first, with ties kept in answer order: 10 gives A ten, B ten, S ten; then 5,
// then 3 twice, then 0, then the results with no count (A none, S none), which come after zero.
TEST_F(SearchServiceTest, MergesFeedsAndAddonBySeedersInAnswerOrder) {
    feeds.route("/a", after(100, TestResponse::text(feedXml({
                                     {"A ten", "a1", 10},
                                     {"A five", "a2", 5},
                                     {"A none", "a3", {}},
                                     {"Shared", "s", 3},
                                 }))));
    feeds.route("/b", after(400, TestResponse::text(feedXml({
                                     {"B ten", "b1", 10},
                                     {"B zero", "b2", 0},
                                     {"Shared", "s", 3},
                                 }))));
    serveCatalog("big%20buck", metasJson({{"tt0000001", "Big Buck"}}));
    addons.route("/x/stream/movie/tt0000001.json",
                 after(800, TestResponse::json(streamsJson({{"S ten", 10}, {"S none", {}}}))));

    SearchSource b = feed("B", feeds, "/b");
    b.isEnabled = false;  // passed in, so searched: filtering is the caller's job
    // The addon is listed first but answers last, so its ten-seeder result follows both feeds'
    // ten-seeder results: the order comes from answer time, not from the list.
    const QList<SearchSource> sources = {addon("X", addons, "/x"), feed("A", feeds, "/a"), b};
    TorrentSearchService service(options());
    // Surrounding spaces and the newline are trimmed before encoding, so every request carries
    // "big%20buck".
    const QList<SearchResult> results =
        test::await(service.search(QStringLiteral("  big buck \n"), sources));

    EXPECT_EQ(titles(results), (QStringList{"A ten", "B ten", "S ten", "A five", "Shared", "Shared",
                                            "B zero", "A none", "S none"}));
    ASSERT_EQ(results.size(), 9);
    EXPECT_NE(results[4].id, results[5].id);  // the same torrent from two sources, twice
    EXPECT_EQ(results[4].link, results[5].link);
    // Feed result IDs are "feed:", the source's idText, a colon and the item's guid.
    EXPECT_EQ(results[0].id, "feed:" + sources[1].idText() + ":a1");
    // Addon result IDs use the upper-cased info hash in place of a guid.
    EXPECT_EQ(results[2].id, "stremio:" + sources[0].idText() + ":" +
                                 QString::fromStdString(hashFor("S ten")).toUpper());
    EXPECT_EQ(results[2].sourceName, "X");

    // The trimmed query, encoded, in every request.
    EXPECT_EQ(feeds.requests().at(0).query, "q=big%20buck");
    // Each catalog type is asked exactly once per search.
    EXPECT_EQ(catalog.requestCount("/catalog/movie/top/search=big%20buck.json"), 1);
    EXPECT_EQ(catalog.requestCount("/catalog/series/top/search=big%20buck.json"), 1);
}

// Feeds as indexers write them (Atom, ezRSS) and sources that fail in their own words.
TEST_F(SearchServiceTest, AtomAndEzrssFeedsAndFailingSourcesWithTheirMessages) {
    // Atom and ezRSS come from fixture files; the expected titles and links below rest on their
    // contents.
    feeds.route("/atom", TestResponse::text(fixture("atom.xml"), "application/atom+xml"));
    // Later than the Atom feed, so that results with no seeder count keep a known order.
    feeds.route("/ezrss",
                after(300, TestResponse::text(fixture("ezrss.xml"), "application/rss+xml")));
    feeds.route("/torznab",
                TestResponse::withStatus(401, fixture("torznab-error.xml")));  // bad API key
    feeds.route("/gone", TestResponse::withStatus(404, "<html><body>Not Found</body></html>"));
    // %1 is filled here with the closed port, while %s is left for the service to replace with the
    // query.
    const QString down = QStringLiteral("http://127.0.0.1:%1/rss?q=%s").arg(closedPort());
    serveCatalog("show", metasJson({{"tt0000001", "Show"}}));  // the addon path is not served

    const QList<SearchSource> sources = {
        feed("Atom", feeds, "/atom"),
        feed("Jackett", feeds, "/torznab"),
        addon("Streams", addons, "/x"),
        feed("Ez", feeds, "/ezrss"),
        SearchSource::make(SearchSource::Kind::feed, "Down", down),
        feed("Gone", feeds, "/gone"),
    };
    TorrentSearchService service(options());
    // searchOutcome returns the results together with one failure entry per failing source.
    const SearchOutcome outcome = test::await(service.searchOutcome("show", sources));

    EXPECT_EQ(titles(outcome.results),
              (QStringList{"Show S01E01 720p", "Tom & Jerry 1080p", "Big Buck Bunny",
                           "Show S01E02 720p", "Usenet And Torrent"}));
    ASSERT_EQ(outcome.results.size(), 5);
    EXPECT_EQ(outcome.results[1].link,
              Link::makeTorrentURL(QUrl("https://indexer.test/download/1")));
    // An ezRSS entry with only an info hash still gets a magnet link.
    EXPECT_EQ(outcome.results[3].link.kind, Link::Kind::magnet);  // from the info hash alone

    struct Expected {
        QString source;
        SourceFailure::Kind kind;
        QString message;
    };
    // Failures follow the order of the sources list, skipping the sources that succeeded: Jackett,
    // Streams, Down, Gone.
    const std::vector<Expected> expected = {
        {"Jackett", SourceFailure::Kind::rejected, "Invalid API Key"},
        {"Streams", SourceFailure::Kind::badAnswer, "The source answered with HTTP status 404."},
        {"Down", SourceFailure::Kind::unreachable, "Couldn't reach the source."},
        {"Gone", SourceFailure::Kind::badAnswer, "The source answered with HTTP status 404."},
    };
    ASSERT_EQ(outcome.failures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const SourceFailure& failure = outcome.failures[qsizetype(i)];
        EXPECT_EQ(failure.sourceName, expected[i].source) << i;
        EXPECT_EQ(failure.kind, expected[i].kind) << i;
        EXPECT_EQ(failure.message, expected[i].message) << i;
        // Looks each source up by name, which is unique in this list, so each failure can be
        // checked against that source's id.
        const auto source =
            std::find_if(sources.begin(), sources.end(),
                         [&](const SearchSource& s) { return s.name == expected[i].source; });
        EXPECT_EQ(failure.sourceID, source->id) << i;
    }

    // The plain search gives the same results.
    EXPECT_EQ(test::await(service.search("show", sources)), outcome.results);
}

// Four sources fail in different ways while one answers at once; the whole search must end soon
// after the 1.5-second time-out.
TEST_F(SearchServiceTest, FailingSourcesGiveNothingAndHoldNobodyBeyondTheirTimeOut) {
    feeds.route("/good", TestResponse::text(feedXml({{"Good", "g", 1}})));
    TestResponse stalled;
    stalled.stall = true;
    feeds.route("/stall", stalled);
    feeds.route("/error", TestResponse::withStatus(500, "<html><body>Oops</body></html>"));
    TestResponse huge;
    // A 256 KiB body against the 64 KiB limit set below gives the "too large" failure.
    huge.generatedBodyBytes = 256 * 1024;
    feeds.route("/huge", huge);
    const QString down = QStringLiteral("http://127.0.0.1:%1/rss?q=%s").arg(closedPort());

    TorrentSearchServiceOptions o = options();
    o.feed.requestTimeoutMs = 1'500;
    o.feed.maxBodyBytes = 64 * 1024;
    TorrentSearchService service(o);
    const QList<SearchSource> sources = {
        feed("Stall", feeds, "/stall"), SearchSource::make(SearchSource::Kind::feed, "Down", down),
        feed("Error", feeds, "/error"), feed("Huge", feeds, "/huge"),
        feed("Good", feeds, "/good"),
    };
    QElapsedTimer timer;
    timer.start();
    const SearchOutcome outcome = test::await(service.searchOutcome("x", sources));
    const qint64 elapsed = timer.elapsed();
    EXPECT_EQ(titles(outcome.results), QStringList{"Good"});
    // The 100 ms slack below 1,500 allows for timer granularity.
    EXPECT_GE(elapsed, 1'400);  // the stalled source ran into its time-out ...
    EXPECT_LT(elapsed, 4'000);  // ... and nothing waited much longer than that

    // Each failure says why, in the order of the sources.
    QStringList said;
    for (const SourceFailure& failure : outcome.failures)
        said << failure.sourceName + ": " + failure.message;
    EXPECT_EQ(said, (QStringList{"Stall: The source didn't answer in time.",
                                 "Down: Couldn't reach the source.",
                                 "Error: The source answered with HTTP status 500.",
                                 "Huge: The source's answer was too large."}));
}

// Per-title addon requests have a five-second limit; the second title answers after six seconds
// and must be dropped, not awaited.
TEST_F(SearchServiceTest, SlowAddonTitleContributesNothing) {
    serveCatalog("q", metasJson({{"tt0000001", "Fast"}, {"tt0000002", "Slow"}}));
    addons.route("/x/stream/movie/tt0000001.json",
                 TestResponse::json(streamsJson({{"Fast one", 4}})));
    addons.route("/x/stream/movie/tt0000002.json",
                 after(6'000, TestResponse::json(streamsJson({{"Slow one", 9}}))));
    TorrentSearchService service(options());
    QElapsedTimer timer;
    timer.start();
    const QList<SearchResult> results =
        test::await(service.search("q", {addon("X", addons, "/x")}));
    EXPECT_EQ(titles(results), QStringList{"Fast one"});
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 5'000);  // the slow title had its full five seconds ...
    // The upper bound of 5.9 seconds lies below the slow answer's six, which shows the search did
    // not wait for it.
    EXPECT_LT(elapsed, 5'900);  // ... and was given up then, not awaited
    // The slow title was still requested, once; only its answer is discarded.
    EXPECT_EQ(addons.requestCount("/x/stream/movie/tt0000002.json"), 1);
}

// Trailing slashes after "/x" are dropped, as the served "/x/stream/..." routes show. Series
// titles are asked for their first episode via ":1:1".
TEST_F(SearchServiceTest, AddonTitlesSeriesPathLimitAndDuplicates) {
    serveCatalog("q", metasJson({{"tt0000001", "Movie"}}), metasJson({{"tt0000002", "Show"}}));
    std::vector<Stream> many;
    // M0 to M9 get 0 to 9 seeders, so keeping the best eight leaves Both (100) and M9 down to M3.
    for (int i = 0; i < 10; ++i) many.push_back({"M" + std::to_string(i), i});
    many.push_back({"Both", 100});
    addons.route("/x/stream/movie/tt0000001.json", TestResponse::json(streamsJson(many)));
    // "Both" has the same hash as in the movie answer, so this copy is dropped and only Episode is
    // added; with one seeder it sorts last.
    addons.route("/x/stream/series/tt0000002:1:1.json",
                 TestResponse::json(streamsJson({{"Both", 100}, {"Episode", 1}})));
    TorrentSearchService service(options());
    const QList<SearchResult> results =
        test::await(service.search("q", {addon("X", addons, "/x///")}));
    // Eight per title, best seeded first; "Both" kept once, from the earlier (movie) title.
    EXPECT_EQ(titles(results),
              (QStringList{"Both", "M9", "M8", "M7", "M6", "M5", "M4", "M3", "Episode"}));
    EXPECT_EQ(addons.requestCount("/x/stream/series/tt0000002:1:1.json"), 1);
}

// Eight titles go to one addon host at once; none may wait behind the others for a connection
// (queued, a 3-second answer would end after the 5-second limit and be lost).
TEST_F(SearchServiceTest, AllEightTitlesOfOneAddonRunTogether) {
    // Four movie ids and four series ids, so one search makes eight title requests to one addon.
    std::vector<std::pair<std::string, std::string>> movies, series;
    for (int i = 0; i < 4; ++i) {
        movies.push_back({"tt100000" + std::to_string(i), "M"});
        series.push_back({"tt200000" + std::to_string(i), "S"});
    }
    serveCatalog("q", metasJson(movies), metasJson(series));
    // Each answer's title is the request path, giving eight distinct hashes so none is dropped as
    // a duplicate; each takes three seconds.
    addons.routePrefix("/x/stream/", [](const test::TestRequest& request) {
        return after(3'000, TestResponse::json(streamsJson({{request.path, 1}})));
    });
    TorrentSearchService service(options());
    const QList<SearchResult> results =
        test::await(service.search("q", {addon("X", addons, "/x")}));
    // All eight results arrived, so every request finished inside the limit.
    EXPECT_EQ(results.size(), 8);
    EXPECT_EQ(addons.requests().size(), 8u);
}

// Answers too large to read on the main thread are read on a worker, with the same results.
TEST_F(SearchServiceTest, LargeAnswersAreReadLikeSmallOnes) {
    // 3,000 entries, each padded with 100 dots, push both bodies past 256 KiB, as the two
    // ASSERT_GT checks confirm.
    std::vector<Item> items;
    std::vector<Stream> streams;
    for (int i = 0; i < 3'000; ++i) {
        items.push_back(
            {"Item " + std::to_string(i) + std::string(100, '.'), std::to_string(i), i});
        streams.push_back({"Stream " + std::to_string(i) + std::string(100, '.'), i});
    }
    const std::string feedBody = feedXml(items);
    const std::string streamBody = streamsJson(streams);
    ASSERT_GT(feedBody.size(), 256u * 1024);
    ASSERT_GT(streamBody.size(), 256u * 1024);
    feeds.route("/big", TestResponse::text(feedBody));
    serveCatalog("q", metasJson({{"tt0000001", "M"}}));
    addons.route("/x/stream/movie/tt0000001.json", TestResponse::json(streamBody));
    TorrentSearchService service(options());
    const QList<SearchResult> results =
        test::await(service.search("q", {feed("Big", feeds, "/big"), addon("X", addons, "/x")}));
    // The feed contributes its first 25 items (0 to 24 seeders) and the addon its best eight.
    ASSERT_EQ(results.size(), 25 + 8);
    // The addon's best eight (2999 down to 2992 seeders), then the first 25 feed items.
    EXPECT_EQ(results.first().seeders, 2999);
    EXPECT_EQ(results[7].seeders, 2992);
    // After 2999 to 2992 come the feed items from 24 seeders down to 0.
    EXPECT_EQ(results[8].seeders, 24);
    EXPECT_EQ(results.last().seeders, 0);
}

// A blank query, an empty source list and an empty catalog match each end the search before any
// feed or addon request.
TEST_F(SearchServiceTest, NothingIsSentWithoutQueryOrSourcesOrCatalogMatch) {
    feeds.route("/a", TestResponse::text(feedXml({{"A", "a", 1}})));
    TorrentSearchService service(options());
    const QList<SearchSource> sources = {feed("A", feeds, "/a"), addon("X", addons, "/x")};
    EXPECT_TRUE(test::await(service.search(" \t\n ", sources)).isEmpty());
    EXPECT_TRUE(test::await(service.search("a", {})).isEmpty());
    EXPECT_TRUE(feeds.requests().empty());
    EXPECT_TRUE(catalog.requests().empty());

    serveCatalog("nothing", "{\"metas\":[]}");
    EXPECT_TRUE(test::await(service.search("nothing", {addon("X", addons, "/x")})).isEmpty());
    // The empty catalog answer still cost two requests, movie and series, but no addon request
    // followed.
    EXPECT_EQ(catalog.requests().size(), 2u);
    EXPECT_TRUE(addons.requests().empty());
}

// A stalled feed and a stalled catalog keep requests open; cancelling must end them well before
// their time-outs.
TEST_F(SearchServiceTest, CancellingTheTaskEndsEveryRequest) {
    TestResponse stalled;
    stalled.stall = true;
    feeds.route("/stall", stalled);
    catalog.routePrefix("/catalog/", [](const test::TestRequest&) {
        TestResponse r;
        r.stall = true;
        return r;
    });
    TorrentSearchService service(options());
    std::optional<QList<SearchResult>> answer;
    QElapsedTimer timer;
    timer.start();
    TaskHandle task = startTask(
        nullptr,
        [&service, &answer,
         sources = QList<SearchSource>{feed("S", feeds, "/stall"), addon("X", addons, "/x")}](
            CancelToken token) -> QCoro::Task<> {
            answer = co_await service.search("q", sources, token);
        });
    // Waits until all three requests are open, so the cancel lands while they are in flight.
    ASSERT_TRUE(test::waitUntil(
        [&] { return feeds.requests().size() == 1 && catalog.requests().size() == 2; }));
    task.cancel();
    ASSERT_TRUE(test::waitUntil([&] { return !task.isRunning(); }, 2'000));
    EXPECT_LT(timer.elapsed(), 5'000);  // far below the 12-second time-outs
    // A cancelled search still completes its coroutine and hands back an empty list.
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->isEmpty());
}

// The environment variable replaces the built-in catalog address, with its trailing slash removed;
// nothing is sent to port 9 here.
TEST(CatalogAddress, EnvironmentOverridesTheBuiltInAddress) {
    ::setenv("RILLOW_CATALOG_URL", "http://127.0.0.1:9/", 1);
    EXPECT_EQ(catalogBaseAddress(), "http://127.0.0.1:9");
    EXPECT_EQ(CinemetaClient().catalogURL("movie", "a%20b")->toString(QUrl::FullyEncoded),
              "http://127.0.0.1:9/catalog/movie/top/search=a%20b.json");
    ::unsetenv("RILLOW_CATALOG_URL");
    // Once the variable is unset, the built-in address is used again, and it uses https.
    EXPECT_TRUE(catalogBaseAddress().startsWith("https://"));
}

// The limit of 10 keeps all ten series titles; the movie route is not served, so its 404 gives no
// titles instead of an error.
TEST(CatalogClient, SubtitleLookupKeepsTenOfOneType) {
    TestHttpServer server;
    std::vector<std::pair<std::string, std::string>> ten;
    for (int i = 0; i < 10; ++i) ten.push_back({"tt000000" + std::to_string(i), "M"});
    server.route("/catalog/series/top/search=x.json", TestResponse::json(metasJson(ten)));
    // The client is given its own HTTP session, built from the catalog client's session options,
    // and the local server as its base address.
    CinemetaClient client(std::make_shared<HttpSession>(CinemetaClient::sessionOptions()),
                          server.baseUrl());
    EXPECT_EQ(test::await(client.search("x", "series", 10)).size(), 10);
    EXPECT_EQ(test::await(client.search("x", "movie", 10)).size(), 0);  // 404 page: no titles
}

}  // namespace
