/*
 * Checks the feed side of search from query to verdict: query encoding and search-URL filling, the
 * parser that turns RSS and Atom bytes into FeedItem records, and feedItemLink's choice of one
 * address per item. It then covers feedResults' conversion of items into results under a limit,
 * and feedAnswer's judgement of an HTTP status and body. Small documents are item markup wrapped
 * in a fixed channel by parseItems; larger ones are fixture files. Most tests are tables of named
 * cases, each name printed when its expectation fails. Every result id depends on the fixed source
 * built by feedSource.
 */
#include "search/FeedParser.h"
#include "search/FeedSearch.h"
#include "search/TextRules.h"

#include <gtest/gtest.h>
#include <QFile>

using namespace rillow;

namespace {

// The directory comes from the SEARCH_FIXTURES macro. A file that fails to open fails the test but
// still yields an empty array, so the parse after it sees no input.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(SEARCH_FIXTURES "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QList<FeedItem> parseItems(const QString& items) {
    // The channel's own title and link lie outside any item, so they must never add to the items
    // the tests count.
    const QString document = QStringLiteral(
                                 "<rss xmlns:torznab=\"http://torznab.com/schemas/2015/feed\">"
                                 "<channel><title>Channel</title><link>https://c.test/</link>") +
                             items + QStringLiteral("</channel></rss>");
    return FeedParser().parse(document.toUtf8());
}

SearchSource feedSource() {
    // feedSearchURL fills the template's %s with the encoded query; the tests here only use the
    // source's name and id.
    SearchSource source = SearchSource::make(SearchSource::Kind::feed, QStringLiteral("Indexer"),
                                             QStringLiteral("https://indexer.test/?q=%s"));
    // A fixed id, so the result ids the tests expect are the same on every run.
    source.id = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    return source;
}

// Per the table, encodeQuery percent-encodes the UTF-8 bytes of every character except the
// unreserved ones, the sub-delimiters other than &, + and =, and : and @. So /, ?, #, % and the
// space are encoded. A lone surrogate, which has no UTF-8 form, passes through unchanged.
TEST(EncodeQuery, KeepsOnlyTheReducedQuerySet) {
    struct Case {
        QString query;
        QString encoded;
    };
    const std::vector<Case> cases = {
        {"tom & jerry", "tom%20%26%20jerry"},
        {"a+b=c?d/e#f", "a%2Bb%3Dc%3Fd%2Fe%23f"},
        {"-._~!$'()*,;:@", "-._~!$'()*,;:@"},
        {"Amélie", "Am%C3%A9lie"},
        {QString::fromUtf8("\xF0\x9F\x8E\xAC"), "%F0%9F%8E%AC"},
        {"100%", "100%25"},
        {QString(QChar(0xD800)), QString(QChar(0xD800))},  // a lone surrogate stays as it is
    };
    // A failing case prints its query, since several differ only in punctuation.
    for (const Case& c : cases) EXPECT_EQ(encodeQuery(c.query), c.encoded) << c.query.toStdString();
}

// Every %s takes the encoded query, not only the first. A template without one comes back as it
// is, and an empty or unparsable template gives no URL at all.
TEST(FeedSearchURL, FillsEveryPlaceholder) {
    EXPECT_EQ(
        feedSearchURL("http://127.0.0.1:1/api?q=%s", "tom & jerry")->toString(QUrl::FullyEncoded),
        "http://127.0.0.1:1/api?q=tom%20%26%20jerry");
    EXPECT_EQ(feedSearchURL("https://x.test/%s/rss?t=%s", "a b")->toString(QUrl::FullyEncoded),
              "https://x.test/a%20b/rss?t=a%20b");
    EXPECT_EQ(feedSearchURL("https://x.test/rss", "a b")->toString(), "https://x.test/rss");
    EXPECT_FALSE(feedSearchURL("not a url %s", "x").has_value());
    EXPECT_FALSE(feedSearchURL("", "x").has_value());
}

