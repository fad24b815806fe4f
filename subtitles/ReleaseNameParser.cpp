/*
 * Turns a release or file name into a ReleaseInfo. `parse` strips a known extension and reads "_"
 * as a blank. `readLead` then reads the leading brackets, site label and year. The detail
 * functions find the quality tags and the numbering. `GroupReader` peels the release group and
 * trailing tags off the end. Resolution and source are read over the whole name, the service from
 * the first marker on, and the title is the text between `Numbering::titleStart` and the earliest
 * cut, with a trailing year taken off. The list overload parses several names and fills the first
 * result's gaps from the rest. Lookup tables and patterns are function-local statics built on
 * first use.
 */
#include "subtitles/ReleaseNameParser.h"

#include "subtitles/FixedRegex.h"
#include "subtitles/IcuText.h"
#include "subtitles/ReleaseNameNumbering.h"

#include <QHash>
#include <algorithm>
#include <array>
#include <utility>

namespace rillow::ReleaseNameParser {
namespace {

using detail::containsAny;
using Hit = FixedRegex::Hit;

// Lookup sets keyed by lower-case words; `qualityTokens` is matched against a word reduced to its
// lower-case letters and digits (see `isQualityWord`), `serviceCodes` maps a lower-case spelling
// to the code stored in ReleaseInfo::service.
struct Tables {
    QSet<QString> knownExtensions;
    QSet<QString> qualityTokens;
    QHash<QString, QString> serviceCodes;
    // Service words that cannot be ordinary title words, so they count right after the
    // season and episode marks too, not only after the first quality tag ("German.DL.
    // NetflixUHD"), and that may carry a joined HD/UHD/SD suffix ("AmazonHD").
    QSet<QString> distinctServiceWords;
    // Words that describe a release rather than name a group: a bracket made only of these
    // (with quality words and numbers) is a tag, not a group.
    QSet<QString> descriptorWords;
    // Trailing labels of trackers and sites that are never the release group.
    QSet<QString> trackerTags;
    // What reposting and indexing tools append after the group ("-GRP-Obfuscated").
    QSet<QString> repostSuffixes;
};

// Built once by the lambda on the first call; the language runs a function-local static's
// initializer exactly once, even with concurrent first callers.
const Tables& tables() {
    static const Tables t = [] {
        Tables out;
        for (const char* e : {"mp4",  "mkv", "avi",  "mov", "m4v", "webm", "flv", "wmv",    "mpg",
                              "mpeg", "ts",  "m2ts", "vob", "ogv", "3gp",  "srt", "ass",    "ssa",
                              "vtt",  "sub", "idx",  "txt", "smi", "zip",  "gz",  "torrent"})
            out.knownExtensions.insert(QString::fromLatin1(e));
        // The single digits let the halves of an audio layout such as "5.1" or "2.0", which
        // `forEachWord` splits at the dot, count as quality words when a bracket is tested word by
        // word.
        for (const char* q :
             {"2160p",    "1440p", "1080p",     "1080i",   "720p",       "576p",     "480p",
              "360p",     "4k",    "uhd",       "hd",      "fhd",        "bluray",   "blu",
              "ray",      "bdrip", "brrip",     "bdremux", "remux",      "bd",       "web",
              "webdl",    "dl",    "webrip",    "rip",     "hdtv",       "pdtv",     "dsr",
              "dsrip",    "tvrip", "dvd",       "dvdrip",  "hdrip",      "x264",     "x265",
              "h264",     "h265",  "hevc",      "avc",     "av1",        "vp9",      "xvid",
              "divx",     "10bit", "8bit",      "hdr",     "hdr10",      "dv",       "dovi",
              "sdr",      "aac",   "ac3",       "eac3",    "dd",         "ddp",      "dts",
              "truehd",   "atmos", "flac",      "mp3",     "opus",       "5",        "1",
              "2",        "0",     "7",         "repack",  "proper",     "rerip",    "extended",
              "unrated",  "uncut", "directors", "imax",    "remastered", "internal", "limited",
              "complete", "multi", "multisub",  "subbed",  "dubbed",     "dual",     "audio",
              "amzn",     "nf",    "dsnp",      "hmax",    "atvp",       "hulu",     "pcok",
              "pmtp",     "sdh",   "mkv",       "mp4",     "avi"})
            out.qualityTokens.insert(QString::fromLatin1(q));
        // Several spellings share one code ("amazon" and "amzn" both give "AMZN"); the codes keep
        // their mixed case as written ("iT", "iP").
        const std::pair<const char*, const char*> services[] = {{"amzn", "AMZN"},
                                                                {"amazon", "AMZN"},
                                                                {"nf", "NF"},
                                                                {"netflix", "NF"},
                                                                {"dsnp", "DSNP"},
                                                                {"dsny", "DSNP"},
                                                                {"hmax", "HMAX"},
                                                                {"max", "MAX"},
                                                                {"atvp", "ATVP"},
                                                                {"hulu", "HULU"},
                                                                {"pcok", "PCOK"},
                                                                {"pmtp", "PMTP"},
                                                                {"it", "iT"},
                                                                {"itunes", "iT"},
                                                                {"crav", "CRAV"},
                                                                {"stan", "STAN"},
                                                                {"ip", "iP"},
                                                                {"hbo", "HBO"},
                                                                {"roku", "ROKU"},
                                                                {"sho", "SHO"},
                                                                {"skst", "SKST"},
                                                                {"now", "NOW"},
                                                                {"cr", "CR"},
                                                                {"funi", "FUNI"},
                                                                // Written out or joined.
                                                                {"peacock", "PCOK"},
                                                                {"disney", "DSNP"},
                                                                {"disneyplus", "DSNP"},
                                                                {"hbogo", "HBO"},
                                                                {"hbomax", "HMAX"},
                                                                {"appletv", "ATVP"},
                                                                {"paramount", "PMTP"},
                                                                {"crunchyroll", "CR"},
                                                                {"funimation", "FUNI"},
                                                                {"showtime", "SHO"}};
        for (const auto& [word, code] : services)
            out.serviceCodes.insert(QString::fromLatin1(word), QString::fromLatin1(code));
        // Short or common service words ("it", "now", "max", "stan", "hbo", "cr", "ip", "sho",
        // "roku") are left out, so they only count as a service from the first quality tag on.
        for (const char* w :
             {"amzn",   "amazon",  "nf",        "netflix",     "dsnp",       "dsny",
              "hmax",   "atvp",    "hulu",      "pcok",        "pmtp",       "itunes",
              "crav",   "skst",    "peacock",   "disney",      "disneyplus", "hbogo",
              "hbomax", "appletv", "paramount", "crunchyroll", "funimation", "showtime"})
            out.distinctServiceWords.insert(QString::fromLatin1(w));
        // Compared with a lower-cased word; numbers and size words are accepted separately by
        // `isDescriptor`.
        for (const char* w :
             {"sub",      "subs",       "subtitle", "subtitles", "softsub", "softsubs",  "hardsub",
              "hardsubs", "multiple",   "eng",      "english",   "ita",     "italian",   "fre",
              "french",   "ger",        "german",   "spa",       "spanish", "esp",       "jap",
              "jpn",      "japanese",   "rus",      "russian",   "pt",      "br",        "vostfr",
              "vost",     "castellano", "latino",   "dub",       "batch",   "raw",       "raws",
              "hi10",     "hi10p",      "official", "lektor",    "pl",      "sd",        "tv",
              "movie",    "movies",     "extras",   "season",    "seasons", "temporada", "completa",
              "email",    "protected",  "mp2",      "mpeg2",     "avc"})
            out.descriptorWords.insert(QString::fromLatin1(w));
        // Compared with `lettersAndDigitsLower` of a bracket candidate, so "[TGx]" and "[T.G.X]"
        // both give "tgx".
        for (const char* w : {"eztv", "eztvx", "ettv", "rarbg", "rartv", "tgx", "ethd", "prime",
                              "etrg", "mrsktv", "taoe", "qxr", "ic", "telly"})
            out.trackerTags.insert(QString::fromLatin1(w));
        // Compared with the lower-cased last " - word" of the body.
        for (const char* w :
             {"rp", "obfuscated", "scrambled", "postbot", "xpost", "nzbgeek", "sample", "telly"})
            out.repostSuffixes.insert(QString::fromLatin1(w));
        return out;
    }();
    return t;
}

// The seven source patterns in order, read over the name with "_" as a blank. A pattern may
// end right before a frame height ("Bluray1080p", "BD720p"). The last one, the generic web
// source, is handled by `webSource`.
struct SourcePattern {
    // Searched with `contains`, so a match anywhere in the name counts.
    FixedRegex regex;
    const char* source;
    // Entries with fewer than four words leave empty views, and `containsIgnoringCase` returns
    // false for an empty needle, so the unfilled slots never pass the cheap test.
    std::array<QStringView, 4> needs;  // one of these is in every match
};
// Order decides the result: `sourceOf` returns the first pattern that matches, so a name with both
// "BluRay" and "WEB-DL" is "bluray", and a bare "Remux" counts as bluray.
const std::array<SourcePattern, 6>& sourcePatterns() {
    static const std::array<SourcePattern, 6> patterns = {{
        {FixedRegex(
             uR"((?i)(?<![\p{L}\p{N}])(?:Blu[ .\-]?Ray|BDRip|BRRip|BR[ .\-]Rip|BD[ .\-]?Remux|BDMV|BD25|BD50|UHD[ .\-]?Remux|Remux|BD(?:[ .\-]?(?:Rip|RM))?)(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "bluray",
         {u"blu", u"bd", u"br", u"remux"}},
        {FixedRegex(
             uR"((?i)(?<![\p{L}\p{N}])WEB[ .\-]?DL(?:[ .\-]?Rip|Mux)?(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "web-dl",
         {u"web"}},
        {FixedRegex(uR"((?i)(?<![\p{L}\p{N}])WEB[ .\-]?Rip(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "webrip",
         {u"web"}},
        {FixedRegex(
             uR"((?i)(?<![\p{L}\p{N}])(?:HDTV(?:Rip)?|HD[ .\-]TV|PDTV|DSR(?:ip)?|SAT[ .\-]?Rip|TV[ .\-]?Rip)(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "hdtv",
         {u"tv", u"dsr", u"sat"}},
        {FixedRegex(
             uR"((?i)(?<![\p{L}\p{N}])(?:DVD[ .\-]?Rip|DVD5|DVD9|DVD[ .\-]?R\d?|DVD)(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "dvd",
         {u"dvd"}},
        {FixedRegex(uR"((?i)(?<![\p{L}\p{N}])HD[ .\-]?Rip(?=$|[^\p{L}\p{N}]|\d{3,4}[pi]))"),
         "hdrip",
         {u"rip"}},
    }};
    return patterns;
}

// Besides "web", the service codes count as web words; in `webSource` only a literal "web" (any
// case) needs more evidence, every other word is a web source at once.
const FixedRegex& webWord() {
    static const FixedRegex re(
        uR"((?i)(?<![\p{L}\p{N}])(?:web|vodrip|amzn|nf|dsnp|hmax|atvp)(?![\p{L}\p{N}]))");
    return re;
}

// One leading "[...]" or "{...}" with the blanks around it and the separators after it; group 1 is
// the trimmed content. Only ever used with `matchAt`, so it reads brackets in a row from the
// start.
const FixedRegex& leadingBracket() {
    static const FixedRegex re(uR"(\s*[\[{]\s*([^\]}]*?)\s*[\]}][\s.\-]*)");
    return re;
}
// A "site.org - " label before the title.
const FixedRegex& siteLabel() {
    static const FixedRegex re(
        uR"((?i)\s*(?:www\.[a-z0-9-]+\.[a-z]{2,6}|[a-z0-9-]+\.[a-z]{2,4})\s*[-–]\s*)");
    return re;
}
const FixedRegex& looksLikeAddress() {
    static const FixedRegex re(uR"((?i)(?:^www\.|\.[a-z]{2,4}$))");
    return re;
}
// A bracketed year right after the leading brackets: "(2019) Show".
const FixedRegex& leadingYear() {
    static const FixedRegex re(uR"(\s*[\[(]((?:19|20)\d{2})[\])][\s.]*)");
    return re;
}
// A 19xx or 20xx number not glued to a further digit, a cross and a digit (a frame size or
// "2016x231"), or a "p"/"i" resolution suffix.
const FixedRegex& yearPattern() {
    static const FixedRegex re(
        uR"((?<![\p{L}\p{N}])((?:19|20)\d{2})(?![\p{N}]|[x×]\d|[pi](?!\p{L})))");
    return re;
}
// Two to twenty-five letters, digits, blanks, dots, "_" or "-", starting with a letter or digit.
const FixedRegex& bracketGroup() {
    static const FixedRegex re(uR"(^[A-Za-z0-9][A-Za-z0-9 ._-]{1,24}$)");
    return re;
}
const FixedRegex& siteGroup() {
    static const FixedRegex re(uR"(^([A-Za-z0-9][A-Za-z0-9_-]*)\.[A-Za-z]{2,3}$)");
    return re;
}
// Eight hex digits, such as a checksum bracket, which is never a group.
const FixedRegex& checksum() {
    static const FixedRegex re(uR"(^[0-9A-Fa-f]{8}$)");
    return re;
}
const FixedRegex& numberOnly() {
    static const FixedRegex re(uR"(^\d+(?:\.\d+)?$)");
    return re;
}
// Bare digits or digits with a unit ("700MB", "6ch", "24fps").
const FixedRegex& sizeWord() {
    static const FixedRegex re(uR"((?i)^\d+(?:mb|gb|kbps|ch|fps|bits?)?$)");
    return re;
}
// "S01", "S01E02", "E05" or "Ep05" as the whole word, never a group.
const FixedRegex& episodeLike() {
    static const FixedRegex re(uR"((?i)^(?:s\d+(?:e\d+)?|e\d+|ep\d+)$)");
    return re;
}
// "-GROUP" at the end, as scene names close; "Erai-raws" style names keep their dash.
const FixedRegex& dashGroup() {
    // Group 1 is two to twenty characters; the match is anchored at the end of the searched text,
    // so `find` over a prefix gives the dash word that ends that prefix.
    static const FixedRegex re(uR"(-\s*([A-Za-z0-9][A-Za-z0-9_]{1,19}(?:-[Rr]aws)?)\s*$)");
    return re;
}
// The last " - word" of the text, used to spot repost suffixes.
const FixedRegex& trailingWord() {
    static const FixedRegex re(uR"(\s*-\s*([A-Za-z0-9]+)$)");
    return re;
}
// A language word after a blank or dot at the very end.
const FixedRegex& trailingLanguage() {
    static const FixedRegex re(uR"((?i)[ .](?:english|french|german|italian|spanish|dutch)$)");
    return re;
}
// A container name after a blank at the very end, left when the extension was not stripped.
const FixedRegex& trailingContainer() {
    static const FixedRegex re(uR"((?i)\s(?:mkv|mp4|avi)$)");
    return re;
}
// Whether the text still ends in a "-word" once a suffix is taken off; a suffix is only peeled
// when this holds.
const FixedRegex& endsWithDashWord() {
    static const FixedRegex re(uR"(-\s*[A-Za-z0-9][A-Za-z0-9_]*$)");
    return re;
}
// Words that end a title but are not part of it: "Show - The Complete Season".
const FixedRegex& trailingSeasonWords() {
    // One or more completeness or season words, each led by separators, at the end of the title
    // text.
    static const FixedRegex re(
        uR"((?i)(?:[\s.\-:,(\[]+(?:(?:the[\s.]+)?complete|completa|all|seasons?|saison|temporadas?|staffel|stagion[ei]|сезон))+[\s.\-:,(\[]*$)");
    return re;
}
// One or more square brackets at the end.
const FixedRegex& trailingSquareBrackets() {
    static const FixedRegex re(uR"((?:\s*\[[^\]\[]*\])+\s*$)");
    return re;
}
// Only the listed heights followed by "p" or "i" and no further letter or digit; group 1 is the
// height.
const FixedRegex& explicitResolution() {
    static const FixedRegex re(
        uR"((?i)(?<![0-9])(2160|1440|1080|720|576|480|360)[pi](?![a-z0-9]))");
    return re;
}
// Two three- or four-digit numbers joined by "x", "X", "×" or "*".
const FixedRegex& frameSize() {
    static const FixedRegex re(uR"((?<![0-9])(\d{3,4})[xX×*](\d{3,4})(?![0-9]))");
    return re;
}
const FixedRegex& uhdWord() {
    static const FixedRegex re(uR"((?i)(?<![a-z0-9])(?:4K|UHD)(?![a-z0-9]))");
    return re;
}
const FixedRegex& fhdWord() {
    static const FixedRegex re(uR"((?i)(?<![a-z0-9])FHD(?![a-z0-9]))");
    return re;
}
// A height alone in brackets: "[720]".
const FixedRegex& bracketedHeight() {
    static const FixedRegex re(uR"([\[(](2160|1080|720|576|480)[\])])");
    return re;
}

// Used only to trim the ends of a cleaned title.
bool isTrimmedInClean(QChar c) {
    // "*", "/" and "|" too: some names star the year ("High Heat *2022*") or list titles in
    // several languages before the season ("Сериал / Show / Сезон 3").
    return c == u' ' || c == u'-' || c == QChar(0x2013) || c == u':' || c == u',' || c == u'*' ||
           c == u'/' || c == u'|';
}

// Any run of these becomes a single blank in `clean`.
bool isCleanSeparator(QChar c) {
    return c == u'.' || c == u'_' || c == u'[' || c == u']' || c == u'(' || c == u')' ||
           c == u'{' || c == u'}' || c.isSpace();
}

// Runs of dots, underscores, brackets and white space become one blank; blanks, hyphens, en
// dashes, colons and commas are trimmed from both ends.
QString clean(QStringView text) {
    // Worked example: "_The.Show_(2019)_ -" gives "The Show 2019 -" and then "The Show 2019" after
    // the trim.
    QString s;
    s.reserve(text.size());
    // A separator only sets the flag; the blank is written before the next kept character, so
    // separators at the end are never written.
    bool pending = false;
    for (QChar c : text) {
        if (isCleanSeparator(c)) {
            pending = true;
            continue;
        }
        // Nothing is written before the first kept character, so leading separators vanish.
        if (pending && !s.isEmpty()) s += u' ';
        pending = false;
        s += c;
    }
    // Trimming runs after the collapse, so "- Show -" ends as "Show".
    qsizetype begin = 0, end = s.size();
    while (begin < end && isTrimmedInClean(s[begin])) ++begin;
    while (end > begin && isTrimmedInClean(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

QSet<QString> tokensOf(const QString& s) {
    // Going through a set drops repeated words.
    const QStringList list = icutext::words(s);
    return QSet<QString>(list.begin(), list.end());
}

// "Show.S01E01.mkv" gives "Show.S01E01"; "Show.S01E01.720p" is kept whole because "720p" is no
// known extension; the test is case-insensitive.
QString stripKnownExtension(const QString& name) {
    // The last slash bounds the last path component, so a dot in a folder name is not read as the
    // extension.
    const qsizetype slash = name.lastIndexOf(u'/');
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot that starts the last component marks a hidden file, not an extension.
    if (dot <= slash + 1) return name;
    // An empty extension ("Show.") keeps the name as it is.
    const QString ext = name.mid(dot + 1).toLower();
    if (ext.isEmpty() || !tables().knownExtensions.contains(ext)) return name;
    return name.left(dot);
}

// Empty when the text is not a number or does not fit an int.
std::optional<int> readInt(QStringView digits) {
    bool ok = false;
    const int v = digits.toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

// Whether a parsed title is worth keeping when several names are merged: at least two letters, and
// not a generic word with a number ("Episode 3", "CD1").
bool isMeaningfulTitle(const QString& title) {
    int letters = 0;
    // Returning false stops the walk once two letters are seen.
    icutext::forEachCodePoint(title, [&](char32_t c) {
        if (icutext::isLetter(c)) ++letters;
        return letters < 2;
    });
    if (letters < 2) return false;
    static const FixedRegex notATitle(
        uR"((?i)^(?:e|ep|episode|part|cd|disc|sample|video|movie|track)\s*\d*$)");
    return !notATitle.contains(title);
}

// Calls `f(start, end)` for every word (letters and digits) of `text`; `f` returns false to
// stop.
template <class F>
void forEachWord(QStringView text, F&& f) {
    qsizetype i = 0;
    while (i < text.size()) {
        if (!text[i].isLetterOrNumber()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < text.size() && text[j].isLetterOrNumber()) ++j;
        if (!f(i, j)) return;
        i = j;
    }
}

// A bracket that describes the release (quality, language, season, size, batch) rather than
// naming a group.
bool isDescriptor(QStringView text) {
    // Any quality tag makes the whole bracket a descriptor; otherwise every word must be a
    // descriptor word, a quality word or a number or size, so "[Batch 01-12]" is a descriptor and
    // "[SubsPlease]" is not.
    if (detail::firstQualityTag(text)) return true;
    bool all = true, any = false;
    forEachWord(text, [&](qsizetype s, qsizetype e) {
        any = true;
        const QString word = text.sliced(s, e - s).toString().toLower();
        // Returning false at the first other word ends the walk with `all` false.
        if (tables().descriptorWords.contains(word) || isQualityWord(word) ||
            sizeWord().contains(word))
            return true;
        all = false;
        return false;
    });
    // An empty or punctuation-only bracket has no words and is no descriptor.
    return all && any;
}

// Used to compare a bracket candidate with the tracker tags.
QString lettersAndDigitsLower(QStringView text) {
    QString key;
    for (QChar c : text)
        if (c.isLetterOrNumber()) key += c.toLower();
    return key;
}

// What the name says before its title: bracketed groups or tags, a web-site label, a year.
// The patterns are only tried at the current position (matched there, not searched).
struct Lead {
    // An offset valid for both the normalized and the original name: replacing "_" with a blank
    // keeps every index, so one offset slices both.
    qsizetype bodyStart = 0;
    std::optional<QString> group;
    // Also lets `GroupReader` accept a trailing "-GROUP" without another tag before it.
    bool quality = false;  // a leading bracket of quality words: "[720p] Show", "[DVDRip-ITA]"
    std::optional<int> year;
};

// Skips leading site brackets and descriptor brackets, keeps the first other non-empty bracket as
// the group and stops there; an empty bracket ends the loop with no group. Then one site label and
// one bracketed year may follow, in that order.
Lead readLead(QStringView normalized, QStringView original) {
    Lead lead;
    while (auto h = leadingBracket().matchAt(normalized, lead.bodyStart)) {
        const QStringView content = h->group(normalized, 1);
        lead.bodyStart = h->end;
        if (looksLikeAddress().contains(content)) continue;  // "[www.site.org]"
        if (isDescriptor(content)) {
            lead.quality = lead.quality || detail::firstQualityTag(content).has_value();
            continue;
        }
        // Taken from the original so a group keeps its underscores.
        if (!content.isEmpty()) lead.group = h->group(original, 1).toString();
        break;
    }
    if (auto h = siteLabel().matchAt(normalized, lead.bodyStart)) lead.bodyStart = h->end;
    if (auto h = leadingYear().matchAt(normalized, lead.bodyStart)) {
        lead.year = readInt(h->group(normalized, 1));
        lead.bodyStart = h->end;
    }
    return lead;
}

// Cheap test for a digit, a cross and a digit before the frame-size pattern is run.
bool hasFrameSize(QStringView s) {
    for (qsizetype i = 1; i + 1 < s.size(); ++i)
        if (s[i - 1].isDigit() && s[i + 1].isDigit() && QStringView(u"xX×*").contains(s[i]))
            return true;
    return false;
}

// Explicit "1080p" first, then a frame size, then 4K/UHD, FHD, and a bracketed height last; only
// the first hit counts.
std::optional<QString> resolutionOf(QStringView s) {
    if (auto h = explicitResolution().find(s)) return h->group(s, 1).toString() + u'p';
    if (auto h = hasFrameSize(s) ? frameSize().find(s) : std::nullopt) {
        const int width = h->group(s, 1).toInt();
        const int height = h->group(s, 2).toInt();
        // Widths map to the height of the class they belong to, so a cropped frame is placed by
        // its width.
        auto byWidth = [](int w) {
            return w >= 3800 ? 2160 : w >= 2500 ? 1440 : w >= 1800 ? 1080 : w >= 1200 ? 720 : 0;
        };
        auto byHeight = [](int v) {
            return v >= 2000   ? 2160
                   : v >= 1400 ? 1440
                   : v >= 1000 ? 1080
                   : v >= 700  ? 720
                   : v >= 560  ? 576
                   : v >= 470  ? 480
                   : v >= 350  ? 360
                               : 0;
        };
        // The larger class wins: "1920x800" gives 1080 by width and 720 by height, so "1080p". A
        // portrait size ("1080x1920") or a height under 240 gives no resolution.
        if (const int p = std::max(byWidth(width), byHeight(height));
            p > 0 && height >= 240 && width > height)
            return QString::number(p) + u'p';
    }
    if (containsAny(s, {u"4k", u"uhd"}) && uhdWord().contains(s)) return QStringLiteral("2160p");
    if (containsAny(s, {u"fhd"}) && fhdWord().contains(s)) return QStringLiteral("1080p");
    if (auto h = bracketedHeight().find(s)) return h->group(s, 1).toString() + u'p';
    return std::nullopt;
}

// The word next to `at`: from `at` it skips non-word characters in `direction` (+1 right, -1 left)
// and returns the word reached, or an empty view at either end of `s`.
QStringView neighbourWord(QStringView s, qsizetype at, int direction) {
    qsizetype i = at;
    auto inside = [&](qsizetype k) { return k >= 0 && k < s.size(); };
    while (inside(i) && !s[i].isLetterOrNumber()) i += direction;
    if (!inside(i)) return {};
    qsizetype j = i;
    while (inside(j + direction) && s[j + direction].isLetterOrNumber()) j += direction;
    return direction > 0 ? s.sliced(i, j - i + 1) : s.sliced(j, i - j + 1);
}

bool isQualityNeighbour(QStringView word) {
    return !word.isEmpty() &&
           (isQualityWord(word.toString()) || explicitResolution().contains(word));
}

// A bare web source: written "WEB" as scene names do, or next to another quality word, so that
// a title word ("Madame Web", "The.Web") is not one.
bool webSource(QStringView s) {
    // "Madame.Web.2024" has no web source (neither "Madame" nor "2024" is a quality word), while
    // "Show.Web.1080p" has one through its right neighbour.
    bool found = false;
    webWord().forEach(s, [&](const Hit& h) {
        const QStringView word = s.sliced(h.start, h.end - h.start);
        // Stops the search at the first web word that passes.
        if (word.compare(u"web", Qt::CaseInsensitive) != 0 || word == u"WEB" ||
            isQualityNeighbour(neighbourWord(s, h.start - 1, -1)) ||
            isQualityNeighbour(neighbourWord(s, h.end, +1))) {
            found = true;
            return false;
        }
        return true;
    });
    return found;
}

// Example "Show.WEBRip.x264": "WEBRip" holds "br", so the bluray pattern is tried, but it needs
// "BRRip" or "BR Rip" after a word start and fails; the webrip pattern then matches.
std::optional<QString> sourceOf(QStringView s) {
    for (const auto& [regex, source, needs] : sourcePatterns())
        if (std::any_of(needs.begin(), needs.end(),
                        [&](QStringView n) { return detail::containsIgnoringCase(s, n); }) &&
            regex.contains(s))
            return QString::fromLatin1(source);
    // The generic web source comes last, only when no pattern in the table matched.
    if (containsAny(s, {u"web", u"vodrip", u"amzn", u"nf", u"dsnp", u"hmax", u"atvp"}) &&
        webSource(s))
        return QStringLiteral("web");
    return std::nullopt;
}

// `word` is lower case. A listed word gives its code, but with `distinctOnly` a non-distinct word
// gives nothing and is not tried with a suffix. Otherwise a distinct base of four or more letters
// plus "uhd", "hd", "sd" or "plus" is read: "netflixuhd" gives "NF", "amazonhd" gives "AMZN".
std::optional<QString> serviceCode(const QString& word, bool distinctOnly) {
    const Tables& t = tables();
    auto it = t.serviceCodes.constFind(word);
    if (it != t.serviceCodes.constEnd()) {
        if (!distinctOnly || t.distinctServiceWords.contains(word)) return *it;
        return std::nullopt;
    }
    // "NetflixUHD", "AmazonHD", "iTunesHD", "DisneyPlus".
    for (QStringView suffix : {u"uhd", u"hd", u"sd", u"plus"}) {
        if (!word.endsWith(suffix) || word.size() - suffix.size() < 4) continue;
        const QString base = word.left(word.size() - suffix.size());
        if (t.distinctServiceWords.contains(base)) return t.serviceCodes.value(base);
    }
    return std::nullopt;
}

// The first service word from `from` on; before `qualityCut` only the distinct ones count.
std::optional<QString> serviceOf(QStringView body, qsizetype from, qsizetype qualityCut) {
    std::optional<QString> out;
    QString word;
    forEachWord(body.sliced(from), [&](qsizetype s, qsizetype e) {
        // Single characters and words starting with a digit are never services.
        if (e - s < 2 || body[from + s].isDigit()) return true;
        word.resize(0);
        for (QChar c : body.sliced(from + s, e - s)) word += c.toLower();
        out = serviceCode(word, from + s < qualityCut);
        // Returning false ends the walk at the first service word.
        return !out;
    });
    return out;
}

// `tailStart` stays -1 when nothing trailing was peeled off.
struct GroupFound {
    std::optional<QString> group;
    qsizetype tailStart = -1;  // where the group and the tags after it start
};

// The release group at the end of the body and where the trailing group and tags begin.
// `body` is matched with "_" as a blank; `original` gives the group as written.
class GroupReader {
public:
    // Holds views and a reference to `numbering`, so all of them must outlive `read()`; `parse`
    // builds the reader and reads it at once.
    GroupReader(QStringView body, QStringView original, std::optional<qsizetype> firstTag,
                bool leadingQuality, const detail::Numbering& numbering)
        : body_(body),
          original_(original),
          firstTag_(firstTag),
          leadingQuality_(leadingQuality),
          numbering_(numbering) {}

    GroupFound read() const {
        GroupFound out;
        qsizetype end = body_.size();
        for (int round = 0; round < 8 && end > 0; ++round) {
            // Trailing punctuation goes, but closing brackets stay so the bracket cases below can
            // see them.
            while (end > 0 && !body_[end - 1].isLetterOrNumber() && body_[end - 1] != u']' &&
                   body_[end - 1] != u'}' && body_[end - 1] != u')')
                --end;
            if (end == 0) break;
            const QStringView text = body_.first(end);
            if (auto h = trailingContainer().find(text)) {  // "...-GRP[eztv] mkv"
                end = h->start;
                continue;
            }
            const QChar last = text.back();
            if (last == u']' || last == u'}') {
                // The later of the last "[" and the last "{"; the two kinds are not told apart.
                const qsizetype open = std::max(text.lastIndexOf(u'['), text.lastIndexOf(u'{'));
                if (open < 0) break;
                // The real -GROUP before a tracker or site tag: "x264-GRP[TGx]".
                if (auto g = dashGroupIn(open)) return {g->first, g->second};
                // A group read from a bracket reports the bracket's start as `tailStart`.
                if (auto g = bracketCandidate(open + 1, end - 1)) return {g, open};
                // A tag bracket is peeled, and its start is kept so the title ends before it.
                out.tailStart = open;
                end = open;
                continue;
            }
            if (last == u')') {
                const qsizetype open = text.lastIndexOf(u'(');
                if (open < 0) break;
                // "(1080p HMAX WEBRip x265 - Goki)"
                if (auto g = dashGroupIn(end - 1); g && g->second > open) return {g->first, open};
                // A bracket that is not a descriptor ends the search with no group.
                if (!isDescriptor(text.sliced(open + 1, end - open - 2))) break;
                out.tailStart = open;
                end = open;
                continue;
            }
            if (auto h = trailingWord().find(text)) {  // "-GRP-Obfuscated", "- LOKiHD - Telly"
                const QString word = h->group(text, 1).toString().toLower();
                // A repost word is a listed suffix, a "rakuv" word or a number of at most two
                // digits.
                const bool repost = tables().repostSuffixes.contains(word) ||
                                    word.startsWith(u"rakuv") ||
                                    (word.size() <= 2 && numberOnly().contains(word));
                // Only peeled when another dash word stays before it, so a lone "-RP" is still
                // read as a group.
                if (repost && endsWithDashWord().contains(text.first(h->start))) {
                    end = h->start;
                    continue;
                }
            }
            if (auto h = trailingLanguage().find(text);  // "-SKGTV.English"
                h && endsWithDashWord().contains(text.first(h->start))) {
                end = h->start;
                continue;
            }
            if (auto g = dashGroupIn(end)) return {g->first, g->second};
            break;
        }
        return out;
    }

private:
    // A "-GROUP" that ends at `end`, with a quality tag or an episode mark before it.
    std::optional<std::pair<QString, qsizetype>> dashGroupIn(qsizetype end) const {
        // `original_` and `body_` have the same length, so `end` and the dash position hold in
        // both.
        const auto h = dashGroup().find(original_.first(end));
        if (!h) return std::nullopt;
        const QString group = h->group(original_, 1).toString();
        // "-x264", "-1080p", "-2" or "-E05" at the end is no group.
        if (isQualityWord(group) || numberOnly().contains(group) || episodeLike().contains(group))
            return std::nullopt;
        const qsizetype dash = h->start;
        // Anchored by a leading quality bracket or by any quality tag before the dash.
        bool anchored = leadingQuality_ || (firstTag_ && *firstTag_ < dash);
        // After an episode mark only a dash glued to the group counts ("S01E12-Judas"), not
        // an episode title ("S01E01 - Pilot").
        if (!anchored && dash > 0 && !body_[dash - 1].isSpace())
            for (const auto& [s, e] : numbering_.spans)
                if (e <= dash) anchored = true;
        // "Show S01E01 - Pilot" has no tag and a blank before the dash, so it gives no group;
        // "Show.S01E12-Judas" has a glued dash after the numbering span and gives "Judas".
        if (!anchored) return std::nullopt;
        return std::pair{group, dash};
    }

    // The bracket [open, close) as a group, unless it is a tag.
    std::optional<QString> bracketCandidate(qsizetype open, qsizetype close) const {
        // Read from the original so the group keeps its spelling; `bracketGroup` limits it to a
        // short plain name.
        QStringView content = original_.sliced(open, close - open).trimmed();
        if (!bracketGroup().contains(content)) return std::nullopt;
        if (auto site = siteGroup().find(content))
            content = site->group(content, 1);  // "NAME.MX" names NAME
        else if (looksLikeAddress().contains(content))
            return std::nullopt;
        const QString candidate = content.toString();
        // The descriptor test uses the normalized text, where "_" is a blank.
        if (isQualityWord(candidate) || numberOnly().contains(candidate) ||
            checksum().contains(candidate) ||
            tables().trackerTags.contains(lettersAndDigitsLower(candidate)) ||
            isDescriptor(body_.sliced(open, close - open)))
            return std::nullopt;
        return candidate;
    }

    QStringView body_;
    QStringView original_;
    std::optional<qsizetype> firstTag_;
    bool leadingQuality_;
    const detail::Numbering& numbering_;
};

// Where an unclosed bracket opens before `at`, or -1.
qsizetype openBracketBefore(QStringView text, qsizetype at) {
    // Closing brackets raise the depth, opening ones lower it, and the first opener at depth zero
    // is the unclosed one; round and square brackets count alike. From the year in "Title (CamRip
    // / 2014" it returns the "(".
    int depth = 0;
    for (qsizetype i = at - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c == u')' || c == u']') ++depth;
        if (c == u'(' || c == u'[') {
            if (depth == 0) return i;
            --depth;
        }
    }
    return -1;
}

// Half-open overlap with any numbering span.
bool insideSpans(const detail::Numbering& n, qsizetype start, qsizetype end) {
    for (const auto& [s, e] : n.spans)
        if (start < e && s < end) return true;
    return false;
}

// A year after the title end: bracketed ("S1947E27 (1947)", "[2017, USA]") or bare before the
// next quality tag ("Temporada Completa 2019 (1080p)").
std::optional<int> yearAfterCut(QStringView body, qsizetype cut, const detail::Tags& tags,
                                const detail::Numbering& n) {
    // The next tag after `cut`: the first technical tag when it lies at or after `cut`, else the
    // first tag of any kind found from `cut` on, or the end of the body.
    const qsizetype nextTag = tags.technical >= cut
                                  ? tags.technical
                                  : detail::firstQualityTag(body, cut).value_or(body.size());
    std::optional<int> out;
    // Hit offsets are relative to the slice; `cut +` makes them body offsets.
    yearPattern().forEach(body.sliced(cut), [&](const Hit& h) {
        const qsizetype start = cut + h.start, end = cut + h.end;
        if (insideSpans(n, start, end)) return true;
        // An unclosed bracket opened before `cut`, or no bracket, gives a position below `cut`, so
        // only a bracket opened after the title end counts.
        const bool bracketed = openBracketBefore(body.first(start), start) >= cut;
        if (start < nextTag || bracketed) {
            out = readInt(h.group(body.sliced(cut), 1));
            return false;
        }
        return true;
    });
    return out;
}

}  // namespace

// "WEB-DL" gives "webdl" and "H.264" gives "h264", both quality words; text without letters or
// digits is none.
bool isQualityWord(const QString& text) {
    QString key;
    icutext::forEachCodePoint(text.toLower(), [&](char32_t c) {
        if (icutext::isLetterOrNumber(c)) key += QString::fromUcs4(&c, 1);
        return true;
    });
    return !key.isEmpty() && tables().qualityTokens.contains(key);
}

// Each regex hit becomes a Match with its start, length and groups, in the order `findAll` gives
// them.
QList<Match> matches(const QString& pattern, const QString& text, bool caseInsensitive) {
    QList<Match> out;
    for (const icutext::RegexMatch& m : icutext::findAll(pattern, text, caseInsensitive))
        out.append(Match{Range{m.start, m.length}, m.groups});
    return out;
}

ReleaseInfo parse(const QString& name) {
    ReleaseInfo info;
    const QString full = stripKnownExtension(name);
    QString normalized = full;
    // Only the normalized copy is searched; the original copy gives text as written.
    normalized.replace(u'_', u' ');

    const Lead lead = readLead(normalized, full);
    const QStringView body = QStringView(normalized).sliced(lead.bodyStart);
    const QStringView original = QStringView(full).sliced(lead.bodyStart);
    // Taken after the lead, so words of a leading group bracket are not among the tokens.
    info.tokens = tokensOf(original.toString());

    const detail::Tags tags = detail::findTags(body);
    const qsizetype qualityCut = tags.first;
    // Empty when the body has no quality tag, since `findTags` then gives the body length.
    const std::optional<qsizetype> firstTag =
        qualityCut < body.size() ? std::optional(qualityCut) : std::nullopt;
    // A leading group bracket marks the anime style, in which bare numbers are episodes.
    const detail::Numbering numbering = detail::findNumbering(body, tags, lead.group.has_value());
    // The lists are sorted, so the single fields hold the lowest season and episode.
    if (!numbering.seasons.isEmpty()) info.season = numbering.seasons.first();
    if (!numbering.episodes.isEmpty()) info.episode = numbering.episodes.first();
    info.seasons = numbering.seasons;
    info.episodes = numbering.episodes;

    const GroupFound found = GroupReader(body, original, firstTag, lead.quality, numbering).read();
    // A trailing group wins over a leading bracket group.
    info.group = found.group ? found.group : lead.group;
    // Read over the whole name, leading brackets included, so "[720p] Show" gives "720p".
    info.resolution = resolutionOf(normalized);
    info.source = sourceOf(normalized);

    // The title ends at the earlier of the first quality tag and the first numbering marker; the
    // service is searched from there.
    qsizetype cut = qualityCut;
    if (numbering.cut >= 0) cut = std::min(cut, numbering.cut);
    info.service = serviceOf(body, cut, qualityCut);
    // A trailing group or tag only shortens the title when it lies past the title start.
    if (found.tailStart > numbering.titleStart) cut = std::min(cut, found.tailStart);
    // Keeps the slice length below non-negative when a cut lies before the title start.
    cut = std::max(cut, numbering.titleStart);

    const QStringView head = body.sliced(numbering.titleStart, cut - numbering.titleStart);
    QStringView titleText = head;
    QList<Hit> years;
    yearPattern().forEach(head, [&](const Hit& h) {
        years.append(h);
        return true;
    });
    // From the last year back, the first year with a non-empty title before it wins: "2012 (2009)"
    // gives year 2009 and title "2012", "1917.2019" gives year 2019 and title "1917". A year with
    // nothing before it is skipped and stays in the title.
    for (auto it = years.crbegin(); it != years.crend(); ++it) {
        QStringView prefix = head.first(it->start);
        // "Title (2014)" and "Title (CamRip / 2014)": the title ends at the bracket.
        if (const qsizetype open = openBracketBefore(head, it->start); open >= 0)
            prefix = head.first(open);
        if (clean(prefix).isEmpty()) continue;
        info.year = readInt(it->group(head, 1));
        titleText = prefix;
        break;
    }
    // Fallbacks in order: the leading bracketed year, a year glued to an episode, then a year
    // after the title end.
    if (!info.year) info.year = lead.year ? lead.year : numbering.year;
    if (!info.year) info.year = yearAfterCut(body, cut, tags, numbering);

    // A title made only of brackets (match at the start) is kept.
    if (auto h = trailingSquareBrackets().find(titleText); h && h->start > 0)
        titleText = titleText.first(h->start);
    if (auto h = trailingSeasonWords().find(titleText); h && h->start > 0)
        titleText = titleText.first(h->start);
    info.title = clean(titleText);
    return info;
}

// Names that are empty are skipped; with none left the result is empty.
ReleaseInfo parse(const QStringList& names) {
    QList<ReleaseInfo> results;
    for (const QString& name : names)
        if (!name.isEmpty()) results.append(parse(name));
    if (results.isEmpty()) return ReleaseInfo{};

    // Episode numbers always come from the first parsed name; later names only fill fields it
    // lacks.
    ReleaseInfo merged = results.first();
    // A title such as "Episode 3" is replaced by the first later meaningful title, together with
    // its year when the first name had none.
    if (!isMeaningfulTitle(merged.title)) {
        for (qsizetype i = 1; i < results.size(); ++i) {
            if (!isMeaningfulTitle(results[i].title)) continue;
            merged.title = results[i].title;
            if (!merged.year) merged.year = results[i].year;
            break;
        }
    }
    for (qsizetype i = 1; i < results.size(); ++i) {
        const ReleaseInfo& r = results[i];
        if (!merged.year) merged.year = r.year;
        // The season list is taken together with the season, so the two keep agreeing.
        if (!merged.season) {
            merged.season = r.season;
            merged.seasons = r.seasons;
        }
        if (!merged.group) merged.group = r.group;
        if (!merged.source) merged.source = r.source;
        if (!merged.resolution) merged.resolution = r.resolution;
        if (!merged.service) merged.service = r.service;
        // Tokens of every name are kept.
        merged.tokens.unite(r.tokens);
    }
    return merged;
}

}  // namespace rillow::ReleaseNameParser
