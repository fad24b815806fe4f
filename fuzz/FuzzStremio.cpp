// Cinemeta catalog answers and Stremio stream-addon answers, read into titles and results as a
// search does; the same bytes as free text for the size, seeder and address rules.
#include "fuzz/FuzzTarget.h"
#include "platform/DisplayText.h"
#include "search/AddonClient.h"
#include "search/CinemetaClient.h"
#include "search/StremioParsing.h"

using namespace rillow;

namespace {

// An empty string passes, and lowercase digits fail, so the check on stream hashes also demands
// upper case.
bool isUpperHex(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    });
}

}  // namespace

RILLOW_FUZZ_TARGET(stremio) {
    // The larger of the two clients' body caps: longer inputs are skipped because neither client
    // would parse them.
    const qint64 cap = std::max(CinemetaClient::sessionOptions().maxBodyBytes,
                                AddonClient::sessionOptions().maxBodyBytes);
    if (static_cast<qint64>(size) > cap) return 0;
    const QByteArray body = fuzz::bytesOf(data, size);
    // Static, so it is built once per process rather than once per input.
    static const SearchSource source =
        SearchSource::make(SearchSource::Kind::stremio, QStringLiteral("Fuzz Addon"),
                           QStringLiteral("http://127.0.0.1/manifest.json"));

    // Read as a "series" catalog with a limit of 10; the next check holds the parser to that
    // limit.
    const QList<MediaMeta> metas = parseMetas(body, QStringLiteral("series"), 10);
    FUZZ_CHECK(metas.size() <= 10);
    for (const MediaMeta& meta : metas) {
        FUZZ_CHECK(normalizeIMDbID(meta.imdbID) == meta.imdbID);
        FUZZ_CHECK(displayText(meta.title) == meta.title);
        if (meta.poster) FUZZ_CHECK(isWebURL(*meta.poster));
        // The stream address is checked only when one can be built from the metadata.
        if (const auto url = streamURL(QStringLiteral("http://127.0.0.1/addon"), meta))
            FUZZ_CHECK(isWebURL(*url));
    }

    bool isList = false;
    const QList<AddonStream> streams = parseStreams(body, &isList);
    // isList tells whether the answer held a stream list; an answer without one must yield no
    // streams.
    FUZZ_CHECK(isList || streams.isEmpty());
    // When the catalog read yields nothing, a placeholder movie carrying only a type and an ID
    // stands in, so streamResult still runs for each stream.
    const MediaMeta meta =
        metas.isEmpty()
            ? MediaMeta{QStringLiteral("movie"), QStringLiteral("tt0000001"), {}, {}, {}}
            : metas.first();
    for (const AddonStream& stream : streams) {
        FUZZ_CHECK(stream.infoHash.size() == 40 && isUpperHex(stream.infoHash));
        FUZZ_CHECK(stream.trackers.size() <= 32);
        for (const QString& tracker : stream.trackers)
            FUZZ_CHECK(normalizedTracker(tracker) == tracker);
        if (stream.fileIndex) FUZZ_CHECK(*stream.fileIndex >= 0);
        const SearchResult result = streamResult(stream, meta, source);
        FUZZ_CHECK(result.link.kind == Link::Kind::magnet);
        // The hash is followed directly by "&dn=", so a display name is always present in the
        // built magnet link.
        FUZZ_CHECK(result.link.magnet.startsWith(QStringLiteral("magnet:?xt=urn:btih:") +
                                                 stream.infoHash + QStringLiteral("&dn=")));
        FUZZ_CHECK(!result.title.isEmpty());
        FUZZ_CHECK(displayText(result.title) == result.title);
        if (result.sizeBytes) FUZZ_CHECK(*result.sizeBytes >= 0);
        if (result.seeders) FUZZ_CHECK(*result.seeders >= 0);
        if (result.posterURL) FUZZ_CHECK(isWebURL(*result.posterURL));
    }

    // The same bytes as free text: a description, an address the user typed.
    const QString text = QString::fromUtf8(body);
    // The same free-text rules, applied to arbitrary UTF-8 decoded from the input.
    if (const auto bytes = parseSize(text)) FUZZ_CHECK(*bytes >= 0);
    if (const auto seeders = parseSeeders(text)) FUZZ_CHECK(*seeders >= 0);
    if (const auto base = normalizeBaseURL(text))
        FUZZ_CHECK(base->startsWith(QLatin1String("http://")) ||
                   base->startsWith(QLatin1String("https://")));
    return 0;
}
