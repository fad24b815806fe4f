import QtQuick
import Rillow.Player

// The time under the pointer over the seek bar, and "Not downloaded" over a stretch of a
// torrent that is not on disk yet.
GlassPanel {
    id: tooltip

    property string timeText
    property bool notDownloaded: false

    radius: 10
    implicitWidth: column.implicitWidth + 20
    implicitHeight: column.implicitHeight + 12
    width: implicitWidth
    height: implicitHeight

    Column {
        id: column

        anchors.centerIn: parent
        spacing: 2

        Text {
            objectName: "tooltipTime"
            anchors.horizontalCenter: parent.horizontalCenter
            text: tooltip.timeText
            color: Theme.primary
            font.pixelSize: 13
            font.weight: Font.Medium
        }

        Row {
            objectName: "notDownloaded"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: tooltip.notDownloaded
            spacing: 4

            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                width: 10
                height: 10
                symbol: "arrow.down.circle"
                color: Theme.secondary
            }
            Text {
                text: "Not downloaded"
                color: Theme.secondary
                font.pixelSize: 10
                font.weight: Font.Medium
            }
        }
    }
}
