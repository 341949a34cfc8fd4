import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The sign-in screen: start (or switch account), wait with cancel, or show the failure with "Try Again".
Rectangle {
    id: page

    readonly property alias viewModel: vm

    color: Theme.background

    AuthViewModel { id: vm }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                anchors.centerIn: parent
                spacing: 24

                ColumnLayout {
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 8
                    Image {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                        source: "qrc:/qt/qml/Zantoc/Resources/images/ZantocIcon.svg"
                        sourceSize: Qt.size(96, 96)
                        fillMode: Image.PreserveAspectFit
                        smooth: true
                    }
                    Label {
                        objectName: "signInTitle"
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Sign in to Zantoc")
                        font.pixelSize: 22
                        font.bold: true
                        color: Theme.textPrimary
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Authenticate to continue using Zantoc")
                        font.pixelSize: 13
                        color: Theme.textSecondary
                    }
                }

                // Idle block
                ColumnLayout {
                    objectName: "idleBlock"
                    visible: !vm.hasError && !vm.isLoading
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    AccentButton {
                        objectName: "signInButton"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 260
                        Layout.preferredHeight: 40
                        symbol: "arrow.up.forward"
                        symbolSize: 16
                        text: qsTr("Sign in with Browser")
                        onClicked: vm.startLogin(false)
                    }
                    PlainTextButton {
                        objectName: "switchAccountButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Switch Account")
                        onClicked: vm.startLogin(true)
                    }
                }

                // Waiting block
                ColumnLayout {
                    objectName: "waitingBlock"
                    visible: !vm.hasError && vm.isLoading
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    BusyIndicator {
                        Layout.alignment: Qt.AlignHCenter
                        running: parent.visible
                        implicitWidth: 32
                        implicitHeight: 32
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Waiting for browser...")
                        font.pixelSize: 14
                        font.weight: Theme.weightSemibold
                        color: Theme.textPrimary
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 300
                        text: qsTr("Complete sign-in in your browser, then return here.")
                        font.pixelSize: 12
                        color: Theme.textSecondary
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    PlainTextButton {
                        objectName: "cancelButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Cancel")
                        onClicked: vm.cancelLogin()
                    }
                }

                // Error block
                ColumnLayout {
                    objectName: "errorBlock"
                    visible: vm.hasError
                    Layout.alignment: Qt.AlignHCenter
                    spacing: 12
                    SymbolIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "xmark.circle"
                        size: 32
                        color: Theme.danger
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: qsTr("Authentication failed")
                        font.pixelSize: 14
                        font.weight: Theme.weightSemibold
                        color: Theme.textPrimary
                    }
                    Label {
                        objectName: "errorText"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: 300
                        text: vm.errorMessage
                        font.pixelSize: 12
                        color: Theme.textSecondary
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                    }
                    AccentButton {
                        objectName: "tryAgainButton"
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 200
                        Layout.preferredHeight: 36
                        symbol: "arrow.clockwise"
                        symbolSize: 14
                        text: qsTr("Try Again")
                        onClicked: vm.tryAgain()
                    }
                }
            }
        }

        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 40
            spacing: 4
            Label {
                text: qsTr("By signing in, you agree to our")
                font.pixelSize: 11
                color: Theme.textTertiary
            }
            PlainTextButton {
                objectName: "termsLink"
                text: qsTr("Terms")
                font.pixelSize: 11
                font.weight: Font.Normal
                textColor: Theme.accent
                onClicked: vm.openTerms()
            }
            Label {
                text: qsTr("and")
                font.pixelSize: 11
                color: Theme.textTertiary
            }
            PlainTextButton {
                objectName: "privacyLink"
                text: qsTr("Privacy")
                font.pixelSize: 11
                font.weight: Font.Normal
                textColor: Theme.accent
                onClicked: vm.openPrivacy()
            }
        }
    }
}
