#include "subtitles/ReleaseNameNumbering.h"

#include "subtitles/FixedRegex.h"

#include <algorithm>

namespace rillow::ReleaseNameParser::detail {
namespace {

using Hit = FixedRegex::Hit;

// Ranges wider than this are read as two numbers, not as a run ("11 - 511").
constexpr int kMaxRange = 2000;

// "S01E02", "s.4 ep.01", "S01 - E03", "S01xE03", glued to a title ("DieS01E06"), with more
// episodes after it: "E02E03", "-E02", "-03", "+E26".
const FixedRegex& seasonEpisode() {
    static const FixedRegex re(
        uR"((?i)(?:(?<![\p{L}\p{N}])s\.?|(?<=\p{L})s)(\d{1,4})[ .\-]{0,3}(?:x[ .\-]?)?e(?:p\.?)?\.?(\d{1,5})(?!\d)((?:[ .]?(?:[\-+&~][ .]?)?e\.?\d{1,5}(?!\d)|-\d{1,5}(?![\d]|[.,]\d{1,3}(?![\dpi])|[pi](?!\p{L})))*))");
    return re;
}

// "[S2-07]", "(S4-24)": a one-digit season, a dash, an episode.
const FixedRegex& seasonDashEpisode() {
    static const FixedRegex re(uR"((?i)(?<![\p{L}\p{N}])s(\d)-(\d{2,3})(?![\p{L}\p{N}]))");
    return re;
}

// "S01.07" at the end of a name: season 1, episode 7.
const FixedRegex& seasonDotEpisode() {
    static const FixedRegex re(uR"((?i)(?<![\p{L}\p{N}])s(\d{1,2})[ .](\d{2})(?![\p{L}\p{N}]))");
    return re;
}

// "8x11", "[7x23-24]", "06х01-08", "2x04x05", "2x9-2x10", "2016x231". A one-digit episode
// only counts after a blank or bracket ("1X7"), so that audio layouts such as "5.1x2" are not
// read; a four-digit season is a year (20xx), never a frame width.
const FixedRegex& crossForm() {
    static const FixedRegex re(
        uR"((?i)(?<![\p{L}\p{N}])(\d{1,2}|20\d\d)[xх×](\d{1,3})(?![\p{N}])((?:(?:[\-+&]|x)(?:\d{1,2}[xх×])?\d{1,3}(?![\d]|[.,]\d{1,3}(?![\dpi])))*))");
    return re;
}

// Old scene numbering, season and episode run together before the quality tags:
// "Show.103.720p" (1x03), "Show.1013.HDTV" (10x13), "Show.101.102.hdtv" (1x01, 1x02),
// "show.0308-grp" (3x08).
const FixedRegex& compactNumber() {
    static const FixedRegex re(
        uR"((?<=\.)([1-9]\d{2}|[01]\d{3})((?:\.(?:[1-9]\d{2}|[01]\d{3}))*)(?![\p{L}\p{N}]))");
    return re;
}
const FixedRegex& sourceOrResolution() {
    static const FixedRegex re(
        uR"((?i)[ .\-]*(?:\d{3,4}[pi]|hdtv|pdtv|web|bluray|bdrip|brrip|dvdrip|hdrip|webrip|dsr)(?![a-z0-9])|-[a-z0-9]+$)");
    return re;
}

// A season and episode that open a file name: "11-02 The Show Reaction".
const FixedRegex& leadingDashPair() {
    static const FixedRegex re(uR"(^\s*(\d{1,2})-(\d{2})(?= ))");
    return re;
}

// A season word followed by one or more numbers: "Season 2", "Seasons 1-4", "Season 1, 2 & 3",
// "Temporadas 1 2 3", "Сезон: 1-8", "Stagioni 01-03", "Sezon01", "Säsong 1-3".
const FixedRegex& seasonWord() {
    static const FixedRegex re(
        uR"((?i)(?<![\p{L}\p{N}])(?:seasons?|saison|temporadas?|stagion[ei]|staffel|сезон[ыа]?|sezon[ay]?|seizoen|sesong|säsong)[ .:№(\[\-]*(\d{1,2})(?!\d)((?:(?:[ .]*(?:,|&|\+|/|-{1,2}|~|and|to)[ .]*)+\d{1,2}(?![\d]|\.\d|[pi](?!\p{L}))|[ .]+\d{1,2}(?![\d]|\.\d|[pi](?!\p{L})|x\d))*))");
    return re;
}

// A number before the season word: "3rd Season", "10 th season", "04ª Temporada",
// "1ª a 8ª Temporada", "2 сезон". An English season word needs the ordinal ("2012-13 Season
// Review" is no season).
const FixedRegex& seasonOrdinal() {
    static const FixedRegex re(
        uR"((?i)(?<![\p{L}\p{N}])(\d{1,2})[ .]*(st|nd|rd|th|ª|º|°|a\.|-й|-я)?(?:[ .]*(?:a|-|&|to)[ .]*(\d{1,2})[ .]*(?:st|nd|rd|th|ª|º|°)?)?[ .]*(seasons?|temporadas?|сезон)(?!\p{L}))");
    return re;
}

// A season mark on its own: "S04", "S3", "S2009", "S01-S07", "S01--S07", "S01 / S02",
// "S01 to S28", "[S01-07]".
const FixedRegex& seasonOnly() {
    static const FixedRegex re(
        uR"((?i)(?:(?<![\p{L}\p{N}])s|(?<=\p{Ll})(?-i:S))(\d{1,4})(?![\p{L}\p{N}])((?:[ .]*(?:-{1,2}|~|to|&|\+|/|,)[ .]*s\d{1,2}(?![\p{L}\p{N}])|-\d{2}(?![\p{L}\p{N}]))*))");
    return re;
}

// "Episode 1.22": season 1, episode 22.
const FixedRegex& episodeDot() {
    static const FixedRegex re(uR"((?i)(?<![\p{L}\p{N}])episode[ .]*(\d{1,2})\.(\d{2})(?!\d))");
    return re;
}

// A year glued to an episode, as dated shows write it: "Insiders.2023E43".
const FixedRegex& yearEpisode() {
    static const FixedRegex re(uR"((?<![\p{L}\p{N}])((?:19|20)\d{2})E(\d{1,4})(?![\p{N}]))");
    return re;
}

// An episode word or mark and its number, maybe a range: "E10", "Ep 107", "Ep02v2",
// "Episodes 1-10", "Eps.05-08", "Ep(01-10)", "E10 - E17", "Серия 11", "Серии: 1-5",
// "Эпизод 09", "Capitulo 25", "Episodio 009", "odc. 10", "afl.18", "Epizoda 170", "#957".
const FixedRegex& episodeWord() {
    static const FixedRegex re(
        uR"((?i)(?<![\p{L}\p{N}])(?:(?:episodes?|episodio|epizoda|eps?|cap(?:[ií]tulo)?|odc|afl|серии|серия|эпизод)[ .:#№(\-]*|e(?=\d)|#)(\d{1,4})(?:v\d)?(?![\p{L}\p{N}])((?:[ .]*(?:-|~|to|al)[ .]*(?:e|ep)?\d{1,4}(?:v\d)?(?![\p{L}\p{N}]|[.,]\d))?))");
    return re;
}

// The anime style: a dash between blanks or dots, then the absolute number, maybe a range:
// "Show - 07", "Show_-_07", "Show.-.004v2", "Show - 01 ~ 12", "Show - 091-123".
const FixedRegex& dashNumber() {
    static const FixedRegex re(
        uR"((?<=[\s.])[\-–][\s.]*(\d{1,4})(?:v\d)?(?![\p{L}\p{N}]|[.,]\d(?!\d\d))(?:[\s.]*[\-~–][\s.]*(\d{1,4})(?:v\d)?(?![\p{L}\p{N}]|[.,]\d(?!\d\d)))?)");
    return re;
}

// A bare number, maybe a range, in a name that starts with a bracketed group:
// "[Group] Show 1098", "[Group] Show 01 - 119 [Batch]", "[Group] Show (01-25)".
const FixedRegex& bareNumber() {
    static const FixedRegex re(
        uR"((?<=[\s.(\-\[])(\d{1,4})(?:v\d)?(?:[\s.]*[\-~][\s.]*(\d{1,4})(?:v\d)?)?(?=[\s.)\]\[(]|$)(?![.,]\d))");
    return re;
}

// A bare range before a bracket, without a group: "Some Show 1-13 (English Dub)".
const FixedRegex& bareRange() {
    static const FixedRegex re(uR"((?<=[\s.])(\d{1,3})[\-~](\d{1,3})(?=\s*[\[(]))");
    return re;
}

// An absolute number that opens the name: "1125 - One Piece".
const FixedRegex& leadingNumber() {
    static const FixedRegex re(uR"(^\s*(\d{2,4})[\s.]*[\-–][\s.]+(?=\p{L}))");
    return re;
}

// The quality-tag pattern of the parser, split in two: the technical tags (resolution, source,
// codec, audio, frame size) and the edition and language words that may come before a season
// mark ("Show.COMPLETE.S01-S07", "You.[Uncut].S01"). Extended with bare BD, FHD, PPV, HD TV,
// the pay-TV spellings of scene names, "The Complete", and a case-sensitive WEB (so that a
// title word "Web" does not end the title).
const FixedRegex& technicalTag() {
    static const FixedRegex re(
        uR"((?i)(?<![a-z0-9])(?:2160p|1440p|1080[pi]|720[pi]|576p|480p|360p|4K|UHD|FHD|Blu[ .\-]?Ray|BDRip|BRRip|BR[ .\-]Rip|BD(?:[ .\-]?(?:Rip|Remux|RM))?|Remux|WEB[ .\-]?DL(?:Rip|Mux)?|WEB[ .\-]?Rip|(?-i:WEB)|HDTV(?:Rip)?|HD[ .\-]TV|PDTV|SAT[ .\-]?Rip|TV[ .\-]?Rip|DSR(?:ip)?|DVD[ .\-]?Rip|DVD(?:[ .\-]?R\d?|[59])?|HD[ .\-]?Rip|PPV|x26[45]|h[ .]?26[45]|HEVC|XviD|DivX|AV1|10bit|HDR10?|AMZN|NF|DSNP|HMAX|ATVP|DDP?5[ .]1|AAC|AC3|\d{3,4}[x×](?:2[4-9]\d|[3-9]\d\d|[12]\d{3}))(?![a-z0-9])|[\[(](?:2160|1080|720|576|480)[\])])");
    return re;
}
const FixedRegex& editionTag() {
    static const FixedRegex re(
        uR"((?i)(?<![a-z0-9])(?:REPACK|PROPER|EXTENDED|UNRATED|UNCUT|IMAX|REMASTERED|INTERNAL|LIMITED|(?:the[ .]+)?COMPLETE|MULTi|DUBBED|SUBBED|(?-i:FRENCH|GERMAN|ITALIAN|SPANISH|TRUEFRENCH|SUBFRENCH|VOSTFR|NORDiC|SWEDiSH|DANiSH|POLISH|RUSSIAN|JAPANESE|KOREAN|HINDI))(?![a-z0-9]))");
    return re;
}

bool isYearLike(int n) {
    return n >= 1900 && n <= 2099;
}

int toInt(QStringView digits) {
    bool ok = false;
    const int v = digits.toInt(&ok, 10);
    return ok ? v : -1;
}

// Whether a connector between two numbers makes a run ("-", "~", "to", "a", "al").
bool isRangeConnector(QStringView connector) {
    for (QChar c : connector)
        if (c == u'-' || c == u'~' || c == QChar(0x2013)) return true;
    qsizetype i = 0;
    while (i < connector.size()) {
        if (!connector[i].isLetter()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < connector.size() && connector[j].isLetter()) ++j;
        const QStringView word = connector.sliced(i, j - i);
        if (word.compare(u"to", Qt::CaseInsensitive) == 0 ||
            word.compare(u"a", Qt::CaseInsensitive) == 0 ||
            word.compare(u"al", Qt::CaseInsensitive) == 0)
            return true;
        i = j;
    }
    return false;
}

void addRun(QList<int>& list, int from, int to) {
    if (to <= from || to - from > kMaxRange) {
        if (to >= 0 && to != from) list.append(to);
        return;
    }
    for (int n = from + 1; n <= to; ++n) list.append(n);
}

// Appends the numbers of `tail` (what follows the first number of a mark) to `list`, reading
// each connector as a run or a list.
void appendSequence(QStringView tail, QList<int>& list) {
    qsizetype last = 0;
    qsizetype i = 0;
    while (i < tail.size()) {
        if (!tail[i].isDigit()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < tail.size() && tail[j].isDigit()) ++j;
        // "2x10" after "2x9-": the season again, then the episode.
        if (j + 1 < tail.size() && QStringView(u"xXх×").contains(tail[j]) &&
            tail[j + 1].isDigit()) {
            i = j + 1;
            continue;
        }
        const int n = toInt(tail.sliced(i, j - i));
        const int previous = list.isEmpty() ? -1 : list.last();
        if (n >= 0) {
            if (previous >= 0 && isRangeConnector(tail.sliced(last, i - last)))
                addRun(list, previous, n);
            else
                list.append(n);
        }
        // "v2" after an anime number is a version, not a number of its own.
        if (j + 1 < tail.size() && (tail[j] == u'v' || tail[j] == u'V') && tail[j + 1].isDigit())
            j += 2;
        last = j;
        i = j;
    }
}

void normalize(QList<int>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

bool overlaps(const Numbering& n, qsizetype start, qsizetype end) {
    for (const auto& [s, e] : n.spans)
        if (start < e && s < end) return true;
    return false;
}

void take(Numbering& n, qsizetype start, qsizetype end) {
    n.spans.append({start, end});
    if (n.cut < 0 || start < n.cut) n.cut = start;
}

bool isSeparator(QChar c) {
    return c.isSpace() || c == u'.';
}

bool startsWithWord(QStringView text, qsizetype at, QStringView word) {
    if (at + word.size() > text.size()) return false;
    if (text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
    const qsizetype after = at + word.size();
    return after == text.size() || !text[after].isLetterOrNumber();
}

// What may follow an anime number: the end, a bracket, another " - " part, a word that closes
// the number ("END", "Final", "VOSTFR") or a quality tag. Not a title word ("100 Years").
bool closesNumber(QStringView body, qsizetype at) {
    while (at < body.size() && isSeparator(body[at])) ++at;
    if (at >= body.size()) return true;
    const QChar c = body[at];
    if (c == u'[' || c == u'(' || c == u'~' || c == u'{') return true;
    if ((c == u'-' || c == QChar(0x2013)) && (at + 1 >= body.size() || isSeparator(body[at + 1])))
        return true;
    for (QStringView word : {u"END", u"Final", u"VOSTFR", u"RAW", u"Sub", u"v2"})
        if (startsWithWord(body, at, word)) return true;
    return qualityTagAt(body, at);
}

// The end of an anime number match once its "v2" is skipped.
qsizetype afterVersion(QStringView body, qsizetype end) {
    if (end + 1 < body.size() && (body[end] == u'v' || body[end] == u'V') &&
        body[end + 1].isDigit())
        return end + 2;
    return end;
}

bool titleBefore(QStringView body, qsizetype at) {
    for (qsizetype i = 0; i < at; ++i)
        if (body[i].isLetterOrNumber()) return true;
    return false;
}

// Cheap tests for what a pattern needs before it is run over the whole name.
bool hasLetterBeforeDigit(QStringView s, QStringView letters, bool dotBetween) {
    for (qsizetype i = 0; i + 1 < s.size(); ++i) {
        if (!letters.contains(s[i])) continue;
        if (s[i + 1].isDigit()) return true;
        if (dotBetween && s[i + 1] == u'.' && i + 2 < s.size() && s[i + 2].isDigit()) return true;
    }
    return false;
}
bool hasDigitBeforeCross(QStringView s) {
    for (qsizetype i = 0; i + 1 < s.size(); ++i)
        if (s[i].isDigit() && QStringView(u"xX×хХ").contains(s[i + 1])) return true;
    return false;
}
bool hasDash(QStringView s) {
    return s.contains(u'-') || s.contains(QChar(0x2013)) || s.contains(u'~');
}
bool hasSeasonWord(QStringView s) {
    return containsAny(s, {u"season", u"saison", u"temporad", u"stagion", u"staffel", u"сезон",
                           u"sezon", u"seizoen", u"sesong", u"säsong"});
}
bool hasEpisodeMark(QStringView s) {
    return hasLetterBeforeDigit(s, u"eE", false) || s.contains(u'#') ||
           containsAny(s, {u"ep", u"cap", u"odc", u"afl", u"сери", u"эпизод"});
}

// More episodes of the same season written out again after a mark: "S07E22 - S07E23",
// "S03E01.S03E02", "S07E22 - 7x23".
void appendRepeats(QStringView body, qsizetype end, Numbering& n) {
    for (;;) {
        qsizetype at = end;
        while (at < body.size() && (isSeparator(body[at]) || body[at] == u'-')) ++at;
        if (at == end || at >= body.size()) return;
        auto h = seasonEpisode().matchAt(body, at);
        if (!h) h = crossForm().matchAt(body, at);
        if (!h || toInt(h->group(body, 1)) != n.seasons.first()) return;
        n.episodes.append(toInt(h->group(body, 2)));
        appendSequence(h->group(body, 3), n.episodes);
        n.spans.append({h->start, h->end});
        end = h->end;
    }
}

bool findSeasonEpisode(QStringView body, qsizetype technicalCut, bool anime, Numbering& n) {
    const bool seasonMark = hasLetterBeforeDigit(body, u"sS", true);
    if (auto h = seasonMark ? seasonEpisode().find(body) : std::nullopt) {
        n.seasons = {toInt(h->group(body, 1))};
        n.episodes = {toInt(h->group(body, 2))};
        appendSequence(h->group(body, 3), n.episodes);
        take(n, h->start, h->end);
        appendRepeats(body, h->end, n);
        return true;
    }
    if (auto h = seasonMark ? seasonDashEpisode().find(body) : std::nullopt) {
        n.seasons = {toInt(h->group(body, 1))};
        n.episodes = {toInt(h->group(body, 2))};
        take(n, h->start, h->end);
        return true;
    }
    if (auto h = seasonMark ? seasonDotEpisode().find(body) : std::nullopt;
        h && h->start < technicalCut) {
        n.seasons = {toInt(h->group(body, 1))};
        n.episodes = {toInt(h->group(body, 2))};
        take(n, h->start, h->end);
        return true;
    }
    bool found = false;
    if (hasDigitBeforeCross(body))
        crossForm().forEach(body, [&](const Hit& h) {
            if (h.start >= technicalCut) return false;
            const bool oneDigit = h.groupEnd(2) - h.groupStart(2) == 1;
            if (oneDigit && h.start > 0 && !QStringView(u" [(").contains(body[h.start - 1]))
                return true;
            n.seasons = {toInt(h.group(body, 1))};
            n.episodes = {toInt(h.group(body, 2))};
            appendSequence(h.group(body, 3), n.episodes);
            take(n, h.start, h.end);
            appendRepeats(body, h.end, n);
            found = true;
            return false;
        });
    if (found) return true;
    if (!anime)
        compactNumber().forEach(body, [&](const Hit& h) {
            if (h.start >= technicalCut) return false;
            const int first = toInt(h.group(body, 1));
            if (isYearLike(first) || first % 100 == 0 || !titleBefore(body, h.start)) return true;
            if (h.end < body.size() && !sourceOrResolution().matchAt(body, h.end)) return true;
            n.seasons = {first / 100};
            n.episodes = {first % 100};
            QList<int> more;
            appendSequence(h.group(body, 2), more);
            for (int m : more)
                if (m / 100 == first / 100) n.episodes.append(m % 100);
            take(n, h.start, h.end);
            found = true;
            return false;
        });
    if (found) return true;
    if (auto h = leadingDashPair().find(body)) {
        n.seasons = {toInt(h->group(body, 1))};
        n.episodes = {toInt(h->group(body, 2))};
        n.spans.append({h->start, h->end});
        n.titleStart = h->end;
        return true;
    }
    return false;
}

void findSeason(QStringView body, qsizetype technicalCut, bool anime, Numbering& n) {
    struct Found {
        qsizetype start = -1, end = -1;
        QList<int> seasons;
    };
    Found best;
    auto consider = [&](Found f) {
        if (f.start >= 0 && (best.start < 0 || f.start < best.start)) best = std::move(f);
    };

    const bool seasonWords = hasSeasonWord(body);
    if (auto h = seasonWords ? seasonWord().find(body) : std::nullopt) {
        Found f{h->start, h->end, {toInt(h->group(body, 1))}};
        QStringView tail = h->group(body, 2);
        // "[Group] Show Season 2 - 08": season 2, episode 8, not seasons 2 to 8.
        const bool animeEpisode =
            anime && tail.size() > 3 && tail.startsWith(u" - ") &&
            std::all_of(tail.begin() + 3, tail.end(), [](QChar c) { return c.isDigit(); });
        if (animeEpisode)
            f.end = h->groupEnd(1);
        else
            appendSequence(tail, f.seasons);
        consider(std::move(f));
    }
    if (seasonWords)
        seasonOrdinal().forEach(body, [&](const Hit& h) {
            const bool english = h.group(body, 4).startsWith(u"season", Qt::CaseInsensitive);
            if (english && !h.has(2)) return true;
            Found f{h.start, h.end, {toInt(h.group(body, 1))}};
            if (h.has(3)) addRun(f.seasons, f.seasons.first(), toInt(h.group(body, 3)));
            consider(std::move(f));
            return false;
        });
    if (auto h = hasLetterBeforeDigit(body, u"sS", false) ? seasonOnly().find(body) : std::nullopt;
        h && h->start < technicalCut) {
        Found f{h->start, h->end, {toInt(h->group(body, 1))}};
        appendSequence(h->group(body, 2), f.seasons);
        consider(std::move(f));
    }
    if (best.start < 0) return;
    n.seasons = best.seasons;
    take(n, best.start, best.end);
}

void findEpisode(QStringView body, qsizetype qualityCut, bool anime, Numbering& n) {
    struct Found {
        qsizetype start = -1, end = -1;
        QList<int> episodes;
        std::optional<int> season, year;
    };
    Found best;
    auto consider = [&](Found f) {
        if (f.start >= 0 && (best.start < 0 || f.start < best.start)) best = std::move(f);
    };
    const bool episodeMark = hasEpisodeMark(body);
    if (auto h = episodeMark ? episodeDot().find(body) : std::nullopt;
        h && !overlaps(n, h->start, h->end))
        consider({h->start, h->end, {toInt(h->group(body, 2))}, toInt(h->group(body, 1)), {}});
    if (auto h = episodeMark ? yearEpisode().find(body) : std::nullopt;
        h && !overlaps(n, h->start, h->end))
        consider({h->start, h->end, {toInt(h->group(body, 2))}, {}, toInt(h->group(body, 1))});
    if (episodeMark)
        episodeWord().forEach(body, [&](const Hit& h) {
            if (overlaps(n, h.start, h.end)) return true;
            Found f{h.start, h.end, {toInt(h.group(body, 1))}, {}, {}};
            // Spanish trackers number "Cap.201" for season 2, episode 1.
            const int number = f.episodes.first();
            if (startsWithWord(body, h.start, u"cap") && number >= 100 && !n.seasons.isEmpty() &&
                number / 100 == n.seasons.first())
                f.episodes = {number % 100};
            appendSequence(h.group(body, 2), f.episodes);
            consider(std::move(f));
            return false;
        });

    if (best.start < 0 && hasDash(body)) {
        dashNumber().forEach(body, [&](const Hit& h) {
            if (overlaps(n, h.start, h.end) || !titleBefore(body, h.start)) return true;
            const int first = toInt(h.group(body, 1));
            if (h.groupEnd(1) - h.groupStart(1) == 4 && isYearLike(first)) return true;
            if (h.has(2) && closesNumber(body, afterVersion(body, h.groupEnd(2)))) {
                Found f{h.start, h.end, {first}, {}, {}};
                addRun(f.episodes, first, toInt(h.group(body, 2)));
                consider(std::move(f));
                return false;
            }
            const qsizetype end = afterVersion(body, h.groupEnd(1));
            if (!closesNumber(body, end)) return true;
            // A batch: "[Group] Show 01 - 119"; a zero-padded number before the dash opens it
            // ("Show 21 - 101" is episode 101 of "Show 21").
            if (anime) {
                qsizetype i = h.start;
                while (i > 0 && isSeparator(body[i - 1])) --i;
                qsizetype j = i;
                while (j > 0 && body[j - 1].isDigit()) --j;
                if (i - j >= 2 && body[j] == u'0' && j > 0 && isSeparator(body[j - 1]) &&
                    titleBefore(body, j)) {
                    Found f{j, end, {toInt(body.sliced(j, i - j))}, {}, {}};
                    addRun(f.episodes, f.episodes.first(), first);
                    consider(std::move(f));
                    return false;
                }
            }
            consider({h.start, end, {first}, {}, {}});
            return false;
        });
    }
    if (best.start < 0 && anime) {
        // The last bare number before the quality tags: "[Doremi] Show 8 Go! 31 [1280x720]".
        bareNumber().forEach(body, [&](const Hit& h) {
            if (h.start >= qualityCut) return false;
            if (overlaps(n, h.start, h.end) || !titleBefore(body, h.start)) return true;
            // A decimal ("3.333") is no episode.
            if (h.start >= 2 && body[h.start - 1] == u'.' && body[h.start - 2].isDigit())
                return true;
            const int first = toInt(h.group(body, 1));
            if (h.groupEnd(1) - h.groupStart(1) == 4 && isYearLike(first)) return true;
            Found f{h.start, h.end, {first}, {}, {}};
            if (h.has(2)) addRun(f.episodes, first, toInt(h.group(body, 2)));
            best = std::move(f);
            return true;
        });
    }
    if (best.start < 0 && hasDash(body)) {
        if (auto h = bareRange().find(body);
            h && !overlaps(n, h->start, h->end) && titleBefore(body, h->start)) {
            const int first = toInt(h->group(body, 1));
            const int last = toInt(h->group(body, 2));
            if (last > first) {
                Found f{h->start, h->end, {first}, {}, {}};
                addRun(f.episodes, first, last);
                consider(std::move(f));
            }
        }
    }
    if (best.start < 0) {
        if (auto h = !body.isEmpty() && (body[0].isDigit() || body[0].isSpace())
                         ? leadingNumber().find(body)
                         : std::nullopt) {
            const int number = toInt(h->group(body, 1));
            if (!isYearLike(number)) {
                n.episodes = {number};
                n.spans.append({h->start, h->end});
                n.titleStart = h->end;
            }
        }
        return;
    }
    n.episodes = best.episodes;
    if (best.season && n.seasons.isEmpty()) n.seasons = {*best.season};
    if (best.year) n.year = best.year;
    take(n, best.start, best.end);
}

}  // namespace

std::optional<qsizetype> firstQualityTag(QStringView text, qsizetype from) {
    const auto technical = technicalTag().find(text, from);
    const qsizetype limit = technical ? technical->start : text.size();
    // Edition words only matter before the first technical tag.
    if (auto edition = editionTag().find(text.first(limit), from)) return edition->start;
    if (technical) return technical->start;
    return std::nullopt;
}

Tags findTags(QStringView text) {
    Tags tags;
    const auto technical = technicalTag().find(text);
    tags.technical = technical ? technical->start : text.size();
    const auto edition = editionTag().find(text.first(tags.technical));
    tags.first = edition ? edition->start : tags.technical;
    return tags;
}

bool qualityTagAt(QStringView text, qsizetype at) {
    return technicalTag().matchAt(text, at) || editionTag().matchAt(text, at);
}

bool containsIgnoringCase(QStringView text, QStringView needle) {
    if (needle.isEmpty()) return false;
    bool ascii = true;
    for (QChar c : needle) ascii = ascii && c.unicode() < 0x80;
    // Qt's case-insensitive search folds every character; an ASCII needle (given in lower case)
    // only needs ASCII letters compared.
    if (!ascii) return text.contains(needle, Qt::CaseInsensitive);
    const char16_t first = needle[0].unicode();
    const char16_t firstUpper = first >= u'a' && first <= u'z' ? char16_t(first - 32) : first;
    const qsizetype last = text.size() - needle.size();
    for (qsizetype i = 0; i <= last; ++i) {
        const char16_t c = text[i].unicode();
        if (c != first && c != firstUpper) continue;
        qsizetype k = 1;
        for (; k < needle.size(); ++k) {
            char16_t t = text[i + k].unicode();
            if (t >= u'A' && t <= u'Z') t = char16_t(t + 32);
            if (t != needle[k].unicode()) break;
        }
        if (k == needle.size()) return true;
    }
    return false;
}

bool containsAny(QStringView text, std::initializer_list<QStringView> needles) {
    for (QStringView needle : needles)
        if (containsIgnoringCase(text, needle)) return true;
    return false;
}

Numbering findNumbering(QStringView body, const Tags& tags, bool anime) {
    Numbering n;
    if (!findSeasonEpisode(body, tags.technical, anime, n)) {
        findSeason(body, tags.technical, anime, n);
        findEpisode(body, tags.first, anime, n);
    }
    normalize(n.seasons);
    normalize(n.episodes);
    return n;
}

}  // namespace rillow::ReleaseNameParser::detail
