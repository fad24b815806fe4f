import QtQuick
import QtQuick.Controls
import Rillow.Player

// A borderless button showing one symbol, with a tooltip. It never takes the keyboard: keys stay
// with the video.
AbstractButton {
    id: button

    property string symbol
    property int symbolSize: 16
    property color tint: Theme.primary
    property string tip

    implicitWidth: 22
    implicitHeight: 22
    padding: 0
    focusPolicy: Qt.NoFocus
    hoverEnabled: true

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            width: button.symbolSize
            height: button.symbolSize
            symbol: button.symbol
            color: button.tint
            opacity: button.pressed ? 0.6 : (button.enabled ? 1 : 0.4)
        }
    }
    background: Item {}

    ToolTip.visible: hovered && tip !== ""
    ToolTip.text: tip
    ToolTip.delay: 700
}
