#pragma once
// Turns a downloaded subtitle (plain text in any encoding, gzip, ZIP, or an HTML error page)
// into UTF-8-ready text and a format mpv can load, guessing the language when the addon named
// none. Pure functions without state; any thread. `transcode` is CPU-bound (it may decode and
// score a few megabytes a dozen times): the coordinator runs it on a background worker.

#include "subtitles/SubtitleArchive.h"
#include "subtitles/TextDecoding.h"

#include <QByteArrayView>
#include <QString>
#include <optional>

namespace rillow {

// Converted subtitle text and its format: the file extension without a dot, one of "srt",
// "ass", "ssa", "vtt", "sub", "smi", "txt".
struct SubtitleText {
    QString text;
    QString format;
    bool operator==(const SubtitleText&) const = default;
};

namespace SubtitleTranscoder {

struct Result {
    SubtitleText subtitle;
    std::optional<QString> detectedLanguage;  // only when the language had to be guessed
};

// `language`: as the addon gave it, normalised or not. `encodingHint`: the addon's stated
// encoding. `nameHint`: a file name whose extension may tell the format.
Outcome<Result> transcode(QByteArrayView data, const std::optional<QString>& language,
                          const std::optional<QString>& encodingHint,
                          const std::optional<QString>& nameHint);

// Bounds on what one cue may cost the renderer. libass parses a cue's override tags on every
// frame it shows, recursively into nested "\t(" and in time that grows with the square of the
// nesting, and lays out every character: 10,000 nested "\t(" take it 150 ms a frame, 50,000
// over three seconds. No real subtitle comes near these bounds.
inline constexpr int kMaxOverrideDepth = 8;           // parentheses nested in one override block
inline constexpr qsizetype kMaxOverrideBlock = 4096;  // UTF-16 units of one "{\...}" block
inline constexpr qsizetype kMaxCueText = 8192;        // UTF-16 units of one cue's text
// libass lays out every cue shown at a moment against every other on each frame: 100,000 at
// once held a frame for minutes. The bound leaves room for heavy typesetting.
inline constexpr int kMaxSimultaneousCues = 512;

// Drops every override block ("{" ... "}" holding a "\") nested deeper or longer than the
// bounds, and cuts a cue's text at `kMaxCueText` (an ASS line, or the lines under one SRT or
// WebVTT timing line; blank lines stay), and drops the cues (SRT and WebVTT blocks, ASS
// "Dialogue:" lines) that would be shown while `kMaxSimultaneousCues` others are, the later
// ones in the file first. The text is returned unchanged when within bounds.
QString limitRenderCost(const QString& text, const QString& format);

// The format by content first ("WEBVTT", "[Script Info]", SRT timings, MicroDVD frames,
// "<SAMI"), then by the name's extension, else "srt".
QString detectFormat(const QString& text, const std::optional<QString>& name);

}  // namespace SubtitleTranscoder
}  // namespace rillow
