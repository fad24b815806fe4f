// The subtitle addon client against a loopback addon server (manifest checks, list requests,
// downloads), its pure parts as tables, and the persisted subtitle settings.
#include "platform/UserDefaults.h"
#include "subtitles/SubtitleAddonClient.h"
#include "subtitles/SubtitleArchive.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "tests/subtitles/Printers.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QSignalSpy>

using namespace rillow;
using test::TestResponse;

namespace rillow {
// gtest finds these PrintTo overloads by argument-dependent lookup because they sit in the types'
// own namespace, so a failing EXPECT_EQ on errors, addon infos or candidates prints readable
// fields instead of raw object bytes.
void PrintTo(const SubtitleAddonError& e, std::ostream* os) {
    *os << "error " << int(e.kind()) << " " << e.name().toStdString();
}
// Prints the base URL, id and name, the three fields each validate case compares.
void PrintTo(const SubtitleAddonInfo& i, std::ostream* os) {
    *os << "{" << i.baseURL.toStdString() << ", " << i.id.toStdString() << ", "
        << i.name.toStdString() << "}";
}
// Prints every field the candidate tables set, so a mismatch in ParseCandidates points straight at
// the field that differs.
void PrintTo(const SubtitleCandidate& c, std::ostream* os) {
    // Renders an empty optional as "-" and otherwise turns its value into std::string, whether the
    // optional holds text or a number such as fps, season or episode.
    auto opt = [](const auto& v) {
        if (!v) return std::string("-");
        // decay_t strips const and reference from *v so the comparison with QString matches; if
        // constexpr discards the other branch, so std::to_string is never instantiated for QString
        // and both branches return std::string.
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
            return v->toStdString();
        else
            return std::to_string(*v);
    };
    *os << "{id " << c.id.toStdString() << " url " << c.url.toString().toStdString() << " lang "
        << opt(c.language) << "/" << c.rawLanguage.toStdString() << " release "
        << opt(c.releaseName) << " file " << opt(c.fileName) << " group " << opt(c.releaseGroup)
        << " enc " << opt(c.encodingHint) << " hash " << c.isHashMatch << " ai " << c.isAITranslated
        << " hi " << c.isHearingImpaired << " fps " << opt(c.fps) << " s " << opt(c.season) << " e "
        << opt(c.episode) << " order " << c.order << "}";
}
}  // namespace rillow

namespace {

// A client whose requests give up after a second without data.
SubtitleAddonClient quickClient() {
    // Starts from the product's own session options so that only the two time-outs differ from
    // what the app uses.
    HttpOptions options = SubtitleAddonClient::sessionOptions();
    // With a one-second request time-out, the stalled and closed-port cases end well inside the
    // 2.5 s bound that ASilentOrAbsentServerIsUnreachableWithinTheTimeOut checks.
    options.requestTimeoutMs = 1'000;
    // The large-download loop in ListingAndDownloading uses the product options instead, because
    // 24 MiB within this 2 s limit can fail on a loaded machine.
    options.resourceTimeoutMs = 2'000;
    return SubtitleAddonClient(std::make_shared<HttpSession>(options));
}

// The name carries leading spaces and a trailing newline; the validate cases expect "Open Subs",
// so the client trims it. The same body served with status 500 must still be rejected.
const char* kSubtitleManifest =
    R"({"id":"org.example.subs","name":"  Open Subs \n","version":"1.0.0",)"
    R"("resources":["subtitles"],"types":["movie","series"]})";

// One loopback server per test with a route for each manifest shape; the path before
// "/manifest.json" is the addon base URL the cases type in.
class AddonServerTest : public ::testing::Test {
protected:
    // Registers every manifest route before each test; ListingAndDownloading adds its own list and
    // file routes on top.
    void SetUp() override {
        // Resources as a plain string list; accepted under the trimmed name.
        server.route("/subs/manifest.json", TestResponse::json(kSubtitleManifest));
        // A resource given as an object whose name is "subtitles" counts too, so this addon
        // validates as "Object".
        server.route("/object/manifest.json",
                     TestResponse::json(R"({"id":"o","name":"Object","resources":[)"
                                        R"({"name":"subtitles","types":["movie"]}]})"));
        // No subtitles resource at all, yet also marked as needing configuration; the expected
        // notSubtitleAddon("Torrents") shows the missing resource is reported before the
        // configuration hint.
        server.route("/streams/manifest.json",
                     TestResponse::json(R"({"id":"s","name":"Torrents","resources":)"
                                        R"(["stream","catalog",{"name":"meta"}],)"
                                        R"("behaviorHints":{"configurationRequired":true}})"));
        // Offers subtitles but sets configurationRequired to the boolean true, so validate answers
        // needsConfiguration with the addon's name.
        server.route("/configure/manifest.json",
                     TestResponse::json(R"({"id":"c","name":"Needs Setup","resources":)"
                                        R"([{"name":"subtitles"}],)"
                                        R"("behaviorHints":{"configurationRequired":true}})"));
        // configurationRequired is the text "true", not the boolean, so it does not block the
        // addon.
        server.route("/hint-text/manifest.json",
                     TestResponse::json(R"({"id":"h","name":"Hinted","resources":["subtitles"],)"
                                        R"("behaviorHints":{"configurationRequired":"true"}})"));
        // No name: validate falls back to the id "org.noname" as the display name.
        server.route("/no-name/manifest.json",
                     TestResponse::json(R"({"id":"org.noname","resources":["subtitles"]})"));
        // A name of only whitespace trims to empty and also falls back to the id.
        server.route(
            "/blank-name/manifest.json",
            TestResponse::json(R"({"id":"org.blank","name":" \n\t ","resources":["subtitles"]})"));
        // A numeric name is not turned into "42"; the id is used instead.
        server.route(
            "/number-name/manifest.json",
            TestResponse::json(R"({"id":"org.number","name":42,"resources":["subtitles"]})"));
        // An HTML body cannot be parsed as a manifest and gives notAnAddon.
        server.route("/not-json/manifest.json", TestResponse::text("<html>hello</html>"));
        // Valid JSON that is an array rather than an object gives notAnAddon.
        server.route("/array/manifest.json", TestResponse::json("[]"));
        // Without an id the manifest is rejected, unlike a missing name.
        server.route("/no-id/manifest.json", TestResponse::json(R"({"resources":["subtitles"]})"));
        // A numeric id is not converted to text as numeric names are ignored; the manifest is
        // rejected as notAnAddon.
        server.route("/number-id/manifest.json",
                     TestResponse::json(R"({"id":7,"resources":["subtitles"]})"));
        // resources must be an array; a single object in its place gives notAnAddon.
        server.route("/resources-object/manifest.json",
                     TestResponse::json(R"({"id":"x","resources":{"name":"subtitles"}})"));
        // A valid manifest body with status 500 is still rejected, so the status is checked and
        // not only the body.
        server.route("/server-error/manifest.json",
                     TestResponse::withStatus(500, kSubtitleManifest));
        // A stalled route never answers; it drives the time-out test and must end as unreachable.
        TestResponse stall;
        stall.stall = true;
        server.route("/stall/manifest.json", stall);
    }

