// A secondary line under a control.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

Label {
    Layout.fillWidth: true
    wrapMode: Text.WordWrap
    font.pointSize: Math.max(7, Qt.application.font.pointSize * 0.85)
    opacity: 0.7
}
