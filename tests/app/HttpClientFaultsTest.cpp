// Every HTTP client of search and subtitles against a loopback server that misbehaves.
//
// Each fault damages an answer that, taken whole, gives the client a result; so a client that
// took a damaged answer as a partial success would show it as a result here. Every fault must
// end as the client's failure value, before the client's overall deadline (plus slack) has
// passed: that is when the test's own deadline event fires.
#include "platform/HttpSession.h"
#include "search/AddonClient.h"
#include "search/CinemetaClient.h"
#include "search/TorrentSearchService.h"
#include "subtitles/SubtitleAddonClient.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <cstdio>

using namespace rillow;
using test::TestHttpServer;
using test::TestResponse;

namespace {

// Added to the client's resourceTimeoutMs of 1 500 ms, this gives the 4 000 ms bound that the test
// allows every client call under every fault.
constexpr int kSlackMs = 2'500;  // between a deadline tripping and the test's deadline event

// Every client in the test is built from these limits. The faults also read maxBodyBytes from
// here, so an oversized body exceeds the clients' limit even if that limit changes. The drip fault
// relies on its byte interval being under the 600 ms request limit, so that only the 1 500 ms
// resource limit can end it.
HttpOptions clientOptions() {
    HttpOptions options;
    options.requestTimeoutMs = 600;
    options.resourceTimeoutMs = 1'500;
    options.maxBodyBytes = 256 * 1024;
    return options;
}

// There is one value per client call under test. The suite is instantiated with all six, and
// clientName turns each one into its test-name suffix.
enum class Client { feed, catalog, addon, subtitleList, subtitleManifest, subtitleDownload };

// These strings become the test names' suffixes through the lambda given to
// INSTANTIATE_TEST_SUITE_P, so they must stay valid identifiers. "?" is reached only for a value
// outside the enum.
const char* clientName(Client client) {
    switch (client) {
        case Client::feed: return "feed";
        case Client::catalog: return "catalog";
        case Client::addon: return "addon";
        case Client::subtitleList: return "subtitleList";
        case Client::subtitleManifest: return "subtitleManifest";
        case Client::subtitleDownload: return "subtitleDownload";
    }
    return "?";
}

// Forty hex digits is the length of a hex version 1 info hash. The feed and addon answers both
// carry it, so each of them parses to exactly one result.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

// The path each client asks for, and an answer there that gives it one result.
struct Exchange {
    std::string path;
    std::string body;
    std::string contentType;
};

// Each answer is a small well-formed one that gives its client exactly one result. That is why the
// control fault expects 1 and every damaged answer expects 0. Each path has to be the one the
// matching run function's client requests; otherwise the route is never hit and every fault, the
// control included, fails.
Exchange exchangeOf(Client client) {
    switch (client) {
        case Client::feed:
            return {"/feed",
                    "<?xml version=\"1.0\"?><rss><channel><item><title>Film</title>"
                    "<link>magnet:?xt=urn:btih:" +
                        kHash + "</link></item></channel></rss>",
                    "application/rss+xml"};
        case Client::catalog:
            return {"/catalog/movie/top/search=film.json",
                    R"({"metas":[{"id":"tt0111161","name":"Film"}]})", "application/json"};
        case Client::addon:
            // The source's base is the server's base plus "/addon", and the request for this title
            // lands on the stream path below it.
            return {"/addon/stream/movie/tt0111161.json",
                    R"({"streams":[{"infoHash":")" + kHash + R"(","title":"Film 1080p"}]})",
                    "application/json"};
        case Client::subtitleList:
            // The listed subtitle's address points elsewhere. Only the list's parsing is counted
            // here; that address is not a route of the test server.
            return {"/subs/subtitles/movie/tt0111161.json",
                    R"({"subtitles":[{"id":"1","url":"http://127.0.0.1:9/a.srt","lang":"eng"}]})",
                    "application/json"};
        case Client::subtitleManifest:
            return {"/subs/manifest.json",
                    R"({"id":"org.example.subs","name":"Subs","resources":["subtitles"]})",
                    "application/json"};
        case Client::subtitleDownload:
            return {"/files/film.srt", "1\n00:00:01,000 --> 00:00:02,000\nHello\n", "text/plain"};
    }
    // This is reached only for a value outside the enum; it gives an empty path and body.
    return {};
}

// How many results the client gave (1 for a manifest accepted or a file fetched), and for the
// subtitle download the transport error it reports.
struct Outcome {
    // This is the number of items the client produced. For the manifest and the download, it is 1
    // on success and 0 otherwise.
    int results = 0;
    // Only runSubtitleDownload fills this field. Every other run function leaves it at none, which
    // is why the test compares it only for that client.
    HttpError error = HttpError::none;
};

// The feed client is reached through the search service. The service's feed HTTP options carry the
// test limits, and one feed source's template sends the query to the server's /feed route.
QCoro::Task<Outcome> runFeed(QString base) {
    TorrentSearchServiceOptions options;
    options.feed = clientOptions();
    const TorrentSearchService service(options);
    const SearchSource source =
        SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Feed"), base + "/feed?q=%s");
    // Named arguments: GCC 12 rejects some temporaries inside a co_await expression.
    const QString query = QStringLiteral("film");
    // The list is a named local so that it outlives the co_await, as the comment above requires.
    const QList<SearchSource> sources{source};
    const QList<SearchResult> results = co_await service.search(query, sources);
    // Only the result count is set here, so error stays none.
    co_return Outcome{static_cast<int>(results.size())};
}

QCoro::Task<Outcome> runCatalog(QString base) {
    // The client gets its own session with the test limits and the server's base as its address.
    const CinemetaClient client(std::make_shared<HttpSession>(clientOptions()), base);
    const QString query = QStringLiteral("film");
    const QString type = QStringLiteral("movie");
    const QList<MediaMeta> metas = co_await client.search(query, type, 10);
    co_return Outcome{static_cast<int>(metas.size())};
}

QCoro::Task<Outcome> runAddon(QString base) {
    // The per-title limit is the search's own 5 s race; the session's deadline comes first.
    const AddonClient client(std::make_shared<HttpSessionPool>(clientOptions()));
    MediaMeta meta;
    meta.type = QStringLiteral("movie");
    meta.imdbID = QStringLiteral("tt0111161");
    meta.title = QStringLiteral("Film");
    const SearchSource source =
        SearchSource::make(SearchSource::Kind::stremio, QStringLiteral("Addon"), base + "/addon");
    const QList<MediaMeta> metas{meta};
    // This asks the addon source for streams of the one title. Each stream in the answer becomes
    // one result.
    const QList<SearchResult> results = co_await client.results(metas, source);
    co_return Outcome{static_cast<int>(results.size())};
}

QCoro::Task<Outcome> runSubtitleList(QString base) {
    const SubtitleAddonClient client(std::make_shared<HttpSession>(clientOptions()));
    const QUrl url(base + "/subs/subtitles/movie/tt0111161.json");
    const QList<SubtitleCandidate> candidates = co_await client.candidates(url);
    co_return Outcome{static_cast<int>(candidates.size())};
}

QCoro::Task<Outcome> runSubtitleManifest(QString base) {
    const SubtitleAddonClient client(std::make_shared<HttpSession>(clientOptions()));
    const QString address = base + "/subs";
    const SubtitleAddonValidation validation = co_await client.validate(address);
    // A validation holding SubtitleAddonInfo counts as one accepted manifest. Any other
    // alternative of the variant counts as 0.
    co_return Outcome{std::holds_alternative<SubtitleAddonInfo>(validation) ? 1 : 0};
}

QCoro::Task<Outcome> runSubtitleDownload(QString base) {
    const SubtitleAddonClient client(std::make_shared<HttpSession>(clientOptions()));
    SubtitleCandidate candidate;
    candidate.id = QStringLiteral("1");
    candidate.url = QUrl(base + "/files/film.srt");
    const SubtitleDownload download = co_await client.download(candidate);
    // Both the success flag and the transport error are reported. The test then compares the error
    // with the fault's downloadError.
    co_return Outcome{download.ok() ? 1 : 0, download.transportError};
}

// The chosen task is returned without being awaited, so awaitWithin drives it and can stop waiting
// at the bound. The last return is reached only for a value outside the enum.
QCoro::Task<Outcome> run(Client client, QString base) {
    switch (client) {
        case Client::feed: return runFeed(base);
        case Client::catalog: return runCatalog(base);
        case Client::addon: return runAddon(base);
        case Client::subtitleList: return runSubtitleList(base);
        case Client::subtitleManifest: return runSubtitleManifest(base);
        case Client::subtitleDownload: return runSubtitleDownload(base);
    }
    return runFeed(base);
}

// Chunk sizes in HTTP chunked encoding are written in hex, for example 45 bytes becomes "2d". The
// 32-byte buffer holds any 64-bit size, which needs at most 16 digits plus the terminator.
std::string hex(size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// damage builds the server's answer from the client's exchange; it also gets the server itself,
// because the off-host redirect must name its port. A downloadError of none also marks the control
// entry, which is the one fault expected to yield a result.
struct Fault {
    const char* name;
    std::function<TestResponse(const Exchange&, const TestHttpServer&)> damage;
    HttpError downloadError;  // what the subtitle download reports (the others give nothing)
};

// This is the intact answer, and most faults start from it before damaging one part.
TestResponse whole(const Exchange& exchange) {
    return TestResponse::text(exchange.body, exchange.contentType);
}

// The whole answer sent, then the connection ends while the announced length asks for more.
TestResponse cutAfterAnswer(const Exchange& exchange, bool reset) {
    // The announced length covers the document plus 50 000 spaces, but the server stops after the
    // document's own bytes. The client therefore holds a complete, parseable document inside a
    // short body, and it must still report failure.
    TestResponse response = whole(exchange);
    response.body += std::string(50'000, ' ');  // white space after a document changes nothing
    response.cutAfterBytes = static_cast<long long>(exchange.body.size());
    // This is the only difference between the "reset" and "truncated" faults: how the connection
    // ends after the cut.
    response.resetOnClose = reset;
    return response;
}

TestResponse gzipResponse(const Exchange& exchange, std::string gzip) {
    // The content type is kept, the body is swapped for compressed bytes, and Content-Encoding is
    // set so that the client has to inflate before parsing.
    TestResponse response = whole(exchange);
    response.body = std::move(gzip);
    response.headers.emplace_back("Content-Encoding", "gzip");
    return response;
}

const std::vector<Fault>& faults() {
    // The table is built once and shared by all six parameterized runs. Each entry runs against a
    // fresh server for every client.
    static const std::vector<Fault> table = {
        {"intact (the control)", [](const Exchange& e, const TestHttpServer&) { return whole(e); },
         HttpError::none},
        {"stall",
         [](const Exchange&, const TestHttpServer&) {
             // A default response with only stall set sends nothing, so the client can end only
             // through its own timeout. The download reports timedOut.
             TestResponse response;
             response.stall = true;
             return response;
         },
         HttpError::timedOut},
        {"drip",
         [](const Exchange& e, const TestHttpServer&) {
             // At one byte per 100 ms, even the shortest answer here, the roughly 38-byte subtitle
             // file, would take close to four seconds. That is well past the 1 500 ms resource
             // limit.
             TestResponse response = whole(e);
             response.dripBytes = 1;
             response.dripIntervalMs = 100;  // idle never trips; the answer takes many seconds
             return response;
         },
         HttpError::timedOut},
        {"reset", [](const Exchange& e, const TestHttpServer&) { return cutAfterAnswer(e, true); },
         HttpError::truncated},
        {"truncated",
         [](const Exchange& e, const TestHttpServer&) { return cutAfterAnswer(e, false); },
         HttpError::truncated},
        {"oversized",
         [](const Exchange& e, const TestHttpServer&) {
             // Exactly maxBodyBytes spaces are appended, so the body exceeds the limit by the
             // document's own length. The announced length alone already shows the excess.
             TestResponse response = whole(e);
             response.body += std::string(clientOptions().maxBodyBytes, ' ');
             return response;
         },
         HttpError::tooLarge},
        {"oversized, chunked",
         [](const Exchange& e, const TestHttpServer&) {
             // The same body is sent chunked, so no length is announced up front. The client has
             // to count bytes as they arrive to hit its limit.
             TestResponse response = whole(e);
             response.body += std::string(clientOptions().maxBodyBytes, ' ');
             response.chunked = true;
             return response;
         },
         HttpError::tooLarge},
        {"gzip bomb",
         [](const Exchange& e, const TestHttpServer&) {
             // 16 MiB is 64 times the 256 KiB body limit. Because the fault expects tooLarge, the
             // limit has to count the inflated bytes, not only the compressed bytes sent.
             return gzipResponse(e, test::gzipped(e.body, 16LL * 1024 * 1024));
         },
         HttpError::tooLarge},
        {"gzip stream without its end",
         [](const Exchange& e, const TestHttpServer&) {
             std::string gzip = test::gzipped(e.body);
             // A gzip trailer is the eight bytes of CRC-32 and uncompressed size. Without it the
             // inflated document cannot be checked, and the fault expects truncated.
             gzip.resize(gzip.size() - 8);  // the whole document, but not the stream's trailer
             return gzipResponse(e, gzip);
         },
         HttpError::truncated},
        {"bad chunking",
         [](const Exchange& e, const TestHttpServer&) {
             TestResponse response;
             // The first chunk is valid and carries the whole document. Then "zz" stands where a
             // hex size must be, followed by a blank size line and a terminating zero chunk. A
             // client has to reject at the bad size line rather than keep the first chunk.
             response.raw = "HTTP/1.1 200 OK\r\nContent-Type: " + e.contentType +
                            "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                            hex(e.body.size()) + "\r\n" + e.body + "\r\nzz\r\n  \r\n0\r\n\r\n";
             return response;
         },
         HttpError::truncated},
        {"redirect loop",
         [](const Exchange& e, const TestHttpServer&) {
             // Every hop returns to this same route, which redirects again. Only a limit on
             // redirects or loop detection can end the request, and the fault expects badRedirect.
             return TestResponse::redirect(302, e.path);
         },
         HttpError::badRedirect},
        {"redirect to another scheme",
         [](const Exchange&, const TestHttpServer&) {
             // The target uses a non-HTTP scheme. The client has to refuse the hop itself rather
             // than try to fetch it, and the fault expects badRedirect.
             return TestResponse::redirect(302, "file:///etc/passwd");
         },
         HttpError::badRedirect},
        {"redirect to another host",
         [](const Exchange& e, const TestHttpServer& server) {
             // 0.0.0.0 is this machine: a hop that got through would show up at the server.
             return TestResponse::redirect(
                 302, "http://0.0.0.0:" + std::to_string(server.port()) + "/landed" + e.path);
         },
         HttpError::notAllowed},
    };
    // The table is returned by reference, so the test's loop walks the single static table without
    // copying the std::function members.
    return table;
}

class HttpClientFaults : public ::testing::TestWithParam<Client> {};

}  // namespace

// For one client, every fault in the table gets a fresh server routed only at that client's path.
// Each run must end within the bound, with 1 result for the control and 0 otherwise, and none may
// follow the off-host hop.
TEST_P(HttpClientFaults, EveryFaultEndsAsAFailureBeforeTheDeadline) {
    const Client client = GetParam();
    const Exchange exchange = exchangeOf(client);
    // 1 500 + 2 500 = 4 000 ms.
    const int bound = clientOptions().resourceTimeoutMs + kSlackMs;
    for (const Fault& fault : faults()) {
        // A new server per fault keeps routes and request counts from carrying over between
        // faults.
        TestHttpServer server;
        server.route(exchange.path, fault.damage(exchange, server));
        const std::optional<Outcome> outcome =
            test::awaitWithin(run(client, server.baseUrl()), bound);
        ASSERT_TRUE(outcome.has_value())
            << fault.name << ": still running after " << bound << " ms";
        // Only the intact entry has downloadError none, so this picks out the control for every
        // client.
        const bool control = fault.downloadError == HttpError::none;
        EXPECT_EQ(outcome->results, control ? 1 : 0) << fault.name;
        if (client == Client::subtitleDownload) {
            EXPECT_EQ(outcome->error, fault.downloadError)
                << fault.name << ": " << httpErrorName(outcome->error);
        }
        // Only the off-host redirect points at /landed on this same server. A zero count there
        // shows the hop was refused before any request went out; for every other fault the count
        // is trivially zero.
        EXPECT_EQ(server.requestCount("/landed" + exchange.path), 0) << fault.name;
    }
}

// All six clients are listed, and each becomes its own test named by clientName.
INSTANTIATE_TEST_SUITE_P(Clients, HttpClientFaults,
                         ::testing::Values(Client::feed, Client::catalog, Client::addon,
                                           Client::subtitleList, Client::subtitleManifest,
                                           Client::subtitleDownload),
                         [](const auto& param) { return std::string(clientName(param.param)); });
