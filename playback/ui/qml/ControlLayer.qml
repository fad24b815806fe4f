// The on-screen controls, drawn over the video (controls/PlayerView.qml).
import QtQuick
import Rillow.Player
import "controls"

PlayerView {
    property PlayerWindowController controller
    property VideoSurface surface
}
