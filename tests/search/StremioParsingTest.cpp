/*
 * Table-driven tests fix how addon replies become search results: IMDb id and base-address
 * normalisation, parsing of meta and stream lists, size and seeder reading from free text, magnet
 * building and the stream address. Each row feeds literal JSON or text to one free function and
 * compares the result, so each row records one accepted or rejected input. The StreamResult cases
 * tie these together. streamResult picks a display title from the stream's text, reads seeders and
 * size from it, and builds the magnet from that title, so a change to any helper shows up there as
 * well.
 */
#include "search/StremioParsing.h"

#include <gtest/gtest.h>

using namespace rillow;

namespace {

// Marker that introduces a size figure. The ParseSize and StreamResult rows put numbers after it
// with a space, no space or a line break between.
const QString kFloppy = QString::fromUtf8("\xF0\x9F\x92\xBE");
// Marker that introduces a seeder count, used the same way by the ParseSeeders and StreamResult
// rows.
const QString kBust = QString::fromUtf8("\xF0\x9F\x91\xA4");
// A figure followed by a word rather than a number. The StreamResult rows show that a line holding
// it still counts as figures only and is passed over for the title.
const QString gear = QString::fromUtf8("\xE2\x9A\x99\xEF\xB8\x8F");  // ⚙️
// Bytes in one GiB, 1024³. The size rows show that GB, GiB, MB and kib are all read as powers of
// 1024.
constexpr qint64 GiB = 1024LL * 1024 * 1024;

SearchSource addonSource() {
    SearchSource source = SearchSource::make(SearchSource::Kind::stremio, QStringLiteral("Addon"),
                                             QStringLiteral("https://addon.test/manifest.json"));
    // Fixed id so the result id can be predicted. The expected id ends in upper-case A, so the
    // UUID is printed upper-case whatever case it was parsed from.
    source.id = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-00000000000a"));
    return source;
}

// As the rows show, colons around the id are set aside: a leading colon is skipped and an episode
// suffix such as :1:2 is cut off, while the tt prefix keeps its case as written. Fewer than seven
// digits, a letter among the digits, a bare tt, another prefix or empty text give nullopt. Eleven
// digits are still accepted.
TEST(NormalizeIMDbID, Table) {
    struct Case {
        const char* text;
        std::optional<QString> id;
    };
    const std::vector<Case> cases = {
        {"tt1234567", QString("tt1234567")},
        {"TT1234567", QString("TT1234567")},
        {"tt1234567:1:2", QString("tt1234567")},
        {":tt0133093", QString("tt0133093")},
        {"tt12345678901", QString("tt12345678901")},
        {"tt12345", std::nullopt},
        {"kitsu:1234567", std::nullopt},
        {"tt12a4567", std::nullopt},
        {"tt", std::nullopt},
        {"", std::nullopt},
        {"xx1234567", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeIMDbID(c.text), c.id) << c.text;
}

TEST(NormalizeBaseURL, Table) {
    struct Case {
        const char* text;
        std::optional<QString> base;
    };
    const std::vector<Case> cases = {
        {"  https://addon.test/abc/manifest.json \n", QString("https://addon.test/abc")},
        {"https://addon.test/abc/MANIFEST.JSON?x=1", QString("https://addon.test/abc")},
        {"https://addon.test/abc///", QString("https://addon.test/abc")},
        {"http://127.0.0.1:8080", QString("http://127.0.0.1:8080")},
        {"stremio://addon.test/manifest.json", std::nullopt},
        {"ftp://addon.test", std::nullopt},
        {"HTTPS://addon.test", std::nullopt},  // the scheme is compared as written
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizeBaseURL(c.text), c.base) << c.text;
}

// parseMetas stops at its limit argument and gives every meta the type passed in, since the JSON
// here carries no type.
TEST(ParseMetas, LimitsAndFields) {
    // Ten metas whose ids and names carry their index 0 to 9, so the last one can be checked by
    // name.
    QByteArray ten = R"({"metas":[)";
    for (int i = 0; i < 10; ++i) {
        if (i) ten += ",";
        ten += QStringLiteral(R"({"id":"tt000000%1","name":"Movie %1"})").arg(i).toUtf8();
    }
    ten += "]}";
    EXPECT_EQ(parseMetas(ten, "movie", 4).size(), 4);
    const QList<MediaMeta> all = parseMetas(ten, "movie", 10);
    ASSERT_EQ(all.size(), 10);
    EXPECT_EQ(all[9].title, "Movie 9");
    EXPECT_EQ(all[9].type, "movie");

    // Each row exercises one field rule. The kitsu id and the numeric id are both dropped, so ids
    // must be IMDb strings. A missing name falls back to the id, names are trimmed, releaseInfo
    // wins over year, a numeric year becomes text, and a file: poster is dropped.
    const QByteArray mixed = R"({"metas":[
        {"id":"kitsu:12345","name":"Skipped"},
        {"id":"tt7654321","year":"1999","poster":"https://img.test/p.jpg"},
        {"id":"tt7654322","name":"  Spaced\n","releaseInfo":"2001-2003","year":"2001"},
        {"id":"tt7654323","name":"   ","year":2004,"poster":"file:///home/me/p.jpg"},
        {"id":7654324,"name":"Numeric id"}]})";
    const QList<MediaMeta> metas = parseMetas(mixed, "series", 10);
    ASSERT_EQ(metas.size(), 3);
    EXPECT_EQ(metas[0].title, "tt7654321");  // no name: the id
    EXPECT_EQ(metas[0].releaseInfo, "1999");
    EXPECT_EQ(metas[0].poster, QUrl("https://img.test/p.jpg"));
    EXPECT_EQ(metas[0].type, "series");
    EXPECT_EQ(metas[1].title, "Spaced");
    EXPECT_EQ(metas[1].releaseInfo, "2001-2003");
    // A name that trims to nothing stays empty. It does not fall back to the id the way a missing
    // name does.
    EXPECT_EQ(metas[2].title, "");
    EXPECT_EQ(metas[2].releaseInfo, "2004");   // Cinemeta writes the year as a number
    EXPECT_EQ(metas[2].poster, std::nullopt);  // only web addresses are posters

    // Each of these gives an empty list: empty or non-JSON data, a top-level array, metas that is
    // not an array, no metas key at all, and an array holding one non-object element. That last
    // case empties the whole result even though its first element is valid.
    for (const char* bad : {"", "[]", R"({"metas":{}})", "<html>", R"({"streams":[]})",
                            R"({"metas":[{"id":"tt7654321"},"text"]})"})
        EXPECT_TRUE(parseMetas(bad, "movie", 4).isEmpty()) << bad;
}

