// Two small buttons that step a value down and up; `stepped(steps)` with -1 or +1.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

RowLayout {
    id: stepper

    signal stepped(int steps)

    spacing: 0

    Button {
        objectName: stepper.objectName + "Down"
        text: "−"
        implicitWidth: 28
        onClicked: stepper.stepped(-1)
    }
    Button {
        objectName: stepper.objectName + "Up"
        text: "+"
        implicitWidth: 28
        onClicked: stepper.stepped(1)
    }
}
