import QtQuick
import QtQuick.Controls

// The search bar: the field capsule, the side buttons and the panel that unfolds below the
// field. Everything it shows and decides comes from `barState`; it only draws and forwards.
Item {
    id: view
    required property QtObject barState
    required property QtObject controller

    readonly property real envelopeWidth: 640
    readonly property real collapsedHeight: 56
    readonly property real expandedHeight: 420
    readonly property real buttonSize: 54
    readonly property real glassSpacing: 10
    readonly property real narrowWidth: envelopeWidth - 3 * (buttonSize + glassSpacing)
    readonly property real targetWidth: barState.buttonsShown ? narrowWidth : envelopeWidth
    readonly property real targetHeight: barState.isOpen ? expandedHeight : collapsedHeight
    // SearchBarState's enumerations (QML reaches only enumerators written in upper case).
    readonly property int trailingNone: 0
    readonly property int trailingBack: 2

    function focusField() { Qt.callLater(function() { field.forceActiveFocus() }) }
    function pasteIntoField() {
        if (!barState.pasteClipboard()) {
            field.forceActiveFocus()
            field.paste()
        }
    }
    function updateShape() {
        const circles = []
        for (let i = 0; i < sideButtons.count; ++i) {
            const b = sideButtons.itemAt(i)
            if (b && b.opacity > 0)
                circles.push(Qt.rect(b.x, b.y, b.width, b.height))
        }
        controller.setShape(Qt.rect(capsule.x, capsule.y, capsule.width, capsule.height),
                            capsule.radius, circles)
    }

    Connections {
        target: view.barState
        function onFocusRequested() { view.focusField() }
        function onScrollTargetChanged() {
            if (view.barState.highlighted >= 0)
                list.positionViewAtIndex(view.barState.highlighted, ListView.Contain)
        }
    }
    Component.onCompleted: {
        focusField()
        updateShape()
    }

    Shortcut {
        sequences: [StandardKey.Paste]
        context: Qt.WindowShortcut
        enabled: !field.activeFocus
        onActivated: view.pasteIntoField()
    }

    Rectangle {
        id: capsule
        objectName: "capsule"
        x: (view.width - view.envelopeWidth) / 2
        y: 8
        width: view.targetWidth
        height: view.targetHeight
        radius: view.barState.isOpen ? 22 : view.collapsedHeight / 2
        color: view.controller.translucent ? Theme.panelTranslucent : Theme.panel
        border.width: 1
        border.color: Theme.outline
        clip: true

        Behavior on width {
            SpringAnimation {
                spring: Theme.springStiffness
                damping: Theme.fanDamping
                epsilon: 0.25
            }
        }
        Behavior on height {
            SpringAnimation {
                spring: Theme.springStiffness
                damping: Theme.panelDamping
                epsilon: 0.25
            }
        }
        Behavior on radius { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        // A spring writes its target exactly when it comes to rest.
        onWidthChanged: {
            if (width === view.targetWidth) view.barState.fanAnimationFinished()
            view.updateShape()
        }
        onHeightChanged: {
            if (height === view.targetHeight) view.barState.panelAnimationFinished()
            view.updateShape()
        }

        // The same commands as the bar's context menu, at the pointer.
        TapHandler {
            objectName: "contextMenuHandler"
            acceptedButtons: Qt.RightButton
            onTapped: function(point) {
                view.controller.requestCommandMenu(capsule.mapToGlobal(point.position))
            }
        }

        // Pressing the capsule's empty area drags the window; a press that does not move it
        // focuses the field.
        MouseArea {
            id: dragHandle
            objectName: "dragHandle"
            x: 0
            y: 0
            width: parent.width
            height: view.collapsedHeight
            property point pressedAt
            property bool moving: false
            onPressed: function(mouse) { pressedAt = Qt.point(mouse.x, mouse.y); moving = false }
            onPositionChanged: function(mouse) {
                if (!moving && Math.hypot(mouse.x - pressedAt.x, mouse.y - pressedAt.y) > 3) {
                    moving = true
                    view.Window.window.startSystemMove()
                }
            }
            onReleased: { if (!moving) view.focusField() }
        }

        Row {
            id: fieldRow
            x: 18
            height: view.collapsedHeight
            spacing: 12
            Symbol {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "magnifyingglass"
                size: 24
            }
            Item {
                width: capsule.width - 18 - 24 - 12 - 12 - trailing.width - 12
                       - (commandButton.visible ? commandButton.width + 12 : 0)
                height: parent.height
                TextInput {
                    id: field
                    objectName: "queryField"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    clip: true
                    font.pixelSize: Theme.queryFontSize
                    color: Theme.primary
                    selectionColor: Theme.tint
                    selectByMouse: true
                    // No predictions or completion popping up over the field.
                    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                    text: view.barState.query
                    onTextEdited: view.barState.query = text
                    onActiveFocusChanged: view.barState.searchFocused = activeFocus
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Search or paste a magnet link"
                    Keys.onPressed: function(event) {
                        if (event.key === Qt.Key_Down || event.key === Qt.Key_Up) {
                            event.accepted = view.barState.moveHighlight(event.key === Qt.Key_Down)
                        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                            view.barState.submit()
                            event.accepted = true
                        } else if (event.key === Qt.Key_Escape) {
                            view.barState.handleEscape()
                            event.accepted = true
                        } else if (event.matches(StandardKey.Paste)) {
                            // A magnet link opens at once; other text is pasted as typed.
                            event.accepted = view.barState.pasteClipboard()
                        }
                    }
                }
                Text {
                    objectName: "placeholder"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: view.barState.query === ""
                    text: view.barState.placeholder
                    font.pixelSize: Theme.queryFontSize
                    color: Theme.secondary
                    elide: Text.ElideRight
                    width: parent.width
                }
            }
            GlyphButton {
                id: trailing
                objectName: "trailingButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: view.barState.trailingButton !== view.trailingNone
                width: visible ? diameter : 0
                symbol: view.barState.trailingButton === view.trailingBack ? "arrow.uturn.backward"
                                                                              : "xmark.circle.fill"
                label: view.barState.trailingButton === view.trailingBack ? "Back" : "Clear"
                onClicked: {
                    if (view.barState.trailingButton === view.trailingBack)
                        view.barState.handleEscape()
                    else
                        view.barState.clearQuery()
                    view.focusField()
                }
            }
            // The application's commands, in a menu under the button.
            GlyphButton {
                id: commandButton
                objectName: "commandMenuButton"
                anchors.verticalCenter: parent.verticalCenter
                visible: view.controller.commandMenuAvailable
                symbol: "line.3.horizontal"
                label: "Rillow"
                onClicked: view.controller.requestCommandMenu(
                    commandButton.mapToGlobal(0, commandButton.height))
            }
        }

        Item {
            id: panel
            objectName: "panel"
            y: view.collapsedHeight
            width: capsule.width
            height: view.expandedHeight - view.collapsedHeight
            visible: view.barState.panelMounted
            opacity: view.barState.isOpen ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: 180 } }

            Rectangle { width: parent.width; height: 1; color: Theme.outline }
            Item {
                id: header
                y: 1
                x: 20
                width: parent.width - 40
                height: 30
                Text {
                    objectName: "sectionTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: view.barState.sectionTitle
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: Theme.secondary
                }
                Rectangle {
                    id: clearPill
                    objectName: "clearPill"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: view.barState.hasClearAction
                    width: clearText.implicitWidth + 20
                    height: 20
                    radius: 10
                    color: pillHover.hovered ? Theme.danger : Qt.rgba(1, 1, 1, 0.1)
                    Accessible.role: Accessible.Button
                    Accessible.name: "Clear all"
                    Accessible.onPressAction: view.barState.clearSection()
                    Text {
                        id: clearText
                        anchors.centerIn: parent
                        text: "Clear"
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        color: Theme.primary
                    }
                    HoverHandler { id: pillHover; cursorShape: Qt.PointingHandCursor }
                    TapHandler { onTapped: view.barState.clearSection() }
                }
            }

            ListView {
                id: list
                objectName: "rowList"
                y: header.y + header.height
                width: parent.width
                height: panel.height - y
                clip: true
                spacing: 2
                topMargin: 6
                bottomMargin: 6
                boundsBehavior: Flickable.StopAtBounds
                reuseItems: true
                model: view.barState.rows
                delegate: ResultRow {
                    barState: view.barState
                    width: list.width
                    // The online group opens with its own header.
                    opensOnlineGroup: kind === "online" && index === view.barState.libraryMatchCount
                }
                footer: Column {
                    width: list.width
                    readonly property bool noOnlineRows:
                        view.barState.rows.count === view.barState.libraryMatchCount
                    OnlineHeader {
                        width: parent.width
                        height: 30
                        visible: view.barState.showsOnlineSection && parent.noOnlineRows
                        searching: view.barState.isSearching
                    }
                    Text {
                        objectName: "panelMessage"
                        x: 20
                        width: parent.width - 40
                        topPadding: 6
                        wrapMode: Text.WordWrap
                        font.pixelSize: 13
                        color: Theme.secondary
                        text: view.barState.emptyMessage !== "" ? view.barState.emptyMessage
                              : (parent.noOnlineRows ? view.barState.onlineMessage : "")
                        visible: text !== ""
                    }
                }
            }
        }

        DropArea {
            anchors.fill: parent
            onEntered: function(drag) {
                view.barState.isDropTargeted = drag.hasUrls || drag.hasText
            }
            onExited: view.barState.isDropTargeted = false
            onDropped: function(drop) {
                let urls = drop.urls
                if (urls.length === 0 && drop.hasText && drop.text.trim() !== "")
                    urls = [drop.text.trim()]
                view.barState.dropURLs(urls)
                drop.accept()
            }
        }
    }

    // The drop outline, 2 points along the capsule.
    Rectangle {
        x: capsule.x
        y: capsule.y
        width: capsule.width
        height: capsule.height
        radius: capsule.radius
        color: "transparent"
        border.width: 2
        border.color: Theme.tint
        visible: view.barState.isDropTargeted
    }

    Repeater {
        id: sideButtons
        model: [
            { mode: 0, symbol: "play", label: "Library" },
            { mode: 1, symbol: "clock", label: "History" },
            { mode: 2, symbol: "star", label: "Favorites" }
        ]
        delegate: SideButton {
            required property var modelData
            required property int index
            objectName: "sideButton-" + index
            barState: view.barState
            mode: modelData.mode
            symbol: modelData.symbol
            label: modelData.label
            settled: view.barState.buttonsSettled
            x: capsule.x + capsule.width + view.glassSpacing + index * (view.buttonSize + view.glassSpacing)
            y: capsule.y + (view.collapsedHeight - view.buttonSize) / 2
            opacity: view.barState.buttonsShown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: 150 } }
            onXChanged: view.updateShape()
            onOpacityChanged: view.updateShape()
        }
    }
}