// Only entries with a 40-character hex infoHash are kept, trimmed and upper-cased. A 39-character
// hash, a non-hex letter, a url-only stream and a bare number are skipped. A non-string name reads
// as empty.
TEST(ParseStreams, InfoHashRules) {
    const QByteArray data = R"({"streams":[
        {"infoHash":"  0123456789abcdef0123456789abcdef01234567  ","name":"N","title":"T"},
        {"infoHash":"0123456789abcdef0123456789abcdef0123456"},
        {"infoHash":"0123456789abcdef0123456789abcdef0123456g"},
        {"url":"https://cdn.test/movie.mp4","title":"HTTP stream"},
        {"infoHash":"89ABCDEF0123456789ABCDEF0123456789ABCDEF","name":5},
        42]})";
    const QList<AddonStream> streams = parseStreams(data);
    ASSERT_EQ(streams.size(), 2);
    // Brace order is name, title, infoHash. The hash comes back upper-case with its surrounding
    // spaces gone.
    EXPECT_EQ(streams[0], (AddonStream{"N", "T", "0123456789ABCDEF0123456789ABCDEF01234567"}));
    EXPECT_EQ(streams[1], (AddonStream{"", "", "89ABCDEF0123456789ABCDEF0123456789ABCDEF"}));
    bool isList = false;
    // The optional isList out-parameter stays false when streams is not an array.
    EXPECT_TRUE(parseStreams(R"({"streams":"none"})", &isList).isEmpty());
    EXPECT_FALSE(isList);
    EXPECT_TRUE(parseStreams("not json").isEmpty());
    // An empty array still sets isList, which separates "no streams" from a reply of another
    // shape.
    EXPECT_TRUE(parseStreams(R"({"streams":[]})", &isList).isEmpty());
    EXPECT_TRUE(isList);
}

