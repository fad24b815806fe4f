import QtQuick

// A translucent panel tinted with the surface colour.
Rectangle {
    color: Theme.glass
    border.color: Theme.glassEdge
    border.width: 1
}
