/*
 * Wraps ICU for Qt strings: regular-expression search and replace, strict byte decoding and
 * character classes. Every regex entry point goes through `walk`. `walk` takes a compiled pattern
 * from a process-wide cache guarded by a mutex in `compiled`. It then hands each match, with its
 * groups cut from the original QString, to a callback that can stop the scan. `decodeStrict` tries
 * an ICU converter first and falls back to iconv only when ICU lacks data for the encoding;
 * `knowsEncoding` asks the same two sources in the same order.
 */
#include "subtitles/IcuText.h"

#include <iconv.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <QChar>
#include <QHash>
#include <memory>
#include <mutex>

namespace rillow::icutext {
namespace {

using PatternPtr = std::shared_ptr<const icu::RegexPattern>;

// Patterns come mostly from fixed literals; the cap only guards against callers that feed
// arbitrary patterns through `ReleaseNameParser::matches`.
constexpr qsizetype kMaxCachedPatterns = 512;

// Gives the shared compiled pattern, or null when it does not compile. The lock covers only lookup
// and insertion, not compiling, so two threads may compile one pattern and the later insert
// replaces the earlier entry.
PatternPtr compiled(const QString& pattern, bool caseInsensitive) {
    static std::mutex lock;
    // Guarded by `lock`.
    static QHash<QString, PatternPtr> cache;
    // The flag is part of the key, so one pattern used both ways keeps two entries: "abc"
    // case-insensitive is stored as "i:abc", case-sensitive as "c:abc".
    const QString key = (caseInsensitive ? QStringLiteral("i:") : QStringLiteral("c:")) + pattern;
    {
        std::lock_guard guard(lock);
        auto it = cache.constFind(key);
        if (it != cache.constEnd()) return *it;
    }
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(pattern.utf16()),
                                    int32_t(pattern.size()));
    std::unique_ptr<icu::RegexPattern> made(icu::RegexPattern::compile(
        source, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    PatternPtr result;
    if (U_SUCCESS(status) && made) result = PatternPtr(made.release());
    std::lock_guard guard(lock);
    // Reaching the cap drops every entry at once; later calls recompile what they need.
    if (cache.size() >= kMaxCachedPatterns) cache.clear();
    cache.insert(key, result);  // a null entry remembers a pattern that does not compile
    return result;
}

// Walks the matches of `pattern` in `text`; `f` returns false to stop.
template <class F>
void walk(const QString& pattern, const QString& text, bool caseInsensitive, F&& f) {
    PatternPtr p = compiled(pattern, caseInsensitive);
    // A pattern that does not compile yields no matches, which is how every caller sees a bad
    // pattern.
    if (!p) return;
    // Read-only alias: `text` outlives the matcher.
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()),
                                   int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(input, status));
    if (U_FAILURE(status) || !m) return;
    while (m->find(status) && U_SUCCESS(status)) {
        RegexMatch match;
        match.start = m->start(status);
        match.length = m->end(status) - match.start;
        const int32_t count = m->groupCount();
        // Groups are numbered from 1; group 0, the whole match, is already in start and length.
        for (int32_t g = 1; g <= count; ++g) {
            const int32_t s = m->start(g, status);
            const int32_t e = m->end(g, status);
            // ICU reports -1 for a group that took no part in the match. That group, or an error
            // reading its bounds, becomes an empty string, and the status is reset so later groups
            // and matches are still read.
            if (U_FAILURE(status) || s < 0 || e < s || e > text.size()) {
                status = U_ZERO_ERROR;
                match.groups.append(QString());
            } else {
                match.groups.append(text.mid(s, e - s));
            }
        }
        if (!f(std::move(match))) return;
    }
}

}  // namespace

QList<RegexMatch> findAll(const QString& pattern, const QString& text, bool caseInsensitive) {
    QList<RegexMatch> out;
    walk(pattern, text, caseInsensitive, [&](RegexMatch&& m) {
        out.append(std::move(m));
        return true;
    });
    return out;
}

std::optional<RegexMatch> findFirst(const QString& pattern, const QString& text,
                                    bool caseInsensitive) {
    std::optional<RegexMatch> out;
    // Returning false after the first match ends `walk`, so no later match is searched for.
    walk(pattern, text, caseInsensitive, [&](RegexMatch&& m) {
        out = std::move(m);
        return false;
    });
    return out;
}

bool contains(const QString& pattern, const QString& text, bool caseInsensitive) {
    return findFirst(pattern, text, caseInsensitive).has_value();
}

QString replaceAll(const QString& pattern, const QString& text, const QString& replacement) {
    QString out;
    qsizetype last = 0;
    // Always case-sensitive. The replacement is appended verbatim, so "$1" or backslashes in it
    // are not expanded.
    walk(pattern, text, false, [&](RegexMatch&& m) {
        out += QStringView(text).mid(last, m.start - last);
        out += replacement;
        last = m.end();
        return true;
    });
    // Nothing appended and `last` still 0 means no match changed the text, so the input comes back
    // as it is.
    if (last == 0 && out.isEmpty()) return text;
    // Adds the tail after the last match: "a1b2c" with pattern "\\d" and "#" has out "a#b#" here,
    // and this adds "c".
    out += QStringView(text).mid(last);
    return out;
}