TEST(ParseStreams, DescriptionSourcesFileIndexAndFileName) {
    // Only the first udp address and the http address, query intact, become trackers. The dht
    // entry, the upper-case TRACKER: repeat, the javascript:, file: and wss: addresses, the number
    // and the address with no tracker: prefix are all left out.
    const QByteArray data = R"js({"streams":[
        {"infoHash":"0123456789abcdef0123456789abcdef01234567","name":"Addon\n1080p",
         "description":"Show.S01.1080p\nShow.S01E03.1080p.mkv",
         "sources":["tracker:udp://t.test:1337/announce","dht:0123456789abcdef0123456789abcdef01234567",
                    "tracker:http://u.test/announce?k=1&x=2","TRACKER:udp://t.test:1337/announce",
                    "tracker:javascript:alert(1)","tracker:file:///etc/passwd","tracker:wss://w.test",
                    42,"udp://no.prefix.test/announce"],
         "fileIdx":2,"behaviorHints":{"bingeGroup":"x","filename":" Show.S01E03.1080p.mkv "}},
        {"infoHash":"89ABCDEF0123456789ABCDEF0123456789ABCDEF","fileIdx":-1,
         "behaviorHints":"none","sources":"tracker:udp://t.test/a"},
        {"infoHash":"89ABCDEF0123456789ABCDEF0123456789ABCDEE","fileIdx":1.5},
        {"infoHash":"89ABCDEF0123456789ABCDEF0123456789ABCDED","fileIdx":"3"}]})js";
    const QList<AddonStream> streams = parseStreams(data);
    ASSERT_EQ(streams.size(), 4);
    EXPECT_EQ(streams[0].description, "Show.S01.1080p\nShow.S01E03.1080p.mkv");
    EXPECT_EQ(streams[0].trackers,
              (QStringList{"udp://t.test:1337/announce", "http://u.test/announce?k=1&x=2"}));
    EXPECT_EQ(streams[0].fileIndex, 2);
    EXPECT_EQ(streams[0].fileName, "Show.S01E03.1080p.mkv");
    // A fileIdx of -1, 1.5 or the string "3" gives no fileIndex. sources given as a string gives
    // no trackers, and behaviorHints given as a string gives no fileName.
    for (qsizetype i = 1; i < streams.size(); ++i) {
        EXPECT_EQ(streams[i].fileIndex, std::nullopt) << i;
        EXPECT_TRUE(streams[i].trackers.isEmpty()) << i;
        EXPECT_TRUE(streams[i].fileName.isEmpty()) << i;
    }
}

