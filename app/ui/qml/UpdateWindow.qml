// The update check's answer: checking, a newer release with its address, or the latest.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window

    required property var updater

    objectName: "updateWindow"
    title: "Check for Updates"
    width: 380
    height: 170

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Label {
            objectName: "updateMessage"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: window.updater.checking ? "Checking for updates…" : window.updater.resultMessage
        }
        Label {
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            visible: window.updater.updateAvailable && text.length > 0
            text: window.updater.releaseNotes
            opacity: 0.7
        }
        Item {
            Layout.fillHeight: true
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Button {
                text: "Open Release Page"
                visible: window.updater.updateAvailable
                onClicked: Qt.openUrlExternally(window.updater.releaseAddress)
            }
            Button {
                text: "OK"
                highlighted: true
                onClicked: window.close()
            }
        }
    }
}
