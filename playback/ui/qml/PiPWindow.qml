// The Picture in Picture window: the mirrored video, dragged by pressing on it, with its
// buttons shown while the pointer is over the window and a corner grip to resize it.
import QtQuick
import QtQuick.Controls
import Rillow.Player

Item {
    id: root

    required property PiPController pip

    anchors.fill: parent

    VideoFrameView {
        objectName: "pipVideo"
        anchors.fill: parent
    }

    MouseArea {
        anchors.fill: parent
        onPressed: root.pip.startMove()
    }

    HoverHandler {
        id: hover
    }

    Rectangle {
        id: bar

        objectName: "pipControls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: buttons.implicitHeight + 12
        color: "#b0000000"
        visible: hover.hovered

        Row {
            id: buttons

            anchors.centerIn: parent
            spacing: 6

            Button {
                objectName: "pipSkipBack"
                text: "−15"
                flat: true
                onClicked: root.pip.skipBackward()
            }
            Button {
                objectName: "pipPlayPause"
                text: root.pip.isPlaying ? "Pause" : "Play"
                flat: true
                onClicked: root.pip.isPlaying ? root.pip.pause() : root.pip.play()
            }
            Button {
                objectName: "pipStop"
                text: "Stop"
                flat: true
                onClicked: root.pip.stop()
            }
            Button {
                objectName: "pipSkipForward"
                text: "+15"
                flat: true
                onClicked: root.pip.skipForward()
            }
            Button {
                objectName: "pipClose"
                text: "Close"
                flat: true
                onClicked: root.pip.close()
            }
        }
    }

    Rectangle {
        objectName: "pipResizeGrip"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        width: 14
        height: 14
        color: "#60ffffff"
        visible: hover.hovered

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.SizeFDiagCursor
            onPressed: root.pip.startResize()
        }
    }
}
