// Release-name parsing: the documented edge cases as one table with every field, names of our
// own for each source pattern and each service word, merging of several names, and the match
// helper.
#include "subtitles/ReleaseNameParser.h"
#include "tests/subtitles/Printers.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace rillow;
namespace P = rillow::ReleaseNameParser;

namespace {

// Wraps a UTF-8 literal as an engaged optional for the expected string fields.
std::optional<QString> s(const char* text) {
    return QString::fromUtf8(text);
}
constexpr std::nullopt_t none = std::nullopt;

// One expected parse. The title is always compared, so "" means an empty title, and each optional
// field that is left as none must come back unset.
struct Case {
    const char* name;
    const char* title;
    std::optional<int> year, season, episode;
    std::optional<QString> group, source, resolution, service;
};

// Renders every parsed field on one line for SCOPED_TRACE, so a failure shows the whole result and
// not only the field that differs.
std::string describe(const ReleaseInfo& r) {
    // Prints "-" for an unset optional, the number for optional<int> and the text for
    // optional<QString>. if constexpr keeps toStdString out of the int instantiation.
    auto o = [](const auto& v) -> std::string {
        if (!v) return "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, int>)
            return std::to_string(*v);
        else
            return v->toStdString();
    };
    return "title=" + r.title.toStdString() + " year=" + o(r.year) + " S=" + o(r.season) +
           " E=" + o(r.episode) + " group=" + o(r.group) + " source=" + o(r.source) +
           " res=" + o(r.resolution) + " service=" + o(r.service);
}

// Every field is checked with a non-fatal EXPECT, so one case reports all of its wrong fields
// together.
void expectCase(const Case& c, const ReleaseInfo& r) {
    SCOPED_TRACE(std::string(c.name) + " -> " + describe(r));
    EXPECT_EQ(r.title, QString::fromUtf8(c.title));
    EXPECT_EQ(r.year, c.year);
    EXPECT_EQ(r.season, c.season);
    EXPECT_EQ(r.episode, c.episode);
    EXPECT_EQ(r.group, c.group);
    EXPECT_EQ(r.source, c.source);
    EXPECT_EQ(r.resolution, c.resolution);
    EXPECT_EQ(r.service, c.service);
}

}  // namespace

