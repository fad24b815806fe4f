#pragma once
// The aspect ratio a window keeps while the user resizes it, told to an X11 window manager
// through the window's WM_NORMAL_HINTS (ICCCM's aspect fields), so that the window manager's own
// resizing keeps the shape. Qt has no call for it and rewrites the hints whenever it changes
// the window's geometry or size limits: set it again after each such change. Elsewhere than on
// X11 it does nothing (the window's own resize handling keeps the shape there).
//
// Threads: main thread.

#include <QSize>
#include <optional>

class QWindow;

namespace rillow {

// `aspect` (width, height), or nothing to let the window take any shape. False when the window
// is not an X11 window (or has none yet).
bool setX11AspectHint(QWindow& window, std::optional<QSize> aspect);

}  // namespace rillow
