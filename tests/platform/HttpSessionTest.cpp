/*
 * Exercises HttpSession against a loopback TestHttpServer: plain answers, content decoding,
 * redirect handling, each failure mode under configured limits, cancellation, cookies and proxies.
 * Requests go out through session.get or session.send and are driven to a result by the
 * test::await helpers. fetchWithin adds a deadline, so a hung request fails its case instead of
 * blocking the run. Routes are registered before each request, and afterwards the server's
 * recorded requests and byte counts show what actually crossed the wire. One test calls
 * isAllowedRedirect directly, with no network at all.
 */
#include "platform/HttpSession.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <QFile>
#include <QTcpServer>
#include <QTimer>

using namespace rillow;
using rillow::test::TestHttpServer;
using rillow::test::TestRequest;
using rillow::test::TestResponse;

namespace {

// Between a limit of the session tripping and the test's own deadline event, for a loaded
// machine.
constexpr int kSlackMs = 2'000;

// The result, or nothing when the deadline event `boundMs` from now came first (the request is
// then cancelled).
std::optional<HttpResult> fetchWithin(HttpSession& session, const QUrl& url, int boundMs,
                                      CancelToken token = {}) {
    // When the deadline wins, the request is still in flight; cancelAll ends it so it cannot
    // finish later, during the next case on the same session.
    std::optional<HttpResult> result = test::awaitWithin(session.get(url, token), boundMs);
    if (!result) session.cancelAll();
    return result;
}

// Plain GET for requests expected to answer promptly, with no deadline of its own.
HttpResult fetch(HttpSession& session, const QUrl& url) {
    return test::await(session.get(url));
}

// zlib-wrapped (windowBits 15) or raw (-15) deflate of `data`.
std::string deflated(const std::string& data, int windowBits) {
    // windowBits 15 adds the two-byte zlib header and Adler-32 trailer, while a negative value
    // gives bare deflate data with neither, so the session has to tell the two apart under the
    // same "deflate" label.
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is an upper limit for a single Z_FINISH call, so the whole stream fits in one
    // pass; the unused tail is trimmed afterwards, e.g. with 30 of 100 bytes of avail_out left, 70
    // remain.
    std::string out(deflateBound(&stream, data.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// Labels an already encoded body with any Content-Encoding name, including names the session never
// asked for.
TestResponse encoded(std::string body, std::string encoding) {
    TestResponse response = TestResponse::text(std::move(body));
    response.headers.emplace_back("Content-Encoding", std::move(encoding));
    return response;
}

// Returns the 0-based field `field` of a whitespace-separated /proc file as a number, or 0 when
// the file cannot be opened or has too few fields; simplified() folds tabs and the trailing
// newline into single spaces before the split.
long long procValue(const char* path, int field) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> values = file.readAll().simplified().split(' ');
    return field < values.size() ? values[field].toLongLong() : 0;
}

}  // namespace

TEST(HttpSession, AnswersWithBodyStatusAndHeaders) {
    TestHttpServer server;
    server.route("/feed", TestResponse::text("hello", "application/rss+xml"));
    // A 404 still counts as an answer: ok() only says a response arrived, and successBody() is
    // what turns away non-success statuses.
    server.route("/missing", TestResponse::withStatus(404, "<html>nope</html>"));
    TestResponse chunked = TestResponse::text(std::string(100'000, 'c'));
    chunked.chunked = true;
    server.route("/chunked", chunked);
    HttpSession session;

    // The query keeps its escape: the server must see %20, not a decoded space.
    HttpResult ok = fetch(session, server.url(QStringLiteral("/feed?q=a%20b")));
    ASSERT_TRUE(ok.ok()) << httpErrorName(ok.error);
    EXPECT_EQ(ok.response->status, 200);
    EXPECT_EQ(ok.response->body, "hello");
    // Looked up by the lower-case header name.
    EXPECT_EQ(ok.response->header("content-type"), "application/rss+xml");
    EXPECT_EQ(ok.successBody(), QByteArray("hello"));
    EXPECT_EQ(server.requests().back().target, "/feed?q=a%20b");
    // Recorded request headers are keyed in lower case; the session advertises exactly the two
    // encodings the next test decodes.
    EXPECT_EQ(server.requests().back().headers.at("accept-encoding"), "gzip, deflate");

    HttpResult missing = fetch(session, server.url(QStringLiteral("/missing")));
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.response->status, 404);
    EXPECT_EQ(missing.response->body, "<html>nope</html>");
    EXPECT_FALSE(missing.successBody().has_value());

    HttpResult big = fetch(session, server.url(QStringLiteral("/chunked")));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big.response->body.size(), 100'000);
}

// The encodings we ask for are undone, whole, whatever the framing.
TEST(HttpSession, DecodesTheEncodingsItAsksFor) {
    const std::string text(20'000, 't');
    // Set up before the table because `chunked` is a field to set, not a constructor argument.
    TestResponse chunkedGzip = encoded(test::gzipped(text), "gzip");
    chunkedGzip.chunked = true;
    struct Case {
        const char* name;
        TestResponse response;
        std::string expected;
    };
    // Two concatenated gzip members must both be decoded into "abcd", and an empty body labelled
    // gzip must come out empty rather than as an error.
    const std::vector<Case> cases = {
        {"gzip", encoded(test::gzipped(text), "gzip"), text},
        {"x-gzip in capitals", encoded(test::gzipped(text), "X-GZIP"), text},
        {"gzip, chunked", chunkedGzip, text},
        {"two gzip members", encoded(test::gzipped("ab") + test::gzipped("cd"), "gzip"), "abcd"},
        {"zlib-wrapped deflate", encoded(deflated(text, 15), "deflate"), text},
        {"raw deflate", encoded(deflated(text, -15), "deflate"), text},
        {"identity", encoded(text, "identity"), text},
        {"empty gzip body", encoded("", "gzip"), ""},
    };
    TestHttpServer server;
    HttpSession session;
    // Each case gets its own route, /case0, /case1 and so on, so one session serves them all in
    // turn and a failure names the case.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = "/case" + std::to_string(i);
        server.route(path, cases[i].response);
        HttpResult result = fetch(session, server.url(QString::fromStdString(path)));
        // ASSERT stops the loop at the first failing case, so later cases are not reported against
        // a broken session.
        ASSERT_TRUE(result.ok()) << cases[i].name << ": " << httpErrorName(result.error);
        EXPECT_EQ(result.response->body.toStdString(), cases[i].expected) << cases[i].name;
    }
}

// Redirects are followed as browsers do: 303, and 301 or 302 after a POST, become a GET.
TEST(HttpSession, FollowsRedirectsLikeABrowser) {
    TestHttpServer server;
    server.route("/to", TestResponse::text("landed"));
    struct Case {
        int status;
        const char* methodAtTarget;
        const char* bodyAtTarget;
    };
    // Every request below is a POST with a body; the table gives what the final hop must carry:
    // 301, 302 and 303 arrive as a bodiless GET, while 307 and 308 keep both method and body.
    const std::vector<Case> cases = {
        {301, "GET", ""},         {302, "GET", ""},         {303, "GET", ""},
        {307, "POST", "payload"}, {308, "POST", "payload"},
    };
    HttpSession session;
    for (const Case& c : cases) {
        const std::string from = "/from" + std::to_string(c.status);
        server.route(from, TestResponse::redirect(c.status, "to"));  // relative to /from...
        HttpRequest request;
        request.url = QUrl(server.url(QString::fromStdString(from)));
        request.method = "POST";
        request.headers = {{"Content-Type", "text/plain"}};
        request.body = "payload";
        HttpResult result = test::await(session.send(request));
        ASSERT_TRUE(result.ok()) << c.status << ": " << httpErrorName(result.error);
        EXPECT_EQ(result.response->status, 200) << c.status;
        EXPECT_EQ(result.response->body, "landed") << c.status;
        // response->url is the address after the last hop, not the one requested.
        EXPECT_EQ(result.response->url, QUrl(server.url(QStringLiteral("/to")))) << c.status;
        // The last recorded request is the hop the redirect made to /to.
        const TestRequest landed = server.requests().back();
        EXPECT_EQ(landed.path, "/to");
        EXPECT_EQ(landed.method, c.methodAtTarget) << c.status;
        EXPECT_EQ(landed.body, c.bodyAtTarget) << c.status;
    }
}

// Every way a server can misbehave ends as the failure it is, before the limit that applies
// has passed (plus slack): never as a partial answer.
TEST(HttpSession, FaultsEndAsFailuresWithinTheirLimits) {
    // Two separate timers: 700 ms with no bytes arriving, and 1,500 ms for a whole response; the
    // body cap is 1 MiB.
    HttpOptions options;
    options.requestTimeoutMs = 700;
    options.resourceTimeoutMs = 1500;
    options.maxBodyBytes = 1024 * 1024;
    // 3,500 ms, the longest any case may take; the dripping server runs right up to its 1,500 ms
    // share of it.
    const int bound = options.resourceTimeoutMs + kSlackMs;

    TestHttpServer server;
    QTcpServer closed;  // a port nobody listens on
    // Listening on port 0 picks a free port, and closing it again leaves that port unused, so a
    // connect there is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Same port as the test server but another host, so the session must refuse it by host while
    // any request that did go out would arrive at /landed here.
    const QString otherHost = QStringLiteral("http://0.0.0.0:%1/landed").arg(server.port());
    const std::string valid(50'000, 'v');
    // With Connection: close the stream ends right after the raw framing, so the bad chunk data is
    // all the session has to judge.
    const std::string head =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";

    TestResponse stall;
    stall.stall = true;
    TestResponse drip = TestResponse::text(std::string(10'000, 'd'));
    // 10,000 bytes at one byte per 100 ms would take over 16 minutes; only the 1,500 ms
    // whole-response limit can end it.
    drip.dripBytes = 1;
    drip.dripIntervalMs = 100;  // never quiet long enough for the 700 ms idle limit
    TestResponse big;
    // Twice the 1 MiB cap: announced up front as a length when plain, found only while reading
    // when chunked.
    big.generatedBodyBytes = 2 * 1024 * 1024;
    TestResponse bigChunked = big;
    bigChunked.chunked = true;
    TestResponse endless;
    endless.endless = true;
    TestResponse reset = TestResponse::text(valid);
    // Sends 1,000 of the 50,000 body bytes, then resets the connection instead of closing it.
    reset.cutAfterBytes = 1000;
    reset.resetOnClose = true;
    TestResponse shortBody = TestResponse::text(valid);
    // The same cut without the reset: an orderly close with the announced length unmet.
    shortBody.cutAfterBytes = 1000;
    TestResponse shortChunked = shortBody;
    shortChunked.chunked = true;
    TestResponse badChunk, negativeChunk, chunkPastData, notHttp;
    // "zz" is not a hex chunk size.
    badChunk.raw = head + "5\r\nhello\r\nzz\r\nworld\r\n0\r\n\r\n";
    negativeChunk.raw = head + "-5\r\nhello\r\n0\r\n\r\n";
    // Announces 0x10 = 16 bytes, but only 12 follow (hello, CRLF, 0, CRLF, CRLF) before the close.
    chunkPastData.raw = head + "10\r\nhello\r\n0\r\n\r\n";
    // A non-HTTP banner where a status line should be.
    notHttp.raw = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
    const std::string gzip = test::gzipped(valid);
    // Cut at half, the stream ends before its trailer, which counts as truncated rather than
    // malformed.
    TestResponse halfGzip = encoded(gzip.substr(0, gzip.size() / 2), "gzip");
    std::string flipped = gzip;  // damaged in the middle: the data or its checksum fails
    for (size_t i = flipped.size() / 2; i < flipped.size() / 2 + 8; ++i) flipped[i] ^= 0x55;
    TestResponse corruptGzip = encoded(flipped, "gzip");
    // A gzip body whose expansion, not its transfer size, has to trip the cap.
    TestResponse bomb = encoded(test::gzipped("{}", 64LL * 1024 * 1024), "gzip");
    // br is not in the advertised Accept-Encoding, so it is refused rather than passed through
    // undecoded.
    TestResponse unasked = encoded(valid, "br");
    // /chain/N redirects to /chain/N+1 with an absolute URL; substr(7) skips the seven characters
    // of "/chain/", and the chain never ends, so only the hop limit stops it.
    server.routePrefix("/chain/", [&server](const TestRequest& request) {
        const int n = std::stoi(request.path.substr(7));
        return TestResponse::redirect(
            302, server.url(QStringLiteral("/chain/%1").arg(n + 1)).toStdString());
    });
    server.route("/landed", TestResponse::text("landed"));

    struct Case {
        const char* name;
        std::string path;  // served by `response`; or a whole address in `url`
        TestResponse response;
        HttpError expected;
        QString url = {};
    };
    const std::vector<Case> cases = {
        {"stalled server", "/stall", stall, HttpError::timedOut},
        {"dripping server", "/drip", drip, HttpError::timedOut},
        {"announced body over the cap", "/big", big, HttpError::tooLarge},
        {"chunked body over the cap", "/big-chunked", bigChunked, HttpError::tooLarge},
        {"endless chunked body", "/endless", endless, HttpError::tooLarge},
        {"gzip bomb", "/bomb", bomb, HttpError::tooLarge},
        {"reset mid-body", "/reset", reset, HttpError::truncated},
        {"body shorter than its length", "/short", shortBody, HttpError::truncated},
        {"chunked body without its end", "/short-chunked", shortChunked, HttpError::truncated},
        {"chunk size that is not hex", "/bad-chunk", badChunk, HttpError::truncated},
        {"negative chunk size", "/negative-chunk", negativeChunk, HttpError::truncated},
        {"chunk longer than its data", "/chunk-past-data", chunkPastData, HttpError::truncated},
        {"half a gzip stream", "/half-gzip", halfGzip, HttpError::truncated},
        {"corrupt gzip stream", "/corrupt-gzip", corruptGzip, HttpError::malformed},
        {"encoding not asked for", "/unasked", unasked, HttpError::malformed},
        {"not an HTTP answer", "/not-http", notHttp, HttpError::malformed},
        {"redirect to itself", "/loop", TestResponse::redirect(302, "/loop"),
         HttpError::badRedirect},
        {"redirect chain past the limit", "/chain/1", {}, HttpError::badRedirect},
        {"redirect to file", "/to-file", TestResponse::redirect(302, "file:///etc/passwd"),
         HttpError::badRedirect},
        {"redirect to ftp", "/to-ftp", TestResponse::redirect(301, "ftp://127.0.0.1/x"),
         HttpError::badRedirect},
        {"redirect to javascript", "/to-script", TestResponse::redirect(307, "javascript:alert(1)"),
         HttpError::badRedirect},
        {"redirect to another host", "/to-other-host",
         TestResponse::redirect(302, otherHost.toStdString()), HttpError::notAllowed},
        {"another host", "", {}, HttpError::notAllowed, otherHost},
        {"connection refused",
         "",
         {},
         HttpError::network,
         QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)},
        {"not http", "", {}, HttpError::invalidUrl, QStringLiteral("file:///etc/passwd")},
    };
    HttpSession session(options);
    for (const Case& c : cases) {
        // /chain/1 is already served by the prefix route, and cases that give a whole address need
        // no route.
        if (!c.path.empty() && c.path != "/chain/1") server.route(c.path, c.response);
        const QUrl url(c.url.isEmpty() ? server.url(QString::fromStdString(c.path)) : c.url);
        // Every case shares one session and the same 3,500 ms bound; fetchWithin cancels the
        // request if the bound passes.
        const std::optional<HttpResult> result = fetchWithin(session, url, bound);
        ASSERT_TRUE(result.has_value()) << c.name << ": still running after " << bound << " ms";
        EXPECT_EQ(result->error, c.expected) << c.name << ": " << httpErrorName(result->error)
                                             << ", expected " << httpErrorName(c.expected);
        // A failure carries no response at all, so a caller cannot mistake a cut-off body for a
        // whole one.
        EXPECT_FALSE(result->response.has_value()) << c.name;
    }
    // No hop reached the other host (which, being this machine, would have been seen here).
    EXPECT_EQ(server.requestCount("/landed"), 0);
    // The chain was cut at the hop limit.
    EXPECT_EQ(server.requestCount("/chain/12"), 0);
    // The endless body was cut at the cap: the server got no further than the cap plus what the
    // loopback socket buffers hold at most.
    const long long buffers =
        procValue("/proc/sys/net/ipv4/tcp_rmem", 2) + procValue("/proc/sys/net/ipv4/tcp_wmem", 2);
    // The third field of each /proc file is its maximum buffer size; where the files are missing
    // the allowance is zero and the cap alone must hold.
    EXPECT_LE(server.bodyBytesSent("/endless"), options.maxBodyBytes + buffers);
    // Records the count in the test report, to compare how far the server got across machines.
    RecordProperty("endlessBodyBytesSent", std::to_string(server.bodyBytesSent("/endless")));
}

TEST(HttpSession, RedirectsStayOnTheWeb) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // Decided by isAllowedRedirect alone: http or https to any host or port passes, https to http
    // is refused, every other scheme is refused, and so is an http address with no host.
    const std::vector<Case> cases = {
        {"http://a.test/", "https://b.test/x", true},
        {"https://a.test/", "https://b.test/x", true},
        {"http://a.test/", "http://a.test:8080/x", true},
        {"https://a.test/", "http://a.test/x", false},  // downgrade
        {"http://a.test/", "ftp://a.test/x", false},
        {"http://a.test/", "file:///etc/passwd", false},
        {"http://a.test/", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", false},
        {"http://a.test/", "data:text/plain,x", false},
        {"http://a.test/", "javascript:alert(1)", false},
        {"http://a.test/", "http:///no-host", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAllowedRedirect(QUrl(c.from), QUrl(c.to)), c.allowed)
            << c.from << " → " << c.to;
}

TEST(HttpSession, CancellationEndsARequestAtOnce) {
    TestHttpServer server;
    TestResponse stalled;
    stalled.stall = true;
    server.route("/stall", stalled);
    const QUrl url(server.url(QStringLiteral("/stall")));
    constexpr int kBound = 1'000;  // far below the default 30 s idle limit
    HttpSession session;

    CancelToken token;
    // The lambda holds a copy of the token, and the request still ends cancelled, so copies share
    // one cancelled state.
    QTimer::singleShot(100, [token] { token.cancel(); });
    std::optional<HttpResult> result = fetchWithin(session, url, kBound, token);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, HttpError::cancelled);

    // cancelAll ends every request in flight.
    QTimer::singleShot(100, [&session] { session.cancelAll(); });
    // The same session is reused after cancelAll and takes new requests.
    result = fetchWithin(session, url, kBound);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, HttpError::cancelled);

    // So does destroying the session.
    auto doomed = std::make_unique<HttpSession>();
    // The timer destroys the session while its request is awaited; the awaited task must still
    // deliver a cancelled result.
    QTimer::singleShot(100, [&doomed] { doomed.reset(); });
    // get runs before the timer fires, so the pointer is still valid here.
    result = test::awaitWithin(doomed->get(url), kBound);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->error, HttpError::cancelled);
}

TEST(HttpSession, KeepsNoCookies) {
    TestHttpServer server;
    TestResponse setsCookie = TestResponse::text("x");
    setsCookie.headers.emplace_back("Set-Cookie", "session=secret; Path=/");
    server.route("/login", setsCookie);
    server.route("/next", TestResponse::text("y"));
    HttpSession session;
    ASSERT_TRUE(fetch(session, server.url(QStringLiteral("/login"))).ok());
    ASSERT_TRUE(fetch(session, server.url(QStringLiteral("/next"))).ok());
    // No Cookie header on the second request, so the Set-Cookie from the first was dropped.
    EXPECT_EQ(server.requests().back().headers.count("cookie"), 0u);
}

// In loopback mode a proxy from the environment would carry requests off this machine.
TEST(HttpSession, IgnoresProxiesInLoopbackMode) {
    TestHttpServer server;
    server.route("/direct", TestResponse::text("direct"));
    QTcpServer proxy;  // would see the request if it were used
    ASSERT_TRUE(proxy.listen(QHostAddress::LocalHost));
    const QByteArray address = "http://127.0.0.1:" + QByteArray::number(proxy.serverPort());
    // Lower-case http_proxy and upper-case HTTPS_PROXY and ALL_PROXY cover the usual spellings,
    // and all are set before the session is built.
    qputenv("http_proxy", address);
    qputenv("HTTPS_PROXY", address);
    qputenv("ALL_PROXY", address);
    HttpSession session;
    const HttpResult result = fetch(session, server.url(QStringLiteral("/direct")));
    ASSERT_TRUE(result.ok()) << httpErrorName(result.error);
    EXPECT_EQ(result.response->body, "direct");
    // No pending connection means the proxy port was never contacted: the answer came straight
    // from the server.
    EXPECT_FALSE(proxy.hasPendingConnections());
}
