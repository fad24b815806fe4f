import QtQuick
import QtQuick.Shapes
import Rillow.Player

// While a drag hovers the window: a dark veil, a dashed outline, and "Drop to play" or
// "Can't play that".
Item {
    id: overlay

    property bool playable: true
    readonly property color edge: playable ? Theme.accent : Theme.secondary

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.35)
    }

    Shape {
        id: outline

        readonly property real inset: 12 + 1
        readonly property real r: 16

        anchors.fill: parent
        antialiasing: true

        ShapePath {
            strokeColor: overlay.edge
            strokeWidth: 2
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            // In units of the stroke width: dashes of 8, gaps of 6.
            dashPattern: [4, 3]
            startX: outline.inset + outline.r
            startY: outline.inset
            PathLine { x: outline.width - outline.inset - outline.r; y: outline.inset }
            PathArc { x: outline.width - outline.inset; y: outline.inset + outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: outline.width - outline.inset; y: outline.height - outline.inset - outline.r }
            PathArc { x: outline.width - outline.inset - outline.r; y: outline.height - outline.inset; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: outline.inset + outline.r; y: outline.height - outline.inset }
            PathArc { x: outline.inset; y: outline.height - outline.inset - outline.r; radiusX: outline.r; radiusY: outline.r }
            PathLine { x: outline.inset; y: outline.inset + outline.r }
            PathArc { x: outline.inset + outline.r; y: outline.inset; radiusX: outline.r; radiusY: outline.r }
        }
    }

    GlassPanel {
        anchors.centerIn: parent
        radius: height / 2
        width: row.implicitWidth + 36
        height: row.implicitHeight + 20

        Row {
            id: row

            anchors.centerIn: parent
            spacing: 10

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 17
                height: 17
                symbol: overlay.playable ? "play.fill" : "play.slash"
                color: Theme.primary
            }
            Text {
                objectName: "dropText"
                anchors.verticalCenter: parent.verticalCenter
                text: overlay.playable ? "Drop to play" : "Can't play that"
                color: Theme.primary
                font.pixelSize: 15
                font.weight: Font.Medium
            }
        }
    }
}
