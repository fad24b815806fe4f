import QtQuick
import Rillow.Player

// A short line about subtitles ("English subtitles on — same release") in a capsule.
GlassPanel {
    id: notice

    property string text

    radius: height / 2
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 16

    Row {
        id: row

        anchors.centerIn: parent
        spacing: 8

        SymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            symbol: "captions.bubble"
            color: Theme.accent
        }
        Text {
            objectName: "noticeText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, notice.parent ? notice.parent.width - 32 - 50 : implicitWidth)
            elide: Text.ElideRight
            text: notice.text
            color: Theme.primary
            font.pixelSize: 13
            font.weight: Font.Medium
        }
    }
}