TEST(ReleaseNameParser, DocumentedNames) {
    // Among the traced results, a number that could be a year stays in the title when nothing
    // follows it ("1917.1080p"), but is read as a year when a second one follows. 1080i reads as
    // 1080p, 4K as 2160p, and a service word before the first quality tag stays in the title
    // ("Netflix Story").
    const Case cases[] = {
        {"The.Movie.2019.1080p.WEB-DL.DDP5.1.H.264-GROUP.mkv", "The Movie", 2019, none, none,
         s("GROUP"), s("web-dl"), s("1080p"), none},
        {"Show.Name.S02E05.720p.HDTV.x264-GRP", "Show Name", none, 2, 5, s("GRP"), s("hdtv"),
         s("720p"), none},
        {"[Fansubs] Some Show - 07 (1080p) [ABCD1234].mkv", "Some Show", none, none, 7,
         s("Fansubs"), none, s("1080p"), none},
        {"2001.A.Space.Odyssey.1968.720p", "2001 A Space Odyssey", 1968, none, none, none, none,
         s("720p"), none},
        {"1917.1080p", "1917", none, none, none, none, none, s("1080p"), none},
        {"1917.2019.1080p", "1917", 2019, none, none, none, none, s("1080p"), none},
        {"Movie.2020.1080p.AMZN.WEB-DL", "Movie", 2020, none, none, none, s("web-dl"), s("1080p"),
         s("AMZN")},
        {"Netflix.Story.2020.1080p.WEB-DL", "Netflix Story", 2020, none, none, none, s("web-dl"),
         s("1080p"), none},
        {"Movie.Name.1080i.HDTV", "Movie Name", none, none, none, none, s("hdtv"), s("1080p"),
         none},
        {"Movie.4K.HDR", "Movie", none, none, none, none, none, s("2160p"), none},
        {"Movie Name 2020 1080p [NAME.MX]", "Movie Name", 2020, none, none, s("NAME"), none,
         s("1080p"), none},
        // Our own: other season/episode forms, site labels, brackets, groups not taken.
        {"Show.Name.3x07.HDTV-LOL.avi", "Show Name", none, 3, 7, s("LOL"), s("hdtv"), none, none},
        {"Show Name Season 2 Episode 10 720p", "Show Name", none, 2, 10, none, none, s("720p"),
         none},
        {"Show.Name.S03.1080p.BluRay.x264-ROVERS", "Show Name", none, 3, none, s("ROVERS"),
         s("bluray"), s("1080p"), none},
        {"Show.Name.E12.WEBRip", "Show Name", none, none, 12, none, s("webrip"), none, none},
        {"www.Torrenting.com - Movie.Title.2018.720p.BluRay", "Movie Title", 2018, none, none, none,
         s("bluray"), s("720p"), none},
        {"[www.site.org] Movie 2010 DVDRip", "Movie", 2010, none, none, none, s("dvd"), none, none},
        {"Movie-Title", "Movie-Title", none, none, none, none, none, none, none},
        {"Movie.2011.1080p.BluRay-1080p", "Movie", 2011, none, none, none, s("bluray"), s("1080p"),
         none},
        {"Movie.2011.720p.WEB-DL-12345", "Movie", 2011, none, none, none, s("web-dl"), s("720p"),
         none},
        {"Movie.2012.1080p [5.1]", "Movie", 2012, none, none, none, none, s("1080p"), none},
        // A tracker tag after the group never hides it.
        {"Movie.2013.720p.WEB.H264-GRP [rarbg]", "Movie", 2013, none, none, s("GRP"), s("web"),
         s("720p"), none},
        {"Film.2014.720p.HDTV-GRP [eztv]", "Film", 2014, none, none, s("GRP"), s("hdtv"), s("720p"),
         none},
        {"[SubsGroup] Anime Title - 1024v2 [720p].mkv", "Anime Title", none, none, 1024,
         s("SubsGroup"), none, s("720p"), none},
        {"Episode 3.mkv", "", none, none, 3, none, none, none, none},
        {"", "", none, none, none, none, none, none, none},
        {"Just Some Words", "Just Some Words", none, none, none, none, none, none, none},
    };
    // Each name is parsed alone, and every field of the result is checked.
    for (const Case& c : cases) expectCase(c, P::parse(QString::fromUtf8(c.name)));
}

