// The on-screen controls, drawn over the video. Empty for now: it takes no input, so clicks and
// keys reach the video surface below.
import QtQuick
import Rillow.Player

Item {
    property PlayerModel player
    property PlayerWindowController controller
    property VideoSurface surface
}