    // The server lives as long as the fixture, so every route stays served for the whole test.
    test::TestHttpServer server;
};

}  // namespace

// Covers normalizedAddonBaseURL alone, without any request.
TEST(SubtitleAddonBaseURL, Normalisation) {
    struct Case {
        QString text;
        // nullopt marks text that must be rejected.
        std::optional<QString> base;
    };
    const std::vector<Case> cases = {
        {"stremio://addon.example/abc/manifest.json", "https://addon.example/abc"},
        {"STREMIO://Addon.Example/AbC/manifest.json", "https://Addon.Example/AbC"},
        {"  StReMiO://addon.example/x%7B%22a%22%7D/manifest.json\n",
         "https://addon.example/x%7B%22a%22%7D"},
        {"https://addon.example/abc/", "https://addon.example/abc"},
        {"https://addon.example/abc///", "https://addon.example/abc"},
        {"http://addon.example/abc/MANIFEST.JSON?lang=en", "http://addon.example/abc"},
        {"http://addon.example/abc/manifest.json/more/manifest.json", "http://addon.example/abc"},
        {"\t http://addon.example \n", "http://addon.example"},
        {"stremio:/addon.example/manifest.json", std::nullopt},
        {"addon.example/manifest.json", std::nullopt},
        {"ftp://addon.example/manifest.json", std::nullopt},
        {"HTTPS://addon.example/manifest.json", std::nullopt},  // compared as written
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    // The input is streamed into the failure so the failing row is visible.
    for (const Case& c : cases)
        EXPECT_EQ(SubtitleAddonClient::normalizedAddonBaseURL(c.text), c.base)
            << c.text.toStdString();
}

// Checks user-facing error texts and that equality compares both kind and name.
TEST(SubtitleAddonErrors, MessagesAndEquality) {
    using E = SubtitleAddonError;
    EXPECT_EQ(E::notSubtitleAddon(QStringLiteral("Torrentio")).message(),
              QStringLiteral("“Torrentio” doesn't provide subtitles — it looks like a stream or "
                             "catalog addon."));
    // "Subs %1" comes back unchanged inside the curly quotes, so the name is inserted as plain
    // text and its "%1" is not filled by a later argument.
    EXPECT_EQ(E::needsConfiguration(QStringLiteral("Subs %1")).message(),
              QStringLiteral("“Subs %1” needs to be configured first. Open its configure page, "
                             "choose your languages, and paste the URL it gives you."));
    EXPECT_EQ(E::invalidURL().message(),
              QStringLiteral("That isn't a web address. Paste the addon's manifest URL."));
    EXPECT_EQ(E::unreachable().message(),
              QStringLiteral("Couldn't reach the addon. Check the URL and your connection."));
    EXPECT_EQ(E::notAnAddon().message(),
              QStringLiteral("That address doesn't serve a Stremio addon manifest."));
    // Same kind and same name compare equal.
    EXPECT_EQ(E::needsConfiguration(QStringLiteral("A")),
              E::needsConfiguration(QStringLiteral("A")));
    EXPECT_NE(E::needsConfiguration(QStringLiteral("A")),
              E::needsConfiguration(QStringLiteral("B")));
    // Same name but different kind compare unequal.
    EXPECT_NE(E::needsConfiguration(QStringLiteral("A")), E::notSubtitleAddon(QStringLiteral("A")));
    // Kinds without a name still differ from each other.
    EXPECT_NE(E::unreachable(), E::notAnAddon());
}

// Each accepted input must yield the normalised base, the manifest id and the display name.
TEST_F(AddonServerTest, ValidateAcceptsSubtitleAddonsUnderTheirNames) {
    // Includes the loopback port, so every expected base is built from it.
    const QString base = server.baseUrl();
    struct Case {
        QString text;
        SubtitleAddonInfo expected;
    };
    // Inputs with trailing slashes, whitespace, query, fragment, a mixed-case "Manifest.JSON" or a
    // path after it all reduce to base + "/subs"; "/hint-text" has no manifest segment, so the
    // client appends one itself.
    const std::vector<Case> cases = {
        {base + "/subs/manifest.json", {base + "/subs", "org.example.subs", "Open Subs"}},
        {"  " + base + "/subs/ \n", {base + "/subs", "org.example.subs", "Open Subs"}},
        {base + "/subs///", {base + "/subs", "org.example.subs", "Open Subs"}},
        {base + "/subs/Manifest.JSON?token=abc#x",
         {base + "/subs", "org.example.subs", "Open Subs"}},
        {base + "/subs/manifest.json/configure", {base + "/subs", "org.example.subs", "Open Subs"}},
        {base + "/object/manifest.json", {base + "/object", "o", "Object"}},
        {base + "/hint-text", {base + "/hint-text", "h", "Hinted"}},  // not the boolean true
        {base + "/no-name/manifest.json", {base + "/no-name", "org.noname", "org.noname"}},
        {base + "/blank-name/manifest.json", {base + "/blank-name", "org.blank", "org.blank"}},
        {base + "/number-name/manifest.json", {base + "/number-name", "org.number", "org.number"}},
    };
    // One client serves every case, so results must not depend on earlier requests.
    const SubtitleAddonClient client = quickClient();
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the input text to any failure inside this iteration.
        SCOPED_TRACE(c.text.toStdString());
        // test::await blocks until the asynchronous result arrives; the result holds either an
        // info or an error.
        const auto result = test::await(client.validate(c.text));
        // ASSERT ends the test at the first rejected input and prints that error's message.
        ASSERT_TRUE(std::holds_alternative<SubtitleAddonInfo>(result))
            << std::get<SubtitleAddonError>(result).message().toStdString();
        EXPECT_EQ(std::get<SubtitleAddonInfo>(result), c.expected);
    }
    // The five /subs inputs each fetch exactly "/subs/manifest.json", never the typed path with
    // its query, fragment or "/configure" tail.
    EXPECT_EQ(server.requestCount("/subs/manifest.json"), 5) << "always the manifest itself";
}

