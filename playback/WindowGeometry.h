#pragma once
// The arithmetic of the player's windows: fitting video into a view, fitting the window to the
// video against the screen, the live-resize rules and the aspect lock. Pure functions over
// integer pixel geometry (y grows downwards); any thread.
//
// Rounding is to the nearest integer, halves away from zero.

#include <QMargins>
#include <QRect>
#include <QSize>
#include <optional>

namespace rillow::windowgeometry {

// The smallest size a player window's content may have.
inline constexpr QSize kMinimumSize{300, 120};
// Below this width a window keeps at least the video's height for its width.
inline constexpr int kNarrowWidth = 500;
// The first content size of a player window.
inline constexpr QSize kInitialSize{1280, 720};

// Width ÷ height; 0 for an empty size.
double aspectOf(QSize size);

// The rectangle inside `bounds` (origin 0, 0) that shows a picture of aspect `aspect` whole,
// centred, the rest left to the letterbox. The whole bounds when the aspect is unknown (≤ 0) or
// the bounds are empty.
QRect aspectFit(QSize bounds, double aspect);

// Fit to video: the window keeps its content width and takes the video's shape; when the
// available area is too short for that, it takes the available height (less the frame's
// decorations) and the width of that height. The content's top-left corner stays.
// `content` is the window's content geometry, `frame` its decorations, `available` the
// screen's available geometry. Nothing without a positive video size.
std::optional<QRect> fitToVideo(QRect content, QMargins frame, QSize video, QRect available);

// The size a window takes while the user resizes it without the aspect lock (or before the
// video size is known): at least the minimum, and below `kNarrowWidth` wide never shorter than
// the video's shape at that width. In full screen the proposed size stands.
QSize liveResize(QSize proposed, bool fullScreen, std::optional<QSize> video);

// The size a window takes while the user resizes it with the aspect lock on and the video
// size known: the proposed size corrected to `aspect`, following the edge that moved more
// (relative to `previous`), and at least the minimum in both directions. A size within a pixel
// of the shape stands.
QSize lockedResize(QSize proposed, QSize previous, double aspect);

// The Picture in Picture window's size for a width: the video's shape, `aspect` (16:9 while it
// is unknown, ≤ 0).
QSize pipSize(int width, double aspect);

}  // namespace rillow::windowgeometry