// A size is read after the kFloppy marker (variant form FE0F allowed) with an upper-case unit, or
// after the word size in any case, colon optional, with a unit in any case. Worked row: 2.5 GB is
// 2.5 × 1073741824 = 2684354560. A comma is dropped from the number, so Size: 1,5 GB reads 15 GiB.
// 1,5 GB with neither marker nor word gives nullopt.
TEST(ParseSize, Table) {
    struct Case {
        QString text;
        std::optional<qint64> bytes;
    };
    // The failing rows show the rules: the product must fit in 64 bits (10000000000 TB overflows),
    // the number needs a digit (a lone dot fails), and PB is not a known unit.
    const std::vector<Case> cases = {
        {kFloppy + " 2.5 GB", 2684354560LL},
        {kFloppy + "2.5GiB", 2684354560LL},
        {kFloppy + "\n 700 MB", 700LL * 1024 * 1024},  // \s takes line breaks
        {"Size: 700 MB", 700LL * 1024 * 1024},
        {"SIZE 3 kib", 3 * 1024},
        {"size:1.5 TB", static_cast<qint64>(1.5 * 1024 * GiB)},
        {"1,5 GB", std::nullopt},  // no size word, no emoji
        {"Size: 1,5 GB", 15 * GiB},
        {kFloppy + " 1.2.3 GB Size: 4 GB", 4 * GiB},  // first pattern's number fails, second wins
        {kFloppy + " 2 gb", std::nullopt},            // the emoji pattern is case-sensitive
        {kFloppy + QChar(0xFE0F) + " 700 MB", 700LL * 1024 * 1024},  // emoji presentation form
        {"Size: 10000000000 TB", std::nullopt},                      // does not fit 64 bits
        {"Size: . GB", std::nullopt},
        {"Size: 3 PB", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSize(c.text), c.bytes) << c.text.toStdString();
}

// A count is read after kBust (variant form and a line break allowed) or after seed, seeds, seeder
// or seeders in any case, colon optional. Commas are dropped, so 1,234 reads 1234. When the first
// pattern gives no digits or a number too big for 64 bits, the later match is used. Peers is not a
// seed word.
TEST(ParseSeeders, Table) {
    struct Case {
        QString text;
        std::optional<qint64> seeders;
    };
    const std::vector<Case> cases = {
        {kBust + " 1,234", 1234},
        {kBust + "\n7", 7},
        {kBust + QChar(0xFE0F) + " 12", 12},  // emoji presentation form
        {"Seeders: 15", 15},
        {"SEEDS 9", 9},
        {"seed:3", 3},
        {"seeder 4", 4},
        {kBust + " , Seeders: 5", 5},  // the first pattern gives no digits
        {kBust + " 99999999999999999999 seeds 2", 2},
        {"Peers: 3", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSeeders(c.text), c.seeders) << c.text.toStdString();
}

// dn keeps &, =, /, ? and + as written. It percent-encodes space, # and %, and writes non-ASCII as
// UTF-8 bytes (é becomes %C3%A9).
TEST(MagnetLink, EncodesNameWithTheFullQuerySet) {
    EXPECT_EQ(magnetLink("ABCDEF", "Tom & Jerry = 1/2? Café"),
              "magnet:?xt=urn:btih:ABCDEF&dn=Tom%20&%20Jerry%20=%201/2?%20Caf%C3%A9");
    // Each tr value also encodes /, ?, = and &, so a tracker's own query cannot split the magnet's
    // parameters.
    EXPECT_EQ(magnetLink("AB", "a+b#c%"), "magnet:?xt=urn:btih:AB&dn=a+b%23c%25");
    // A tracker's own "&" and "=" stay inside its value; BEP 53 "so" names the file to open.
    EXPECT_EQ(magnetLink("AB", "n", {"udp://t.test:1/a", "http://u.test/a?k=1&x=2"}, 3),
              "magnet:?xt=urn:btih:AB&dn=n&tr=udp:%2F%2Ft.test:1%2Fa"
              "&tr=http:%2F%2Fu.test%2Fa%3Fk%3D1%26x%3D2&so=3");
    // An empty tracker list adds no tr, and a file index of 0 still writes so=0.
    EXPECT_EQ(magnetLink("AB", "n", {}, 0), "magnet:?xt=urn:btih:AB&dn=n&so=0");
}

// streamURL returns an optional address, built as base + /stream/<type>/<id>.json. A series id
// gets :1:1 appended before .json.
TEST(StreamURL, MovieAndSeries) {
    const MediaMeta movie{"movie", "tt0133093", "The Matrix", {}, {}};
    const MediaMeta series{"series", "tt0944947", "Thrones", {}, {}};
    EXPECT_EQ(streamURL("https://addon.test/x", movie)->toString(),
              "https://addon.test/x/stream/movie/tt0133093.json");
    EXPECT_EQ(streamURL("https://addon.test/x", series)->toString(),
              "https://addon.test/x/stream/series/tt0944947:1:1.json");
}

// Each row runs one stream through streamResult and checks the chosen title, seeders and size. It
// also checks that id, magnet, poster and source name are built the same way for every row. The
// title comes from the first usable line of the stream's title or description, passing over empty
// lines, a line equal to the source's name in any case, and a line of figures only. When none is
// usable it falls back to other fields, such as the stream's name or file name, and then to the
// catalog title. Seeders and size are read from the name as well.
TEST(StreamResult, DisplayTitleAndDescription) {
    const MediaMeta meta{"movie", "tt0133093", "The Matrix", QUrl("https://img.test/m.jpg"), {}};
    const QString hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        const char* name;
        AddonStream stream;
        QString title;
        std::optional<qint64> seeders;
        std::optional<qint64> size;
    };
    const std::vector<Case> cases = {
        {"emoji description",
         {"Addon\n4K", "The.Matrix.1999.2160p\n" + kBust + " 1,234 " + kFloppy + " 2.5 GB", hash},
         "The.Matrix.1999.2160p",
         1234,
         2684354560LL},
        {"words in the name",
         {"Size: 700 MB Seeders: 15", "", hash},
         "Size: 700 MB Seeders: 15",
         15,
         700LL * 1024 * 1024},
        {"empty first lines are passed over",
         {"", "\n\nSecond line\nThird", hash},
         "Second line",
         std::nullopt,
         std::nullopt},
        {"blank first line falls to the name",
         {"Name line", "   \nNot this", hash},
         "Name line",
         std::nullopt,
         std::nullopt},
        // One line, whose line break is shown as a space.
        {"CRLF is no separator", {"", "A\r\nB", hash}, "A B", std::nullopt, std::nullopt},
        {"catalog title", {"", "", hash}, "The Matrix", std::nullopt, std::nullopt},
        // A line that is nothing once made safe to show names nothing.
        {"control characters only",
         {"", "\x01\x1b\x07", hash},
         "The Matrix",
         std::nullopt,
         std::nullopt},
        // Newer addons write in "description"; the addon's own name is no release name.
        {"text in description",
         {.name = "Addon\n4K",
          .infoHash = hash,
          .description = "The.Matrix.1999.2160p\n" + kFloppy + " 2.5 GB " + kBust + " 9"},
         "The.Matrix.1999.2160p",
         9,
         2684354560LL},
        {"addon's name first in the title",
         {"Addon\n4K", "addon\nThe.Matrix.1999.1080p\n" + kBust + " 3", hash},
         "The.Matrix.1999.1080p",
         3,
         std::nullopt},
        {"source's name first in the description",
         {.name = "", .infoHash = hash, .description = "Addon\nThe.Matrix.720p"},
         "The.Matrix.720p",
         std::nullopt,
         std::nullopt},
        {"figures first, in any order",
         {.name = "Addon",
          .infoHash = hash,
          .description = gear + " 1337x " + kBust + " 5 " + kFloppy + " 700 MB\nThe.Matrix.BluRay"},
         "The.Matrix.BluRay",
         5,
         700LL * 1024 * 1024},
        {"size before seeders",
         {.name = "Addon",
          .title = "R\n" + kFloppy + " 1.5 GB " + gear + " TPB " + kBust + " 7",
          .infoHash = hash},
         "R",
         7,
         1610612736LL},
        {"only figures: the file name names it",
         {.name = "Addon\n4K",
          .title = kBust + " 4",
          .infoHash = hash,
          .fileName = "The.Matrix.1999.mkv"},
         "The.Matrix.1999.mkv",
         4,
         std::nullopt},
    };
    for (const Case& c : cases) {
        const SearchResult result = streamResult(c.stream, meta, addonSource());
        EXPECT_EQ(result.title, c.title) << c.name;
        EXPECT_EQ(result.seeders, c.seeders) << c.name;
        EXPECT_EQ(result.sizeBytes, c.size) << c.name;
        // The id joins the source's upper-case UUID and the info hash, so the same hash from two
        // sources gives two ids.
        EXPECT_EQ(result.id, "stremio:00000000-0000-4000-8000-00000000000A:" + hash) << c.name;
        // The magnet is built from the chosen display title with no trackers or file index, so
        // changing the title rule also changes the link.
        EXPECT_EQ(result.link, Link::makeMagnet(magnetLink(hash, c.title))) << c.name;
        EXPECT_EQ(result.posterURL, meta.poster) << c.name;
        EXPECT_EQ(result.sourceName, "Addon") << c.name;
    }
    const MediaMeta untitled{"movie", "tt0133093", "", {}, {}};
    // With an empty catalog title as well, the fixed text Torrent is the last resort.
    EXPECT_EQ(streamResult({"", "", hash}, untitled, addonSource()).title, "Torrent");
}

// A season pack's stream names the episode's file and the trackers to find peers through.
TEST(StreamResult, MagnetCarriesTrackersAndTheFileToOpen) {
    const MediaMeta meta{"series", "tt0944947", "Show", {}, {}};
    const QString hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    AddonStream stream{.name = "Addon",
                       .title = "Show.S01.1080p",
                       .infoHash = hash,
                       .trackers = {"udp://t.test:1337/announce"},
                       .fileIndex = 2};
    // Trackers become tr and the file index becomes so, encoded as magnetLink encodes them, after
    // dn in the same order.
    EXPECT_EQ(streamResult(stream, meta, addonSource()).link,
              Link::makeMagnet("magnet:?xt=urn:btih:" + hash +
                               "&dn=Show.S01.1080p&tr=udp:%2F%2Ft.test:1337%2Fannounce&so=2"));
}

}  // namespace
