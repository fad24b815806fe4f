// The content of a player window: the video surface under the control layer, and the
// surface's context menu.
import QtQuick
import Rillow.Player

Item {
    id: root

    required property PlayerModel player
    required property PlayerWindowController controller

    anchors.fill: parent

    VideoSurface {
        id: surface

        objectName: "videoSurface"
        anchors.fill: parent
        // The open playlist panel takes its width from the video.
        anchors.rightMargin: controls.playlistWidth
        focus: true
        model: root.player
        onContextMenuRequested: position => menu.openAt(surface, position)
    }

    ControlLayer {
        id: controls

        objectName: "controlLayer"
        anchors.fill: parent
        player: root.player
        controller: root.controller
        surface: surface
    }

    SurfaceMenu {
        id: menu

        surface: surface
        onAboutToShow: controls.setMenuOpen("surface", true)
        onClosed: controls.setMenuOpen("surface", false)
    }
}
