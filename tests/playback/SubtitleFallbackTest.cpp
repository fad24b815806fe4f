// The embedded subtitle track the player picks where mpv lacks "subs-fallback" and
// "subs-match-os-language".
#include "playback/SubtitleFallback.h"

#include <gtest/gtest.h>

namespace rillow {
namespace {

// Builds a track; a null lang leaves the language empty, which the audio-without-language case
// relies on.
MPVTrack track(MPVTrack::Kind kind, int64_t id, const char* lang, bool selected = false,
               bool external = false, bool forced = false) {
    MPVTrack t;
    t.kind = kind;
    t.trackID = id;
    if (lang) t.lang = QString::fromLatin1(lang);
    t.selected = selected;
    t.isExternal = external;
    t.isForced = forced;
    return t;
}

constexpr auto kAudio = MPVTrack::Kind::audio;
constexpr auto kSub = MPVTrack::Kind::sub;
// The two flags switch two fallbacks. The case names tie the first to picking a preferred language
// and the second to the first full track, and with both off nothing is picked.
constexpr SubtitleFallback kBoth{true, true};
constexpr SubtitleFallback kLanguageOnly{true, false};
constexpr SubtitleFallback kAnyOnly{false, true};
constexpr SubtitleFallback kNeither{false, false};

// expected is the sub track ID the function should return, or nullopt for no pick.
struct FallbackCase {
    const char* name;
    std::vector<MPVTrack> tracks;
    QStringList preferred;
    SubtitleFallback fallback;
    std::optional<int64_t> expected;
};

TEST(SubtitleFallbackTest, PicksWhatNewerMpvWouldPick) {
    const FallbackCase cases[] = {
        {"a preferred language wins over an earlier track",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "fre"), track(kSub, 2, "eng")},
         {"en"},
         kBoth,
         2},
        {"preferred languages in their order",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "eng"), track(kSub, 2, "ger")},
         {"de", "en"},
         kLanguageOnly,
         2},
        {"no preferred match: the first full track",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "fre"), track(kSub, 2, "spa")},
         {"en"},
         kBoth,
         1},
        {"language matching alone picks no other language",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "fre")},
         {"en"},
         kLanguageOnly,
         std::nullopt},
        {"a selected subtitle is left alone",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "fre", true), track(kSub, 2, "eng")},
         {"en"},
         kBoth,
         std::nullopt},
        {"forced and external tracks are not full tracks",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "eng", false, false, true),
          track(kSub, 2, "eng", false, true), track(kSub, 3, "ita")},
         {"en"},
         kBoth,
         3},
        {"subtitles in the language heard are not picked",
         {track(kAudio, 1, "eng", true), track(kSub, 1, "eng")},
         {"en"},
         kBoth,
         std::nullopt},
        {"the selected audio track decides the language heard",
         {track(kAudio, 1, "eng"), track(kAudio, 2, "jpn", true), track(kSub, 1, "eng")},
         {"en"},
         kLanguageOnly,
         1},
        {"audio without a language hides nothing",
         {track(kAudio, 1, nullptr, true), track(kSub, 4, "eng")},
         {},
         kAnyOnly,
         4},
        {"an mpv with both options: nothing to do",
         {track(kAudio, 1, "jpn", true), track(kSub, 1, "eng")},
         {"en"},
         kNeither,
         std::nullopt},
        {"no subtitle tracks", {track(kAudio, 1, "jpn", true)}, {"en"}, kBoth, std::nullopt},
    };
    for (const FallbackCase& c : cases)
        EXPECT_EQ(fallbackSubtitleTrack(c.tracks, c.preferred, c.fallback), c.expected) << c.name;
}

}  // namespace
}  // namespace rillow