// Each input maps to one specific error kind and, where it has one, the addon name.
TEST_F(AddonServerTest, ValidateReportsEachFailure) {
    const QString base = server.baseUrl();
    using E = SubtitleAddonError;
    struct Case {
        QString text;
        E expected;
    };
    const std::vector<Case> cases = {
        {base + "/streams/manifest.json", E::notSubtitleAddon("Torrents")},
        {base + "/configure/manifest.json", E::needsConfiguration("Needs Setup")},
        {base + "/missing/manifest.json", E::notAnAddon()},  // 404
        {base + "/server-error/manifest.json", E::notAnAddon()},
        {base + "/not-json/manifest.json", E::notAnAddon()},
        {base + "/array/manifest.json", E::notAnAddon()},
        {base + "/no-id/manifest.json", E::notAnAddon()},
        {base + "/number-id/manifest.json", E::notAnAddon()},
        {base + "/resources-object/manifest.json", E::notAnAddon()},
        {"", E::invalidURL()},
        {"not an address", E::invalidURL()},
        {"ftp://127.0.0.1/manifest.json", E::invalidURL()},
        {"https://", E::invalidURL()},
        {"http://exa mple.test/manifest.json", E::invalidURL()},
    };
    // A fresh quick client for the failure table.
    const SubtitleAddonClient client = quickClient();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto result = test::await(client.validate(c.text));
        // Any success here would be a wrong answer, so the test stops on it.
        ASSERT_TRUE(std::holds_alternative<E>(result));
        EXPECT_EQ(std::get<E>(result), c.expected);
    }
}

