import QtQuick

// One of the three circular buttons beside the capsule: library, history, favourites.
Rectangle {
    id: side
    required property QtObject barState
    required property int mode
    required property string symbol
    required property string label
    property bool settled: false

    width: 54
    height: 54
    radius: 27
    color: barState.selection === mode ? Theme.tint : (hover.hovered ? "#343a43" : Theme.panel)
    border.width: 1
    border.color: settled ? Theme.outline : "transparent"
    Behavior on border.color { ColorAnimation { duration: 150; easing.type: Easing.OutQuad } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: barState.selectMode(mode)

    // The shadow fades in once the fan has settled.
    Rectangle {
        z: -1
        anchors.fill: parent
        anchors.topMargin: 3
        anchors.bottomMargin: -3
        radius: parent.radius
        color: Qt.rgba(0, 0, 0, 0.35)
        opacity: side.settled ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 150; easing.type: Easing.OutQuad } }
    }
    Symbol {
        anchors.centerIn: parent
        symbol: side.symbol
        size: 24
        tint: barState.selection === mode ? "white" : Theme.primary
    }
    HoverHandler {
        id: hover
        onHoveredChanged: side.barState.hoverMode(side.mode, hovered)
    }
    TapHandler { onTapped: side.barState.selectMode(side.mode) }
}
