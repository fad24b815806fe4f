// The Search pane: the sources in store order, their context menu, add and remove with
// confirmation, and the editor sheet.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: pane

    required property var search

    spacing: 8

    Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "Sources Rillow searches when you type in the search bar. Add your own RSS / Torznab feed or a Stremio addon with the + button."
    }

    Frame {
        Layout.fillWidth: true
        Layout.fillHeight: true
        padding: 1

        ListView {
            id: list
            objectName: "sourceList"
            anchors.fill: parent
            clip: true
            model: pane.search.sources

            delegate: ItemDelegate {
                id: row

                required property string sourceId
                required property string name
                required property string kind
                required property string detail
                required property bool isEnabled
                required property bool selected
                required property int index
                required property var model

                objectName: "source:" + name
                width: ListView.view.width
                highlighted: selected
                onClicked: pane.search.setSelected(sourceId, !selected)

                contentItem: RowLayout {
                    spacing: 10
                    Label {
                        // A puzzle piece for an addon, radio waves for a feed.
                        text: row.kind === "stremio" ? "◆" : "≋"
                        font.pointSize: 14
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Label {
                            text: row.name
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Footnote {
                            text: row.detail
                            elide: Text.ElideMiddle
                            wrapMode: Text.NoWrap
                        }
                    }
                    CheckBox {
                        objectName: "enabled:" + row.name
                        text: "Enabled"
                        checked: row.isEnabled
                        onToggled: row.model.isEnabled = checked
                    }
                }

                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: (point) => rowMenu.popup()
                }
                Menu {
                    id: rowMenu
                    objectName: "sourceMenu:" + row.name
                    MenuItem {
                        objectName: "Edit…"
                        text: "Edit…"
                        onTriggered: pane.search.editSource(row.sourceId)
                    }
                    MenuItem {
                        objectName: "Copy URL"
                        text: "Copy URL"
                        onTriggered: pane.search.copyURL(row.sourceId)
                    }
                    MenuItem {
                        objectName: "Delete"
                        text: "Delete"
                        onTriggered: pane.search.requestDelete(row.sourceId)
                    }
                }
            }
        }

        ColumnLayout {
            anchors.centerIn: parent
            visible: pane.search.isEmpty
            spacing: 4
            Label {
                text: "⌕"
                font.pointSize: 22
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: "No Search Sources"
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: "Click + to add one."
                opacity: 0.7
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }

    RowLayout {
        spacing: 0
        Button {
            id: addButton
            objectName: "addSourceButton"
            text: "+"
            implicitWidth: 32
            ToolTip.visible: hovered
            ToolTip.text: "Add a search source"
            onClicked: addMenu.popup(addButton, 0, addButton.height)
        }
        Button {
            objectName: "removeSourceButton"
            text: "−"
            implicitWidth: 32
            enabled: pane.search.canRemoveSelection
            ToolTip.visible: hovered
            ToolTip.text: "Remove the selected source"
            onClicked: pane.search.requestDeleteSelection()
        }
        Menu {
            id: addMenu
            objectName: "addSourceMenu"
            MenuItem {
                objectName: "RSS / Torznab Feed…"
                text: "RSS / Torznab Feed…"
                onTriggered: pane.search.addSource("feed")
            }
            MenuItem {
                objectName: "Stremio Addon…"
                text: "Stremio Addon…"
                onTriggered: pane.search.addSource("stremio")
            }
        }
    }

    Dialog {
        objectName: "deleteConfirmation"
        anchors.centerIn: Overlay.overlay
        modal: true
        visible: pane.search.confirmingDelete
        title: pane.search.deleteConfirmationTitle
        closePolicy: Popup.CloseOnEscape
        onRejected: pane.search.cancelDelete()
        footer: DialogButtonBox {
            Button {
                objectName: "Remove"
                text: "Remove"
                palette.buttonText: "#c62828"
                DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                onClicked: pane.search.confirmDelete()
            }
            Button {
                objectName: "Cancel"
                text: "Cancel"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
    }

    SourceEditorSheet {
        editor: pane.search.editor
    }
}
