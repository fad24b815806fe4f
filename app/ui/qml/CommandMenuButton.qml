// The application's commands behind a button (for the search bar): a click or a right click
// opens the menu of "rillowCommands", the command menu the shell installed.
import QtQuick
import QtQuick.Controls

Button {
    id: button

    property var commands: typeof rillowCommands !== "undefined" ? rillowCommands : null

    objectName: "commandMenuButton"
    text: "☰"
    implicitWidth: 32
    enabled: commands !== null
    ToolTip.visible: hovered
    ToolTip.text: "Rillow"
    onClicked: menu.popup(button, 0, button.height)

    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: menu.popup()
    }

    Menu {
        id: menu

        objectName: "commandMenu"

        Instantiator {
            model: button.commands

            delegate: MenuItem {
                required property var model

                objectName: model.command
                text: model.text + (model.shortcut.length > 0 ? "    " + model.shortcut : "")
                enabled: model.enabled
                onTriggered: button.commands.trigger(model.command)
            }
            onObjectAdded: (index, object) => menu.insertItem(index, object)
            onObjectRemoved: (index, object) => menu.removeItem(object)
        }
    }
}
