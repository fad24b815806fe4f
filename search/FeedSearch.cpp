/*
 * Turns a feed source and a query into search results. searchFeed fills the URL template, checks
 * the address, fetches it on the shared session, then hands the body to feedAnswer through
 * readAnswer. feedAnswer parses the items with FeedParser and converts them with feedResults. For
 * each item, feedItemLink picks a magnet or torrent link and feedItemIdentifier forms the id. When
 * no result comes out, feedAnswer asks the parser and the HTTP status why.
 */
#include "search/FeedSearch.h"

#include "platform/DisplayText.h"
#include "search/Gather.h"
#include "search/NetworkGuard.h"
#include "search/SourceFailures.h"
#include "search/TextRules.h"

#include <QSet>

namespace rillow {

namespace {

// Media types that name a torrent file, and those that tell nothing (servers that only say
// "binary").
bool isTorrentType(const QString& essence) {
    static const QSet<QString> types = {
        QStringLiteral("application/x-bittorrent"), QStringLiteral("application/bittorrent"),
        QStringLiteral("application/x-torrent"), QStringLiteral("application/torrent")};
    // Compared against the lowercased essence, the media type without its parameters.
    return types.contains(essence);
}

bool isUninformativeType(const QString& essence) {
    // The empty string is in the set, so a link that states no type falls back to its extension.
    static const QSet<QString> types = {QString(),
                                        QStringLiteral("application/octet-stream"),
                                        QStringLiteral("binary/octet-stream"),
                                        QStringLiteral("application/binary"),
                                        QStringLiteral("application/force-download"),
                                        QStringLiteral("application/download"),
                                        QStringLiteral("application/x-download")};
    return types.contains(essence);
}

// Extensions of files that are certainly not torrents.
bool isOtherExtension(const QString& extension) {
    static const QSet<QString> extensions = {
        QStringLiteral("nzb"), QStringLiteral("nfo"),   QStringLiteral("html"),
        QStringLiteral("htm"), QStringLiteral("xhtml"), QStringLiteral("xml"),
        QStringLiteral("rss"), QStringLiteral("atom"),  QStringLiteral("json"),
        QStringLiteral("txt"), QStringLiteral("jpg"),   QStringLiteral("jpeg"),
        QStringLiteral("png"), QStringLiteral("gif"),   QStringLiteral("webp"),
        QStringLiteral("mkv"), QStringLiteral("mp4"),   QStringLiteral("avi"),
        QStringLiteral("zip"), QStringLiteral("rar"),   QStringLiteral("7z")};
    return extensions.contains(extension);
}

QString extensionOf(const QString& address) {
    // The extension comes from the URL path only, so for "dl/get.php?file=x.torrent" it is "php".
    // That extension is not in the list, so the claim is unknown, not torrent.
    const QString path = QUrl(address).path();
    const QString file = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    // A last segment without a dot, or a path ending in "/", gives an empty extension.
    return dot < 0 ? QString() : file.mid(dot + 1).toLower();
}

}  // namespace

std::optional<QUrl> feedSearchURL(const QString& urlTemplate, const QString& query) {
    QString text = urlTemplate;
    // The encoded query replaces every "%s" in the template; a template without "%s" gives the
    // same address for every query.
    text.replace(QLatin1String("%s"), encodeQuery(query));
    return parseURL(text);
}

FeedLinkClaim feedLinkClaim(const FeedLink& link) {
    // "Application/X-BitTorrent; charset=x" reduces to "application/x-bittorrent", which is a
    // torrent type.
    const QString essence = link.type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (isTorrentType(essence)) return FeedLinkClaim::torrent;
    // A type that states a definite media type decides on its own; only missing or generic types
    // look at the extension.
    if (!isUninformativeType(essence)) return FeedLinkClaim::other;
    const QString extension = extensionOf(link.url);
    if (extension == QLatin1String("torrent")) return FeedLinkClaim::torrent;
    if (isOtherExtension(extension)) return FeedLinkClaim::other;
    return FeedLinkClaim::unknown;
}

std::optional<Link> feedItemLink(const FeedItem& item) {
    // A magnet anywhere wins over any torrent file. The places are tried in this order, and the
    // first one normalizedMagnet accepts is used.
    QStringList magnetPlaces = {item.magnet};
    for (const FeedLink& link : item.links) magnetPlaces.append(link.url);
    for (const FeedLink& enclosure : item.enclosures) magnetPlaces.append(enclosure.url);
    magnetPlaces.append(item.magnetURI);
    for (const QString& place : magnetPlaces)
        if (auto magnet = normalizedMagnet(place)) return Link::makeMagnet(*magnet);

    // A torrent claim in either list is preferred to an unknown one. Within each claim, enclosures
    // come before links, and an address parseWebURL rejects is passed over.
    for (const FeedLinkClaim wanted : {FeedLinkClaim::torrent, FeedLinkClaim::unknown}) {
        for (const QList<FeedLink>* list : {&item.enclosures, &item.links}) {
            for (const FeedLink& candidate : *list) {
                if (feedLinkClaim(candidate) != wanted) continue;
                if (auto url = parseWebURL(candidate.url)) return Link::makeTorrentURL(*url);
            }
        }
    }

    if (const auto hash = normalizedInfoHash(item.infoHash)) {
        QStringList trackers;
        // Trackers are kept in feed order after normalizing; rejected ones and repeats of an
        // accepted one are dropped.
        for (const QString& tracker : item.trackers)
            if (auto accepted = normalizedTracker(tracker);
                accepted && !trackers.contains(*accepted))
                trackers.append(*accepted);
        return Link::makeMagnet(magnetLink(*hash, item.title, trackers));
    }
    return std::nullopt;
}

QString feedItemIdentifier(const FeedItem& item) {
    const QString firstEnclosure = item.enclosures.isEmpty() ? QString() : item.enclosures[0].url;
    const QString firstLink = item.links.isEmpty() ? QString() : item.links[0].url;
    // The guid is preferred, so two items that share a magnet still get different ids when their
    // guids differ.
    for (const QString* candidate :
         {&item.guid, &item.magnet, &item.magnetURI, &firstEnclosure, &firstLink, &item.infoHash})
        if (!candidate->isEmpty()) return *candidate;
    return {};
}

QList<SearchResult> feedResults(const SearchSource& source, const QList<FeedItem>& items,
                                int limit) {
    QList<SearchResult> results;
    const QString prefix = QStringLiteral("feed:") + source.idText() + QLatin1Char(':');
    // A negative limit counts as 0. With ten items and a limit of 5, only the first five are
    // looked at, and if two of them have no link, three results remain.
    const qsizetype count = std::min<qsizetype>(items.size(), std::max(limit, 0));
    for (qsizetype i = 0; i < count; ++i) {
        const FeedItem& item = items[i];
        auto link = feedItemLink(item);
        if (!link) continue;
        SearchResult result;
        result.id = prefix + feedItemIdentifier(item);
        result.title = displayText(item.title);
        result.sourceName = source.name;
        result.sizeBytes = item.sizeBytes;
        result.seeders = item.seeders;
        result.link = std::move(*link);
        results.append(std::move(result));
    }
    return results;
}

SourceAnswer feedAnswer(const SearchSource& source, int status, const QByteArray& body, int limit) {
    FeedParser parser;
    SourceAnswer answer;
    answer.results = feedResults(source, parser.parse(body), limit);
    // Any result makes the answer a success, whatever the HTTP status.
    if (!answer.results.isEmpty()) return answer;
    // Whatever body arrives is read as the feed; only an answer without results is looked at
    // for why.
    if (parser.error())
        answer.failure = rejection(source, *parser.error());
    else if (status < 200 || status > 299)
        answer.failure = statusFailure(source, status);
    else if (!parser.isFeed())
        answer.failure = unreadableAnswer(source);
    return answer;
}

QCoro::Task<SourceAnswer> searchFeed(SearchSource source, QString query, int limit,
                                     std::shared_ptr<HttpSession> session, CancelToken token) {
    const auto url = feedSearchURL(source.urlTemplate, query);
    // A template that does not give a web address is reported as a bad address, and no request is
    // sent.
    if (!url || !isWebURL(*url)) co_return SourceAnswer{{}, invalidAddress(source)};
    // An address that mayContact refuses is reported as a network failure, as if the request had
    // failed.
    if (!mayContact(*url)) co_return SourceAnswer{{}, transportFailure(source, HttpError::network)};
    // A body over the session's cap fails the request, so an endless answer costs one capped
    // read at most.
    const HttpResult result = co_await session->get(*url, token);
    // A cancelled search returns an empty answer with no failure, so nothing is reported for it.
    if (token.isCancelled()) co_return SourceAnswer{};
    if (!result.ok()) co_return SourceAnswer{{}, transportFailure(source, result.error)};
    // Named locals, not temporaries inside the co_await: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of a co_await expression.
    const QByteArray body = result.response->body;
    const int status = result.response->status;
    // The lambda captures its own copies of the source, status, body and limit, so the work passed
    // to readAnswer does not depend on this frame's locals.
    auto read = [source, status, body, limit] { return feedAnswer(source, status, body, limit); };
    SourceAnswer answer = co_await readAnswer(body.size(), std::move(read));
    co_return answer;
}

}  // namespace rillow
