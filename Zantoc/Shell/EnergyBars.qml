import QtQuick
import Zantoc

// The level meter: nine bars moving with the microphone level. A new engine per meter, started when it appears.
LevelBars {
    id: meter
    property real level: 0
    property color barColor: "black"

    color: barColor
    engine: waveform

    WaveformEngine {
        id: waveform
    }

    onLevelChanged: waveform.currentLevel = level
    Component.onCompleted: {
        waveform.currentLevel = level
        waveform.start()
    }
    Component.onDestruction: waveform.stop()
}
