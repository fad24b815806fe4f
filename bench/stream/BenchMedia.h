#pragma once
// The streaming benchmark's content: H.264 + AAC at about 4 Mbit/s, 854x480, made once with
// ffmpeg into the media folder as one master of the largest size asked for, and cut from it
// without re-encoding into MP4 with its index at the start ("mp4-start"), MP4 with its index at
// the end ("mp4-end") and MKV ("mkv") of the size asked for.
//
// Threads: the benchmark's main thread; blocks while ffmpeg runs.

#include <QString>

namespace rillow::bench {

inline constexpr int kVideoKbps = 3800;
inline constexpr int kAudioKbps = 128;

// Seconds of content that make `sizeMB` megabytes at the content's bit rate.
int secondsFor(int sizeMB);

// The path of `kind` ("mp4-start", "mp4-end", "mkv") of `sizeMB` in `mediaDir`, made when
// missing; empty when ffmpeg failed.
QString content(const QString& mediaDir, const QString& kind, int sizeMB);

}  // namespace rillow::bench
