import QtQuick
import Rillow.Player

// "Next: <title>" and the seconds until it starts, in a capsule; a click cancels. The countdown
// is the player model's.
GlassPanel {
    id: notice

    property string text
    property int secondsLeft
    signal cancelRequested

    radius: height / 2
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 16

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 10

        Text {
            objectName: "nextEpisodeText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, notice.parent ? notice.parent.width - 32 - 80 : implicitWidth)
            elide: Text.ElideRight
            text: notice.text
            color: Theme.primary
            font.pixelSize: 13
            font.weight: Font.Medium
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: notice.secondsLeft > 0 ? notice.secondsLeft + " s" : ""
            color: Theme.accent
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: notice.cancelRequested()
    }
}
