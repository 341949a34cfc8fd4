import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The permissions screen: one row per permission with its grant button or badge; the content switch moves on by
// itself once both are granted.
Rectangle {
    id: page

    readonly property alias viewModel: vm

    color: Theme.background

    PermissionsViewModel { id: vm }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, page.width) - 48
        spacing: 24

        ColumnLayout {
            Layout.alignment: Qt.AlignHCenter
            spacing: 12
            Image {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 64
                Layout.preferredHeight: 64
                source: "qrc:/qt/qml/Zantoc/Resources/images/ZantocIcon.svg"
                sourceSize: Qt.size(128, 128)
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            Label {
                objectName: "productName"
                Layout.alignment: Qt.AlignHCenter
                text: vm.productName
                font.pixelSize: 24
                font.bold: true
                color: Theme.textPrimary
            }
            Label {
                objectName: "subtitle"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: 360
                text: vm.subtitle
                font.pixelSize: 13
                color: Theme.textSecondary
                wrapMode: Text.WordWrap
                horizontalAlignment: Text.AlignHCenter
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            PermissionRow {
                objectName: "microphoneRow"
                Layout.fillWidth: true
                icon: "mic"
                iconColor: Theme.accent
                iconBg: Theme.accentSubtle
                title: qsTr("Microphone")
                description: qsTr("Required for voice transcription")
                granted: vm.microphoneGranted
                instructions: vm.microphoneInstructions
                onGrant: vm.requestMicrophone()
                Rectangle {
                    anchors.bottom: parent.bottom
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }
            PermissionRow {
                objectName: "accessibilityRow"
                Layout.fillWidth: true
                icon: "accessibility"
                iconColor: Theme.info
                iconBg: Theme.infoSubtle
                title: qsTr("Accessibility")
                description: qsTr("Needed for global hotkey & text paste")
                granted: vm.accessibilityGranted
                instructions: vm.accessibilityInstructions
                onGrant: vm.requestAccessibility()
            }
        }

        AccentButton {
            objectName: "continueButton"
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            symbol: "arrow.right"
            text: qsTr("Continue")
            enabled: vm.canContinue
        }

        Label {
            objectName: "permissionsNote"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 360
            text: qsTr("You can change these later: run an X11 session with the accessibility service (AT-SPI), and enable a microphone in the sound settings")
            font.pixelSize: 11
            color: Theme.textTertiary
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
    }
}
