// The sheet that adds or edits one search source; open while its editor exists.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Dialog {
    id: sheet

    property var editor

    objectName: "sourceEditor"
    anchors.centerIn: Overlay.overlay
    width: 460
    modal: true
    visible: editor !== null && editor !== undefined
    title: editor ? editor.title : ""
    closePolicy: Popup.CloseOnEscape
    onRejected: if (editor) editor.cancel()

    onVisibleChanged: if (visible) nameField.forceActiveFocus()

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: 6

        Label {
            text: "Name"
        }
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: sheet.editor ? sheet.editor.namePlaceholder : ""
            text: sheet.editor ? sheet.editor.name : ""
            onTextEdited: sheet.editor.name = text
        }
        Label {
            text: sheet.editor ? sheet.editor.urlLabel : ""
        }
        TextField {
            objectName: "urlField"
            Layout.fillWidth: true
            placeholderText: sheet.editor ? sheet.editor.urlPlaceholder : ""
            text: sheet.editor ? sheet.editor.url : ""
            onTextEdited: sheet.editor.url = text
        }
        Footnote {
            text: sheet.editor ? sheet.editor.hint : ""
        }
        Label {
            objectName: "editorWarning"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            visible: text.length > 0
            color: "#b26a00"
            text: sheet.editor && sheet.editor.warning.length > 0 ? "⚠ " + sheet.editor.warning : ""
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "editorCancel"
            text: "Cancel"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: "editorConfirm"
            text: sheet.editor ? sheet.editor.confirmTitle : ""
            enabled: sheet.editor ? sheet.editor.canSave : false
            highlighted: true
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            onClicked: sheet.editor.save()
        }
    }
}
