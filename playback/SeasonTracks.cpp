/*
 * Groups files into releases and carries a chosen subtitle or audio track from one episode to the
 * next. `episodeOfRelease` builds the release key. `traitsOf` turns an mpv track into language,
 * forced and SDH flags. `matchingTrack` and `matchingCandidate` use those traits to find the same
 * choice among another file's tracks or among online candidates, in list order.
 */
#include "playback/SeasonTracks.h"

#include "subtitles/Languages.h"

namespace rillow {

std::optional<EpisodeOfRelease> episodeOfRelease(const ReleaseInfo& info) {
    const QString title = info.title.trimmed().toLower();
    // `season` and `episode` are only tested for presence, so season 0 still counts. A missing
    // group leaves the key ending in "/": title " Show " with season 2 and no group gives
    // "show/2/".
    if (title.isEmpty() || !info.season || !info.episode) return std::nullopt;
    const QString group = info.group.value_or(QString()).toLower();
    return EpisodeOfRelease{
        title + QLatin1Char('/') + QString::number(*info.season) + QLatin1Char('/') + group,
        *info.episode};
}

TrackTraits traitsOf(const MPVTrack& track) {
    return TrackTraits{normalizedLanguage(track.lang), track.isForced, track.isHearingImpaired};
}

std::optional<int64_t> matchingTrack(const std::vector<MPVTrack>& tracks, MPVTrack::Kind kind,
                                     std::optional<int> storedID,
                                     const std::optional<TrackTraits>& traits) {
    const MPVTrack* numbered = nullptr;
    // When several tracks share the stored number and kind, the last one wins. Without `storedID`
    // there is none.
    for (const MPVTrack& track : tracks)
        if (storedID && track.kind == kind && track.trackID == *storedID) numbered = &track;
    // Without a known language there is nothing to match on, so only the stored number can be
    // used.
    if (!traits || !traits->language) {
        if (numbered) return numbered->trackID;
        return std::nullopt;
    }
    if (numbered && traitsOf(*numbered) == *traits) return numbered->trackID;
    const MPVTrack* best = nullptr;
    for (const MPVTrack& track : tracks) {
        if (track.kind != kind) continue;
        const TrackTraits candidate = traitsOf(track);
        if (candidate.language != traits->language || candidate.forced != traits->forced) continue;
        const bool exact = candidate.hearingImpaired == traits->hearingImpaired;
        // The first track with the same language and forced flag is taken. A later one replaces it
        // only when its SDH flag matches and the current best's does not. So the earliest exact
        // match wins, and failing that the earliest one.
        if (!best || (exact && traitsOf(*best).hearingImpaired != traits->hearingImpaired))
            best = &track;
    }
    if (best) return best->trackID;
    return std::nullopt;
}

std::optional<Ranked> matchingCandidate(const QList<Ranked>& ranked, const TrackTraits& traits) {
    if (!traits.language) return std::nullopt;
    const std::optional<QString> wanted = primaryLanguage(traits.language);
    std::optional<Ranked> sameLanguage;
    for (const Ranked& entry : ranked) {
        if (primaryLanguage(entry.candidate.language) != wanted) continue;
        // `ranked` is in rank order, so the first entry whose SDH flag also matches is returned at
        // once. Otherwise the first entry in that language is returned.
        if (entry.candidate.isHearingImpaired == traits.hearingImpaired) return entry;
        if (!sameLanguage) sameLanguage = entry;
    }
    return sameLanguage;
}

}  // namespace rillow
