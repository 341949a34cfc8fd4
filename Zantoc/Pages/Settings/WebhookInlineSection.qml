import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The webhook switch, its endpoint, method and body template, and the test button with its outcome.
ColumnLayout {
    id: section
    spacing: 0

    readonly property alias viewModel: webhook

    WebhookSectionModel { id: webhook }

    SwitchRow {
        objectName: "webhookEnabled"
        title: qsTr("Webhook")
        description: qsTr("Send HTTP request after each transcription")
        checked: webhook.enabled
        onToggled: on => webhook.enabled = on
    }

    ColumnLayout {
        visible: webhook.enabled
        Layout.fillWidth: true
        spacing: 0

        CardDivider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            SettingRow {
                Layout.fillWidth: true
                title: qsTr("Endpoint URL")
            }
            TextField {
                id: urlField
                objectName: "webhookUrl"
                Layout.preferredWidth: 250
                text: webhook.url
                placeholderText: qsTr("https://example.com/webhook")
                font.pixelSize: 13
                color: Theme.textPrimary
                placeholderTextColor: Theme.textTertiary
                selectionColor: Theme.accent
                selectedTextColor: Theme.dynamicWhiteTint
                Accessible.name: qsTr("Endpoint URL")
                onTextEdited: webhook.url = text
                background: Rectangle {
                    implicitHeight: 28
                    radius: 6
                    color: Theme.background
                    border.width: urlField.activeFocus ? 2 : 1
                    border.color: urlField.activeFocus ? Theme.accent : Theme.iconInactive
                }
            }
        }

        CardDivider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            SettingRow {
                Layout.fillWidth: true
                title: qsTr("Method")
            }
            Row {
                objectName: "webhookMethod"
                Repeater {
                    model: [
                        { id: "POST", label: qsTr("POST") },
                        { id: "PUT", label: qsTr("PUT") },
                        { id: "PATCH", label: qsTr("PATCH") }
                    ]
                    delegate: Button {
                        required property var modelData
                        objectName: "method_" + modelData.id
                        width: 200 / 3
                        text: modelData.label
                        checkable: true
                        checked: webhook.method === modelData.id
                        // One segment of the row is always chosen: a click on the chosen one leaves it chosen.
                        autoExclusive: true
                        Accessible.name: modelData.label
                        Accessible.onPressAction: clicked()
                        onClicked: webhook.method = modelData.id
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

        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            spacing: 8
            SettingRow {
                Layout.fillWidth: true
                title: qsTr("Body Template")
            }
            TextArea {
                objectName: "webhookTemplate"
                Layout.fillWidth: true
                Layout.preferredHeight: 80
                padding: 4
                text: webhook.bodyTemplate
                font.family: "monospace"
                font.pixelSize: 13
                color: Theme.textPrimary
                wrapMode: TextEdit.Wrap
                Accessible.name: qsTr("Body Template")
                onTextChanged: if (text !== webhook.bodyTemplate) webhook.bodyTemplate = text
                background: Rectangle {
                    radius: 6
                    color: Theme.background
                    border.width: 1
                    border.color: Theme.border
                }
            }
            Label {
                text: qsTr("Variables: {{text}}, {{rawText}}, {{timestamp}}, {{duration}}, {{sessionId}}")
                font.pixelSize: 11
                color: Theme.textTertiary
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
            }
        }

        CardDivider {}

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            Item { Layout.fillWidth: true }
            Label {
                objectName: "webhookTestStatus"
                visible: webhook.testStatus !== ""
                text: webhook.testStatus
                font.pixelSize: 12
                color: webhook.testSucceeded ? Theme.success : Theme.danger
            }
            Button {
                id: testButton
                objectName: "webhookSendTest"
                enabled: webhook.canSendTest
                leftPadding: 16
                rightPadding: 16
                topPadding: 6
                bottomPadding: 6
                Accessible.name: qsTr("Send Test")
                Accessible.onPressAction: clicked()
                onClicked: webhook.sendTest()
                background: Rectangle {
                    radius: 6
                    color: Theme.accent
                    opacity: testButton.enabled ? 1.0 : 0.4
                }
                contentItem: Item {
                    implicitWidth: webhook.isTesting ? 40 : testLabel.implicitWidth
                    implicitHeight: testLabel.implicitHeight
                    Label {
                        id: testLabel
                        anchors.centerIn: parent
                        visible: !webhook.isTesting
                        text: qsTr("Send Test")
                        font.pixelSize: 13
                        font.weight: Theme.weightMedium
                        color: Theme.dynamicWhiteTint
                    }
                    BusyIndicator {
                        anchors.centerIn: parent
                        visible: webhook.isTesting
                        running: visible
                        width: 16
                        height: 16
                    }
                }
            }
        }
    }
}
