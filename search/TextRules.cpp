/*
 * Holds small text rules used across the search clients: percent-encoding, strict integer and URL
 * parsing, normalizing magnets, info hashes and trackers, building magnet links, and ordering
 * results by seeders. magnetLink depends on both encoders: the name keeps "&" and "=", while
 * trackers have them escaped. Tracker text is assumed to have already passed normalizedTracker.
 */
#include "search/TextRules.h"

#include "search/SearchResult.h"

#include <algorithm>
#include <limits>

namespace rillow {

namespace {

// Takes unsigned char so that UTF-8 bytes 0x80 and above never count as letters.
bool isAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A lone surrogate, high without a following low or low without a preceding high, makes the text
// invalid.
bool isValidUtf16(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) return false;
            ++i;
        } else if (c.isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

QString percentEncode(const QString& text, const char* keep) {
    // A lone surrogate cannot become proper UTF-8, so such text is left as it is rather than
    // encoded.
    if (!isValidUtf16(text)) return text;
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QString out;
    out.reserve(utf8.size() * 3);
    for (const char byte : utf8) {
        const auto c = static_cast<unsigned char>(byte);
        // The c != 0 test is needed because strchr also finds the terminating NUL of keep, which
        // would let a NUL byte through unescaped. Example: "é" is bytes C3 A9 and becomes
        // "%C3%A9".
        if (isAsciiAlnum(c) || (c != 0 && std::strchr(keep, c) != nullptr)) {
            out.append(QChar(c));
        } else {
            out.append(QChar('%'));
            out.append(QChar(hex[c >> 4]));
            out.append(QChar(hex[c & 0xF]));
        }
    }
    return out;
}

}  // namespace

QString encodeQuery(const QString& query) {
    // "&", "=", "+", "/" and "?" are not kept, so "a&b=c" becomes "a%26b%3Dc". A space becomes
    // "%20".
    return percentEncode(query, "-._~!$'()*,;:@");
}

QString encodeQueryComponent(const QString& text) {
    return percentEncode(text, "-._~!$&'()*+,;=:@/?");
}

std::optional<qint64> parseDecimalInteger(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Empty text and a lone sign give nothing.
    if (i >= text.size()) return std::nullopt;
    // Accumulate toward the negative side so that the minimum value reads too.
    qint64 value = 0;
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c - u'0';
        // Checks before multiplying that value * 10 - digit stays at or above the minimum. This
        // works because integer division rounds toward zero.
        if (value < (min + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // "9223372036854775808" reaches the minimum as a negative value but has no positive
        // counterpart, so it gives nothing. "-9223372036854775808" reads.
        if (value == min) return std::nullopt;
        value = -value;
    }
    return value;
}

QString trimmed(const QString& text) {
    return text.trimmed();
}

std::optional<QUrl> parseURL(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    QUrl url(text, QUrl::StrictMode);
    // A relative reference such as "/path" is refused because it has no scheme.
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    return url;
}

std::optional<QUrl> parseWebURL(const QString& text) {
    auto url = parseURL(text);
    if (!url || !isWebURL(*url)) return std::nullopt;
    return url;
}

bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    // The scheme is lower-cased first, so "HTTPS" passes. An address without a host, such as
    // "http:foo", fails.
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<QString> normalizedMagnet(const QString& text) {
    static const QLatin1String prefix("magnet:?");
    if (!text.startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
    // mid(7) keeps everything from the "?" onward unchanged. Only the scheme's letter case
    // changes.
    return QStringLiteral("magnet:") + text.mid(7);
}

std::optional<QString> normalizedInfoHash(const QString& text) {
    const QString hash = text.trimmed();
    if (hash.size() == 40 && std::all_of(hash.begin(), hash.end(), [](QChar c) {
            // Hexadecimal is lower-cased and base32 is upper-cased, so the same hash in either
            // case normalizes to one text.
            return c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
        }))
        return hash.toLower();
    if (hash.size() == 32 && std::all_of(hash.begin(), hash.end(), [](QChar c) {
            const QChar u = c.toUpper();
            return (u >= u'A' && u <= u'Z') || (u >= u'2' && u <= u'7');
        }))
        return hash.toUpper();
    return std::nullopt;
}

std::optional<QString> normalizedTracker(const QString& text) {
    const QString trimmedText = text.trimmed();
    const auto url = parseURL(trimmedText);
    if (!url || url->host().isEmpty()) return std::nullopt;
    const QString scheme = url->scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("udp"))
        return std::nullopt;
    // Returns the trimmed input text, not QUrl's own spelling of the address.
    return trimmedText;
}

QString magnetLink(const QString& infoHash, const QString& name, const QStringList& trackers,
                   std::optional<int> fileIndex) {
    // The info hash goes in without encoding. streamResult passes 40 upper-case hexadecimal
    // digits.
    QString link = QStringLiteral("magnet:?xt=urn:btih:") + infoHash + QStringLiteral("&dn=") +
                   encodeQueryComponent(name);
    for (const QString& tracker : trackers) link += QStringLiteral("&tr=") + encodeQuery(tracker);
    // A negative index is left out as if none were given.
    if (fileIndex && *fileIndex >= 0) link += QStringLiteral("&so=") + QString::number(*fileIndex);
    return link;
}

void sortBySeeders(QList<SearchResult>& results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const SearchResult& a, const SearchResult& b) {
                         // A missing count becomes -1 for comparison only; the stable sort keeps
                         // sources' order among equal counts.
                         return a.seeders.value_or(-1) > b.seeders.value_or(-1);
                     });
}

}  // namespace rillow