// Each class of names the parser used to get wrong, with names of our own.
TEST(ReleaseNameParser, NamesAsTheyComeInTheWild) {
    // The names here cover anime prefixes, frame sizes, source words inside titles, tracker tags
    // after the group, and season words in several languages. In the Cyrillic case the title keeps
    // its " / " separator.
    const Case cases[] = {
        // Anime: [Group] prefixes, "_" and "." separators, absolute numbers.
        {"[Group]_Some_Show_-_07_[720p].mkv", "Some Show", none, none, 7, s("Group"), none,
         s("720p"), none},
        {"[Group].Some.Show.-.07.[1080p]", "Some Show", none, none, 7, s("Group"), none, s("1080p"),
         none},
        {"[Group] Long Show 1098 [1080p].mkv", "Long Show", none, none, 1098, s("Group"), none,
         s("1080p"), none},
        {"[Group] Some Show - 21 [BD 720p AAC] [ABCD1234].mkv", "Some Show", none, none, 21,
         s("Group"), s("bluray"), s("720p"), none},
        {"Some Show - 1001 (1080p)-Group[TGx]", "Some Show", none, none, 1001, s("Group"), none,
         s("1080p"), none},
        // A frame size is a resolution, never a year.
        {"[Group] Some Show - 03 (1920x1080 x264 FLAC)", "Some Show", none, none, 3, s("Group"),
         none, s("1080p"), none},
        {"Some Movie 1920x1080 BluRay-GRP", "Some Movie", none, none, none, s("GRP"), s("bluray"),
         s("1080p"), none},
        // Titles that hold a source or service word.
        {"Madame.Web.2024.1080p.WEBRip.x264-GRP", "Madame Web", 2024, none, none, s("GRP"),
         s("webrip"), s("1080p"), none},
        {"Lucky Star - 01 [BD 720p]", "Lucky Star", none, none, 1, none, s("bluray"), s("720p"),
         none},
        {"Star.Wars.Andor.S01E01.1080p.DSNP.WEB-DL.DDP5.1.H.264-GRP", "Star Wars Andor", none, 1, 1,
         s("GRP"), s("web-dl"), s("1080p"), s("DSNP")},
        {"The.Web.Show.S01E02.HDTV-GRP", "The Web Show", none, 1, 2, s("GRP"), s("hdtv"), none,
         none},
        // Tracker tags after the real -GROUP.
        {"Show.S01E02.1080p.WEB.h264-GRP[TGx]", "Show", none, 1, 2, s("GRP"), s("web"), s("1080p"),
         none},
        {"Show S01E02 720p HDTV x264-GRP [eztv]-[rarbg.com]", "Show", none, 1, 2, s("GRP"),
         s("hdtv"), s("720p"), none},
        // Seasons of three digits and numbered by year.
        {"Show.S004E111.1080p.WEB-DL-GRP", "Show", none, 4, 111, s("GRP"), s("web-dl"), s("1080p"),
         none},
        {"Daily.Show.S2025E86.720p.WEB.h264-GRP", "Daily Show", none, 2025, 86, s("GRP"), s("web"),
         s("720p"), none},
        // Interlaced, bare BD, WEB_DL.
        {"Show_S01E02_1080i_HDTV_MPEG2-GRP", "Show", none, 1, 2, s("GRP"), s("hdtv"), s("1080p"),
         none},
        {"Movie (2010) [BD 1080p]", "Movie", 2010, none, none, none, s("bluray"), s("1080p"), none},
        {"Movie_2019_720p_WEB_DL_x264-GRP", "Movie", 2019, none, none, s("GRP"), s("web-dl"),
         s("720p"), none},
        // Services written out or joined to HD/UHD.
        {"Show.S01E02.1080p.Peacock.WEB-DL-GRP", "Show", none, 1, 2, s("GRP"), s("web-dl"),
         s("1080p"), s("PCOK")},
        {"Show.S01E02.1080p.Disney.WEB-DL-GRP", "Show", none, 1, 2, s("GRP"), s("web-dl"),
         s("1080p"), s("DSNP")},
        {"Show.S01E02.720p.HBOGo.WEB-DL-GRP", "Show", none, 1, 2, s("GRP"), s("web-dl"), s("720p"),
         s("HBO")},
        {"Show.S01E02.German.DL.NetflixUHD.x264-GRP", "Show", none, 1, 2, s("GRP"), none, none,
         s("NF")},
        {"Show.S01E02.German.DL.AmazonHD.x264-GRP", "Show", none, 1, 2, s("GRP"), none, none,
         s("AMZN")},
        {"Show.S01E02.720p.iTunesHD.AVC-GRP", "Show", none, 1, 2, s("GRP"), none, s("720p"),
         s("iT")},
        // Season words in other languages.
        {"Serie - Temporada 2 [HDTV 720p]", "Serie", none, 2, none, none, s("hdtv"), s("720p"),
         none},
        {"Сериал / Show / Сезон 3 / Серия 4 [2019, WEB-DL 1080p]", "Сериал / Show", 2019, 3, 4,
         none, s("web-dl"), s("1080p"), none},
        {"Serie Saison 4 Episode 12 FRENCH HDTV", "Serie", none, 4, 12, none, s("hdtv"), none,
         none},
        {"Serie Staffel 5 German 720p WEB", "Serie", none, 5, none, none, s("web"), s("720p"),
         none},
        {"Serie - Stagione 6 (2021) 1080p", "Serie", 2021, 6, none, none, none, s("1080p"), none},
    };
    // The same whole-result check as the table above.
    for (const Case& c : cases) expectCase(c, P::parse(QString::fromUtf8(c.name)));
}

