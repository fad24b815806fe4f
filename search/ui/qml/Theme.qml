pragma Singleton
import QtQuick

// Colours and the spring curves of the search bar.
QtObject {
    readonly property color tint: Qt.rgba(79 / 255, 195 / 255, 232 / 255, 1)
    readonly property color accent: tint
    readonly property color panel: "#23272e"
    readonly property color panelTranslucent: Qt.rgba(0.11, 0.12, 0.14, 0.86)
    readonly property color scrim: Qt.rgba(0, 0, 0, 0.28)
    readonly property color primary: "#f2f4f7"
    readonly property color secondary: "#98a2ad"
    readonly property color danger: "#ff5f57"
    readonly property color outline: Qt.rgba(1, 1, 1, 0.14)
    readonly property int queryFontSize: 26

    // A spring of response r and damping fraction z, as Qt Quick's SpringAnimation takes it:
    // it steps every 16 ms by v += spring * d - damping * v, so spring = (2π / r)² × 0.016 and
    // damping = 2 z (2π / r) × 0.016. Response 0.3 s: spring 7.02; z 0.7: 0.469; z 0.6: 0.402.
    readonly property real springStiffness: 7.02
    readonly property real fanDamping: 0.469
    readonly property real panelDamping: 0.402
}
