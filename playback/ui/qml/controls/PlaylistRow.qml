import QtQuick
import QtQuick.Controls
import Rillow.Player

// One file of the playlist: its number (or a speaker while it plays) and its name.
AbstractButton {
    id: row

    // From the playlist's model.
    required property string title
    required property bool isPlaying
    property int number: 1

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    implicitHeight: Math.max(label.implicitHeight, 16) + 16
    leftPadding: 10
    rightPadding: 10

    background: Rectangle {
        radius: 8
        color: row.isPlaying ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.16)
             : row.hovered ? Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.08)
             : "transparent"
    }

    contentItem: Row {
        spacing: 10

        Item {
            width: 20
            height: label.implicitHeight
            anchors.verticalCenter: parent.verticalCenter

            SymbolIcon {
                anchors.centerIn: parent
                visible: row.isPlaying
                width: 13
                height: 13
                symbol: "speaker.wave.2.fill"
                color: Theme.accent
            }
            Text {
                anchors.centerIn: parent
                visible: !row.isPlaying
                text: row.number
                color: Theme.secondary
                font.pixelSize: 11
                font.family: "monospace"
            }
        }
        Text {
            id: label

            anchors.verticalCenter: parent.verticalCenter
            width: row.availableWidth - 30
            text: row.title
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: row.isPlaying ? Theme.primary : Theme.secondary
            font.pixelSize: 12
        }
    }
}
