/*
 * Reads catalog answers into MediaMeta and addon answers into AddonStream, then builds one
 * SearchResult per stream with streamResult. The JSON readers parseMetas and parseStreams share
 * parseObject and stringValue. streamResult picks a release name through releaseLine and
 * firstLine, which split text the same way. It reads size and seeders by running per-thread ICU
 * patterns over the stream's combined text. It builds the magnet with magnetLink from TextRules.
 */
#include "search/StremioParsing.h"

#include "platform/DisplayText.h"
#include "search/TextRules.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <limits>
#include <memory>

namespace rillow {

namespace {

std::optional<QJsonObject> parseObject(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    // A document whose top level is an array or a scalar counts as unreadable, the same as broken
    // JSON.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return document.object();
}

std::optional<QString> stringValue(const QJsonObject& object, QLatin1String key) {
    const QJsonValue value = object.value(key);
    // A missing key or a value of another JSON type gives nothing. That is why a numeric "year"
    // needs yearValue.
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

icu::UnicodeString toUnicode(const QString& text) {
    // QString and ICU both hold UTF-16, so the buffer is handed over as it is. The length is in
    // code units, not characters.
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromUnicode(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// A compiled pattern. Answers may be read on worker threads; ICU does not promise that one
// pattern may serve several threads at once, so each thread compiles its own (once).
class Pattern {
public:
    explicit Pattern(const char* utf8) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        pattern_.reset(
            icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(utf8), parseError, status));
        // A pattern that fails to compile leaves pattern_ empty, and firstMatch then gives nothing
        // for every text.
        if (U_FAILURE(status)) pattern_.reset();
    }

    // The groups of the first match in `text`; nothing without a match or a group.
    std::optional<std::vector<QString>> firstMatch(const icu::UnicodeString& text,
                                                   int groups) const {
        if (!pattern_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(text, status));
        // Only the first match counts, even when a later part of the text would also match.
        if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) return std::nullopt;
        std::vector<QString> out;
        for (int g = 1; g <= groups; ++g) {
            // A group that took no part in the match reports start -1. Reading it would give empty
            // text, so the whole match is refused.
            if (matcher->start(g, status) < 0 || U_FAILURE(status)) return std::nullopt;
            out.push_back(fromUnicode(matcher->group(g, status)));
            if (U_FAILURE(status)) return std::nullopt;
        }
        return out;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

// Each emoji may carry the emoji presentation selector (U+FE0F) that many addons write after it.
const Pattern& sizePattern(int index) {
    // thread_local static: each thread compiles the pair on its first call and keeps it. Index 0
    // is the emoji form, which is case-sensitive, so "💾 2 gb" does not match it. Index 1 ignores
    // case, so its unit letter may come back lower case.
    static thread_local const Pattern patterns[] = {
        Pattern("\xF0\x9F\x92\xBE\\x{FE0F}?\\s*([0-9.,]+)\\s*([KMGT])i?B"),  // U+1F4BE floppy disk
        Pattern("(?i)size\\s*:?\\s*([0-9.,]+)\\s*([KMGT])i?B"),
    };
    return patterns[index];
}

const Pattern& seederPattern(int index) {
    // Like sizePattern: index 0 is the emoji form, index 1 is "seed", "seeds", "seeder" or
    // "seeders" in any case, with an optional colon.
    static thread_local const Pattern patterns[] = {
        Pattern("\xF0\x9F\x91\xA4\\x{FE0F}?\\s*([0-9,]+)"),  // U+1F464 bust in silhouette
        Pattern("(?i)seed(?:er)?s?\\s*:?\\s*([0-9,]+)"),
    };
    return patterns[index];
}

// Digits with at most one "." and at least one digit.
std::optional<double> parseDecimal(const QString& text) {
    int digits = 0;
    int points = 0;
    // Commas are already gone at this point. "1.5" passes, while "1.2.3" and "." fail, and so does
    // any sign or exponent.
    for (const QChar c : text) {
        if (c == u'.')
            ++points;
        else if (c >= u'0' && c <= u'9')
            ++digits;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> unitBytes(const QString& unit) {
    // Upper-cased because the case-insensitive size pattern can capture "k", "m", "g" or "t".
    const QString upper = unit.toUpper();
    if (upper == QLatin1String("K")) return 1024.0;
    if (upper == QLatin1String("M")) return 1024.0 * 1024;
    if (upper == QLatin1String("G")) return 1024.0 * 1024 * 1024;
    if (upper == QLatin1String("T")) return 1024.0 * 1024 * 1024 * 1024;
    return std::nullopt;
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The first non-empty line of `text`, trimmed. Lines end at a line feed that does not follow a
// carriage return; empty lines are passed over, but a blank first line gives the empty text.
QString firstLine(const QString& text) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        // The end == 0 test keeps text[end - 1] from reading before the start. A line feed right
        // after a carriage return does not end the line, so "a\r\nb" stays one piece.
        while (end < text.size() && !(text[end] == u'\n' && (end == 0 || text[end - 1] != u'\r')))
            ++end;
        // Zero-length pieces, from consecutive line feeds, are skipped. A piece made only of
        // spaces is longer than zero but trims to empty, so "\nRelease" gives "Release" while "
        // \nRelease" gives "".
        if (end > start) return trimmed(text.mid(start, end - start));
        start = end + 1;
    }
    return {};
}

// The lines of `text` (split as `firstLine` splits them), trimmed, blank ones left out; a blank
// first line gives none, as it gives `firstLine` nothing.
QStringList lines(const QString& text) {
    QStringList out;
    qsizetype start = 0;
    bool first = true;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !(text[end] == u'\n' && (end == 0 || text[end - 1] != u'\r')))
            ++end;
        if (end > start) {
            const QString line = trimmed(text.mid(start, end - start));
            // first turns false only after the first piece that is longer than zero. Blank pieces
            // after it are dropped without ending the loop: "Name\n  \nRelease" gives "Name" and
            // "Release".
            if (line.isEmpty() && first) break;
            if (!line.isEmpty()) out.append(line);
            first = false;
        }
        start = end + 1;
    }
    return out;
}

// A line of figures ("👤 12 💾 1.2 GB ⚙️ Source"), not a name.
bool isFiguresLine(const QString& line) {
    // The gear is stored without its U+FE0F selector, so startsWith matches it with or without
    // one.
    static const QString figures[] = {QString::fromUtf8("\xF0\x9F\x91\xA4"),  // 👤
                                      QString::fromUtf8("\xF0\x9F\x92\xBE"),  // 💾
                                      QString::fromUtf8("\xE2\x9A\x99")};     // ⚙
    for (const QString& emoji : figures)
        if (line.startsWith(emoji)) return true;
    return false;
}

// The first line of `text` that names the release: not the addon's own name, not figures.
QString releaseLine(const QString& text, const QStringList& addonNames) {
    for (const QString& line : lines(text)) {
        const bool isAddonName = std::any_of(
            addonNames.begin(), addonNames.end(),
            [&](const QString& name) { return line.compare(name, Qt::CaseInsensitive) == 0; });
        // An addon name must equal the whole line, ignoring case. The result is empty when every
        // line is an addon name or figures, or when lines gives none.
        if (!isAddonName && !isFiguresLine(line)) return line;
    }
    return {};
}

// At most this many trackers are taken from one stream.
constexpr qsizetype kMaxStreamTrackers = 32;

QStringList streamTrackers(const QJsonValue& sources) {
    QStringList trackers;
    static const QLatin1String prefix("tracker:");
    // A missing or non-array "sources" reads as an empty array. Entries that are not strings
    // become empty text and fail the prefix test.
    for (const QJsonValue& entry : sources.toArray()) {
        // The cap counts trackers kept after duplicates are removed, not entries read.
        if (trackers.size() >= kMaxStreamTrackers) break;
        const QString text = entry.toString();
        if (!text.startsWith(prefix, Qt::CaseInsensitive)) continue;  // "dht:<hash>" and others
        const auto tracker = normalizedTracker(text.mid(prefix.size()));
        // Duplicates are found by exact text, so the same address written in two letter cases is
        // kept twice.
        if (tracker && !trackers.contains(*tracker)) trackers.append(*tracker);
    }
    return trackers;
}

// A JSON number that is a whole number from 0 to the largest int.
std::optional<int> fileIndexValue(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // The inverted test refuses NaN as well as negatives. A fraction such as 2.5 fails the floor
    // test.
    if (!(number >= 0) || number > std::numeric_limits<int>::max() || number != std::floor(number))
        return std::nullopt;
    return static_cast<int>(number);
}

// A release year given as a number ("year": 2010).
std::optional<QString> yearValue(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double year = value.toDouble();
    // The range check comes before the cast to int, so the cast cannot overflow. 2010.5 and 0 give
    // nothing.
    if (!(year >= 1 && year <= 9999) || year != std::floor(year)) return std::nullopt;
    return QString::number(static_cast<int>(year));
}

}  // namespace

std::optional<QString> normalizeIMDbID(const QString& text) {
    QString piece = text;
    // Takes the first non-empty piece: "tt0111161:1:1" gives "tt0111161", and so does
    // ":tt0111161". When every piece is empty, piece keeps the whole text, which then fails the
    // length test.
    for (const QString& part : text.split(QLatin1Char(':'))) {
        if (!part.isEmpty()) {
            piece = part;
            break;
        }
    }
    // At least 9 characters means "tt" plus seven or more digits. The letter case of "tt" is kept
    // as written.
    if (piece.size() < 9 || !piece.startsWith(QLatin1String("tt"), Qt::CaseInsensitive))
        return std::nullopt;
    for (qsizetype i = 2; i < piece.size(); ++i)
        if (piece[i] < u'0' || piece[i] > u'9') return std::nullopt;
    return piece;
}

std::optional<QString> normalizeBaseURL(const QString& text) {
    QString base = trimmed(text);
    if (base.isEmpty()) return std::nullopt;
    const qsizetype manifest =
        base.indexOf(QLatin1String("/manifest.json"), 0, Qt::CaseInsensitive);
    // Anything after "/manifest.json", such as a query, is dropped along with it.
    if (manifest >= 0) base.truncate(manifest);
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    // The scheme test is case-sensitive and runs after cutting. An address that was only slashes
    // past its scheme can still pass, but text such as "/manifest.json" alone becomes empty and
    // fails.
    if (!base.startsWith(QLatin1String("http://")) && !base.startsWith(QLatin1String("https://")))
        return std::nullopt;
    return base;
}

QList<MediaMeta> parseMetas(const QByteArray& data, const QString& type, int limit) {
    QList<MediaMeta> metas;
    const auto root = parseObject(data);
    if (!root || !root->value(QLatin1String("metas")).isArray()) return metas;
    const QJsonArray elements = root->value(QLatin1String("metas")).toArray();
    // The answer is an array of objects or it is not a catalog answer at all.
    if (!std::all_of(elements.begin(), elements.end(),
                     [](const QJsonValue& element) { return element.isObject(); }))
        return metas;
    for (const QJsonValue& element : elements) {
        // Only kept titles count toward limit; elements without a usable IMDb id are skipped and
        // not counted. A limit of 0 or less gives an empty list.
        if (metas.size() >= limit) break;
        const QJsonObject object = element.toObject();
        const auto rawID = stringValue(object, QLatin1String("id"));
        if (!rawID) continue;
        const auto imdbID = normalizeIMDbID(*rawID);
        if (!imdbID) continue;
        MediaMeta meta;
        meta.type = type;
        meta.imdbID = *imdbID;
        const auto name = stringValue(object, QLatin1String("name"));
        // The id stands in only when "name" is missing or not a string. A name that is present but
        // blank stays blank.
        meta.title = name ? displayText(trimmed(*name)) : *imdbID;
        if (const auto poster = stringValue(object, QLatin1String("poster")))
            meta.poster = parseWebURL(*poster);
        // Tried in order: a "releaseInfo" string, then "year" as a string, then "year" as a whole
        // number.
        meta.releaseInfo = stringValue(object, QLatin1String("releaseInfo"));
        if (!meta.releaseInfo) meta.releaseInfo = stringValue(object, QLatin1String("year"));
        if (!meta.releaseInfo) meta.releaseInfo = yearValue(object.value(QLatin1String("year")));
        metas.append(std::move(meta));
    }
    return metas;
}

QList<AddonStream> parseStreams(const QByteArray& data, bool* isStreamList) {
    QList<AddonStream> streams;
    const auto root = parseObject(data);
    const bool isList = root && root->value(QLatin1String("streams")).isArray();
    // The flag is written before any stream is read, so a list with no valid streams still reports
    // true.
    if (isStreamList) *isStreamList = isList;
    if (!isList) return streams;
    for (const QJsonValue& element : root->value(QLatin1String("streams")).toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject object = element.toObject();
        const auto rawHash = stringValue(object, QLatin1String("infoHash"));
        if (!rawHash) continue;
        const QString hash = trimmed(*rawHash);
        // Only the 40-digit hexadecimal form is accepted here. A 32-character base32 hash that
        // normalizedInfoHash would take is skipped.
        if (hash.size() != 40 || !std::all_of(hash.begin(), hash.end(), isHexDigit)) continue;
        AddonStream stream;
        stream.infoHash = hash.toUpper();
        stream.name = stringValue(object, QLatin1String("name")).value_or(QString());
        stream.title = stringValue(object, QLatin1String("title")).value_or(QString());
        stream.description = stringValue(object, QLatin1String("description")).value_or(QString());
        stream.trackers = streamTrackers(object.value(QLatin1String("sources")));
        stream.fileIndex = fileIndexValue(object.value(QLatin1String("fileIdx")));
        // A missing or non-object "behaviorHints" reads as an empty object, leaving fileName
        // empty.
        const QJsonObject hints = object.value(QLatin1String("behaviorHints")).toObject();
        stream.fileName =
            trimmed(stringValue(hints, QLatin1String("filename")).value_or(QString()));
        streams.append(std::move(stream));
    }
    return streams;
}

std::optional<qint64> parseSize(const QString& text) {
    const icu::UnicodeString unicode = toUnicode(text);
    // The emoji pattern is tried first. If its match has an unreadable number or unit, the "size"
    // pattern gets a turn.
    for (int i = 0; i < 2; ++i) {
        const auto groups = sizePattern(i).firstMatch(unicode, 2);
        if (!groups) continue;
        QString number = (*groups)[0];
        number.remove(QLatin1Char(','));
        const auto value = parseDecimal(number);
        if (!value) continue;
        const auto unit = unitBytes((*groups)[1]);
        if (!unit) continue;
        // Example: "💾 1.5 GB" gives "1.5" and "G", so 1.5 × 1073741824 = 1610612736. Fractions of
        // a byte are cut off.
        const double product = std::trunc(*value * *unit);
        // 2^63 is the first value out of range; doubles represent it exactly.
        if (!(product < 9223372036854775808.0)) return std::nullopt;
        return static_cast<qint64>(product);
    }
    return std::nullopt;
}

std::optional<qint64> parseSeeders(const QString& text) {
    const icu::UnicodeString unicode = toUnicode(text);
    for (int i = 0; i < 2; ++i) {
        const auto groups = seederPattern(i).firstMatch(unicode, 1);
        if (!groups) continue;
        QString digits = (*groups)[0];
        digits.remove(QLatin1Char(','));
        // A match made only of commas leaves nothing to read, so the next pattern is tried.
        if (digits.isEmpty()) continue;
        // "👤 1,234" gives 1234. A count too large for qint64 gives nothing from
        // parseDecimalInteger, and the next pattern is tried.
        if (const auto value = parseDecimalInteger(digits)) return value;
    }
    return std::nullopt;
}

std::optional<QUrl> streamURL(const QString& baseURL, const MediaMeta& meta) {
    const QString path = meta.type == QLatin1String("series")
                             ? QStringLiteral("series/") + meta.imdbID + QStringLiteral(":1:1")
                             : QStringLiteral("movie/") + meta.imdbID;
    // For example, a movie asks for base + "/stream/movie/tt0111161.json". parseURL gives nothing
    // if the joined text is not a strict absolute URL.
    return parseURL(baseURL + QStringLiteral("/stream/") + path + QStringLiteral(".json"));
}

SearchResult streamResult(const AddonStream& stream, const MediaMeta& meta,
                          const SearchSource& source) {
    QStringList addonNames;
    // The stream's own name line and the source's name are treated as addon names, so releaseLine
    // passes over lines that only repeat them.
    if (const QString own = firstLine(stream.name); !own.isEmpty()) addonNames.append(own);
    if (const QString named = trimmed(source.name); !named.isEmpty()) addonNames.append(named);
    // Shown, and the magnet's name: the first candidate with anything left once made
    // display-safe (a line of control characters leaves nothing).
    QString display;
    for (const QString& candidate :
         {releaseLine(stream.title, addonNames), releaseLine(stream.description, addonNames),
          stream.fileName, firstLine(stream.name), meta.title}) {
        display = displayText(candidate);
        if (!display.isEmpty()) break;
    }
    if (display.isEmpty()) display = QStringLiteral("Torrent");

    // All three texts are joined so a count anywhere can be found. The first match wins, so a
    // figure in the title beats one in the description.
    const QString description =
        stream.title + QLatin1Char('\n') + stream.description + QLatin1Char('\n') + stream.name;
    SearchResult result;
    // The upper-case hash makes the id the same for every stream of one torrent from one source.
    result.id = QStringLiteral("stremio:") + source.idText() + QLatin1Char(':') + stream.infoHash;
    result.title = display;
    result.sourceName = source.name;
    result.sizeBytes = parseSize(description);
    result.seeders = parseSeeders(description);
    result.link =
        Link::makeMagnet(magnetLink(stream.infoHash, display, stream.trackers, stream.fileIndex));
    result.posterURL = meta.poster;
    return result;
}

}  // namespace rillow
