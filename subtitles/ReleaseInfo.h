#pragma once
// What a scene-style release name says about a file: title, year, season, episode, and which
// release it is (group, source, resolution, streaming service). A plain value; any thread.

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace rillow {

struct ReleaseInfo {
    QString title;            // cleaned title words; may be empty
    std::optional<int> year;  // 1900 to 2099
    // The first season and episode the name speaks of; a pack or a multi-episode file names
    // more, and `seasons` and `episodes` hold all of them (ascending, no repeats). When a list
    // is empty while its single field is set (a value built by hand), the single field is the
    // whole list.
    std::optional<int> season;
    std::optional<int> episode;
    QList<int> seasons;
    QList<int> episodes;
    std::optional<QString> group;   // as written
    std::optional<QString> source;  // "bluray", "web-dl", "webrip", "hdtv", "dvd", "hdrip", "web"
    std::optional<QString> resolution;  // "2160p" ... "360p"
    std::optional<QString> service;     // "AMZN", "NF", ...
    QSet<QString> tokens;               // every lower-case word of the name

    // "web" for every web source, so a WEB-DL and a WEBRip compare as the same source.
    std::optional<QString> sourceFamily() const {
        if (!source) return std::nullopt;
        if (*source == u"web-dl" || *source == u"webrip" || *source == u"web")
            return QStringLiteral("web");
        return source;
    }

    QList<int> allSeasons() const { return listOr(seasons, season); }
    QList<int> allEpisodes() const { return listOr(episodes, episode); }
    bool coversSeason(int s) const { return allSeasons().contains(s); }
    bool coversEpisode(int e) const { return allEpisodes().contains(e); }

    bool operator==(const ReleaseInfo&) const = default;

private:
    static QList<int> listOr(const QList<int>& list, std::optional<int> single) {
        if (!list.isEmpty() || !single) return list;
        return {*single};
    }
};

}  // namespace rillow
