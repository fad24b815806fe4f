import QtQuick
import Rillow.Player

// "No playable media found.": any click closes the window.
MouseArea {
    id: overlay

    signal closeRequested

    acceptedButtons: Qt.AllButtons
    onClicked: closeRequested()

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.001)
    }

    GlassPanel {
        anchors.centerIn: parent
        radius: 16
        width: Math.min(column.implicitWidth, 360 - 56) + 56
        height: column.implicitHeight + 56

        Column {
            id: column

            anchors.centerIn: parent
            width: Math.min(implicitWidth, 360 - 56)
            spacing: 10

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 32
                height: 32
                symbol: "film.stack"
                color: Theme.secondary
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "No playable media found."
                color: Theme.primary
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "This torrent doesn't contain any audio or video files."
                color: Theme.secondary
                font.pixelSize: 13
            }
            Item {
                width: 1
                height: 4
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Click anywhere to close"
                color: Theme.secondary
                opacity: 0.7
                font.pixelSize: 11
            }
        }
    }
}
