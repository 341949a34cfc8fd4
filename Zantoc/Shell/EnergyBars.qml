import QtQuick
import Zantoc

// The level meter: nine bars moving with the microphone level. A new engine per meter, started when it appears.
Row {
    id: meter
    property real level: 0
    property real s: 1
    property color barColor: "black"
    readonly property alias engine: waveform

    spacing: 3 * s

    WaveformEngine {
        id: waveform
    }

    onLevelChanged: waveform.currentLevel = level
    Component.onCompleted: {
        waveform.currentLevel = level
        waveform.start()
    }
    Component.onDestruction: waveform.stop()

    Repeater {
        model: 9
        delegate: Rectangle {
            required property int index
            anchors.verticalCenter: parent.verticalCenter
            width: 3 * meter.s
            height: waveform.barHeights[index]
            radius: 1.5 * meter.s
            color: meter.barColor
            Behavior on height {
                NumberAnimation { duration: 60; easing.type: Easing.InOutQuad }
            }
        }
    }
}
