#pragma once
// The rules of the on-screen controls that need no pixels: which items the control bar shows at a
// width, the volume slider's width, the time texts, the slider arithmetic (pointer to fraction,
// knob, tooltip), the columns of the download map, the mute button's symbol, the labels of the
// online subtitle menu and the checked rows of the track menus.
//
// Pure functions over plain values, lengths in device-independent pixels; any thread, never
// block. The views in playback/ui draw what these compute.

#include "playback/MPVTrack.h"
#include "subtitles/SubtitleScorer.h"

#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <span>

namespace rillow::controlrules {

// The slider's knob diameter and track height.
inline constexpr double kKnob = 12;
inline constexpr double kTrackHeight = 4;
// The volume slider's full width, and the video widths over which it grows to it.
inline constexpr double kVolumeSliderWidth = 80;
inline constexpr double kVolumeSliderFrom = 255;
inline constexpr double kVolumeSliderSpan = 100;
// The tooltip keeps this far from the slider's ends and floats this far above it.
inline constexpr double kTipInset = 2;
inline constexpr double kTipGap = 8;
// Online subtitle titles longer than this are cut in the middle.
inline constexpr int kMenuTitleLength = 64;

// What the control bar (and the title line above it) shows in a video area `width` wide.
// Play/pause and the seek bar are always there.
struct BarItems {
    bool title = false;
    bool elapsed = false;
    bool remaining = false;
    bool volumeGroup = false;
    bool audioMenu = false;
    bool subtitleMenu = false;
    bool pictureInPicture = false;
    bool fullScreen = false;
    bool operator==(const BarItems&) const = default;
};
BarItems barItemsAt(double width);

// The volume slider in a video area `width` wide: it exists only beyond 255, grows from nothing
// to 80 between 255 and 355, and is shown once wider than half a pixel.
struct VolumeSlider {
    bool exists = false;
    bool shown = false;
    double width = 0;
    bool operator==(const VolumeSlider&) const = default;
};
VolumeSlider volumeSliderAt(double width);

// "m:ss" below an hour, "h:mm:ss" from then on, of the whole seconds (rounded down); "0:00"
// for a negative, infinite or undefined value.
QString formatTime(double seconds);
// "-" and the formatted time left at `fraction` of `duration` (never below zero).
QString remainingText(double duration, double fraction);

// The fraction of a pointer at `pointer` over a slider whose frame starts at `left` and is
// `width` wide: the knob's centre follows the pointer, so the first and last half-knob map to 0
// and 1.
double fractionAt(double pointer, double left, double width, double knob = kKnob);
// The knob's left edge in a slider `width` wide showing `fraction` (clamped to 0…1).
double knobX(double fraction, double width, double knob = kKnob);

// The tooltip's centre in the slider's coordinates (y grows downwards, 0 at the slider's top):
// over the pointer at `hoverX`, kept whole inside the slider's width once its size is known
// (an empty `tipSize` means not measured yet), floating above the slider.
QPointF tooltipCentre(double hoverX, double width, QSizeF tipSize);

// One drawn column of the download map: x in whole pixels from the track's left end, and the
// fill's opacity (0.35 for a sliver of downloaded pieces up to 1 for all of them).
struct PieceColumn {
    int x = 0;
    double opacity = 0;
    bool operator==(const PieceColumn&) const = default;
};
// The columns of a track `width` wide (truncated, at least one) showing `bits`, one per piece:
// each column averages the pieces it covers; columns with none downloaded are left out.
QList<PieceColumn> pieceColumns(const QList<bool>& bits, double width);

// The mute button: the crossed speaker at or below 0, then one, two or three waves (below 45,
// below 90, from 90); its tooltip "Unmute" at or below 0, else "Mute".
QString muteSymbol(double volume);
QString muteTooltip(double volume);

// A title of at most `kMenuTitleLength` characters (code points): a longer one keeps its first
// 42, "…" and its last 21.
QString shortenedMenuTitle(const QString& title);
// The online subtitle menu's label of `entry`: its shortened title, then " — " and the tags that
// apply, in order: "matches this file" (else "same release"), "SDH", "machine translated",
// "loading…" (else "couldn't load").
QString subtitleEntryLabel(const Ranked& entry, bool downloading, bool failed);

// The checked row of the audio menu: the first selected audio track's id; none when no track
// is selected.
std::optional<int64_t> checkedAudioTrack(std::span<const MPVTrack> tracks);
// The checked row of the subtitle menu: the first selected subtitle track's id, else -1 ("Off").
int64_t checkedSubtitleTrack(std::span<const MPVTrack> tracks);

// What a drop hands on: its locations, then each text that is itself a magnet or web link (a
// magnet link dragged as text), without repeats.
QList<QUrl> dropLocations(const QList<QUrl>& locations, const QStringList& texts);

}  // namespace rillow::controlrules
