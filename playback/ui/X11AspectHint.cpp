#include "playback/ui/X11AspectHint.h"

#include <xcb/xcb.h>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace rillow {

namespace {

// WM_SIZE_HINTS: flags, x, y, width, height, min width and height, max width and height, width
// and height increments, min aspect (numerator, denominator), max aspect, base width and
// height, gravity.
constexpr int kFields = 18;
constexpr uint32_t kAspectFlag = 1u << 7;  // PAspect
constexpr int kMinAspect = 11;
constexpr int kMaxAspect = 13;

}  // namespace

bool setX11AspectHint(QWindow& window, std::optional<QSize> aspect) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !window.handle()) return false;
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window.winId());

    // Qt's hints stay as they are; only the aspect fields change.
    uint32_t hints[kFields] = {};
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, id, XCB_ATOM_WM_NORMAL_HINTS,
                                                XCB_ATOM_WM_SIZE_HINTS, 0, kFields),
                               nullptr);
    if (reply) {
        const int length = xcb_get_property_value_length(reply);
        std::memcpy(hints, xcb_get_property_value(reply),
                    static_cast<size_t>(std::min<int>(length, sizeof hints)));
        std::free(reply);
    }
    if (aspect && aspect->width() > 0 && aspect->height() > 0) {
        hints[0] |= kAspectFlag;
        hints[kMinAspect] = hints[kMaxAspect] = static_cast<uint32_t>(aspect->width());
        hints[kMinAspect + 1] = hints[kMaxAspect + 1] = static_cast<uint32_t>(aspect->height());
    } else {
        hints[0] &= ~kAspectFlag;
    }
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, kFields, hints);
    xcb_flush(connection);
    return true;
}

}  // namespace rillow
