import QtQuick
import QtQuick.Shapes
import Rillow.Player

// Waiting for data: a spinner in the accent colour on black, inside a border that breathes,
// red while the torrent is still connecting and white once it is fetching; under it, when the
// download can play on without waiting ("Ready in 12 s").
Item {
    id: overlay

    property bool connecting: false
    property string readyText: ""
    // The glow's phase, 0…1, breathing every 0.9 s while the overlay shows.
    property real glowPulse: 0

    implicitWidth: 96
    implicitHeight: 96

    SequentialAnimation on glowPulse {
        running: overlay.visible
        loops: Animation.Infinite
        NumberAnimation {
            from: 0
            to: 1
            duration: 900
            easing.type: Easing.InOutQuad
        }
        NumberAnimation {
            from: 1
            to: 0
            duration: 900
            easing.type: Easing.InOutQuad
        }
    }

    property color edge: connecting ? "#ff3b30" : "white"
    Behavior on edge {
        ColorAnimation {
            duration: 300
            easing.type: Easing.InOutQuad
        }
    }

    // The glow: the border's colour spread outwards, wider and brighter at the pulse's peak.
    Repeater {
        model: 4
        Rectangle {
            required property int index
            readonly property real spread: (index + 1) / 4 * (4 + 12 * overlay.glowPulse)

            anchors.centerIn: parent
            width: overlay.width + 2 * spread
            height: overlay.height + 2 * spread
            radius: 16 + spread
            color: "transparent"
            border.width: 1.5
            border.color: Qt.rgba(overlay.edge.r, overlay.edge.g, overlay.edge.b,
                                  0.22 * (1 - index / 4) * (0.5 + 0.5 * overlay.glowPulse))
        }
    }

    Rectangle {
        objectName: "bufferingPanel"
        anchors.fill: parent
        radius: 16
        color: "black"
        border.width: 1.5
        border.color: Qt.rgba(overlay.edge.r, overlay.edge.g, overlay.edge.b,
                              0.5 + 0.5 * overlay.glowPulse)
    }

    Shape {
        id: spinner

        anchors.centerIn: parent
        width: 48
        height: 48
        antialiasing: true

        ShapePath {
            strokeColor: Theme.accent
            strokeWidth: 4
            fillColor: "transparent"
            capStyle: ShapePath.RoundCap
            PathAngleArc {
                centerX: 24
                centerY: 24
                radiusX: 21
                radiusY: 21
                startAngle: 0
                sweepAngle: 270
            }
        }

        RotationAnimator on rotation {
            running: overlay.visible
            from: 0
            to: 360
            duration: 1000
            loops: Animation.Infinite
        }
    }

    Text {
        objectName: "readyText"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: parent.bottom
        anchors.topMargin: 20
        visible: text !== ""
        text: overlay.readyText
        color: Theme.primary
        // It lies over the video: outlined, it reads on a bright picture too.
        style: Text.Outline
        styleColor: "black"
        font.pixelSize: 13
    }
}
