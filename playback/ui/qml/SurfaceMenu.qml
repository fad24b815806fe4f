// The video surface's context menu, built anew from the surface's entries each time it opens.
import QtQuick
import QtQuick.Controls

Menu {
    id: menu

    property var surface

    objectName: "surfaceMenu"

    function openAt(item, position) {
        while (count > 0)
            removeItem(itemAt(0));
        for (const entry of surface.menuEntries()) {
            if (entry.separator)
                addItem(separator.createObject(null));
            else
                addItem(entryItem.createObject(null, {
                    "text": entry.text,
                    "checkable": entry.checkable,
                    "checked": entry.checked,
                    "entryAction": entry.action
                }));
        }
        // The application's commands, where the application installed them.
        const commands = typeof rillowCommands !== "undefined" ? rillowCommands : null;
        if (commands) {
            for (const command of commands.menuEntries()) {
                if (command.separatorBefore)
                    addItem(separator.createObject(null));
                addItem(commandItem.createObject(null, {
                    "text": command.text,
                    "enabled": command.enabled,
                    "command": command.command
                }));
            }
        }
        popup(item, position);
    }

    Component {
        id: commandItem

        MenuItem {
            property string command

            objectName: text
            onTriggered: rillowCommands.trigger(command)
        }
    }

    Component {
        id: entryItem

        MenuItem {
            property int entryAction

            objectName: text
            onTriggered: menu.surface.trigger(entryAction)
        }
    }

    Component {
        id: separator

        MenuSeparator {}
    }
}