// A server that never answers and a port with nothing listening both end as unreachable within the
// one-second request time-out.
TEST_F(AddonServerTest, ASilentOrAbsentServerIsUnreachableWithinTheTimeOut) {
    // The port of a server that existed only inside the next block.
    int closedPort = 0;
    {
        test::TestHttpServer gone;
        // The server is destroyed at the end of this block, so connecting to its port afterwards
        // finds nothing listening.
        closedPort = gone.port();
    }
    const SubtitleAddonClient client = quickClient();
    // The first input stalls after connecting; the second cannot connect at all.
    for (const QString& text :
         {server.baseUrl() + "/stall/manifest.json",
          QStringLiteral("http://127.0.0.1:%1/manifest.json").arg(closedPort)}) {
        SCOPED_TRACE(text.toStdString());
        // Times each validate call from start to result.
        QElapsedTimer clock;
        clock.start();
        const auto result = test::await(client.validate(text));
        // 2.5 s is the 1 s request time-out plus margin, far below the product's 12 s, so a pass
        // shows the quick client's limit ended the request.
        EXPECT_LT(clock.elapsed(), 2'500) << "the 1 s request time-out ends it";
        ASSERT_TRUE(std::holds_alternative<SubtitleAddonError>(result));
        EXPECT_EQ(std::get<SubtitleAddonError>(result), SubtitleAddonError::unreachable());
    }
    // Exactly one request reached the stalled route, so validate does not retry after the
    // time-out.
    EXPECT_EQ(server.requestCount("/stall/manifest.json"), 1);
    // Pins the product's own time-outs, which quickClient overrides, so a change to them is caught
    // here.
    const HttpOptions options = SubtitleAddonClient::sessionOptions();
    EXPECT_EQ(options.requestTimeoutMs, 12'000);
    EXPECT_EQ(options.resourceTimeoutMs, 30'000);
}

// contentType picks "series" when either season or episode is given; videoID appends
// ":season:episode" only when both are present, so a season alone yields the bare id.
TEST(SubtitleAddonRequest, SubtitlesURL) {
    using C = SubtitleAddonClient;
    EXPECT_EQ(C::contentType(std::nullopt, std::nullopt), QStringLiteral("movie"));
    EXPECT_EQ(C::contentType(1, std::nullopt), QStringLiteral("series"));
    EXPECT_EQ(C::contentType(std::nullopt, 4), QStringLiteral("series"));
    EXPECT_EQ(C::videoID("tt0903747", 1, 2), QStringLiteral("tt0903747:1:2"));
    EXPECT_EQ(C::videoID("tt0903747", 10, std::nullopt), QStringLiteral("tt0903747"));
    EXPECT_EQ(C::videoID("tt0111161", std::nullopt, std::nullopt), QStringLiteral("tt0111161"));

    // An empty encoded value means subtitlesURL must refuse to build a URL; fileName defaults to
    // empty when a case leaves it out.
    struct Case {
        QString base, type, id;
        std::optional<QString> hash;
        std::optional<qint64> size;
        std::optional<QByteArray> encoded;  // as sent
        QString fileName = {};
    };
    // A base with its own path segment, which every built URL must keep.
    const QString b = QStringLiteral("https://subs.example/cfg");
    // Traced rules: colons in the video id go out as %3A; a hash adds a "videoHash=" segment with
    // "&videoSize=" only when a size is also given; a size without a hash is dropped; the filename
    // is trimmed and appended last; "/", "&", "=", space and é are escaped while "-_.!~*'()" stay;
    // a base that is not a URL gives none.
    const std::vector<Case> cases = {
        {b, "movie", "tt0111161", std::nullopt, std::nullopt,
         "https://subs.example/cfg/subtitles/movie/tt0111161.json"},
        {b, "series", "tt0903747:1:2", std::nullopt, std::nullopt,
         "https://subs.example/cfg/subtitles/series/tt0903747%3A1%3A2.json"},
        {b, "movie", "tt0111161", "00ab12cd34ef5678", 1234567890,
         "https://subs.example/cfg/subtitles/movie/tt0111161/"
         "videoHash=00ab12cd34ef5678&videoSize=1234567890.json"},
        {b, "movie", "tt0111161", "8e245d9679d31e12", std::nullopt,
         "https://subs.example/cfg/subtitles/movie/tt0111161/videoHash=8e245d9679d31e12.json"},
        {b, "movie", "a b/é&c=-_.!~*'()", std::nullopt, std::nullopt,
         "https://subs.example/cfg/subtitles/movie/a%20b%2F%C3%A9%26c%3D-_.!~*'().json"},
        {b, "movie", "tt0111161", "00ab12cd34ef5678", 1234567890,
         "https://subs.example/cfg/subtitles/movie/tt0111161/"
         "videoHash=00ab12cd34ef5678&videoSize=1234567890&"
         "filename=The.Shawshank.Redemption.1994.1080p.BluRay.x264-GRP.mkv.json",
         " The.Shawshank.Redemption.1994.1080p.BluRay.x264-GRP.mkv "},
        // The name's own "&", "=", "/" and spaces cannot end its value or the path.
        {b, "series", "tt0903747:1:2", std::nullopt, 700,
         "https://subs.example/cfg/subtitles/series/tt0903747%3A1%3A2/"
         "filename=Tom%20%26%20Jerry%3D1%2F2%20%C3%A9.mkv.json",
         "Tom & Jerry=1/2 é.mkv"},
        {"not a base", "movie", "tt1", std::nullopt, std::nullopt, std::nullopt},
        {"", "movie", "tt1", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Builds the URL from the case's parts, passing the optional filename.
        const auto url = C::subtitlesURL(c.base, c.type, c.id, c.hash, c.size, c.fileName);
        // Both sides must agree on whether a URL exists before bytes are compared.
        ASSERT_EQ(url.has_value(), c.encoded.has_value());
        if (url) {
            // toEncoded gives the bytes actually sent, so percent-escapes are compared exactly.
            EXPECT_EQ(url->toEncoded(), *c.encoded);
        }
    }
    // encodeComponent escapes the space and colon but returns Ü and ï as characters, not as
    // %-escapes.
    EXPECT_EQ(C::encodeComponent(QStringLiteral("Ünïcode 1:2")), QStringLiteral("Ünïcode%201%3A2"));
}

namespace {

// Expected candidates set only id, url and order; every other field keeps its default.
SubtitleCandidate candidate(QString id, QString url, int order) {
    SubtitleCandidate c;
    c.id = std::move(id);
    c.url = QUrl(url);
    c.order = order;
    return c;
}

// Parses a raw JSON body the way candidates() receives it from the addon.
QList<SubtitleCandidate> parse(const char* json) {
    return SubtitleAddonClient::parseCandidates(QByteArray(json));
}

}  // namespace

// Whole-list rules: which entries survive, their order numbers, and when the list is empty.
TEST(ParseCandidates, ListRules) {
    struct Case {
        const char* name;
        const char* json;
        QList<SubtitleCandidate> expected;
    };
    // order is the entry's index in the input array, counting skipped entries: b, d and f keep 1,
    // 3 and 5. An uppercase HTTP scheme and spaces around the URL are accepted; ftp, javascript
    // and an entry without a URL are skipped. Without an id, the URL serves as the id, so the
    // repeated URL is dropped like the repeated "x"; a numeric id becomes "12345". One non-object
    // element empties the whole list.
    const std::vector<Case> cases = {
        {"a non-http URL is skipped and later entries keep their order",
         R"j({"subtitles":[{"id":"a","url":"ftp://s.example/a.srt"},
                          {"id":"b","url":"https://s.example/b.srt"},
                          {"id":"c","url":"javascript:alert(1)"},
                          {"id":"d","url":"HTTP://s.example/d.srt"},
                          {"id":"e"},
                          {"id":"f","url":"  http://s.example/f.srt "}]})j",
         {candidate("b", "https://s.example/b.srt", 1), candidate("d", "http://s.example/d.srt", 3),
          candidate("f", "http://s.example/f.srt", 5)}},
        {"duplicate ids: the first stays",
         R"({"subtitles":[{"id":"x","url":"https://s.example/1.srt"},
                          {"id":"x","url":"https://s.example/2.srt"},
                          {"url":"https://s.example/3.srt"},
                          {"url":"https://s.example/3.srt"},
                          {"id":12345,"url":"https://s.example/4.srt"}]})",
         {candidate("x", "https://s.example/1.srt", 0),
          candidate("https://s.example/3.srt", "https://s.example/3.srt", 2),
          candidate("12345", "https://s.example/4.srt", 4)}},
        {"an element that is not an object empties the list",
         R"({"subtitles":[{"id":"a","url":"https://s.example/a.srt"}, 3]})",
         {}},
        {"no subtitles array", R"({"subtitles":{"id":"a","url":"https://s.example/a.srt"}})", {}},
        {"not an object", R"([{"id":"a","url":"https://s.example/a.srt"}])", {}},
        {"not JSON", "<html>", {}},
        {"empty", R"({"subtitles":[]})", {}},
    };
    // The case name labels each failure.
    for (const Case& c : cases) EXPECT_EQ(parse(c.json), c.expected) << c.name;
}

