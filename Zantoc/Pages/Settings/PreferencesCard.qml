import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Appearance, display language, speech language, translation target, clipboard and usage data.
SettingsCard {
    id: card
    title: qsTr("Preferences")

    // Emitted after a display-language choice, once the language has switched: the page rebuilds its content.
    signal displayLanguageChanged()

    PreferencesCardModel { id: prefs }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 12

        SettingRow {
            Layout.fillWidth: true
            title: qsTr("Appearance")
            description: qsTr("Light, Dark, or System")
        }

        Row {
            objectName: "appearancePicker"
            spacing: 0
            Repeater {
                model: [
                    { id: "dark", label: qsTr("Dark") },
                    { id: "light", label: qsTr("Light") },
                    { id: "system", label: qsTr("System") }
                ]
                delegate: Button {
                    required property var modelData
                    objectName: "appearance_" + modelData.id
                    text: modelData.label
                    checkable: true
                    checked: prefs.appearance === modelData.id
                    // One segment of the row is always chosen: a click on the chosen one leaves it chosen.
                    autoExclusive: true
                    width: 200 / 3
                    Accessible.name: modelData.label
                    Accessible.onPressAction: clicked()
                    onClicked: {
                        prefs.applyAppearance(modelData.id)
                        // Every window follows at once.
                        Theme.appearance = prefs.interfaceStyle
                    }
                    palette.buttonText: checked ? Theme.dynamicWhiteTint : Theme.textPrimary
                    background: Rectangle {
                        color: parent.checked ? Theme.accent : Theme.border
                        radius: 6
                    }
                }
            }
        }
    }

    CardDivider {}

    ChoiceRow {
        objectName: "uiLanguage"
        title: qsTr("Language")
        description: qsTr("App display language")
        options: prefs.uiLanguageOptions
        current: prefs.uiLanguage
        onChosen: id => {
            prefs.setUILanguage(id)
            card.displayLanguageChanged()
        }
    }

    CardDivider {}

    ChoiceRow {
        objectName: "speechLanguage"
        title: qsTr("Speech Language")
        description: qsTr("Affects ASR recognition accuracy")
        options: prefs.speechLanguageOptions
        current: prefs.speechLanguage
        onChosen: id => prefs.setSpeechLanguage(id)
    }

    CardDivider {}

    ChoiceRow {
        objectName: "translationTarget"
        title: qsTr("Translation Target")
        description: qsTr("Translate into this language (Translate shortcut)")
        options: prefs.translationTargetOptions
        current: prefs.translationTarget
        onChosen: id => prefs.setTranslationTarget(id)
    }

    CardDivider {}

    SwitchRow {
        objectName: "copyToClipboard"
        title: qsTr("Copy to Clipboard")
        description: qsTr("Also save transcription to clipboard after paste")
        checked: prefs.copyToClipboard
        onToggled: on => prefs.copyToClipboard = on
    }

    CardDivider {}

    SwitchRow {
        objectName: "shareUsageData"
        title: qsTr("Share Anonymous Usage Data")
        description: qsTr("Help improve Zantoc by sending anonymous usage statistics. Never includes your transcriptions, audio, or clipboard.")
        checked: prefs.shareUsageData
        onToggled: on => prefs.shareUsageData = on
    }
}
