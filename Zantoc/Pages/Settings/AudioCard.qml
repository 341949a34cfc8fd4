import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The microphone from the sound server's live list, sound effects and muting while recording.
SettingsCard {
    id: card
    title: qsTr("Audio")

    readonly property alias viewModel: audio

    AudioCardModel { id: audio }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 12

        Column {
            id: microphoneLabels
            Layout.fillWidth: true
            spacing: 2
            SettingRow {
                width: microphoneLabels.width
                title: qsTr("Microphone")
                description: qsTr("Audio input device")
            }
            Label {
                objectName: "offlineWarning"
                width: microphoneLabels.width
                visible: audio.isSelectedDeviceOffline
                text: qsTr("Selected device is offline \u2014 will use System Default")
                font.pixelSize: 11
                color: Theme.warning
                wrapMode: Text.WordWrap
            }
        }

        SettingsComboBox {
            id: microphone
            objectName: "microphoneCombo"
            Layout.preferredWidth: 200
            model: audio.options
            textRole: "label"
            valueRole: "uid"
            currentIndex: audio.selectedIndex
            displayText: currentIndex >= 0 ? currentText : ""
            Accessible.name: qsTr("Microphone")
            onActivated: index => audio.selectMicrophone(audio.options[index].uid)
            Component.onCompleted: audio.reloadInputDevices()
        }
    }

    CardDivider {}

    SwitchRow {
        objectName: "soundEffects"
        title: qsTr("Sound Effects")
        description: qsTr("Play sounds when recording starts/stops")
        checked: audio.soundEffects
        onToggled: on => audio.soundEffects = on
    }

    CardDivider {}

    SwitchRow {
        objectName: "muteSystem"
        title: qsTr("Mute System Audio")
        description: qsTr("Silence system sounds while recording")
        checked: audio.muteSystemDuringRecording
        onToggled: on => audio.muteSystemDuringRecording = on
    }
}
