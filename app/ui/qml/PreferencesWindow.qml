// The preferences window: three panes in tabs, each over the stores through its model.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    id: window

    required property var model
    property alias currentPane: tabs.currentIndex

    objectName: "preferencesWindow"
    title: "Rillow Settings"
    width: 520
    height: 520
    minimumWidth: 520
    minimumHeight: 420

    header: TabBar {
        id: tabs
        objectName: "preferencesTabs"
        onCurrentIndexChanged: if (currentIndex === 2) subtitlesLoader.active = true

        Repeater {
            model: window.model.tabs

            TabButton {
                required property string modelData
                required property int index

                objectName: "tab:" + modelData
                // A gear, a magnifying glass and a caption bubble.
                text: ["⚙ ", "⌕ ", "▤ "][index] + modelData
            }
        }
    }

    StackLayout {
        anchors.fill: parent
        anchors.margins: 16
        currentIndex: tabs.currentIndex

        GeneralPane {
            general: window.model.general
        }
        SearchPane {
            search: window.model.search
        }
        Loader {
            id: subtitlesLoader
            // The Subtitles pane is built when first shown: that is when its draft is filled.
            active: false
            sourceComponent: SubtitlesPane {
                subtitles: window.model.subtitles
            }
        }
    }
}
