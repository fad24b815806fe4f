import QtQuick
import Rillow.Player

// The seek bar and the volume slider: a capsule track with, optionally, the download map, the
// filled part up to the knob, and the knob. Dragging (from the first press) scrubs; with a
// preview, hovering shows the time under the pointer above the slider. The arithmetic is
// ControlBarState's.
Item {
    id: slider

    required property ControlBarState rules
    property real fraction: 0
    // The download map, one flag per piece; shown when `showsPieceMap`.
    property var pieceMap: []
    property bool showsPieceMap: false
    // A function from a fraction to {timeText, notDownloaded}, or null for no tooltip.
    property var preview: null

    // View state.
    property bool isDragging: false
    property bool isHovering: false
    property var hoverX: undefined
    property size tipSize: Qt.size(0, 0)
    // The slider's frame in window coordinates, captured when a drag starts.
    property var gestureFrame: null

    signal scrubbed(real fraction)
    signal editing(bool active)
    signal hovering(bool active)

    readonly property real knobX: rules.knobX(fraction, width)

    implicitWidth: 44
    implicitHeight: 20
    height: 20

    function windowX(mouse) {
        return area.mapToItem(null, mouse.x, mouse.y).x;
    }
    function frameNow() {
        const origin = slider.mapToItem(null, 0, 0);
        return Qt.rect(origin.x, origin.y, slider.width, slider.height);
    }
    function fractionOf(x, frame) {
        return rules.fractionAt(x, frame.x, frame.width);
    }
    function endDrag(x) {
        if (!isDragging)
            return;
        if (x !== undefined)
            scrubbed(fractionOf(x, gestureFrame ? gestureFrame : frameNow()));
        isDragging = false;
        gestureFrame = null;
        editing(false);
    }
    function setHover(x) {
        if (preview === null)
            return;
        hoverX = x;
        if (!isHovering) {
            isHovering = true;
            hovering(true);
        }
    }
    function clearHover() {
        hoverX = undefined;
        if (isHovering) {
            isHovering = false;
            hovering(false);
        }
    }

    Rectangle {
        id: track

        objectName: "track"
        y: (slider.height - height) / 2
        width: slider.width
        height: 4
        radius: 2
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.28)
        clip: true

        PieceMapTicks {
            objectName: "pieceMap"
            anchors.fill: parent
            visible: slider.showsPieceMap && slider.pieceMap.length > 0
            bits: slider.pieceMap
            color: Theme.primary
        }
    }

    Rectangle {
        objectName: "filled"
        y: track.y
        width: Math.min(slider.knobX + 6, slider.width)
        height: track.height
        radius: 2
        color: Theme.primary
    }

    Rectangle {
        // The knob's shadow.
        x: slider.knobX - 1
        y: knob.y
        width: 14
        height: 14
        radius: 7
        color: Theme.shadow
    }

    Rectangle {
        id: knob

        objectName: "knob"
        x: slider.knobX
        y: (slider.height - height) / 2
        width: 12
        height: 12
        radius: 6
        color: "white"
    }

    MouseArea {
        id: area

        anchors.fill: parent
        anchors.topMargin: -4
        anchors.bottomMargin: -4
        hoverEnabled: slider.preview !== null
        preventStealing: true

        onPressed: mouse => {
            slider.isDragging = true;
            slider.gestureFrame = slider.frameNow();
            slider.editing(true);
            slider.scrubbed(slider.fractionOf(slider.windowX(mouse), slider.gestureFrame));
        }
        onPositionChanged: mouse => {
            if (slider.isDragging)
                slider.scrubbed(slider.fractionOf(slider.windowX(mouse), slider.gestureFrame));
            if (containsMouse)
                slider.setHover(mapToItem(slider, mouse.x, mouse.y).x);
        }
        // The first hover event only enters; movements follow as position changes.
        onEntered: slider.setHover(mapToItem(slider, mouseX, mouseY).x)
        onReleased: mouse => slider.endDrag(slider.windowX(mouse))
        onCanceled: slider.endDrag(undefined)
        onExited: slider.clearHover()
    }

    ScrubberTooltip {
        id: tip

        objectName: "scrubberTooltip"
        readonly property point centre: slider.rules.tooltipCentre(
            slider.hoverX === undefined ? 0 : slider.hoverX, slider.width,
            slider.tipSize.width, slider.tipSize.height)
        // Re-read when the download map changes under a resting pointer.
        readonly property var shown: slider.preview !== null && slider.hoverX !== undefined
            ? (slider.pieceMap, slider.preview(slider.fractionOf(slider.hoverX, Qt.rect(0, 0, slider.width, 0))))
            : null

        visible: shown !== null
        timeText: shown ? shown.timeText : ""
        notDownloaded: shown ? shown.notDownloaded : false
        x: centre.x - width / 2
        y: centre.y - height / 2
        onWidthChanged: slider.tipSize = Qt.size(width, height)
        onHeightChanged: slider.tipSize = Qt.size(width, height)
    }
}
