#pragma once
// The search of one feed source: fill in its URL template, fetch, read the items, and turn each
// usable item into a result.
//
// Main thread (it awaits on the main event loop); never blocks and never throws: a source that
// fails gives no results and says why. The session is shared with the caller and must stay
// alive for the call, which the shared pointer guarantees.

#include "platform/HttpSession.h"
#include "platform/Tasks.h"
#include "search/FeedParser.h"
#include "search/SearchResult.h"
#include "search/SearchSource.h"

#include <QCoroTask>
#include <memory>

namespace rillow {

// The address for `query` (already trimmed): every "%s" replaced by the encoded query.
std::optional<QUrl> feedSearchURL(const QString& urlTemplate, const QString& query);

// What an address of an item claims to be, by its media type and then its extension.
enum class FeedLinkClaim {
    torrent,  // "application/x-bittorrent" (or a kin), or a ".torrent" file
    unknown,  // no type, a generic binary type, and no telling extension
    other,    // something else: a Usenet ".nzb", a web page, an image, a video
};
FeedLinkClaim feedLinkClaim(const FeedLink& link);

// The link of an item, first rule that applies:
// 1. a magnet link from the Torznab "magneturl", a link, an enclosure or the ezRSS magnetURI;
// 2. a torrent-file link to an http or https enclosure or link that claims to be a torrent,
//    enclosures first; then to one that claims nothing; never to one claiming to be other;
// 3. a magnet link made from the item's info hash, with its ezRSS trackers;
// else nothing. No other scheme (`javascript:`, `file:`) ever becomes a link.
std::optional<Link> feedItemLink(const FeedItem& item);

// The first non-empty of guid, magnet, ezRSS magnetURI, first enclosure, first link, info hash.
QString feedItemIdentifier(const FeedItem& item);

// The first `limit` items (the limit applies before items without a link are dropped).
QList<SearchResult> feedResults(const SearchSource& source, const QList<FeedItem>& items,
                                int limit);

// The results of the document, or why it has none: the indexer's own error, an HTTP error
// status, or an answer that is not a feed. An empty feed is no failure.
SourceAnswer feedAnswer(const SearchSource& source, int status, const QByteArray& body, int limit);

QCoro::Task<SourceAnswer> searchFeed(SearchSource source, QString query, int limit,
                                     std::shared_ptr<HttpSession> session, CancelToken token = {});

}  // namespace rillow
