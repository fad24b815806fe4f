import QtQuick
import QtQuick.Controls

// A menu of the control bar: opaque, in the player's colours, whatever the style's own look
// (over a moving picture a translucent menu cannot be read).
Menu {
    palette.base: Theme.surface
    palette.window: Theme.surface
    palette.text: Theme.primary
    palette.windowText: Theme.primary
    palette.buttonText: Theme.primary
    palette.brightText: Theme.primary
    palette.highlight: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)
    palette.highlightedText: Theme.primary
    palette.mid: Theme.divider
    palette.dark: Theme.divider
    palette.light: Theme.divider

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 32
        color: Theme.surface
        border.color: Theme.divider
        border.width: 1
        radius: 8
    }
}
