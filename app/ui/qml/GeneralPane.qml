// The General pane: downloads folder, seeding and its limits, the two transfer switches, the
// next-episode switch, when a download starts. Every control writes its store through the
// pane's model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ColumnLayout {
    id: pane

    required property var general

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: "Downloads folder"
        }
        Item {
            Layout.fillWidth: true
        }
        Label {
            objectName: "downloadFolderPath"
            text: pane.general.downloadFolderPath
            elide: Text.ElideMiddle
            Layout.maximumWidth: 280
        }
        Button {
            id: folderButton
            objectName: "downloadFolderMenuButton"
            text: "⋯"
            implicitWidth: 36
            onClicked: folderMenu.popup(folderButton, 0, folderButton.height)
        }
        Menu {
            id: folderMenu
            objectName: "downloadFolderMenu"
            MenuItem {
                objectName: "Show in Files"
                text: "Show in Files"
                onTriggered: pane.general.showDownloadFolderInFiles()
            }
            MenuItem {
                objectName: "Use Default Folder"
                text: "Use Default Folder"
                enabled: !pane.general.usesDefaultFolder
                onTriggered: pane.general.useDefaultFolder()
            }
            MenuItem {
                objectName: "Other…"
                text: "Other…"
                onTriggered: pane.general.chooseOtherFolder()
            }
        }
    }
    Footnote {
        text: "New downloads are saved here. Torrents already in the library keep their current location."
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    Switch {
        objectName: "uploadEnabled"
        text: "Share files with other peers"
        checked: pane.general.uploadEnabled
        onToggled: pane.general.uploadEnabled = checked
    }
    Footnote {
        objectName: "uploadFootnote"
        text: pane.general.uploadFootnote
    }

    GridLayout {
        columns: 2
        columnSpacing: 12
        Layout.leftMargin: 24
        enabled: pane.general.uploadEnabled

        Label {
            text: "Stop at ratio"
        }
        ComboBox {
            objectName: "ratioPicker"
            model: pane.general.ratioChoices
            currentIndex: pane.general.ratioChoice
            onActivated: index => pane.general.ratioChoice = index
            Layout.preferredWidth: 160
        }

        Label {
            text: "Ratio"
            visible: pane.general.ratioCustomShown
        }
        RowLayout {
            visible: pane.general.ratioCustomShown
            TextField {
                objectName: "ratioField"
                implicitWidth: 64
                text: pane.general.ratioText
                validator: RegularExpressionValidator {
                    regularExpression: /[0-9]*([.,][0-9]{0,2})?/
                }
                onEditingFinished: {
                    if (!pane.general.setRatioText(text))
                        text = pane.general.ratioText;
                }
            }
            Stepper {
                objectName: "ratioStepper"
                onStepped: steps => pane.general.stepRatio(steps)
            }
        }

        Label {
            text: "Stop after"
        }
        ComboBox {
            objectName: "timePicker"
            model: pane.general.timeChoices
            currentIndex: pane.general.timeChoice
            onActivated: index => pane.general.timeChoice = index
            Layout.preferredWidth: 160
        }

        Label {
            text: "Time"
            visible: pane.general.timeCustomShown
        }
        RowLayout {
            visible: pane.general.timeCustomShown
            TextField {
                objectName: "timeField"
                implicitWidth: 64
                text: String(pane.general.timeLimitMinutes)
                validator: IntValidator {
                    bottom: pane.general.timeMinimum
                    top: pane.general.timeMaximum
                }
                onEditingFinished: {
                    if (!pane.general.setTimeText(text))
                        text = String(pane.general.timeLimitMinutes);
                }
            }
            Label {
                text: "min"
            }
            Stepper {
                objectName: "timeStepper"
                onStepped: steps => pane.general.stepTime(steps)
            }
        }
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    Switch {
        objectName: "playNewTorrentsImmediately"
        text: "Play new torrents right away"
        checked: pane.general.playNewTorrentsImmediately
        onToggled: pane.general.playNewTorrentsImmediately = checked
    }
    Footnote {
        text: pane.general.playImmediatelyFootnote
    }

    Switch {
        objectName: "backgroundDownloadsEnabled"
        text: "Download other titles in the background"
        checked: pane.general.backgroundDownloadsEnabled
        onToggled: pane.general.backgroundDownloadsEnabled = checked
    }
    Footnote {
        text: pane.general.backgroundDownloadsFootnote
    }

    MenuSeparator {
        Layout.fillWidth: true
    }

    Switch {
        objectName: "playNextEpisodeAutomatically"
        text: "Play next episode automatically"
        checked: pane.general.playNextEpisodeAutomatically
        onToggled: pane.general.playNextEpisodeAutomatically = checked
    }
    Footnote {
        text: "In a season, the next episode starts when one ends. A click or Escape on its notice stops it."
    }

    Switch {
        objectName: "startWhenReady"
        text: "Start when it won't stop"
        checked: pane.general.startWhenReady
        onToggled: pane.general.startWhenReady = checked
    }
    Footnote {
        objectName: "startWhenReadyFootnote"
        text: pane.general.startWhenReadyFootnote
    }

    Item {
        Layout.fillHeight: true
    }
}