// Packs and multi-episode files keep every season and episode; the single fields hold the
// first.
TEST(ReleaseNameParser, RangesKeepEveryNumber) {
    // The full expected season and episode lists; an empty list means the name gives none.
    struct Range {
        const char* name;
        QList<int> seasons, episodes;
    };
    // Traced examples: "S01-S03.S05" yields only 1 to 3, so a separate later mark does not extend
    // a range. "Show.1013" yields season 10 and episode 13, with the last two digits taken as the
    // episode. "01 ~ 12" with no season mark fills episodes 1 to 12 and leaves seasons empty.
    const Range cases[] = {
        {"Show.S01-S07.1080p.BluRay.x264-GRP", {1, 2, 3, 4, 5, 6, 7}, {}},
        {"Show.S01-S03.S05.720p", {1, 2, 3}, {}},
        {"Show Season 1, 2 & 4 DVDRip", {1, 2, 4}, {}},
        {"Show.S02E01-E03.720p.HDTV-GRP", {2}, {1, 2, 3}},
        {"Show.S02E01E02.720p", {2}, {1, 2}},
        {"Show.S02E05-07.1080p", {2}, {5, 6, 7}},
        {"Show 3x01-03 HDTV", {3}, {1, 2, 3}},
        {"[Group] Show - 01 ~ 12 [1080p]", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"Show 1ª a 3ª Temporada [720p]", {1, 2, 3}, {}},
        {"Show S01E02 720p", {1}, {2}},
        // Repeated marks, and old scene numbering run together.
        {"Show.S07E22.S07E23.720p.HDTV-GRP", {7}, {22, 23}},
        {"Show - S07E22 - 7x23 - Title [HDTV-720p]", {7}, {22, 23}},
        {"Show - 2x9-2x10 - Title [SDTV]", {2}, {9, 10}},
        {"Show.103.104.720p.HDTV-GRP", {1}, {3, 4}},
        {"Show.1013.HDTV-GRP", {10}, {13}},
        // A number in the episode title is not the end of a run.
        {"Show - 10x12 - 24 Hour People [SDTV]", {10}, {12}},
        {"Show - 5x09 - 100 [720p WEB-DL]", {5}, {9}},
        // A frame size is neither a season nor an episode.
        {"Show - 03 (1920x1080)", {}, {3}},
    };
    for (const Range& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseInfo r = P::parse(QString::fromUtf8(c.name));
        EXPECT_EQ(r.seasons, c.seasons);
        EXPECT_EQ(r.episodes, c.episodes);
        // The single fields must equal the first element of each list, or be unset when the list
        // is empty.
        EXPECT_EQ(r.season, c.seasons.isEmpty() ? std::nullopt : std::optional(c.seasons.first()));
        EXPECT_EQ(r.episode,
                  c.episodes.isEmpty() ? std::nullopt : std::optional(c.episodes.first()));
    }
}

