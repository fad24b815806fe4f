import QtQuick
import QtQuick.Window

// The frameless window around the search bar view; its size follows the application's
// resize requests (680 × 80 closed, 680 × 444 open), its top edge fixed.
Window {
    id: window
    required property QtObject barState
    required property QtObject controller

    width: 680
    height: 80
    minimumWidth: 680
    maximumWidth: 680
    flags: Qt.Window | Qt.FramelessWindowHint
    title: "Rillow"
    color: controller.translucent ? "transparent" : Theme.panel

    SearchBarView {
        id: view
        objectName: "searchBarView"
        anchors.fill: parent
        barState: window.barState
        controller: window.controller
    }
}
