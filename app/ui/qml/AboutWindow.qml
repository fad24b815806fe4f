// The About window: icon, name, version and the acknowledgements, each with its licence.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window

    required property var model

    function showAcknowledgements() {
        acknowledgements.open();
    }

    objectName: "aboutWindow"
    title: "About Rillow"
    width: 480
    height: 420
    minimumWidth: 480
    minimumHeight: 420

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

        Image {
            objectName: "aboutIcon"
            source: window.model.iconSource
            sourceSize: Qt.size(96, 96)
            Layout.preferredWidth: 96
            Layout.preferredHeight: 96
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: window.model.name
            font.pointSize: 18
            font.weight: Font.DemiBold
            Layout.alignment: Qt.AlignHCenter
        }
        TextEdit {
            objectName: "versionText"
            text: window.model.versionText
            readOnly: true
            selectByMouse: true
            color: palette.windowText
            opacity: 0.7
            Layout.alignment: Qt.AlignHCenter
        }
        Button {
            objectName: "acknowledgementsButton"
            text: "Acknowledgements…"
            Layout.alignment: Qt.AlignHCenter
            onClicked: acknowledgements.open()
        }
    }

    Dialog {
        id: acknowledgements

        objectName: "acknowledgementsSheet"
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        y: 0
        width: Math.min(460, parent.width)
        height: parent.height
        modal: true
        padding: 12

        header: RowLayout {
            Label {
                text: "Acknowledgements"
                font.bold: true
                Layout.leftMargin: 12
                Layout.fillWidth: true
            }
            Button {
                objectName: "acknowledgementsDone"
                text: "Done"
                highlighted: true
                Layout.margins: 6
                onClicked: acknowledgements.close()
            }
        }

        ListView {
            id: components
            objectName: "acknowledgementsList"
            anchors.fill: parent
            clip: true
            spacing: 10
            model: window.model.acknowledgements
            ScrollBar.vertical: ScrollBar {}

            delegate: ColumnLayout {
                id: row

                required property int index
                required property var model

                objectName: "component:" + model.package
                width: ListView.view.width - 12
                spacing: 1

                Label {
                    text: row.model.package
                    font.weight: Font.Medium
                }
                Footnote {
                    text: row.model.version + " · " + row.model.spdx
                }
                Footnote {
                    visible: text.length > 0
                    text: row.model.detail
                    opacity: 0.9
                }
                Footnote {
                    visible: text.length > 0
                    text: row.model.attribution
                }
                RowLayout {
                    Button {
                        objectName: "viewLicence:" + row.model.package
                        text: "View Licence"
                        flat: true
                        onClicked: {
                            licence.title = window.model.acknowledgements.licenseTitle(row.index);
                            licence.text = window.model.acknowledgements.licenseText(row.index);
                            licence.open();
                        }
                    }
                    Button {
                        text: "Project"
                        flat: true
                        visible: row.model.hasProject
                        onClicked: Qt.openUrlExternally(row.model.projectURL)
                    }
                }
            }
        }
    }

    Dialog {
        id: licence

        property string text

        objectName: "licenceSheet"
        parent: Overlay.overlay
        x: Math.round((parent.width - width) / 2)
        width: Math.min(460, parent.width)
        height: parent.height
        modal: true

        header: RowLayout {
            Label {
                text: licence.title
                font.bold: true
                elide: Text.ElideRight
                Layout.leftMargin: 12
                Layout.fillWidth: true
            }
            Button {
                objectName: "licenceDone"
                text: "Done"
                highlighted: true
                Layout.margins: 6
                onClicked: licence.close()
            }
        }

        ScrollView {
            anchors.fill: parent
            TextArea {
                objectName: "licenceText"
                readOnly: true
                selectByMouse: true
                wrapMode: Text.WordWrap
                font.family: "monospace"
                font.pointSize: Math.max(7, Qt.application.font.pointSize * 0.85)
                text: licence.text
            }
        }
    }

    Shortcut {
        sequences: [StandardKey.InsertParagraphSeparator, "Return", "Enter"]
        enabled: acknowledgements.opened || licence.opened
        onActivated: licence.opened ? licence.close() : acknowledgements.close()
    }
}
