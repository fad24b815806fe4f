// The feed reader over a feed search's answer body: RSS, Atom, Torznab, ezRSS and indexer errors,
// turned into results as a search does.
#include "fuzz/FuzzTarget.h"
#include "platform/DisplayText.h"
#include "search/FeedSearch.h"
#include "search/TextRules.h"
#include "search/TorrentSearchService.h"

using namespace rillow;

RILLOW_FUZZ_TARGET(feed) {
    // A body over the feed session's cap never reaches the reader.
    if (static_cast<qint64>(size) > TorrentSearchServiceOptions::feedSessionOptions().maxBodyBytes)
        return 0;
    const QByteArray body = fuzz::bytesOf(data, size);
    static const SearchSource source = SearchSource::make(
        SearchSource::Kind::feed, QStringLiteral("Fuzz"), QStringLiteral("http://127.0.0.1/?q=%s"));

    FeedParser parser;
    const QList<FeedItem> items = parser.parse(body);
    // A parser is reset by each document.
    FUZZ_CHECK(parser.parse(body) == items);

    const int limit = TorrentSearchService::perSourceLimit;
    const SourceAnswer answer = feedAnswer(source, 200, body, limit);
    FUZZ_CHECK(answer.results.size() <= limit);
    FUZZ_CHECK(answer.results.isEmpty() || !answer.failure);
    for (const SearchResult& result : answer.results) {
        // Links from a feed are only what they claim.
        if (result.link.kind == Link::Kind::magnet)
            FUZZ_CHECK(result.link.magnet.startsWith(QLatin1String("magnet:?")));
        else
            FUZZ_CHECK(isWebURL(result.link.torrentURL));
        FUZZ_CHECK(!result.posterURL);
        // Titles are shown as they are: already display-safe.
        FUZZ_CHECK(displayText(result.title) == result.title);
    }
    // Tags and references only ever shrink a title.
    const QString text = QString::fromUtf8(body);
    FUZZ_CHECK(htmlToPlainText(text).size() <= text.size());
    return 0;
}
