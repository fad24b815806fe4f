import QtQuick
import QtQuick.Controls

// "Search sources", with a small spinner while a search runs.
Item {
    property bool searching: false
    Row {
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Search sources"
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: Theme.secondary
        }
        BusyIndicator {
            objectName: "searchSpinner"
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            running: searching
            visible: searching
        }
    }
}