// Field-by-field parsing of one entry at a time.
TEST(ParseCandidates, EntryFields) {
    // Each case is one entry; fields not named keep their defaults.
    struct Case {
        const char* name;
        const char* entry;  // without the "url"
        // expect turns the default candidate into the expected one by setting only what the entry
        // should change.
        std::function<void(SubtitleCandidate&)> expect;
    };
    // Traced values: fpsMilli 23976 divided by 1000 gives 23.976; fpsMilli as text "24000" gives
    // 24 but fps as text gives nothing; season 0 leaves season unset while episode 3 is kept; "+2"
    // and "07" parse but "2x" and "-1" do not. "m" must be exactly lowercase "h" for a hash match,
    // and the other flag keys also accept text such as "Yes" or "1".
    const std::vector<Case> cases = {
        {"fpsMilli", R"("fpsMilli":23976)", [](auto& c) { c.fps = 23.976; }},
        {"fpsMilli 0 falls back to fps", R"("fpsMilli":0,"fps":25)", [](auto& c) { c.fps = 25; }},
        {"fpsMilli as text", R"("fpsMilli":"24000")", [](auto& c) { c.fps = 24; }},
        {"fps not above 0", R"("fps":0)", [](auto&) {}},
        {"fps as text is not a number", R"("fps":"25")", [](auto&) {}},
        {"season 0 is none", R"("season":0,"episode":3)", [](auto& c) { c.episode = 3; }},
        {"season and episode as text", R"("season":"+2","episode":"07")",
         [](auto& c) {
             c.season = 2;
             c.episode = 7;
         }},
        {"text that is not wholly an integer", R"("season":"2x","episode":"-1")", [](auto&) {}},
        {"m = h is a hash match", R"("m":"h")", [](auto& c) { c.isHashMatch = true; }},
        {"m other than h", R"("m":"H","hashMatch":false)", [](auto&) {}},
        {"hash flags", R"("moviehash_match":"Yes")", [](auto& c) { c.isHashMatch = true; }},
        {"machine-translated language label", R"j("lang":"English (machine translated)")j",
         [](auto& c) {
             c.rawLanguage = "English (machine translated)";
             c.language = "en";
             c.isAITranslated = true;
         }},
        {"AI in brackets", R"("lang":"eng [AI]")",
         [](auto& c) {
             c.rawLanguage = "eng [AI]";
             c.language = "en";
             c.isAITranslated = true;
         }},
        {"auto-translated label", R"("lang":"fre","label":"Auto-translated from English")",
         [](auto& c) {
             c.rawLanguage = "fre";
             c.language = "fr";
             c.releaseName = "Auto-translated from English";
             c.isAITranslated = true;
         }},
        {"machine translation flag", R"("lang":"English","machine_translated":"TRUE")",
         [](auto& c) {
             c.rawLanguage = "English";
             c.language = "en";
             c.isAITranslated = true;
         }},
        {"no translation word inside another word",
         R"("lang":"English","label":"Rain Translation")",
         [](auto& c) {
             c.rawLanguage = "English";
             c.language = "en";
             c.releaseName = "Rain Translation";
         }},
        {"unrecognised language", R"j("language":"Klingonese (fan)")j",
         [](auto& c) { c.rawLanguage = "Klingonese (fan)"; }},
        {"string lookups pass over blanks and take numbers",
         R"("movieReleaseName":"  ","releaseName":" Film.2019.1080p.WEB-DL-GRP ",)"
         R"("label":"ignored","subtitleFileName":"","fileName":"film.srt",)"
         R"("release_group":2019,"SubEncoding":"CP1252")",
         [](auto& c) {
             c.releaseName = "Film.2019.1080p.WEB-DL-GRP";
             c.fileName = "film.srt";
             c.releaseGroup = "2019";
             c.encodingHint = "CP1252";
         }},
        {"hearing impaired flag", R"("hi":true)", [](auto& c) { c.isHearingImpaired = true; }},
        {"hearing impaired as text", R"("sdh":"1")", [](auto& c) { c.isHearingImpaired = true; }},
        {"SDH as the group", R"("group":"sdh")",
         [](auto& c) {
             c.releaseGroup = "sdh";
             c.isHearingImpaired = true;
         }},
        {"HI in the file name", R"("file_name":"Film.2019.HI.srt")",
         [](auto& c) {
             c.fileName = "Film.2019.HI.srt";
             c.isHearingImpaired = true;
         }},
        {"SDH in the release name", R"("release":"Film 2019 [SDH]")",
         [](auto& c) {
             c.releaseName = "Film 2019 [SDH]";
             c.isHearingImpaired = true;
         }},
        {"hi inside a word is not hearing impaired",
         R"("filename":"Hiking.2019.srt","hearingImpaired":false)",
         [](auto& c) { c.fileName = "Hiking.2019.srt"; }},
    };
    // Wraps each entry in a one-element list with a fixed id and URL, so only the entry's extra
    // fields vary between cases.
    for (const Case& c : cases) {
        const QByteArray json =
            QByteArray(R"({"subtitles":[{"id":"s","url":"https://s.example/s.srt",)") + c.entry +
            "}]}";
        // Same id, URL and order 0 as the wrapped entry, so only the case's changes can differ.
        SubtitleCandidate expected = candidate("s", "https://s.example/s.srt", 0);
        c.expect(expected);
        const auto list = SubtitleAddonClient::parseCandidates(json);
        // A dropped entry would make the field comparison meaningless, so the size is asserted
        // first.
        ASSERT_EQ(list.size(), 1) << c.name;
        EXPECT_EQ(list[0], expected) << c.name;
    }
}

// Lists candidates from the server, then downloads a good file, a 404, a stalled file and files at
// the size limit.
TEST_F(AddonServerTest, ListingAndDownloading) {
    // Two entries: one points at a served file with language "eng" and a hash match, the other at
    // a route that is never registered.
    const QString list = R"({"subtitles":[{"id":"1","url":")" + server.url("/files/one.srt") +
                         R"(","lang":"eng","m":"h"},{"id":"2","url":")" +
                         server.url("/files/missing.srt") + R"("}]})";
    // The route is registered under the %3A form, so the request count below proves the colons
    // were encoded.
    const std::string episodePath =
        "/subs/subtitles/series/tt0903747%3A1%3A2/"
        "videoHash=00ab12cd34ef5678&videoSize=1234567.json";
    server.route(episodePath, TestResponse::json(list.toStdString()));
    // A valid list body with status 500 must still give no candidates.
    server.route("/subs/subtitles/movie/tt1.json",
                 TestResponse::withStatus(500, list.toStdString()));
    // tt2 answers with text that is not JSON; tt3 has no route and gets 404.
    server.route("/subs/subtitles/movie/tt2.json", TestResponse::text("not json"));
    server.route("/files/one.srt", TestResponse::text("1\n00:00:01,000 --> 00:00:02,000\nHi\n"));
    TestResponse stall;
    stall.stall = true;
    server.route("/files/stall.srt", stall);

    const SubtitleAddonClient client = quickClient();
    const QString base = server.baseUrl() + "/subs";
    // Season 1 and episode 2 make contentType "series" and videoID "tt0903747:1:2", plus the hash
    // and size segment.
    const auto url =
        SubtitleAddonClient::subtitlesURL(base, SubtitleAddonClient::contentType(1, 2),
                                          SubtitleAddonClient::videoID("tt0903747", 1, 2),
                                          QStringLiteral("00ab12cd34ef5678"), 1234567);
    ASSERT_TRUE(url);
    const auto candidates = test::await(client.candidates(*url));
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(server.requestCount(episodePath), 1) << "the colons travel as %3A";
    // "m":"h" became a hash match and "eng" the code "en".
    EXPECT_TRUE(candidates[0].isHashMatch);
    EXPECT_EQ(candidates[0].language, QStringLiteral("en"));

    // A 500 status, a non-JSON body and a 404 all end as an empty list rather than an error.
    for (const char* id : {"tt1", "tt2", "tt3"}) {  // 500, not JSON, 404
        const auto other = SubtitleAddonClient::subtitlesURL(base, "movie", id, {}, {});
        ASSERT_TRUE(other);
        EXPECT_TRUE(test::await(client.candidates(*other)).isEmpty()) << id;
    }

    const SubtitleDownload ok = test::await(client.download(candidates[0]));
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.status, 200);
    // The body arrives byte for byte with status 200.
    EXPECT_EQ(*ok.bytes, QByteArray("1\n00:00:01,000 --> 00:00:02,000\nHi\n"));

    const SubtitleDownload missing = test::await(client.download(candidates[1]));
    // A 404 is a bad server response with the status kept and no bytes.
    EXPECT_EQ(missing.failure, SubtitleDownload::Failure::badServerResponse);
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.bytes);

    // A copy of the good candidate pointed at the stalled route, so only the URL differs.
    SubtitleCandidate stalled = candidates[0];
    stalled.url = QUrl(server.url("/files/stall.srt"));
    const SubtitleDownload slow = test::await(client.download(stalled));
    // The quick client's time-out ends it as a transport failure, timedOut, with no bytes.
    EXPECT_EQ(slow.failure, SubtitleDownload::Failure::transport);
    EXPECT_EQ(slow.transportError, HttpError::timedOut);
    EXPECT_FALSE(slow.bytes);

    // The download stops at the transcoder's input cap: exactly 24 MiB arrives, one byte more
    // fails without being kept. The product's own time limits: 24 MiB within the quick client's
    // 2 s is a race on a loaded machine.
    const SubtitleAddonClient patient(
        std::make_shared<HttpSession>(SubtitleAddonClient::sessionOptions()));
    // Checks both sides of the limit: exactly kMaxInputBytes succeeds and one byte more fails.
    for (const qint64 size :
         {SubtitleTranscoder::kMaxInputBytes, SubtitleTranscoder::kMaxInputBytes + 1}) {
        // generatedBodyBytes sets the response body size; the route is registered again for each
        // size.
        TestResponse big;
        big.generatedBodyBytes = size;
        server.route("/files/big.srt", big);
        SubtitleCandidate large = candidates[0];
        large.url = QUrl(server.url("/files/big.srt"));
        const SubtitleDownload answer = test::await(patient.download(large));
        if (size == SubtitleTranscoder::kMaxInputBytes) {
            ASSERT_TRUE(answer.ok());
            // The whole body, exactly kMaxInputBytes bytes, is kept.
            EXPECT_EQ(answer.bytes->size(), size);
        } else {
            EXPECT_EQ(answer.failure, SubtitleDownload::Failure::transport);
            // One byte over the limit is a transport failure of kind tooLarge with no bytes kept.
            EXPECT_EQ(answer.transportError, HttpError::tooLarge);
            EXPECT_FALSE(answer.bytes);
        }
    }
}

