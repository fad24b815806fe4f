import QtQuick
import QtQuick.Controls
import Rillow.Player

// The files of a season pack or folder, the one playing marked; picking one plays it.
Rectangle {
    id: panel

    property var files: null
    signal select(int fileIndex)

    color: Theme.surface

    Rectangle {
        width: 1
        height: parent.height
        color: Theme.divider
    }

    Text {
        id: header

        x: 14
        y: 16
        text: "Playlist"
        color: Theme.primary
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }

    ListView {
        id: list

        objectName: "playlistRows"
        anchors.top: header.bottom
        anchors.topMargin: 10
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        bottomMargin: 12
        clip: true
        spacing: 2
        model: panel.files
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {
            policy: ScrollBar.AsNeeded
        }

        delegate: PlaylistRow {
            required property int index
            required property int fileIndex

            objectName: "playlistRow" + index
            width: ListView.view.width
            number: index + 1
            onClicked: panel.select(fileIndex)
        }
    }
}
