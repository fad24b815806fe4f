import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Rillow.Player

// The subtitle menu: "Off" and the subtitle tracks (mpv order), then, when a subtitle addon is
// configured, the online section (its name, "Searching…" or "No subtitles found", or one
// submenu per preferred language and "Other Languages"), then "Add subtitle file…".
SymbolButton {
    id: button

    required property PlayerModel player
    required property SubtitleMenuModel menuModel
    signal menuOpen(bool open)

    // Long enough for a release name and its tags, within the window.
    readonly property real entryMenuWidth: Math.max(
        240, Math.min(560, (button.Window.window ? button.Window.window.width : 560) - 24))

    objectName: "subtitleMenuButton"
    symbol: "captions.bubble"
    tip: "Subtitle track"
    onClicked: menu.opened ? menu.close() : menu.open()

    function indexOf(menuItem) {
        for (let i = 0; i < menu.count; ++i)
            if (menu.itemAt(i) === menuItem)
                return i;
        return menu.count;
    }
    // Adds `submenu` to `parentMenu` at `index`, its entry named after its title.
    function insertSubmenu(parentMenu, index, submenu) {
        parentMenu.insertMenu(index, submenu);
        const entry = parentMenu.itemAt(index);
        if (entry)
            entry.objectName = "submenu:" + submenu.title;
    }

    Connections {
        target: button.player
        function onSubtitleFileRequested() {
            fileDialog.open();
        }
    }

    FileDialog {
        id: fileDialog

        objectName: "subtitleFileDialog"
        // The dialog is made before the bar is in a window.
        parentWindow: button.Window.window
        title: "Add Subtitle File"
        fileMode: FileDialog.OpenFile
        nameFilters: [button.menuModel.fileFilter]
        onAccepted: button.menuModel.addSubtitleFileAt(selectedFile)
    }

    PlayerMenu {
        id: menu

        // Above the button, also when entries come and go while it is open.
        y: -height - 6

        objectName: "subtitleMenu"
        width: 240
        onAboutToShow: button.menuOpen(true)
        onClosed: button.menuOpen(false)

        MenuItem {
            id: off

            objectName: "subtitlesOff"
            text: "Off"
            checkable: true
            checked: button.menuModel.checkedTrackID === -1
            onTriggered: {
                button.menuModel.pickTrack(-1);
                checked = Qt.binding(() => button.menuModel.checkedTrackID === -1);
            }
        }

        MenuSeparator {
            id: onlineDivider

            visible: button.menuModel.hasOnlineSection
            height: visible ? implicitHeight : 0
        }

        MenuItem {
            id: onlineHeader

            objectName: "onlineHeader"
            text: button.menuModel.onlineHeader
            enabled: false
            font.bold: true
            visible: button.menuModel.hasOnlineSection
            height: visible ? implicitHeight : 0
        }

        MenuItem {
            id: onlineMessage

            objectName: "onlineMessage"
            text: button.menuModel.onlineMessage
            enabled: false
            visible: button.menuModel.hasOnlineSection && text !== ""
            height: visible ? implicitHeight : 0
        }

        MenuSeparator {
            id: bottomDivider
        }

        MenuItem {
            objectName: "addSubtitleFile"
            text: "Add subtitle file…"
            onTriggered: button.menuModel.addSubtitleFile()
        }
    }

    // The subtitle tracks, after "Off".
    Instantiator {
        model: button.player ? button.player.subtitleTracks : null
        delegate: MenuItem {
            required property var trackID
            required property string label

            objectName: "subtitle-" + trackID
            text: label
            checkable: true
            checked: trackID === button.menuModel.checkedTrackID
            onTriggered: {
                button.menuModel.pickTrack(trackID);
                checked = Qt.binding(() => trackID === button.menuModel.checkedTrackID);
            }
        }
        onObjectAdded: (index, object) => menu.insertItem(button.indexOf(off) + 1 + index, object)
        onObjectRemoved: (index, object) => menu.removeItem(object)
    }

    // The preferred languages' submenus, after the section's header and message.
    Instantiator {
        model: button.menuModel.preferredGroups
        delegate: LanguageMenu {}
        onObjectAdded: (index, object) => button.insertSubmenu(menu, button.indexOf(onlineMessage) + 1 + index, object)
        onObjectRemoved: (index, object) => menu.removeMenu(object)
    }

    // "Other Languages", holding a submenu per other language, last in the section.
    Instantiator {
        model: button.menuModel.otherGroups.count > 0 ? 1 : 0
        delegate: PlayerMenu {
            id: others

            objectName: "otherLanguages"
            title: "Other Languages"

            property Instantiator groups: Instantiator {
                model: button.menuModel.otherGroups
                delegate: LanguageMenu {}
                onObjectAdded: (index, object) => button.insertSubmenu(others, index, object)
                onObjectRemoved: (index, object) => others.removeMenu(object)
            }
        }
        onObjectAdded: (index, object) => button.insertSubmenu(menu, button.indexOf(bottomDivider), object)
        onObjectRemoved: (index, object) => menu.removeMenu(object)
    }

    // One language: "English (12)", one check item per subtitle in ranked order.
    component LanguageMenu: PlayerMenu {
        id: language

        required property string groupTitle
        required property var entries

        title: groupTitle
        objectName: "language-" + groupTitle
        width: button.entryMenuWidth

        property Instantiator items: Instantiator {
            model: language.entries
            delegate: MenuItem {
                required property string candidateID
                required property string label
                required property bool isChecked
                required property bool isEnabled

                objectName: "entry-" + candidateID
                text: label
                checkable: true
                checked: isChecked
                enabled: isEnabled
                opacity: isEnabled ? 1 : 0.5
                onTriggered: {
                    button.menuModel.setEntryChecked(candidateID, checked);
                    checked = Qt.binding(() => isChecked);
                }
            }
            onObjectAdded: (index, object) => language.insertItem(index, object)
            onObjectRemoved: (index, object) => language.removeItem(object)
        }
    }
}
