import QtQuick
import QtQuick.Controls
import Rillow.Player

// The audio track menu: one checkable row per audio track (mpv order), the selected one
// checked, or "No audio tracks".
SymbolButton {
    id: button

    required property PlayerModel player
    required property ControlBarState barState
    signal menuOpen(bool open)

    objectName: "audioMenuButton"
    symbol: "waveform"
    tip: "Audio track"
    onClicked: menu.opened ? menu.close() : menu.open()

    PlayerMenu {
        id: menu

        // Above the button, also when entries come and go while it is open.
        y: -height - 6

        objectName: "audioMenu"
        onAboutToShow: button.menuOpen(true)
        onClosed: button.menuOpen(false)

        MenuItem {
            id: noTracks

            objectName: "noAudioTracks"
            text: "No audio tracks"
            enabled: false
            visible: button.player !== null && button.player.audioTracks.count === 0
            height: visible ? implicitHeight : 0
        }

        Instantiator {
            model: button.player ? button.player.audioTracks : null
            delegate: MenuItem {
                required property var trackID
                required property string label

                objectName: "audio-" + trackID
                text: label
                checkable: true
                checked: trackID === button.barState.checkedAudioTrackID
                onTriggered: {
                    button.barState.pickAudio(trackID);
                    checked = Qt.binding(() => trackID === button.barState.checkedAudioTrackID);
                }
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
