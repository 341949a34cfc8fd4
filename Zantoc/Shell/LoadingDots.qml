import QtQuick

// The busy dots: the highlight steps from left to right every 0.38 s, from the first dot.
Row {
    id: dots
    property int active: 0
    property color dotColor: "black"

    spacing: 5

    Timer {
        interval: 380
        repeat: true
        running: true
        onTriggered: dots.active = (dots.active + 1) % 3
    }

    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            readonly property bool highlighted: dots.active === index
            anchors.verticalCenter: parent.verticalCenter
            width: 4
            height: 4
            radius: 2
            color: dots.dotColor
            scale: highlighted ? 1.2 : 0.85
            opacity: highlighted ? 1.0 : 0.35
            Behavior on scale {
                NumberAnimation { duration: 280; easing.type: Easing.InOutQuad }
            }
            Behavior on opacity {
                NumberAnimation { duration: 280; easing.type: Easing.InOutQuad }
            }
        }
    }
}
