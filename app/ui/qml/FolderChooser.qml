// The platform's folder dialog for the downloads folder.
import QtQuick
import QtQuick.Dialogs

FolderDialog {
    objectName: "folderChooser"
    modality: Qt.WindowModal
}