namespace {

// iconv writes UTF-16 in host byte order, so its output can be read directly as QChar units.
constexpr const char* kUtf16Native = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? "UTF-16LE" : "UTF-16BE";

bool iconvKnows(const char* encoding) {
    const iconv_t cd = iconv_open(kUtf16Native, encoding);
    if (cd == iconv_t(-1)) return false;
    iconv_close(cd);
    return true;
}

// iconv stops with EILSEQ on a byte the code page does not define and EINVAL on a truncated
// sequence; either fails the decoding.
std::optional<QString> iconvDecodeStrict(QByteArrayView bytes, const char* encoding) {
    const iconv_t cd = iconv_open(kUtf16Native, encoding);
    if (cd == iconv_t(-1)) return std::nullopt;
    std::unique_ptr<void, void (*)(void*)> guard(cd, [](void* c) { iconv_close(iconv_t(c)); });
    // Two UTF-16 units per input byte plus two: 3 input bytes give 8 units, 16 bytes of room.
    QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    char* target = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    if (iconv(cd, &in, &inLeft, &target, &outLeft) == size_t(-1) || inLeft != 0)
        return std::nullopt;
    // outLeft counts unused bytes, so half of it is unused units; with 3 units converted, 10 bytes
    // stay free, 5 units are cut and 3 remain.
    out.truncate(out.size() - qsizetype(outLeft / 2));
    return out;
}

}  // namespace

bool knowsEncoding(const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    // Index 0 of the alias list exists only for a name in ICU's converter data; otherwise iconv is
    // asked.
    if (ucnv_getAlias(encoding, 0, &status) && U_SUCCESS(status)) return true;
    return iconvKnows(encoding);
}

std::optional<QString> decodeStrict(QByteArrayView bytes, const char* encoding) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(encoding, &status);
    // Missing converter data shows up as a file access error, and only that case goes to iconv;
    // any other failure rejects the encoding.
    if (status == U_FILE_ACCESS_ERROR) return iconvDecodeStrict(bytes, encoding);
    if (U_FAILURE(status) || !conv) return std::nullopt;
    std::unique_ptr<UConverter, void (*)(UConverter*)> guard(conv, ucnv_close);
    // The STOP callback makes conversion fail on the first illegal or unassigned byte instead of
    // substituting a replacement character.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;

    // No supported encoding yields more than two UTF-16 units per byte.
    QString out(bytes.size() * 2 + 2, Qt::Uninitialized);
    UChar* target = reinterpret_cast<UChar*>(out.data());
    UChar* const targetStart = target;
    const char* source = bytes.data();
    // Flush is true, so an incomplete sequence at the end is an error instead of being kept for
    // more input.
    ucnv_toUnicode(conv, &target, targetStart + out.size(), &source, bytes.data() + bytes.size(),
                   nullptr, true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.truncate(target - targetStart);

    const char* name = ucnv_getName(conv, &status);
    const bool windowsCodePage =
        U_SUCCESS(status) && name &&
        (qstrnicmp(encoding, "windows-", 8) == 0 || qstrnicmp(name, "windows-", 8) == 0);
    if (windowsCodePage) {
        // Any unit from U+0080 to U+009F stands for a byte the Windows code page leaves undefined
        // and rejects the whole text.
        for (QChar c : std::as_const(out))
            if (c.unicode() >= 0x80 && c.unicode() <= 0x9F) return std::nullopt;
    }
    return out;
}

bool isLetterOrNumber(char32_t c) {
    // Relies on unsigned wrap-around. OR-ing 0x20 folds upper case onto lower, and anything below
    // 'a' or '0' wraps to a huge value. 'Q' (0x51) becomes 0x71, minus 'a' is 16, so it is a
    // letter; '@' (0x40) becomes 0x60 and wraps, so it is not.
    if (c < 0x80) return (c | 0x20) - 'a' < 26 || c - '0' < 10;
    const int8_t t = u_charType(UChar32(c));
    return (U_MASK(t) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isLetter(char32_t c) {
    if (c < 0x80) return (c | 0x20) - 'a' < 26;
    return (U_MASK(u_charType(UChar32(c))) & U_GC_L_MASK) != 0;
}

QStringList words(const QString& text) {
    QStringList out;
    // Lower-casing comes first, so "Hello, World 2" gives "hello", "world", "2".
    const QString lower = text.toLower();
    QString current;
    forEachCodePoint(lower, [&](char32_t c) {
        if (isLetterOrNumber(c)) {
            // Code points above U+FFFF are appended as a surrogate pair, the rest as one unit.
            if (c >= 0x10000)
                current += QString::fromUcs4(&c, 1);
            else
                current += QChar(char16_t(c));
        } else if (!current.isEmpty()) {
            out.append(current);
            current.clear();
        }
        return true;
    });
    // The last run has no separator after it, so it is added here.
    if (!current.isEmpty()) out.append(current);
    return out;
}

}  // namespace rillow::icutext
