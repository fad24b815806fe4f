import QtQuick
import QtQuick.Controls
import Rillow.Player

// The control layer over a player's video, back to front: the playlist panel beside the video,
// one status overlay (nothing playable, an error, buffering), the title line and the control bar
// (the chrome), the next episode's notice, the subtitle notice, the playlist button, and the
// drop target. It draws the player model's and the subtitle coordinator's state and forwards
// what the viewer does; when the chrome shows is ChromeVisibility's call, what the bar shows
// ControlBarState's, the subtitle menu SubtitleMenuModel's.
Item {
    id: root

    required property PlayerModel player
    readonly property alias chrome: chrome
    readonly property alias barState: barState
    readonly property alias subtitleMenuModel: subtitleMenuModel

    property bool showPlaylist: false
    property bool isDropTargeted: false
    property bool dropIsPlayable: true
    readonly property bool playlistAvailable: player !== null && player.isPlaylist
                                              && !player.isFullscreen
    readonly property bool playlistOpen: showPlaylist && playlistAvailable
    // How far the playlist panel has slid in, 0…1.
    property real panelReveal: playlistOpen ? 1 : 0
    // The width the panel takes from the video.
    readonly property real playlistWidth: 280 * panelReveal
    readonly property real playerWidth: videoArea.width

    Behavior on panelReveal {
        NumberAnimation {
            duration: Theme.panelSlide
            easing.type: Easing.InOutQuad
        }
    }

    palette.window: Theme.surface
    palette.windowText: Theme.primary
    palette.base: Theme.surface
    palette.text: Theme.primary
    palette.button: Theme.surface
    palette.buttonText: Theme.primary
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.background
    palette.light: Theme.divider
    palette.mid: Theme.divider
    palette.dark: Theme.background
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.primary

    // A menu of the window (the bar's or the video's context menu) opened or closed.
    function setMenuOpen(menu, open) {
        chrome.setMenuOpen(menu, open);
    }

    ChromeVisibility {
        id: chrome

        onVisibilityChanged: visible => {
            if (root.player)
                root.player.reportChromeVisibility(visible);
        }
    }

    ControlBarState {
        id: barState

        player: root.player
        availableWidth: videoArea.width
    }

    SubtitleMenuModel {
        id: subtitleMenuModel

        player: root.player
    }

    Component.onCompleted: chrome.appeared()
    Component.onDestruction: chrome.disappeared()

    Connections {
        target: root.player
        function onIsFullscreenChanged() {
            if (root.player.isFullscreen)
                root.showPlaylist = false;
        }
        function onIsPlaylistChanged() {
            if (!root.player.isPlaylist)
                root.showPlaylist = false;
        }
    }

    Item {
        id: videoArea

        objectName: "videoArea"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: parent.width - root.playlistWidth

        NothingPlayableOverlay {
            objectName: "nothingPlayable"
            anchors.fill: parent
            visible: root.player !== null && root.player.noPlayableMedia
            onCloseRequested: root.player.requestClose()
        }

        GlassPanel {
            objectName: "errorOverlay"
            anchors.centerIn: parent
            visible: root.player !== null && !root.player.noPlayableMedia
                     && root.player.errorMessage !== ""
            radius: 16
            width: Math.min(errorText.implicitWidth, 360 - 48) + 48
            height: errorText.implicitHeight + 48

            Text {
                id: errorText

                anchors.centerIn: parent
                width: Math.min(implicitWidth, 360 - 48)
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
                text: root.player ? root.player.errorMessage : ""
                color: Theme.primary
                font.pixelSize: 14
            }
        }

        BufferingOverlay {
            id: bufferingOverlay

            objectName: "bufferingOverlay"
            anchors.centerIn: parent
            visible: root.player !== null && !root.player.noPlayableMedia
                     && root.player.errorMessage === "" && root.player.isBuffering
            connecting: root.player !== null
                        && root.player.loadingStage === PlayerModel.LoadingStage.connecting
            // The notice below says why nothing comes; the estimate would repeat it.
            readyText: root.player !== null && root.player.notice === "" ? root.player.readyText : ""
        }

        // Why nothing plays yet ("Waiting for peers…"), under the spinner.
        Text {
            objectName: "noticeText"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.top: bufferingOverlay.bottom
            anchors.topMargin: 20
            visible: bufferingOverlay.visible && text !== ""
            text: root.player ? root.player.notice : ""
            color: Theme.primary
            font.pixelSize: 13
        }

        Item {
            id: chromeLayer

            objectName: "chrome"
            anchors.fill: parent
            opacity: chrome.chromeVisible ? 1 : 0
            visible: root.player !== null && !root.player.noPlayableMedia && opacity > 0
            enabled: chrome.chromeVisible

            Behavior on opacity {
                NumberAnimation {
                    duration: Theme.chromeFade
                    easing.type: Easing.InOutQuad
                }
            }

            TitleLine {
                objectName: "titleLine"
                x: 16
                y: 10
                width: parent.width - 32 - (root.playlistAvailable ? 42 : 0)
                visible: barState.showsTitle
                text: root.player ? root.player.displayName : ""
            }

            ControlBar {
                objectName: "controlBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 16
                player: root.player
                barState: barState
                subtitleMenu: subtitleMenuModel
                onInteraction: (control, active) => chrome.setInteracting(control, active)
                onMenuOpen: (menu, open) => chrome.setMenuOpen(menu, open)
            }
        }

        NextEpisodeNotice {
            objectName: "nextEpisodeNotice"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: 24
            anchors.bottomMargin: 96
            text: root.player ? root.player.nextEpisodeNotice : ""
            secondsLeft: root.player ? root.player.nextEpisodeSecondsLeft : 0
            visible: text !== ""
            onCancelRequested: root.player.cancelNextEpisode()
        }

        SubtitleNotice {
            objectName: "subtitleNotice"
            anchors.horizontalCenter: parent.horizontalCenter
            y: 44
            text: root.player ? root.player.subtitles.notice : ""
            opacity: text !== "" ? 1 : 0
            visible: opacity > 0

            Behavior on opacity {
                NumberAnimation {
                    duration: Theme.chromeFade
                    easing.type: Easing.InOutQuad
                }
            }
        }
    }

    PlaylistPanel {
        id: panel

        objectName: "playlistPanel"
        x: root.width - root.playlistWidth
        width: 280
        height: root.height
        visible: root.panelReveal > 0
        files: root.player ? root.player.playlistFiles : null
        onSelect: fileIndex => root.player.playFileAt(fileIndex)
    }

    PlaylistButton {
        id: playlistButton

        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.right: videoArea.right
        anchors.rightMargin: 16
        panelOpen: root.showPlaylist
        opacity: root.playlistAvailable && chrome.chromeVisible ? 1 : 0
        visible: opacity > 0
        enabled: root.playlistAvailable && chrome.chromeVisible
        onClicked: root.showPlaylist = !root.showPlaylist

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.chromeFade
                easing.type: Easing.InOutQuad
            }
        }
    }

    DropArea {
        objectName: "dropTarget"
        anchors.fill: parent
        onEntered: drag => {
            root.dropIsPlayable = root.player !== null
                && root.player.canAcceptDrop(drag.urls, drag.hasText ? [drag.text] : []);
            root.isDropTargeted = true;
            drag.accept(Qt.CopyAction);
        }
        onExited: root.isDropTargeted = false
        onDropped: drop => {
            root.isDropTargeted = false;
            if (!root.dropIsPlayable || root.player === null) {
                drop.accepted = false;
                return;
            }
            root.player.dropURLs(barState.dropLocations(drop.urls, drop.hasText ? [drop.text] : []));
            drop.accept(Qt.CopyAction);
        }
    }

    DropOverlay {
        objectName: "dropOverlay"
        anchors.fill: parent
        playable: root.dropIsPlayable
        opacity: root.isDropTargeted ? 1 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation {
                duration: Theme.chromeFade
                easing.type: Easing.InOutQuad
            }
        }
    }

    PointerWatch {
        objectName: "pointerWatch"
        anchors.fill: parent
        pointerHidden: chrome.pointerHidden

        function onPlaylist(position) {
            const onButton = playlistButton.visible
                && playlistButton.contains(mapToItem(playlistButton, position));
            const onPanel = panel.visible && panel.contains(mapToItem(panel, position));
            return onButton || onPanel;
        }

        onPointerMoved: position => {
            const playlist = onPlaylist(position);
            chrome.setPlaylistHovered("playlist", playlist);
            if (playlist)
                return;
            if (videoArea.contains(mapToItem(videoArea, position)))
                chrome.pointerMoved();
            else
                chrome.pointerLeft();
        }
        onPointerLeft: {
            chrome.setPlaylistHovered("playlist", false);
            chrome.pointerLeft();
        }
    }
}