// parseDecimalInteger takes an optional sign and digits across the whole qint64 range. One past
// the maximum, a bare sign, any space, letters or a decimal point give nullopt. The padded
// contentLength case below parses only because the reader trims element text first.
TEST(ParseDecimalInteger, ReadsOnlyPlainDecimals) {
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    const std::vector<Case> cases = {
        {"12", 12},
        {"+7", 7},
        {"-3", -3},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {" 12", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseDecimalInteger(QString(c.text)), c.value) << c.text;
}

// One item per case, each checking the fields a rule of the reader fills.
TEST(FeedParser, ItemRules) {
    // The expected item is built with designated initializers, so every field a case leaves out
    // must keep its default for the comparison to pass. An empty initializer means the rule added
    // nothing.
    struct Case {
        const char* name;
        QString xml;
        FeedItem expected;
    };
    // Forty hex digits, the length a full info hash has. The ezRSS case pads it with spaces that
    // the reader must trim away.
    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // The reader's rules, per the table: a torznab attribute's name matches in any case, but its
    // value must be a whole number, and the name and value attribute names themselves must be
    // lower case. A size attribute beats a size element in either order, and element names match
    // in any case. Text is trimmed and entity-decoded, and when a child element interrupts it only
    // the part after the child is kept. Blank links are skipped, and enclosures accumulate.
    const std::vector<Case> cases = {
        {"seeders attribute name in capitals",
         "<item><torznab:attr name=\"SEEDERS\" value=\"12\"/></item>",
         {.seeders = 12}},
        {"seeders value not a number",
         "<item><torznab:attr name=\"seeders\" value=\"12x\"/></item>",
         {}},
        {"attribute names themselves are exact",
         "<item><torznab:attr NAME=\"seeders\" VALUE=\"3\"/></item>",
         {}},
        {"size element then attribute",
         "<item><size>1048576</size><torznab:attr name=\"size\" value=\"2048\"/></item>",
         {.sizeBytes = 2048}},
        {"attribute then size element",
         "<item><torznab:attr name=\"size\" value=\"2048\"/><size>1048576</size></item>",
         {.sizeBytes = 2048}},
        {"contentLength in mixed case",
         "<entry><ConTentLength> 5000 </ConTentLength></entry>",
         {.sizeBytes = 5000}},
        {"element names in any case",
         "<ITEM><Title>T</Title><LINK>https://x.test/a.torrent</LINK></ITEM>",
         {.title = "T", .links = {{"https://x.test/a.torrent", ""}}}},
        {"CDATA title trimmed",
         "<item><title><![CDATA[\n  Big Buck Bunny  \n]]></title></item>",
         {.title = "Big Buck Bunny"}},
        {"entities in text",
         "<item><title>Tom &amp; Jerry</title></item>",
         {.title = "Tom & Jerry"}},
        {"text before a child element is lost",
         "<item><title>lost<b/>kept</title></item>",
         {.title = "kept"}},
        {"empty link keeps nothing",
         "<item><link>https://a.test/x</link><link> </link></item>",
         {.links = {{"https://a.test/x", ""}}}},
        {"enclosure url and type, newznab magnet",
         "<item><enclosure url=\"https://a.test/e.torrent\" type=\"application/x-bittorrent\"/>"
         "<newznab:attr name=\"magneturl\" value=\"magnet:?xt=urn:btih:AB\"/></item>",
         {.enclosures = {{"https://a.test/e.torrent", "application/x-bittorrent"}},
          .magnet = "magnet:?xt=urn:btih:AB"}},
        {"enclosure without url", "<item><enclosure length=\"5\"/></item>", {}},
        {"a second enclosure adds to the first",
         "<item><enclosure url=\"https://a.test/1.torrent\" type=\"application/x-bittorrent\"/>"
         "<enclosure url=\"https://a.test/1.nzb\" type=\"application/x-nzb\"/></item>",
         {.enclosures = {{"https://a.test/1.torrent", "application/x-bittorrent"},
                         {"https://a.test/1.nzb", "application/x-nzb"}}}},
        // Atom (RFC 4287): the address is the href, the rel says what it is.
        {"atom link href",
         "<entry><link href=\"https://a.test/x.torrent\"/><id>e1</id></entry>",
         {.links = {{"https://a.test/x.torrent", ""}}, .guid = "e1"}},
        {"atom rel kinds",
         "<entry><link rel=\"alternate\" type=\"text/html\" href=\"https://a.test/page\"/>"
         "<link rel=\"enclosure\" type=\"application/x-bittorrent\" href=\" https://a.test/t \"/>"
         "<link rel=\"http://www.iana.org/assignments/relation/enclosure\" "
         "href=\"https://a.test/u\"/>"
         "<link rel=\"related\" href=\"https://a.test/related\"/>"
         "<link rel=\"self\" href=\"https://a.test/self\"/>"
         "<atom:link rel=\"enclosure\" href=\"https://a.test/v\"/></entry>",
         {.links = {{"https://a.test/page", "text/html"}},
          .enclosures = {{"https://a.test/t", "application/x-bittorrent"},
                         {"https://a.test/u", ""},
                         {"https://a.test/v", ""}}}},
        {"atom html title unescaped",
         "<entry><title type=\"html\">Tom &amp;amp; Jerry &lt;b&gt;1080p&lt;/b&gt;&amp;#x2014;"
         "&amp;eacute;&lt;br/&gt;x &lt;script&gt;alert(1)&lt;/script&gt;&amp;bogus; &amp; "
         "1 &lt; 2</title></entry>",
         {.title = QString::fromUtf8("Tom & Jerry 1080p\xE2\x80\x94\xC3\xA9 x &bogus; & 1 < 2")}},
        // A reference is at most 11 characters between "&" and ";"; a ";" further on ends none.
        {"atom html title references at their longest",
         "<entry><title type=\"html\">&amp;#x0001F600;|&amp;#0000000065;|&amp;#00000000065;|"
         "&amp;&amp;&amp;amp;|&amp; &amp;;</title></entry>",
         {.title = QString::fromUtf8("\xF0\x9F\x98\x80|A|&#00000000065;|&&&|& &;")}},
        {"atom xhtml title as plain text",
         "<entry><title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
         "Big <em>Buck</em>\n  Bunny <b>&amp; <i>friends</i></b></div></title></entry>",
         {.title = "Big Buck Bunny & friends"}},
        {"atom text title kept as written",
         "<entry><title type=\"text\">a &lt;b&gt; c</title></entry>",
         {.title = "a <b> c"}},
        // ezRSS: the torrent namespace under any prefix.
        {"ezrss fields",
         "<item><torrent:contentLength>734003200</torrent:contentLength>"
         "<torrent:infoHash> " +
             hash +
             " </torrent:infoHash>"
             "<torrent:magnetURI>magnet:?xt=urn:btih:" +
             hash +
             "</torrent:magnetURI>"
             "<t:seeds>42</t:seeds>"
             "<torrent:trackers><torrent:group><torrent:tracker>udp://t.test:1/a</torrent:tracker>"
             "<torrent:tracker>http://u.test/a</torrent:tracker></torrent:group></torrent:trackers>"
             "</item>",
         {.magnetURI = "magnet:?xt=urn:btih:" + hash,
          .infoHash = hash,
          .trackers = {"udp://t.test:1/a", "http://u.test/a"},
          .sizeBytes = 734003200,
          .seeders = 42}},
        {"torznab info hash",
         "<item><torznab:attr name=\"infohash\" value=\"" + hash + "\"/></item>",
         {.infoHash = hash}},
    };
    // Asserting the count stops at a case that gives no item or several, as items[0] would
    // otherwise be out of range. For Atom links, rel alternate goes to links with its type. Rel
    // enclosure, in short or full form and under any prefix, goes to enclosures with its href
    // trimmed. Related and self links are dropped.
    for (const Case& c : cases) {
        const QList<FeedItem> items = parseItems(c.xml);
        ASSERT_EQ(items.size(), 1) << c.name;
        // Whole items are compared, so an html title must match exactly once decoded. One more
        // level of references is decoded and tags are removed with their text kept. A script
        // element goes with its content, a break becomes a space, and an unknown reference such as
        // &bogus; stays as written.
        EXPECT_EQ(items[0], c.expected) << c.name;
    }
}

// With no items, the channel title and link that parseItems always adds give an empty list.
TEST(FeedParser, ChannelFieldsOutsideItemsAreIgnored) {
    EXPECT_TRUE(parseItems(QString()).isEmpty());
}

// feedItemLink picks the item's magnet attribute first. Next comes a magnet from a link, an
// enclosure or magnetURI, then a torrent address, with enclosures before links and a
// bittorrent-typed enclosure before other enclosures. Last is a magnet built from a full info
// hash, which a torrent file beats. The magnet scheme matches in any case and comes out lower
// case. Only http and https addresses, in any case, count as files.
TEST(FeedItemLink, PreferenceOrder) {
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:AAAA");
    const QString torrent = QStringLiteral("https://t.test/1.torrent");
    const QString hash = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    const FeedLink typedTorrent{torrent, "application/x-bittorrent"};
    const FeedLink nzb{"https://t.test/1.nzb", "application/x-nzb"};
    struct Case {
        const char* name;
        FeedItem item;
        // nullopt means no usable address; feedResults drops such items, as the fixture tests
        // show.
        std::optional<Link> link;
    };
    // Enclosure types compare in any case and ignore parameters, so a .nzb address typed as
    // bittorrent is taken. Without a telling type, a .nzb ending in any case rules an enclosure
    // out, while application/octet-stream does not. A built magnet lower-cases the hash and always
    // carries dn, empty without a title. It keeps each tracker once and drops the javascript one.
    // A hash one character short gives nothing.
    const std::vector<Case> cases = {
        {"magnet in link beats a torrent enclosure",
         {.links = {{magnet, ""}}, .enclosures = {{torrent, ""}}},
         Link::makeMagnet(magnet)},
        {"magnet attribute first",
         {.links = {{"magnet:?xt=urn:btih:LINK", ""}},
          .enclosures = {{torrent, ""}},
          .magnet = magnet},
         Link::makeMagnet(magnet)},
        {"magnet in enclosure",
         {.links = {{torrent, ""}}, .enclosures = {{magnet, ""}}},
         Link::makeMagnet(magnet)},
        {"magnet in a later atom link",
         {.links = {{"https://t.test/page", "text/html"}, {magnet, ""}}},
         Link::makeMagnet(magnet)},
        {"ezRSS magnet beats the torrent enclosure",
         {.enclosures = {typedTorrent}, .magnetURI = magnet},
         Link::makeMagnet(magnet)},
        {"magnet scheme in any case",
         {.links = {{"MAGNET:?xt=urn:btih:A", ""}}},
         Link::makeMagnet("magnet:?xt=urn:btih:A")},
        {"relative link is no address", {.links = {{"/download/1.torrent", ""}}}, std::nullopt},
        {"enclosure before link",
         {.links = {{"https://t.test/2.torrent", ""}}, .enclosures = {{torrent, ""}}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"only link text", {.links = {{torrent, ""}}}, Link::makeTorrentURL(QUrl(torrent))},
        {"unparsable enclosure falls to link",
         {.links = {{torrent, ""}}, .enclosures = {{"not a url", ""}}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"a usenet enclosure after the torrent one",
         {.enclosures = {typedTorrent, nzb}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"a usenet enclosure before the torrent one",
         {.enclosures = {nzb, typedTorrent}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"the typed torrent beats an untyped first enclosure",
         {.enclosures = {{"https://t.test/get?id=1", ""}, typedTorrent}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"an untyped enclosure that is no telling file",
         {.enclosures = {{"https://t.test/get?id=1", "application/octet-stream"}}},
         Link::makeTorrentURL(QUrl("https://t.test/get?id=1"))},
        {"only usenet: untyped .nzb and a web page",
         {.links = {{"https://t.test/details/1", "text/html"}},
          .enclosures = {{"https://t.test/2.NZB", ""}, nzb}},
         std::nullopt},
        {"the torrent type in any case, with parameters",
         {.enclosures = {{"https://t.test/x.nzb", "Application/X-BitTorrent; charset=binary"}}},
         Link::makeTorrentURL(QUrl("https://t.test/x.nzb"))},
        {"only an info hash",
         {.title = "Show & Co",
          .infoHash = hash,
          .trackers = {"udp://t.test:1/a", "javascript:alert(1)", "udp://t.test:1/a"}},
         Link::makeMagnet("magnet:?xt=urn:btih:" + hash +
                          "&dn=Show%20&%20Co&tr=udp:%2F%2Ft.test:1%2Fa")},
        {"an upper-case info hash",
         {.infoHash = hash.toUpper()},
         Link::makeMagnet("magnet:?xt=urn:btih:" + hash + "&dn=")},
        {"an info hash and a torrent file: the file (private trackers need it)",
         {.enclosures = {typedTorrent}, .infoHash = hash},
         Link::makeTorrentURL(QUrl(torrent))},
        {"a short info hash", {.infoHash = hash.left(39)}, std::nullopt},
        // Links from outside are only what they claim.
        {"javascript link", {.links = {{"javascript:alert(1)", ""}}}, std::nullopt},
        {"file enclosure claiming to be a torrent",
         {.enclosures = {{"file:///etc/passwd", "application/x-bittorrent"}}},
         std::nullopt},
        {"hostile addresses are passed over for a good one",
         {.links = {{"javascript:alert(1)", ""}},
          .enclosures = {{"file:///x.torrent", ""}, {"data:text/plain,x", ""}, {torrent, ""}}},
         Link::makeTorrentURL(QUrl(torrent))},
        {"ftp is no web address", {.links = {{"ftp://t.test/1.torrent", ""}}}, std::nullopt},
        {"web scheme in capitals",
         {.links = {{"HTTPS://t.test/1.torrent", ""}}},
         Link::makeTorrentURL(QUrl("HTTPS://t.test/1.torrent"))},
        {"nothing", {.title = "x"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(feedItemLink(c.item), c.link) << c.name;
}

// Results carry the source's name, the item's seeders when given, and no poster. An id is the
// prefix plus the guid, or plus the chosen link when there is no guid. Two items sharing a guid
// share an id rather than being merged.
TEST(FeedResults, TorznabFixture) {
    const QList<FeedItem> items = FeedParser().parse(fixture("torznab.xml"));
    ASSERT_EQ(items.size(), 5);
    const QList<SearchResult> results = feedResults(feedSource(), items, 25);
    ASSERT_EQ(results.size(), 4);  // "No Address" is dropped
    // The prefix is "feed:", then the source's id in upper case without braces, then a colon.
    const QString prefix = "feed:6F9619FF-8B86-D011-B42D-00C04FC964FF:";

    EXPECT_EQ(results[0].id, prefix + "g-1");
    EXPECT_EQ(results[0].title, "Magnet In Link");
    EXPECT_EQ(results[0].seeders, 12);
    EXPECT_EQ(results[0].link,
              Link::makeMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(results[0].sourceName, "Indexer");
    EXPECT_FALSE(results[0].posterURL.has_value());

    EXPECT_EQ(results[1].id, prefix + "https://indexer.test/2.torrent");  // no guid: the link
    EXPECT_EQ(results[1].seeders, std::nullopt);
    EXPECT_EQ(results[1].link, Link::makeTorrentURL(QUrl("https://indexer.test/2.torrent")));

    EXPECT_EQ(results[2].title, QString::fromUtf8("Café & Friends 1080p"));
    EXPECT_EQ(results[2].link.kind, Link::Kind::magnet);
    EXPECT_EQ(results[2].id, prefix + "dup");
    EXPECT_EQ(results[3].id, results[2].id);  // same guid, same id
    EXPECT_EQ(results[3].link, Link::makeTorrentURL(QUrl("https://indexer.test/5.torrent")));
}

// The first item has no link. The limit of 25 takes it and titles 1 to 24, and dropping it leaves
// 24, so the limit counts items read, not results kept.
TEST(FeedResults, LimitAppliesBeforeDropping) {
    QString xml;
    xml += "<item><title>no link</title></item>";
    for (int i = 1; i <= 30; ++i)
        xml +=
            QStringLiteral("<item><title>%1</title><link>https://t.test/%1.torrent</link></item>")
                .arg(i);
    const QList<FeedItem> items = parseItems(xml);
    ASSERT_EQ(items.size(), 31);
    const QList<SearchResult> results = feedResults(feedSource(), items, 25);
    ASSERT_EQ(results.size(), 24);
    EXPECT_EQ(results.last().title, "24");  // the 26th item and later are never read
}

// Here the id after the prefix is the entry's Atom id.
TEST(FeedResults, AtomFixture) {
    const QList<FeedItem> items = FeedParser().parse(fixture("atom.xml"));
    ASSERT_EQ(items.size(), 3);
    const QList<SearchResult> results = feedResults(feedSource(), items, 25);
    ASSERT_EQ(results.size(), 2);  // the entry with only a web page is dropped
    const QString prefix = "feed:6F9619FF-8B86-D011-B42D-00C04FC964FF:";
    EXPECT_EQ(results[0].title, "Tom & Jerry 1080p");
    EXPECT_EQ(results[0].id, prefix + "urn:entry:1");
    EXPECT_EQ(results[0].sizeBytes, 5000);  // the enclosure's length is the .torrent file's
    EXPECT_EQ(results[0].link, Link::makeTorrentURL(QUrl("https://indexer.test/download/1")));
    EXPECT_EQ(results[1].title, "Big Buck Bunny");
    EXPECT_EQ(
        results[1].link,
        Link::makeMagnet("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=Bunny"));
}

// Parsed and converted in one step. In the expected magnets, a tracker's slashes appear as %2F
// while its colon stays as written.
TEST(FeedResults, EzrssFixture) {
    const QList<SearchResult> results =
        feedResults(feedSource(), FeedParser().parse(fixture("ezrss.xml")), 25);
    ASSERT_EQ(results.size(), 3);  // the item with only hostile addresses is dropped
    EXPECT_EQ(results[0].link,
              Link::makeMagnet("magnet:?xt=urn:btih:"
                               "6f9d0a1a0b4d9c7a1a5c1e3b2d4f6a8b0c2e4f61&dn=Show"));
    EXPECT_EQ(results[0].sizeBytes, 734003200);
    EXPECT_EQ(results[0].seeders, 42);
    EXPECT_EQ(results[1].link, Link::makeMagnet("magnet:?xt=urn:btih:"
                                                "0123456789abcdef0123456789abcdef01234567"
                                                "&dn=Show%20S01E02%20720p"
                                                "&tr=udp:%2F%2Ftracker.test:1337%2Fannounce"));
    EXPECT_EQ(results[1].sizeBytes, 700000000);
    EXPECT_EQ(results[2].link, Link::makeTorrentURL(QUrl("https://tracker.test/get/3.torrent")));
}

// feedAnswer turns a status and body into results and at most one failure. An error element is a
// rejection whatever the status, and its message is the description or, failing that, a message
// with the code. A body that isn't a feed is a bad answer, and the message names the status when
// it is not 200. An empty feed, RSS or Atom, is no failure, and items count even under an error
// status.
TEST(FeedAnswer, FailuresAreToldOnlyWhenNothingCameBack) {
    using Kind = SourceFailure::Kind;
    const QByteArray emptyFeed = "<rss><channel><title>Nothing</title></channel></rss>";
    const QByteArray oneItem =
        "<rss><channel><item><title>A</title><link>magnet:?xt=urn:btih:AB</link></item>"
        "</channel></rss>";
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        int results;
        std::optional<Kind> kind;
        QString message;
    };
    // In a description, the control character and the direction override are removed and the line
    // break becomes a space.
    const std::vector<Case> cases = {
        {"torznab error", 200, fixture("torznab-error.xml"), 0, Kind::rejected, "Invalid API Key"},
        {"torznab error with an error status", 401,
         "<error code=\"429\" description=\"Request limit reached\"/>", 0, Kind::rejected,
         "Request limit reached"},
        {"error without description", 200, "<error code=\"300\"/>", 0, Kind::rejected,
         "The source reported error 300."},
        {"description with terminal controls and line breaks", 200,
         "<error code=\"1\" description=\"bad&#x9B;31m key&#10;&#x202E;now\"/>", 0, Kind::rejected,
         "bad31m key now"},
        {"an error page", 500, fixture("error500.html"), 0, Kind::badAnswer,
         "The source answered with HTTP status 500."},
        {"not a feed", 200, "<html><body>Login</body></html>", 0, Kind::badAnswer,
         "The source's answer isn't a feed."},
        {"not XML", 200, "Internal Server Error", 0, Kind::badAnswer,
         "The source's answer isn't a feed."},
        {"an empty feed is no failure", 200, emptyFeed, 0, std::nullopt, {}},
        {"an atom feed with no entries",
         200,
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"/>",
         0,
         std::nullopt,
         {}},
        {"items under an error status still count", 503, oneItem, 1, std::nullopt, {}},
    };
    const SearchSource source = feedSource();
    for (const Case& c : cases) {
        const SourceAnswer answer = feedAnswer(source, c.status, c.body, 25);
        EXPECT_EQ(answer.results.size(), c.results) << c.name;
        // Asserted rather than expected, so the dereferences below run only when a failure exists;
        // cases without one stop at the continue.
        ASSERT_EQ(answer.failure.has_value(), c.kind.has_value()) << c.name;
        if (!c.kind) continue;
        EXPECT_EQ(answer.failure->kind, *c.kind) << c.name;
        EXPECT_EQ(answer.failure->message, c.message) << c.name;
        EXPECT_EQ(answer.failure->sourceID, source.id) << c.name;
        EXPECT_EQ(answer.failure->sourceName, "Indexer") << c.name;
    }
}

// Anything that is not XML, has no items or is empty parses to an empty list. Malformed XML keeps
// the items completed before the fault.
TEST(FeedParser, FaultyDocuments) {
    // An error page, HTML or not: nothing.
    EXPECT_TRUE(FeedParser().parse(fixture("error500.html")).isEmpty());
    EXPECT_TRUE(FeedParser().parse("Internal Server Error").isEmpty());
    EXPECT_TRUE(FeedParser().parse(QByteArray()).isEmpty());
    // Malformed XML: the items finished before the fault.
    const QList<FeedItem> truncated = FeedParser().parse(fixture("truncated.xml"));
    ASSERT_EQ(truncated.size(), 2);
    EXPECT_EQ(truncated[1].title, "Second");
}

// Reading ends at a document type declaration wherever it appears, so no entity it defines is ever
// expanded.
TEST(FeedParser, StopsAtDocumentTypeDeclaration) {
    // Fully expanded, the title would be 8 × 32 × 32 × 100 bytes; the reader never gets there.
    EXPECT_TRUE(FeedParser().parse(fixture("entity-bomb.xml")).isEmpty());
    // Items read before a declaration in the middle of a document are kept.
    const QByteArray midway =
        "<rss><item><title>Kept</title></item><!DOCTYPE x [<!ENTITY a \"b\">]>"
        "<item><title>&a;</title></item></rss>";
    // The second item, which uses the declared entity, lies after the declaration and never
    // appears.
    const QList<FeedItem> items = FeedParser().parse(midway);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].title, "Kept");
}

}  // namespace
