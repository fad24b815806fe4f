// The application's commands as a menu in a popup window of its own (CommandMenuPopup places,
// opens and closes it). A row is chosen with the pointer, or highlighted with Up and Down and
// chosen with Return; a disabled row is shown but never chosen.
import QtQuick
import QtQuick.Window

Window {
    id: menu

    required property QtObject commands
    // The row under the pointer or the keyboard's; -1 for none.
    property int highlighted: -1

    signal chosen(string command)

    function moveHighlight(step) {
        const count = rows.count
        for (let i = 1; i <= count; ++i) {
            const row = (highlighted + step * i + count * (i + 1)) % count
            const item = rows.itemAt(row)
            if (item && item.enabled) {
                highlighted = row
                return
            }
        }
    }
    function chooseHighlighted() {
        const item = rows.itemAt(highlighted)
        if (item && item.enabled)
            menu.chosen(item.command)
    }

    flags: Qt.Popup | Qt.FramelessWindowHint | Qt.WindowDoesNotAcceptFocus
    title: "Rillow"
    width: 260
    height: column.implicitHeight + 2 * column.y
    color: palette.window
    onVisibleChanged: highlighted = -1

    SystemPalette {
        id: palette
    }

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        border.width: 1
        border.color: palette.mid
    }

    Column {
        id: column

        x: 1
        y: 5
        width: parent.width - 2

        Repeater {
            id: rows

            model: menu.commands

            delegate: Item {
                id: row

                required property int index
                required property var model
                readonly property string command: model.command
                readonly property string text: model.text
                readonly property string shortcut: model.shortcut
                readonly property bool separatorBefore: model.separatorBefore

                objectName: command
                width: column.width
                height: entry.height + (separatorBefore && index > 0 ? 9 : 0)
                enabled: row.model.enabled

                Accessible.role: Accessible.MenuItem
                Accessible.name: text
                Accessible.onPressAction: if (enabled) menu.chosen(command)

                Rectangle {
                    visible: row.separatorBefore && row.index > 0
                    x: 8
                    y: 4
                    width: parent.width - 16
                    height: 1
                    color: palette.mid
                }

                Rectangle {
                    id: entry

                    objectName: "entry"
                    y: parent.height - height
                    width: parent.width
                    height: 28
                    color: menu.highlighted === row.index && row.enabled ? palette.highlight
                                                                         : "transparent"

                    Text {
                        x: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.text
                        font.pixelSize: 14
                        color: !row.enabled ? palette.mid
                               : menu.highlighted === row.index ? palette.highlightedText
                               : palette.windowText
                    }
                    Text {
                        anchors.right: parent.right
                        anchors.rightMargin: 14
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.shortcut
                        font.pixelSize: 13
                        color: menu.highlighted === row.index && row.enabled
                               ? palette.highlightedText : palette.mid
                    }
                    MouseArea {
                        anchors.fill: parent
                        hoverEnabled: true
                        onEntered: menu.highlighted = row.enabled ? row.index : -1
                        onExited: if (menu.highlighted === row.index) menu.highlighted = -1
                        onClicked: if (row.enabled) menu.chosen(row.command)
                    }
                }
            }
        }
    }
}
