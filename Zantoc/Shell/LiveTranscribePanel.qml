import QtQuick
import Zantoc
import QtQuick.Shapes

// The live bubble: a transparent, frameless panel that floats over every window and never takes the focus. It shows
// the level meter while recording, the busy dots while the text is finished, a shaking warning on error, and a badge
// while the translate action runs. Dragging its background moves it until the next placement.
Window {
    id: panel

    // The recording coordinator (state, currentActionId, showBubbleError, audioLevel).
    property QtObject coordinator: null

    readonly property string dictationState: coordinator && coordinator.state ? coordinator.state : "idle"
    readonly property bool bubbleError: coordinator ? coordinator.showBubbleError === true : false
    readonly property bool translating: coordinator ? coordinator.currentActionId === "translate" : false
    readonly property real audioLevel: coordinator ? coordinator.audioLevel : 0
    readonly property bool showsBadge: translating && !bubbleError && dictationState !== "idle"
    readonly property string content: bubbleError ? "error"
                                      : (dictationState === "finalizing" || dictationState === "committing") ? "dots"
                                      : dictationState === "recording" ? "meter" : "none"
    readonly property alias bubble: capsule

    width: 168
    height: 96
    minimumWidth: 168
    maximumWidth: 168
    minimumHeight: 96
    maximumHeight: 96
    color: "transparent"
    title: "Zantoc"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint | Qt.WindowDoesNotAcceptFocus

    // The whole panel drags the window, through the window manager, without activating it.
    MouseArea {
        anchors.fill: parent
        onPressed: panel.startSystemMove()
    }

    Item {
        id: capsule
        objectName: "bubble"
        width: 108
        height: 36
        anchors.centerIn: parent

        property real topRightRadius: panel.translating && !panel.bubbleError ? 4 : 18
        Behavior on topRightRadius {
            NumberAnimation { duration: Theme.easeInOut.duration; easing.type: Easing.InOutQuad }
        }

        Shape {
            id: outline
            anchors.fill: parent
            ShapePath {
                id: path
                readonly property real r: capsule.topRightRadius
                readonly property real w: capsule.width - 0.5
                readonly property real h: capsule.height - 0.5
                strokeWidth: 1
                strokeColor: Qt.rgba(Theme.borderContrast.r, Theme.borderContrast.g, Theme.borderContrast.b, 0.5)
                capStyle: ShapePath.FlatCap
                joinStyle: ShapePath.MiterJoin
                miterLimit: 10
                fillColor: panel.bubbleError ? Theme.dangerBackground : Theme.accentBackground
                Behavior on fillColor {
                    ColorAnimation { duration: Theme.easeInOut.duration; easing.type: Easing.InOutQuad }
                }
                startX: 18
                startY: 0.5
                PathLine { x: path.w - path.r; y: 0.5 }
                PathArc { x: path.w; y: 0.5 + path.r; radiusX: path.r; radiusY: path.r }
                PathLine { x: path.w; y: path.h - 18 }
                PathArc { x: path.w - 18; y: path.h; radiusX: 18; radiusY: 18 }
                PathLine { x: 18; y: path.h }
                PathArc { x: 0.5; y: path.h - 18; radiusX: 18; radiusY: 18 }
                PathLine { x: 0.5; y: 18 }
                PathArc { x: 18; y: 0.5; radiusX: 18; radiusY: 18 }
            }
        }

        // One face of the inner content. Faces swap with a fade (Theme.easeInOut): the leaving face fades out while
        // the coming one fades in. A face is built anew each time it comes and released once it has faded out, so
        // the meter and the dots run their timers only while they show and each warning shakes afresh.
        component Face: Loader {
            id: face
            required property string kind
            readonly property bool current: panel.content === kind
            readonly property NumberAnimation fade: fadeAnimation
            anchors.centerIn: parent
            opacity: current ? 1 : 0
            active: current || opacity > 0
            Behavior on opacity {
                NumberAnimation {
                    id: fadeAnimation
                    duration: Theme.easeInOut.duration
                    easing.type: Easing.InOutQuad
                }
            }
        }
        Face { objectName: "meterFace"; kind: "meter"; sourceComponent: meterView }
        Face { objectName: "dotsFace"; kind: "dots"; sourceComponent: dotsView }
        Face { objectName: "errorFace"; kind: "error"; sourceComponent: errorView }

        SymbolIcon {
            id: badge
            objectName: "translateBadge"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.topMargin: 4
            anchors.rightMargin: 3
            name: "translate"
            size: 8
            color: Theme.accentStrong
            opacity: panel.showsBadge ? 1 : 0
            visible: opacity > 0
            Behavior on opacity {
                NumberAnimation { duration: Theme.easeInOut.duration; easing.type: Easing.InOutQuad }
            }
        }
    }

    Component {
        id: meterView
        EnergyBars {
            objectName: "meter"
            level: panel.audioLevel
            barColor: Theme.accentStrong
        }
    }

    Component {
        id: dotsView
        LoadingDots {
            objectName: "dots"
            dotColor: Theme.accentStrong
        }
    }

    Component {
        id: errorView
        SymbolIcon {
            id: warning
            objectName: "warning"
            name: "exclamationmark.triangle.fill"
            size: 14
            color: Theme.dangerStrong
            // Five swings between +8 and -8 degrees, 0.12 s each, ending at -8; with reduced motion it rests at -8
            // without swinging.
            rotation: Theme.reducedMotion ? -8 : 8
            SequentialAnimation on rotation {
                running: !Theme.reducedMotion
                SequentialAnimation {
                    loops: 2
                    NumberAnimation { to: -8; duration: 120; easing.type: Easing.InOutQuad }
                    NumberAnimation { to: 8; duration: 120; easing.type: Easing.InOutQuad }
                }
                NumberAnimation { to: -8; duration: 120; easing.type: Easing.InOutQuad }
            }
        }
    }
}
