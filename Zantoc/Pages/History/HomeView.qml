import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The home page: the three steps with the current dictation hotkey, and a dictation's live state and error.
Item {
    id: page

    readonly property alias viewModel: vm
    // The dictation to follow; the shared recording coordinator when none is given.
    property QtObject coordinator: null

    HomeViewModel {
        id: vm
    }
    Component.onCompleted: if (page.coordinator) vm.coordinator = page.coordinator

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 64, 600)
                spacing: 32

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    TemplateImage {
                        objectName: "wordmark"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredHeight: 36
                        Layout.preferredWidth: 36 * aspectRatio
                        name: "ZantocWordmark"
                        color: Theme.accent
                        Accessible.role: Accessible.Graphic
                        Accessible.name: "Zantoc"
                    }
                    Text {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Voice-first input, reimagined.")
                        font.pixelSize: 14
                        color: Theme.textSecondary
                    }
                }

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 420
                    spacing: 16
                    StepCard {
                        objectName: "step1"
                        Layout.fillWidth: true
                        icon: "keyboard"
                        // A right-hand modifier alone is tapped to start and tapped again to stop.
                        title: (vm.hotkeyIsTapped ? qsTr("Tap %@") : qsTr("Hold %@")).replace("%@", vm.hotkeyText)
                        description: vm.hotkeyIsTapped ? qsTr("Tap the hotkey to start voice input.")
                                                       : qsTr("Press and hold the hotkey to activate voice input.")
                    }
                    StepCard {
                        Layout.fillWidth: true
                        icon: "mic.fill"
                        title: qsTr("Speak naturally")
                        description: qsTr("Talk as you normally would — Zantoc handles the rest.")
                    }
                    StepCard {
                        Layout.fillWidth: true
                        icon: "list.clipboard.fill"
                        title: vm.hotkeyIsTapped ? qsTr("Tap again to paste") : qsTr("Release to paste")
                        description: qsTr("Text is transcribed and pasted into your active app.")
                    }
                }

                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: qsTr("You can change the hotkey in Settings.")
                    font.pixelSize: 11
                    color: Theme.textTertiary
                }

                Rectangle {
                    objectName: "liveStatus"
                    visible: vm.recordingState !== "idle"
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: statusRow.implicitWidth + 32
                    implicitHeight: statusRow.implicitHeight + 16
                    radius: 10
                    color: Theme.surface
                    border.width: 1
                    border.color: Theme.border
                    RowLayout {
                        id: statusRow
                        anchors.centerIn: parent
                        spacing: 8
                        Item {
                            implicitWidth: 16
                            implicitHeight: 16
                            Rectangle {
                                visible: vm.recordingState === "recording"
                                anchors.fill: parent
                                radius: 8
                                color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.2)
                            }
                            Rectangle {
                                anchors.centerIn: parent
                                width: 8
                                height: 8
                                radius: 4
                                color: vm.recordingState === "recording" ? Theme.danger : Theme.textTertiary
                            }
                        }
                        BusyIndicator {
                            visible: vm.recordingState !== "recording"
                            running: visible
                            padding: 0
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        Text {
                            objectName: "liveStatusText"
                            text: vm.recordingState === "recording"
                                  ? qsTr("Recording… (press %@ to stop)").replace("%@", vm.hotkeyText)
                                  : vm.recordingState === "finalizing" ? qsTr("Finalizing…") : qsTr("Processing…")
                            font.pixelSize: 13
                            color: vm.recordingState === "recording" ? Theme.textPrimary : Theme.textSecondary
                        }
                    }
                }

                Rectangle {
                    objectName: "errorBox"
                    visible: vm.errorMessage !== ""
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: 560
                    implicitWidth: errorText.implicitWidth + 32
                    implicitHeight: errorText.implicitHeight + 16
                    radius: 10
                    color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.1)
                    Text {
                        id: errorText
                        objectName: "errorText"
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, 528)
                        text: vm.errorMessage
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        font.pixelSize: 13
                        color: Theme.danger
                    }
                }
            }
        }
    }
}
