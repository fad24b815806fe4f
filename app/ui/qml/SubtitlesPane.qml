// The Subtitles pane: automatic selection and the subtitle addon with its automatic check.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: pane

    required property var subtitles

    spacing: 6

    Switch {
        objectName: "autoSelect"
        text: "Turn on subtitles automatically"
        checked: pane.subtitles.autoSelect
        onToggled: pane.subtitles.autoSelect = checked
    }
    Footnote {
        text: "Only subtitles made for this exact file or release, in your language. Everything else is in the player's subtitle menu."
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    Label {
        text: "Subtitle addon"
        font.bold: true
    }
    RowLayout {
        Layout.fillWidth: true
        Label {
            text: "Addon URL"
        }
        TextField {
            id: addonField
            objectName: "addonURL"
            Layout.fillWidth: true
            placeholderText: "https://…/manifest.json"
            text: pane.subtitles.draft
            onTextEdited: pane.subtitles.draft = text
        }
    }

    // The status line: checking, a failure (and the addon still in use), or the addon in use.
    RowLayout {
        objectName: "addonStatus"
        Layout.fillWidth: true
        spacing: 6
        visible: pane.subtitles.statusText.length > 0

        Label {
            text: pane.subtitles.failed ? "⚠"
                : pane.subtitles.showsAddonInUse ? "✔" : ""
            visible: text.length > 0
            color: pane.subtitles.failed ? "#c62828" : "#2e7d32"
        }
        Label {
            objectName: "addonStatusText"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: pane.subtitles.statusText
            color: pane.subtitles.failed ? "#c62828" : palette.windowText
        }
        Button {
            objectName: "removeAddon"
            text: "Remove"
            visible: pane.subtitles.showsAddonInUse
            onClicked: pane.subtitles.removeAddon()
        }
    }
    Footnote {
        objectName: "stillUsing"
        visible: text.length > 0
        text: pane.subtitles.stillUsingText
    }

    Footnote {
        text: "Paste the URL of a Stremio subtitle addon, set up on its own configure page with the languages you want."
    }
    Footnote {
        text: "The addon is a third-party service. Rillow sends it the title's IMDb ID and a fingerprint of the file."
    }

    Item {
        Layout.fillHeight: true
    }

    Component.onCompleted: pane.subtitles.shown()
}
