#pragma once
// Season and episode numbering of a release name: the part of the release-name parser that
// reads "S01E02", "3x07", "Season 1-4", "Temporada 2", "Сезон 5", "E01-E03", "Episode 12",
// anime absolute numbers ("Show - 07", "[Group] Show 1098") and packs that cover several
// seasons or episodes. Internal to the parser; pure functions, any thread.

#include <QList>
#include <QStringView>
#include <initializer_list>
#include <optional>
#include <utility>

namespace rillow::ReleaseNameParser::detail {

struct Numbering {
    QList<int> seasons;   // ascending, no repeats
    QList<int> episodes;  // ascending, no repeats
    qsizetype cut = -1;   // where the first marker that gave a number starts; -1 when none
    QList<std::pair<qsizetype, qsizetype>> spans;  // text the markers took, [start, end)
    std::optional<int> year;                       // a year glued to an episode: "2023E43"
    qsizetype titleStart = 0;                      // past a leading absolute number: "1125 - Title"
};

// Where the quality tags of a name start: the first of any kind and the first technical one
// (resolution, source, codec, audio, frame size); the text length when there is none. Edition
// and language words ("COMPLETE", "UNCUT", "FRENCH") may come before a season mark, technical
// tags do not.
struct Tags {
    qsizetype first = 0;
    qsizetype technical = 0;
};
Tags findTags(QStringView text);

// `body` is the name after its leading brackets and site label, with "_" read as a blank, and
// `tags` its quality tags. Bare anime numbers only count before the first tag, season marks
// without an episode ("S02") only before the first technical one. `anime` is true when the
// name started with a bracketed group, the style in which a bare number is an absolute
// episode.
Numbering findNumbering(QStringView body, const Tags& tags, bool anime);

// Where the first quality tag at or after `from` starts, and whether one starts exactly at
// `at`.
std::optional<qsizetype> firstQualityTag(QStringView text, qsizetype from = 0);
bool qualityTagAt(QStringView text, qsizetype at);

// Whether `text` holds `needle` (or any of `needles`), ignoring case; needles are written in
// lower case. A cheap test before a pattern that needs one of them.
bool containsIgnoringCase(QStringView text, QStringView needle);
bool containsAny(QStringView text, std::initializer_list<QStringView> needles);

}  // namespace rillow::ReleaseNameParser::detail