class SubtitleSettingsTest : public test::TempHomeTest {};

// Covers defaults, writing to UserDefaults, change signals and reading back in a new store.
TEST_F(SubtitleSettingsTest, DefaultsPersistenceAndNotifications) {
    // Used to check what the store writes under its keys.
    UserDefaults& defaults = UserDefaults::standard();
    {
        SubtitleSettingsStore store;
        EXPECT_FALSE(store.addonBaseURL());
        EXPECT_FALSE(store.addonName());
        // autoSelect defaults to on, while the addon URL and name default to none.
        EXPECT_TRUE(store.autoSelect()) << "on when the key is missing";

        QSignalSpy urlSpy(&store, &SubtitleSettingsStore::addonBaseURLChanged);
        QSignalSpy nameSpy(&store, &SubtitleSettingsStore::addonNameChanged);
        QSignalSpy autoSpy(&store, &SubtitleSettingsStore::autoSelectChanged);
        int changes = 0;
        // onChange counts changes regardless of which signal fired.
        store.onChange = [&] { ++changes; };

        store.setAddon("https://subs.example/cfg", "Open Subs");
        EXPECT_EQ(store.addonBaseURL(), QStringLiteral("https://subs.example/cfg"));
        EXPECT_EQ(store.addonName(), QStringLiteral("Open Subs"));
        EXPECT_EQ(defaults.string(SubtitleSettingsStore::baseURLKey),
                  QStringLiteral("https://subs.example/cfg"));
        EXPECT_EQ(defaults.string(SubtitleSettingsStore::nameKey), QStringLiteral("Open Subs"));
        // Equal values cause no signal and no onChange call; the rename then fires only the name
        // signal, giving one URL signal, two name signals and two onChange calls.
        store.setAddon("https://subs.example/cfg", "Open Subs");  // equal: no notification
        store.setAddon("https://subs.example/cfg", "Renamed");
        EXPECT_EQ(urlSpy.count(), 1);
        EXPECT_EQ(nameSpy.count(), 2);
        EXPECT_EQ(changes, 2);

        // Already true, so no signal; the switch to false emits once and is written as false.
        store.setAutoSelect(true);
        EXPECT_EQ(autoSpy.count(), 0);
        store.setAutoSelect(false);
        EXPECT_EQ(autoSpy.count(), 1);
        EXPECT_EQ(defaults.boolean(SubtitleSettingsStore::autoSelectKey), false);
    }
    {
        // A new store reads back the values the first block saved.
        SubtitleSettingsStore reread;
        EXPECT_EQ(reread.addonBaseURL(), QStringLiteral("https://subs.example/cfg"));
        EXPECT_EQ(reread.addonName(), QStringLiteral("Renamed"));
        EXPECT_FALSE(reread.autoSelect());
        QSignalSpy urlSpy(&reread, &SubtitleSettingsStore::addonBaseURLChanged);
        // Clearing emits the URL signal once and removes both keys from the defaults.
        reread.clearAddon();
        EXPECT_EQ(urlSpy.count(), 1);
        EXPECT_FALSE(reread.addonBaseURL());
        EXPECT_FALSE(reread.addonName());
        EXPECT_FALSE(defaults.contains(SubtitleSettingsStore::baseURLKey));
        EXPECT_FALSE(defaults.contains(SubtitleSettingsStore::nameKey));
    }
    // Reloaded from the file: a value of another type reads as the default.
    defaults.setString(SubtitleSettingsStore::autoSelectKey, QStringLiteral("no"));
    UserDefaults::reloadStandard();
    SubtitleSettingsStore fromFile;
    EXPECT_TRUE(fromFile.autoSelect());
    EXPECT_FALSE(fromFile.addonBaseURL());
}
