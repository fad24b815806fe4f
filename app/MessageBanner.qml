// A transient message over the top of a window, drawn from a MessageBanner model (platform/
// MessageBanner.h, which decides when it shows and goes). A click dismisses it.
import QtQuick

Item {
    id: root

    // The model: `text`, `visible`, `dismiss()`; none draws nothing.
    property QtObject banner: null
    readonly property bool showing: banner !== null && banner.visible

    anchors.top: parent.top
    anchors.topMargin: 16
    anchors.horizontalCenter: parent.horizontalCenter
    width: Math.min(parent.width - 32, label.implicitWidth + 40)
    height: label.implicitHeight + 24
    opacity: showing ? 1 : 0
    visible: opacity > 0

    Behavior on opacity {
        NumberAnimation { duration: 180 }
    }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: label.text

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: "#e6282828"
        border.color: "#40ffffff"
        border.width: 1
    }

    Text {
        id: label

        objectName: "bannerText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, root.parent ? root.parent.width - 72 : implicitWidth)
        text: root.banner ? root.banner.text : ""
        color: "white"
        font.pixelSize: 14
        wrapMode: Text.Wrap
        horizontalAlignment: Text.AlignHCenter
    }

    MouseArea {
        anchors.fill: parent
        enabled: root.showing
        onClicked: root.banner.dismiss()
    }
}
