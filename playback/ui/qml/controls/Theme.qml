pragma Singleton
import QtQuick

// The player's palette and timings.
QtObject {
    readonly property color background: "#0c1317"
    readonly property color surface: "#16222a"
    readonly property color divider: "#243541"
    readonly property color primary: "#e6eef2"
    readonly property color secondary: "#8aa1ae"
    readonly property color accent: "#4fc3e8"
    // Glass without a blur behind it: the surface tint, dense enough to read over any picture.
    readonly property color glass: Qt.rgba(22 / 255, 34 / 255, 42 / 255, 0.78)
    readonly property color glassEdge: Qt.rgba(1, 1, 1, 0.08)
    readonly property color shadow: Qt.rgba(0, 0, 0, 0.33)

    readonly property int chromeFade: 250
    readonly property int itemFade: 200
    readonly property int panelSlide: 280
}
