import QtQuick

// A round button showing one symbol (the field's trailing button, the delete buttons).
Item {
    id: button
    property string symbol
    property string label
    property int diameter: 34
    property color tint: Theme.secondary
    property color hoverTint: Theme.primary
    readonly property bool hovering: hover.hovered
    signal clicked()

    width: diameter
    height: diameter
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

    Symbol {
        anchors.centerIn: parent
        symbol: button.symbol
        size: Math.round(button.diameter * 0.56)
        tint: button.hovering ? button.hoverTint : button.tint
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: button.clicked() }
}
