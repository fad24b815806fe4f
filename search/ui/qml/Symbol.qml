import QtQuick

// A tinted symbol of the design, drawn from the icon theme (or Rillow's bundled copy).
Image {
    property string symbol
    property color tint: Theme.secondary
    property int size: 18
    width: size
    height: size
    sourceSize.width: size * 2
    sourceSize.height: size * 2
    smooth: true
    source: symbol === "" ? "" : "image://rillow-symbol/" + symbol + "?color=" + encodeURIComponent(tint.toString())
}
