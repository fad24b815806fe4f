import QtQuick
import QtQuick.Controls
import Rillow.Player

// Opens and closes the playlist panel.
AbstractButton {
    id: button

    property bool panelOpen: false

    objectName: "playlistButton"
    implicitWidth: 26
    implicitHeight: 26
    focusPolicy: Qt.NoFocus
    hoverEnabled: true

    background: Rectangle {
        radius: 6
        color: Theme.shadow
    }
    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            width: 16
            height: 16
            symbol: "sidebar.right"
            color: Theme.primary
        }
    }

    ToolTip.visible: hovered
    ToolTip.text: panelOpen ? "Hide playlist" : "Show playlist"
    ToolTip.delay: 700
}
