import QtQuick
import QtQuick.Controls

// One row of the panel: a library title, a search result, a history entry or a favourite.
Item {
    id: row
    required property QtObject barState
    required property int index
    required property string kind
    required property string rowId
    required property string title
    required property string detail
    required property string symbol
    required property string deleteLabel
    required property string posterUrl
    required property string posterState

    property bool opensOnlineGroup: false
    readonly property bool highlighted: barState.highlighted === index
    readonly property real headerHeight: opensOnlineGroup ? 30 : 0
    readonly property color ink: highlighted ? "white" : Theme.primary

    objectName: "row-" + index
    height: headerHeight + (kind === "online" ? 64 : 40)
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.selected: highlighted
    Accessible.onPressAction: barState.activate(index)

    OnlineHeader {
        width: parent.width
        height: row.headerHeight
        visible: row.opensOnlineGroup
        searching: row.barState.isSearching
    }

    Item {
        id: body
        y: row.headerHeight
        width: parent.width
        height: parent.height - row.headerHeight

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: 10
            color: Theme.accent
            visible: row.highlighted
        }

        HoverHandler {
            id: hover
            onPointChanged: {
                if (!hovered) return
                const g = body.mapToGlobal(point.position.x, point.position.y)
                row.barState.hoverHighlight(row.index, g)
            }
        }
        TapHandler { onTapped: row.barState.activate(row.index) }

        Row {
            x: 20
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            width: parent.width - 40
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 32
                height: row.kind === "online" ? 48 : 24
                Symbol {
                    anchors.centerIn: parent
                    visible: row.kind !== "online"
                    symbol: visible ? row.symbol : ""
                    size: 20
                    tint: row.highlighted ? "white"
                          : (row.symbol === "magnifyingglass" ? Theme.secondary : Theme.tint)
                }
                PosterThumbnail {
                    visible: row.kind === "online"
                    barState: row.barState
                    url: row.posterUrl
                    ready: row.posterState === "ready"
                    tint: row.highlighted ? "white" : Theme.tint
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 32 - 10 - (deleteButton.visible ? deleteButton.width + 10 : 0)
                Text {
                    width: parent.width
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 14
                    color: row.ink
                }
                Text {
                    width: parent.width
                    visible: row.kind === "online"
                    text: row.detail
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: 11
                    color: row.highlighted ? Qt.rgba(1, 1, 1, 0.85) : Theme.secondary
                }
            }
            GlyphButton {
                id: deleteButton
                objectName: "delete-" + row.index
                anchors.verticalCenter: parent.verticalCenter
                visible: row.deleteLabel !== ""
                diameter: 26
                symbol: "minus.circle"
                label: row.deleteLabel
                tint: row.highlighted ? "white" : Theme.secondary
                hoverTint: Theme.danger
                onClicked: row.barState.deleteRow(row.index)
            }
        }
    }
}
