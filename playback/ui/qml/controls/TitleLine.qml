import QtQuick

// The title over the video, with a soft shadow so that it reads over bright pictures.
Item {
    id: line

    property string text

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        x: 0
        y: 1
        width: line.width
        text: line.text
        elide: Text.ElideRight
        color: Theme.shadow
        font: label.font
    }
    Text {
        id: label

        objectName: "titleText"
        width: line.width
        text: line.text
        elide: Text.ElideRight
        color: Theme.primary
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
}
