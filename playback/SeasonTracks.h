#pragma once
// Track choices carried from one episode of a release to the next: the release a file belongs
// to, what a chosen track is (language and kind), and the track of another file that is the
// same. Pure functions; any thread, never block.

#include "playback/MPVTrack.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/ReleaseInfo.h"
#include "subtitles/SubtitleScorer.h"

#include <QList>

#include <QString>
#include <optional>
#include <vector>

namespace rillow {

// An episode of a release: the same parsed title, season and group make the same release.
struct EpisodeOfRelease {
    QString release;  // "<title>/<season>/<group>", lower case
    int episode = 0;
    bool operator==(const EpisodeOfRelease&) const = default;
};

// Nothing when the name gives no title, season or episode.
std::optional<EpisodeOfRelease> episodeOfRelease(const ReleaseInfo& info);

TrackTraits traitsOf(const MPVTrack& track);

// The track of `kind` to select for a stored choice: the stored number when that track is still
// what was chosen (or nothing is known of what was chosen), else the track with the same
// language and kind (forced or not must agree; SDH or not is preferred), else nothing.
std::optional<int64_t> matchingTrack(const std::vector<MPVTrack>& tracks, MPVTrack::Kind kind,
                                     std::optional<int> storedID,
                                     const std::optional<TrackTraits>& traits);

// The best-ranked online subtitle in the language of `traits`, SDH or not as they say when
// there is one; nothing when no candidate has that language.
std::optional<Ranked> matchingCandidate(const QList<Ranked>& ranked, const TrackTraits& traits);

}  // namespace rillow
