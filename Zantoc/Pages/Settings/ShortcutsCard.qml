import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One row per shortcut action (key caps, or the recorder while recording), then the three key switches.
SettingsCard {
    id: card
    title: qsTr("Shortcuts")

    readonly property alias viewModel: shortcuts

    ShortcutsCardModel { id: shortcuts }

    // Hiding or closing the window ends a recording, so the global shortcuts never stay switched off.
    Connections {
        target: card.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (!card.Window.window.visible)
                shortcuts.endEditing()
        }
    }

    Repeater {
        // One row per action, built once and following its entry of the list: the card's layout must not lose an
        // item it lays out whenever a shortcut changes (Qt 6.4's layouts can then lay out a deleted item).
        model: shortcuts.rows.length
        delegate: ColumnLayout {
            id: actionRow
            required property int index
            readonly property var modelData: shortcuts.rows[index]
            readonly property bool recording: shortcuts.editingActionId === modelData.actionId
            // The recorder takes the keyboard focus while it records, so the keys the user records (Space, Return)
            // press no button and fire no window shortcut; it lets go when the recording ends. A recording can end
            // while the window is inactive (the app lost the focus): the field then holds the focus without the
            // active focus, and would take it back, hidden, with every key, once the window is active again.
            onRecordingChanged: {
                if (recording)
                    recorderField.forceActiveFocus(Qt.OtherFocusReason)
                else if (recorderField.focus)
                    recorderField.focus = false
            }
            Layout.fillWidth: true
            // A nested layout fills the height by default; the row takes only its own height, so its caps stay
            // centred on it when the wrapped texts above change the card's height.
            Layout.fillHeight: false
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: false
                Layout.topMargin: 8
                Layout.bottomMargin: 8
                spacing: 12

                Column {
                    id: labels
                    Layout.fillWidth: true
                    spacing: 2
                    SettingRow {
                        width: labels.width
                        title: actionRow.modelData.title
                        description: actionRow.modelData.description
                    }
                    // A stored shortcut this desktop can never deliver (the Fn key) says so, and what to do.
                    Label {
                        objectName: "deliveryProblem_" + actionRow.modelData.actionId
                        width: labels.width
                        visible: actionRow.modelData.problem !== ""
                        text: actionRow.modelData.problem
                        font.pixelSize: 11
                        color: Theme.warning
                        wrapMode: Text.WordWrap
                    }
                    // Another program holds the shortcut's key, so the press reaches it too; gone once it lets go.
                    Label {
                        objectName: "inUseElsewhere_" + actionRow.modelData.actionId
                        width: labels.width
                        visible: actionRow.modelData.inUseElsewhere !== ""
                        text: actionRow.modelData.inUseElsewhere
                        font.pixelSize: 11
                        color: Theme.warning
                        wrapMode: Text.WordWrap
                    }
                }

                // The key caps; a click starts recording.
                AbstractButton {
                    id: capsButton
                    objectName: "caps_" + actionRow.modelData.actionId
                    visible: !actionRow.recording
                    // A click leaves the keyboard focus where it is; Tab still reaches the caps.
                    focusPolicy: Qt.TabFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Change shortcut for %1").arg(actionRow.modelData.title)
                    Accessible.onPressAction: clicked()
                    onClicked: shortcuts.beginEditing(actionRow.modelData.actionId)
                    // The stack sits vertically centred in the 28 pt slot, each cap centred on the stack.
                    contentItem: Item {
                        implicitWidth: capsRow.implicitWidth
                        implicitHeight: 28
                        Row {
                            id: capsRow
                            objectName: "capsRow"
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Repeater {
                                model: actionRow.modelData.caps
                                delegate: Row {
                                    required property string modelData
                                    required property int index
                                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                                    spacing: 4
                                    Label {
                                        visible: index > 0
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: qsTr("+")
                                        font.family: "monospace"
                                        font.pixelSize: 13
                                        font.weight: Theme.weightMedium
                                        color: Theme.textTertiary
                                    }
                                    Rectangle {
                                        objectName: "keyCap"
                                        anchors.verticalCenter: parent.verticalCenter
                                        implicitWidth: capLabel.implicitWidth + 16
                                        implicitHeight: capLabel.implicitHeight + 8
                                        radius: 6
                                        color: Theme.background
                                        border.width: 1
                                        border.color: Theme.border
                                        Label {
                                            id: capLabel
                                            anchors.centerIn: parent
                                            text: modelData
                                            font.family: "monospace"
                                            font.pixelSize: 13
                                            font.weight: Theme.weightSemibold
                                            color: Theme.textPrimary
                                        }
                                    }
                                }
                            }
                        }
                    }
                    background: null
                }

                // The recorder.
                RowLayout {
                    visible: actionRow.recording
                    spacing: 8

                    Rectangle {
                        id: recorderField
                        objectName: "recorderField"
                        // The keys are read from the whole desktop; here they only must not reach anything else.
                        Keys.onShortcutOverride: event => event.accepted = true
                        Keys.onPressed: event => event.accepted = true
                        Keys.onReleased: event => event.accepted = true
                        implicitWidth: Math.max(180, recorded.implicitWidth) + 16
                        implicitHeight: 32
                        radius: 6
                        color: Theme.background
                        border.width: 2
                        border.color: Theme.accent

                        Row {
                            id: recorded
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: 8
                            spacing: 4
                            Label {
                                visible: shortcuts.recordingLabels.length === 0
                                text: qsTr("Press keys\u2026")
                                font.family: "monospace"
                                font.pixelSize: 13
                                font.weight: Theme.weightMedium
                                color: Theme.textTertiary
                            }
                            Repeater {
                                model: actionRow.recording ? shortcuts.recordingLabels : []
                                delegate: Row {
                                    required property string modelData
                                    required property int index
                                    spacing: 4
                                    Label {
                                        visible: index > 0
                                        text: qsTr("+")
                                        font.family: "monospace"
                                        font.pixelSize: 13
                                        font.weight: Theme.weightMedium
                                        color: Theme.textTertiary
                                    }
                                    Label {
                                        text: modelData
                                        font.family: "monospace"
                                        font.pixelSize: 13
                                        font.weight: Theme.weightSemibold
                                        color: Theme.textPrimary
                                    }
                                }
                            }
                        }
                    }

                    Button {
                        objectName: "confirm_" + actionRow.modelData.actionId
                        focusPolicy: Qt.NoFocus // the recorder keeps the keys until the recording ends
                        implicitWidth: 28
                        implicitHeight: 28
                        enabled: shortcuts.recordingKeys.length > 0
                        Accessible.name: qsTr("Save shortcut")
                        Accessible.onPressAction: clicked()
                        onClicked: shortcuts.commitRecordedKeys(actionRow.modelData.actionId)
                        background: Rectangle {
                            radius: 6
                            color: parent.enabled ? Theme.accent : Theme.borderHover
                        }
                        contentItem: Label {
                            text: "\u2713"
                            font.pixelSize: 12
                            font.bold: true
                            color: Theme.dynamicWhiteTint
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }

                    Button {
                        objectName: "cancel_" + actionRow.modelData.actionId
                        focusPolicy: Qt.NoFocus // the recorder keeps the keys until the recording ends
                        implicitWidth: 28
                        implicitHeight: 28
                        Accessible.name: qsTr("Cancel")
                        Accessible.onPressAction: clicked()
                        onClicked: shortcuts.endEditing()
                        background: Rectangle {
                            radius: 6
                            color: Theme.background
                            border.width: 1
                            border.color: Theme.border
                        }
                        contentItem: Label {
                            text: "\u2715"
                            font.pixelSize: 12
                            font.bold: true
                            color: Theme.textSecondary
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                    }

                    Label {
                        objectName: "validationError"
                        visible: shortcuts.validationError !== ""
                        Layout.topMargin: 2
                        text: shortcuts.validationError
                        font.pixelSize: 11
                        color: Theme.danger
                    }
                }
            }

            CardDivider {
                visible: actionRow.index < shortcuts.rows.length - 1
            }
        }
    }

    CardDivider {}

    SwitchRow {
        objectName: "interceptSystemKey"
        title: qsTr("Intercept System Key")
        description: qsTr("Swallow the Fn key while a shortcut uses it (most keyboards do not report Fn to Linux)")
        checked: shortcuts.interceptSystemKey
        onToggled: on => shortcuts.interceptSystemKey = on
    }

    CardDivider {}

    SwitchRow {
        objectName: "headphoneTrigger"
        title: qsTr("Headphone Button Trigger")
        description: qsTr("Toggle recording with the Play button on wired or wireless headphones. Music players receive the press as well.")
        checked: shortcuts.headphoneButtonTrigger
        onToggled: on => shortcuts.headphoneButtonTrigger = on
    }

    CardDivider {}

    SwitchRow {
        objectName: "autoEnter"
        title: qsTr("Auto-Enter After Paste")
        description: qsTr("When pasting text triggered by a headphone button, automatically press Enter to send the message. Only applies to headphone button trigger, not keyboard shortcuts.")
        checked: shortcuts.autoEnterAfterPaste
        onToggled: on => shortcuts.autoEnterAfterPaste = on
    }
}
