import QtQuick
import QtQuick.Layouts
import Rillow.Player

// The floating control bar: play/pause, elapsed time, the seek bar, remaining time, mute and
// volume, the audio and subtitle menus, Picture in Picture and full screen, each shown from the
// width ControlBarState says. Clicks on its empty parts go nowhere (not to the video below).
GlassPanel {
    id: bar

    required property PlayerModel player
    required property ControlBarState barState
    required property SubtitleMenuModel subtitleMenu
    // The viewer started (true) or finished (false) working `control`.
    signal interaction(string control, bool active)
    // A menu of the bar opened (true) or closed (false).
    signal menuOpen(string menu, bool open)

    radius: 16
    implicitHeight: row.implicitHeight + 20

    MouseArea {
        // Consumes clicks (and double clicks) that hit no control.
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
    }

    RowLayout {
        id: row

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 14

        SymbolButton {
            objectName: "playPause"
            symbol: bar.barState.playSymbol
            tip: bar.barState.playTooltip
            onClicked: bar.player.togglePause()
        }

        BarSlot {
            objectName: "elapsedSlot"
            shown: bar.barState.showsElapsed
            Text {
                objectName: "elapsed"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.barState.elapsedText
                color: Theme.secondary
                font.pixelSize: 12
            }
        }

        TransportSlider {
            id: seekBar

            objectName: "seekBar"
            Layout.fillWidth: true
            Layout.minimumWidth: 44
            rules: bar.barState
            fraction: bar.player ? bar.player.displayFraction : 0
            pieceMap: bar.player ? bar.player.pieceMap : []
            showsPieceMap: true
            preview: fraction => bar.barState.previewAt(fraction)
            onScrubbed: fraction => bar.player.scrub(fraction)
            onEditing: active => {
                bar.interaction("seekBar", active);
                if (active) {
                    if (!bar.player.isScrubbing)
                        bar.player.isScrubbing = true;
                } else {
                    bar.player.endScrub();
                }
            }
            onHovering: active => bar.interaction("seekBarHover", active)
        }

        BarSlot {
            objectName: "remainingSlot"
            shown: bar.barState.showsRemaining
            Text {
                objectName: "remaining"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.barState.remainingText
                color: Theme.secondary
                font.pixelSize: 12
            }
        }

        BarSlot {
            objectName: "volumeSlot"
            shown: bar.barState.showsVolumeGroup
            Row {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 6

                SymbolButton {
                    objectName: "mute"
                    anchors.verticalCenter: parent.verticalCenter
                    implicitWidth: 16
                    implicitHeight: 16
                    symbolSize: 13
                    symbol: bar.barState.muteSymbol
                    tip: bar.barState.muteTooltip
                    onClicked: bar.player.toggleMute()
                }
                TransportSlider {
                    objectName: "volumeSlider"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: bar.barState.volumeSliderExists
                    width: bar.barState.volumeSliderWidth
                    implicitWidth: bar.barState.volumeSliderWidth
                    opacity: bar.barState.volumeSliderShown ? 1 : 0
                    rules: bar.barState
                    fraction: bar.barState.volumeFraction
                    onScrubbed: fraction => bar.barState.scrubVolume(fraction)
                    onEditing: active => bar.interaction("volume", active)

                    Behavior on opacity {
                        NumberAnimation {
                            duration: Theme.itemFade
                            easing.type: Easing.InOutQuad
                        }
                    }
                }
            }
        }

        BarSlot {
            objectName: "audioSlot"
            shown: bar.barState.showsAudioMenu
            AudioMenu {
                anchors.verticalCenter: parent.verticalCenter
                player: bar.player
                barState: bar.barState
                onMenuOpen: open => bar.menuOpen("audio", open)
            }
        }

        BarSlot {
            objectName: "subtitleSlot"
            shown: bar.barState.showsSubtitleMenu
            SubtitleMenu {
                anchors.verticalCenter: parent.verticalCenter
                player: bar.player
                menuModel: bar.subtitleMenu
                onMenuOpen: open => bar.menuOpen("subtitles", open)
            }
        }

        BarSlot {
            objectName: "pipSlot"
            shown: bar.barState.showsPictureInPicture
            SymbolButton {
                objectName: "pictureInPicture"
                anchors.verticalCenter: parent.verticalCenter
                symbol: bar.barState.pipSymbol
                tip: bar.barState.pipTooltip
                onClicked: bar.player.togglePiP()
            }
        }

        BarSlot {
            objectName: "fullScreenSlot"
            shown: bar.barState.showsFullScreen
            SymbolButton {
                objectName: "fullScreen"
                anchors.verticalCenter: parent.verticalCenter
                symbol: "arrow.up.left.and.arrow.down.right"
                tip: "Toggle fullscreen"
                onClicked: bar.player.toggleFullscreen()
            }
        }
    }
}
