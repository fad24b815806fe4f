import QtQuick
import QtQuick.Controls

// A result's poster, 32 × 48, or the download symbol while it loads, after it failed or when
// there is none; hovering it shows the poster at 180 × 270 in a pop-over.
Item {
    id: thumb
    required property QtObject barState
    property string url
    property bool ready: false
    property color tint: Theme.tint
    readonly property string source:
        ready ? "image://rillow-poster/" + encodeURIComponent(url) : ""

    objectName: "poster"
    width: 32
    height: 48

    Symbol {
        anchors.centerIn: parent
        visible: !thumb.ready
        symbol: "arrow.down.circle.fill"
        size: 22
        tint: thumb.tint
    }
    Image {
        objectName: "posterImage"
        anchors.fill: parent
        visible: thumb.ready
        source: thumb.source
        sourceSize.width: 64
        sourceSize.height: 96
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    Rectangle {
        anchors.fill: parent
        visible: thumb.ready
        radius: 4
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }

    // Made on the first hover only: a pop-over per row would cost every keystroke its creation.
    property Popup popover: null
    HoverHandler {
        id: hover
        enabled: thumb.url !== ""
        onHoveredChanged: {
            if (hovered) {
                if (!thumb.popover) thumb.popover = popoverComponent.createObject(thumb)
                thumb.popover.open()
            } else if (thumb.popover) {
                thumb.popover.close()
            }
        }
    }

    Component {
        id: popoverComponent
        Popup {
            objectName: "posterPopover"
            x: thumb.width + 8
            y: (thumb.height - height) / 2
            width: 180 + 16
            height: 270 + 16
            padding: 8
            // Kept inside the capsule: without a compositor the window is shaped to it, and
            // what lies outside would be cut off.
            margins: 20
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
            background: Rectangle { color: Theme.panel; radius: 8; border.color: Theme.outline }
            onClosed: thumb.barState.posterDismissed()
            contentItem: Item {
                Image {
                    anchors.fill: parent
                    visible: thumb.ready
                    source: thumb.source
                    sourceSize.width: 360
                    sourceSize.height: 540
                    fillMode: Image.PreserveAspectFit
                }
                Symbol {
                    anchors.centerIn: parent
                    visible: !thumb.ready
                    symbol: "arrow.down.circle.fill"
                    size: 48
                    tint: Theme.tint
                }
            }
        }
    }
}