TEST(ReleaseNameParser, SourcePatternsInOrder) {
    // Each name carries a single source word; an empty expected string means no source is found.
    // The last rows check precedence between patterns and word boundaries.
    const std::pair<const char*, const char*> cases[] = {
        {"Movie.2020.Blu-ray.1080p", "bluray"},
        {"Movie.2020.BluRay", "bluray"},
        {"Movie.2020.Blu.Ray", "bluray"},
        {"Movie.2020.BDRip", "bluray"},
        {"Movie.2020.BRRip", "bluray"},
        {"Movie.2020.BD Remux", "bluray"},
        {"Movie.2020.BDMV", "bluray"},
        {"Movie.2020.BD25", "bluray"},
        {"Movie.2020.BD50", "bluray"},
        {"Movie.2020.REMUX", "bluray"},
        {"Movie.2020.WEB-DL", "web-dl"},
        {"Movie.2020.WEBDL", "web-dl"},
        {"Movie.2020.web dl", "web-dl"},
        {"Movie.2020.WEBRip", "webrip"},
        {"Movie.2020.WEB-Rip", "webrip"},
        {"Movie.2020.HDTV", "hdtv"},
        {"Movie.2020.PDTV", "hdtv"},
        {"Movie.2020.DSR", "hdtv"},
        {"Movie.2020.DSRip", "hdtv"},
        {"Movie.2020.SATRip", "hdtv"},
        {"Movie.2020.TVRip", "hdtv"},
        {"Movie.2020.HDTVRip", "hdtv"},
        {"Movie.2020.DVDRip", "dvd"},
        {"Movie.2020.DVD-Rip", "dvd"},
        {"Movie.2020.DVD5", "dvd"},
        {"Movie.2020.DVD9", "dvd"},
        {"Movie.2020.DVDR", "dvd"},
        {"Movie.2020.DVD", "dvd"},
        {"Movie.2020.HDRip", "hdrip"},
        {"Movie.2020.HD-Rip", "hdrip"},
        {"Movie.2020.WEB", "web"},
        {"Movie.2020.VODRip", "web"},
        {"Movie.2020.AMZN", "web"},
        {"Movie.2020.NF", "web"},
        {"Movie.2020.DSNP", "web"},
        {"Movie.2020.HMAX", "web"},
        {"Movie.2020.ATVP", "web"},
        // Earlier patterns win over later ones anywhere in the name.
        {"Movie.2020.WEB.BluRay", "bluray"},
        {"Movie.2020.HDRip.DVD", "dvd"},
        {"Movie.2020.WEBRip.WEB-DL", "web-dl"},
        // Word boundaries: inside a word nothing matches.
        {"Movie.2020.XWEB", ""},
        {"Movie.2020.DVDs", ""},
    };
    for (const auto& [name, source] : cases) {
        SCOPED_TRACE(name);
        const auto got = P::parse(QString::fromUtf8(name)).source;
        // *source is zero only for the empty expectation.
        if (*source)
            EXPECT_EQ(got, QString::fromUtf8(source));
        else
            EXPECT_EQ(got, std::nullopt);
    }
}

TEST(ReleaseNameParser, EveryServiceWordAfterTheFirstQualityTag) {
    // Maps each lower-case word to its canonical code. Two codes are mixed case (iT and iP), and
    // several words share one code, such as amazon and amzn.
    const std::pair<const char*, const char*> words[] = {
        {"amzn", "AMZN"}, {"amazon", "AMZN"}, {"nf", "NF"},   {"netflix", "NF"}, {"dsnp", "DSNP"},
        {"dsny", "DSNP"}, {"hmax", "HMAX"},   {"max", "MAX"}, {"atvp", "ATVP"},  {"hulu", "HULU"},
        {"pcok", "PCOK"}, {"pmtp", "PMTP"},   {"it", "iT"},   {"itunes", "iT"},  {"crav", "CRAV"},
        {"stan", "STAN"}, {"ip", "iP"},       {"hbo", "HBO"}, {"roku", "ROKU"},  {"sho", "SHO"},
        {"skst", "SKST"}, {"now", "NOW"},     {"cr", "CR"},   {"funi", "FUNI"}};
    for (const auto& [word, code] : words) {
        // Scene names write these words in upper case, so the test does too.
        const QString w = QString::fromLatin1(word).toUpper();
        SCOPED_TRACE(word);
        // Here the word sits after the 1080p tag and before WEB-DL, the place where a service is
        // read.
        EXPECT_EQ(
            P::parse(QStringLiteral("Title.2021.1080p.") + w + QStringLiteral(".WEB-DL.x264-GRP"))
                .service,
            QString::fromLatin1(code));
        // Before the first quality tag the word is part of the title, not a service (unless
        // the word is itself a quality tag, as AMZN, NF, DSNP, HMAX and ATVP are).
        const bool isTag = QStringList{"AMZN", "NF", "DSNP", "HMAX", "ATVP"}.contains(w);
        // The five skipped words are also source words; SourcePatternsInOrder maps each of them to
        // "web".
        if (!isTag) {
            EXPECT_EQ(P::parse(QStringLiteral("Title.") + w + QStringLiteral(".2021.1080p.WEB-DL"))
                          .service,
                      std::nullopt);
        }
    }
    // The first service word after the tag wins.
    EXPECT_EQ(P::parse(QStringLiteral("Movie.2020.720p.HULU.NF.WEB-DL")).service, s("HULU"));
}

