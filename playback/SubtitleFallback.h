#pragma once
// The embedded subtitle track that newer mpv releases pick by themselves at load
// ("subs-match-os-language", "subs-fallback"), chosen by the player where this mpv lacks those
// options, so that a file's own subtitles show the same on every mpv.
//
// Pure function; any thread; never blocks.

#include "playback/MPVTrack.h"

#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace rillow {

struct SubtitleFallback {
    bool matchPreferredLanguage = false;  // stands in for "subs-match-os-language"
    bool anyTrack = false;                // stands in for "subs-fallback"
};

// Nothing when a subtitle track is already selected. Otherwise, among the file's own full
// tracks (neither external nor forced): with `matchPreferredLanguage`, the first track in one of
// `preferred` (primary subtags, in order); with `anyTrack`, the first track at all. A track in
// the language of the selected audio is never picked: who hears it needs no subtitles.
std::optional<int64_t> fallbackSubtitleTrack(const std::vector<MPVTrack>& tracks,
                                             const QStringList& preferred,
                                             SubtitleFallback fallback);

}  // namespace rillow
