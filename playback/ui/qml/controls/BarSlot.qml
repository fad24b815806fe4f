import QtQuick

// One item of the control bar that appears and disappears with the bar's width: it grows and
// fades in (and back) over 0.2 s.
Item {
    id: slot

    property bool shown: true
    default property alias content: holder.data
    readonly property Item item: holder.children.length > 0 ? holder.children[0] : null
    property real reveal: shown ? 1 : 0

    Behavior on reveal {
        NumberAnimation {
            duration: Theme.itemFade
            easing.type: Easing.InOutQuad
        }
    }

    implicitWidth: item ? item.implicitWidth * reveal : 0
    implicitHeight: item ? item.implicitHeight : 0
    visible: reveal > 0
    opacity: reveal
    clip: reveal < 1

    Item {
        id: holder

        width: slot.item ? slot.item.implicitWidth : 0
        height: slot.height
    }
}