TEST(ReleaseNameParser, TokensAreLowerCaseWordsOfTheName) {
    // Tokens come from splitting on separators and lower-casing, with accented letters kept. The
    // .mkv extension gives no token, and "WEB-DL" gives two.
    const ReleaseInfo r = P::parse(QStringLiteral("Crème.Brûlée.2019.1080p.WEB-DL-GRP.mkv"));
    EXPECT_EQ(r.tokens,
              (QSet<QString>{QStringLiteral("crème"), QStringLiteral("brûlée"),
                             QStringLiteral("2019"), QStringLiteral("1080p"), QStringLiteral("web"),
                             QStringLiteral("dl"), QStringLiteral("grp")}));
    // The title keeps the original case, while the tokens do not.
    EXPECT_EQ(r.title, QStringLiteral("Crème Brûlée"));
}

TEST(ReleaseNameParser, SourceFamilyJoinsTheWebSources) {
    // A default ReleaseInfo has no source, so it has no family.
    ReleaseInfo r;
    EXPECT_EQ(r.sourceFamily(), std::nullopt);
    // web-dl, webrip and web all collapse to the family "web".
    for (const char* web : {"web-dl", "webrip", "web"}) {
        r.source = QString::fromLatin1(web);
        EXPECT_EQ(r.sourceFamily(), s("web"));
    }
    r.source = QStringLiteral("bluray");
    // Other sources pass through unchanged.
    EXPECT_EQ(r.sourceFamily(), s("bluray"));
}

TEST(ReleaseNameParser, SeveralNamesMerge) {
    // The first name gives only episode 3 and an empty title. The second fills title, season,
    // group, source and resolution, and the tokens are the union of both names'.
    const ReleaseInfo r = P::parse(QStringList{QStringLiteral("Episode 3.mkv"),
                                               QStringLiteral("Show.Name.S01.1080p.WEB-DL-GRP")});
    expectCase({"merged", "Show Name", none, 1, 3, s("GRP"), s("web-dl"), s("1080p"), none}, r);
    EXPECT_TRUE(r.tokens.contains(QStringLiteral("episode")));
    EXPECT_TRUE(r.tokens.contains(QStringLiteral("grp")));

    // The episode never comes from another name; the year comes with a borrowed title only
    // when the first has none.
    const ReleaseInfo e = P::parse(
        QStringList{QStringLiteral("Sample.mkv"), QStringLiteral("Show.S02E09.2019.720p-XYZ")});
    // "Sample.mkv" keeps none of its name as the title; the second name's title is used.
    EXPECT_EQ(e.title, QStringLiteral("Show"));
    EXPECT_EQ(e.season, 2);
    // The second name has E09, yet the episode stays unset.
    EXPECT_EQ(e.episode, std::nullopt);
    EXPECT_EQ(e.group, s("XYZ"));

    const ReleaseInfo y = P::parse(
        QStringList{QStringLiteral("cd1.avi"), QStringLiteral("Old.Movie.1999.DVDRip-AAA")});
    // "cd1.avi" gives no title, so the second name's title is borrowed together with its year
    // 1999.
    EXPECT_EQ(y.title, QStringLiteral("Old Movie"));
    EXPECT_EQ(y.year, 1999);

    // A meaningful first title stays.
    const ReleaseInfo keep = P::parse(QStringList{QStringLiteral("Real.Title.2005.mkv"),
                                                  QStringLiteral("Other.Title.2006.720p")});
    // The first title and its year 2005 are kept over 2006, while the resolution the first name
    // lacks is still filled from the second.
    EXPECT_EQ(keep.title, QStringLiteral("Real Title"));
    EXPECT_EQ(keep.year, 2005);
    EXPECT_EQ(keep.resolution, s("720p"));

    // Empty names and an empty list both give a default ReleaseInfo, compared through
    // ReleaseInfo's operator==.
    EXPECT_EQ(P::parse(QStringList{QString(), QString()}), ReleaseInfo{});
    EXPECT_EQ(P::parse(QStringList{}), ReleaseInfo{});
}

