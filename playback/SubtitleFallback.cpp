/*
 * Scans the tracks once, noting the primary language of the selected audio and collecting the
 * file's own full subtitle tracks. It stops at once when any subtitle track is selected. It then
 * tries the preferred-language rule before the any-track rule.
 */
#include "playback/SubtitleFallback.h"

#include "subtitles/Languages.h"

namespace rillow {

std::optional<int64_t> fallbackSubtitleTrack(const std::vector<MPVTrack>& tracks,
                                             const QStringList& preferred,
                                             SubtitleFallback fallback) {
    std::optional<QString> audio;  // primary language of the first selected audio track
    bool audioSeen = false;
    std::vector<const MPVTrack*> candidates;
    for (const MPVTrack& track : tracks) {
        // Only the first selected audio track counts; later selected audio tracks are ignored.
        if (track.kind == MPVTrack::Kind::audio && track.selected && !audioSeen) {
            audioSeen = true;
            audio = primaryLanguage(track.lang);
        }
        if (track.kind != MPVTrack::Kind::sub) continue;
        if (track.selected) return std::nullopt;
        if (!track.isExternal && !track.isForced) candidates.push_back(&track);
    }
    // A missing audio or track language never counts as heard, so such tracks stay eligible.
    auto heard = [&](const std::optional<QString>& language) {
        return language && audio && *language == *audio;
    };
    if (fallback.matchPreferredLanguage) {
        for (const QString& language : preferred) {
            // A preferred language the viewer already hears is skipped, and the next preferred
            // language is tried.
            if (heard(language)) continue;
            for (const MPVTrack* track : candidates)
                if (primaryLanguage(track->lang) == language) return track->trackID;
        }
    }
    if (fallback.anyTrack) {
        for (const MPVTrack* track : candidates)
            if (!heard(primaryLanguage(track->lang))) return track->trackID;
    }
    return std::nullopt;
}

}  // namespace rillow
