#pragma once
// The names of the mpv properties, commands and events the player uses, in one place: a typo in
// a property name would otherwise fail silently (mpv just reports an unknown property).
//
// Any thread: constants only.

#include <mpv/client.h>
#include <QLatin1String>
#include <cstdint>

namespace rillow::mpvnames {

namespace property {
inline constexpr QLatin1String duration{"duration"};
inline constexpr QLatin1String timePos{"time-pos"};
inline constexpr QLatin1String pause{"pause"};
inline constexpr QLatin1String pausedForCache{"paused-for-cache"};
inline constexpr QLatin1String eofReached{"eof-reached"};
inline constexpr QLatin1String volume{"volume"};
inline constexpr QLatin1String displayWidth{"dwidth"};
inline constexpr QLatin1String displayHeight{"dheight"};
inline constexpr QLatin1String trackList{"track-list"};
inline constexpr QLatin1String subtitleFont{"sub-font"};
inline constexpr QLatin1String audioID{"aid"};
inline constexpr QLatin1String subtitleID{"sid"};
inline constexpr QLatin1String hwdecCodecs{"hwdec-codecs"};
inline constexpr QLatin1String containerFps{"container-fps"};
}  // namespace property

namespace command {
inline constexpr QLatin1String loadFile{"loadfile"};
inline constexpr QLatin1String stop{"stop"};
inline constexpr QLatin1String seek{"seek"};
inline constexpr QLatin1String set{"set"};
inline constexpr QLatin1String subtitleAdd{"sub-add"};
// Arguments of the commands above.
inline constexpr QLatin1String replace{"replace"};
inline constexpr QLatin1String relative{"relative"};
inline constexpr QLatin1String absolute{"absolute"};
inline constexpr QLatin1String absolutePercent{"absolute-percent"};
inline constexpr QLatin1String exact{"exact"};
inline constexpr QLatin1String select{"select"};
inline constexpr QLatin1String automatic{"auto"};
inline constexpr QLatin1String no{"no"};
}  // namespace command

// Event ids as the client's `onEvent` hands them on.
namespace event {
inline constexpr uint32_t fileLoaded = MPV_EVENT_FILE_LOADED;
inline constexpr uint32_t playbackRestart = MPV_EVENT_PLAYBACK_RESTART;
inline constexpr uint32_t endFile = MPV_EVENT_END_FILE;
inline constexpr uint32_t seek = MPV_EVENT_SEEK;
inline constexpr uint32_t shutdown = MPV_EVENT_SHUTDOWN;
}  // namespace event

}  // namespace rillow::mpvnames
