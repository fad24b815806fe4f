/*
 * Implements the window arithmetic declared in the header. Every function turns integer sizes into
 * a width-to-height ratio and rounds results back to whole pixels through one helper. aspectFit
 * letterboxes a picture inside a view, fitToVideo and pipSize shape a window to the video, and
 * liveResize and lockedResize correct a size the user proposes while dragging.
 */
#include "playback/WindowGeometry.h"

#include <algorithm>
#include <cmath>

namespace rillow::windowgeometry {

namespace {

int rounded(double value) {
    return static_cast<int>(std::round(value));
}

bool isPositive(QSize size) {
    return size.width() > 0 && size.height() > 0;
}

}  // namespace

double aspectOf(QSize size) {
    return isPositive(size) ? double(size.width()) / size.height() : 0;
}

QRect aspectFit(QSize bounds, double aspect) {
    const int width = bounds.width();
    const int height = bounds.height();
    if (aspect <= 0 || width <= 0 || height <= 0) return QRect(QPoint(0, 0), bounds);
    // A picture narrower than the bounds takes the full height and is pillarboxed: bounds 1000×500
    // at aspect 1.5 give fitted 750 and x = 125.
    if (aspect < double(width) / height) {
        const int fitted = rounded(height * aspect);
        return QRect(rounded((width - fitted) / 2.0), 0, fitted, height);
    }
    // Otherwise it takes the full width and is letterboxed: 1000×800 at 16:9 gives height
    // round(562.5) = 563 and y = round(118.5) = 119.
    const int fitted = rounded(width / aspect);
    return QRect(0, rounded((height - fitted) / 2.0), width, fitted);
}

std::optional<QRect> fitToVideo(QRect content, QMargins frame, QSize video, QRect available) {
    if (!isPositive(video)) return std::nullopt;
    const double aspect = aspectOf(video);
    int width = content.width();
    int height = rounded(width / aspect);
    // The height the screen leaves after the frame's top and bottom decorations; a non-positive
    // room leaves the video's height uncapped.
    const int room = available.height() - frame.top() - frame.bottom();
    // Example: content width 1920 at 16:9 wants 1080; with room 1000 the height becomes 1000 and
    // the width round(1777.8) = 1778.
    if (room > 0 && room < height) {
        height = room;
        width = rounded(aspect * height);
    }
    return QRect(content.topLeft(), QSize(width, height));
}

QSize liveResize(QSize proposed, bool fullScreen, std::optional<QSize> video) {
    if (fullScreen) return proposed;
    const int width = std::max(proposed.width(), kMinimumSize.width());
    int height = std::max(proposed.height(), kMinimumSize.height());
    // Example: width 400 with a 4:3 video gives shaped 300, so a proposed height of 200 becomes
    // 300, while a taller proposal stands.
    if (width < kNarrowWidth && video && isPositive(*video)) {
        const int shaped = rounded(width / aspectOf(*video));
        if (height <= shaped) height = shaped;
    }
    return {width, height};
}

QSize lockedResize(QSize proposed, QSize previous, double aspect) {
    if (aspect <= 0) return proposed.expandedTo(kMinimumSize);
    // The window manager keeps the shape with its own rounding (Openbox truncates); correcting
    // that by a pixel gets truncated again, and the window walks smaller with every round.
    const bool inShape = std::abs(proposed.height() - proposed.width() / aspect) < 1.0 ||
                         std::abs(proposed.width() - proposed.height() * aspect) < 1.0;
    // A proposal already in shape and above the minimum is returned untouched, which stops the
    // rounding walk described above.
    if (inShape && proposed.width() >= kMinimumSize.width() &&
        proposed.height() >= kMinimumSize.height())
        return proposed;
    const double widthChange = std::abs(proposed.width() - previous.width());
    // Scaling by aspect puts both changes in width pixels: aspect 2, previous 800×400, proposed
    // 820×405 gives 20 against 10, so the width leads and the height becomes 410.
    const double heightChange = std::abs(proposed.height() - previous.height()) * aspect;
    int width = proposed.width();
    int height = proposed.height();
    if (widthChange >= heightChange)
        height = rounded(width / aspect);
    else
        width = rounded(height * aspect);
    // Clamping the width can leave a wide aspect under the minimum height, hence the second clamp:
    // aspect 4 gives 300×75, then 480×120.
    if (width < kMinimumSize.width()) {
        width = kMinimumSize.width();
        height = rounded(width / aspect);
    }
    if (height < kMinimumSize.height()) {
        height = kMinimumSize.height();
        width = rounded(height * aspect);
    }
    return {width, height};
}

QSize pipSize(int width, double aspect) {
    if (aspect <= 0) aspect = 16.0 / 9.0;
    // The floor of 1 keeps a very wide aspect from producing a zero height.
    return {width, std::max(1, rounded(width / aspect))};
}

}  // namespace rillow::windowgeometry