TEST(ReleaseNameParser, QualityWords) {
    // Single tokens only: "5" and lower-case "nf" count, but "5.1" and "DDP5.1" do not, so the
    // match covers the whole word.
    for (const char* yes : {"1080p", "WEB-DL", "H.264", "x265", "DDP", "Atmos", "nf", "5", "SDH"})
        EXPECT_TRUE(P::isQualityWord(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"GROUP", "5.1", "", "movie", "DDP5.1", "webdl2"})
        EXPECT_FALSE(P::isQualityWord(QString::fromLatin1(no))) << no;
}

TEST(ReleaseNameParser, MatchesGivesRangesAndGroups) {
    // Each match gives its range (start, length) and its capture groups. In "a12x b3" the first
    // match "12x" starts at 1 with length 3, and "3" starts at 6 with length 1. The unmatched
    // optional group comes back as a null QString.
    const auto m = P::matches(QStringLiteral(R"((\d+)(x)?)"), QStringLiteral("a12x b3"));
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0].range, (P::Range{1, 3}));
    EXPECT_EQ(m[0].groups, (QStringList{QStringLiteral("12"), QStringLiteral("x")}));
    EXPECT_EQ(m[1].range, (P::Range{6, 1}));
    EXPECT_EQ(m[1].groups, (QStringList{QStringLiteral("3"), QString()}));

    // Matching is case-sensitive unless the third argument is true.
    EXPECT_EQ(P::matches(QStringLiteral("abc"), QStringLiteral("xABCx")).size(), 0);
    EXPECT_EQ(P::matches(QStringLiteral("abc"), QStringLiteral("xABCx"), true).size(), 1);
    // Look-behind and look-ahead in ICU syntax.
    EXPECT_EQ(P::matches(QStringLiteral(R"((?<![0-9])19\d\d(?![0-9]))"),
                         QStringLiteral("1999 21999 1888 1950"))
                  .size(),
              2);
    // An invalid pattern gives an empty list rather than an error.
    EXPECT_TRUE(P::matches(QStringLiteral("(unclosed"), QStringLiteral("(unclosed")).isEmpty());
    // Empty text also gives no matches.
    EXPECT_TRUE(P::matches(QStringLiteral("x"), QString()).isEmpty());
}

TEST(ReleaseNameParser, SameResultsFromManyThreadsAtOnce) {
    const QStringList names = {QStringLiteral("The.Movie.2019.1080p.WEB-DL.DDP5.1.H.264-GROUP.mkv"),
                               QStringLiteral("[Fansubs] Some Show - 07 (1080p) [ABCD1234].mkv"),
                               QStringLiteral("Show.Name.S02E05.720p.HDTV.x264-GRP"),
                               QStringLiteral("Movie Name 2020 1080p [NAME.MX]")};
    // The expected results are computed on this thread before any worker starts, so the workers
    // only read them.
    QList<ReleaseInfo> expected;
    for (const QString& n : names) expected.append(P::parse(n));
    // The counter is atomic because all eight threads increment it.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    // Eight threads run 200 rounds each. Offsetting the index by t keeps different names in flight
    // at the same moment.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                // Cycles through the four names, starting at index t.
                const qsizetype i = (t + round) % names.size();
                if (P::parse(names[i]) != expected[i]) ++mismatches;
                // Arbitrary patterns share the compiled-pattern cache with the fixed ones.
                if (P::matches(QStringLiteral("x%1").arg(round % 7), QStringLiteral("x3 x4"))
                        .size() > 1)
                    ++mismatches;
            }
        });
    // All threads are joined before the counter is read.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}
