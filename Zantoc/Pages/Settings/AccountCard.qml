import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Who is signed in, sign-out, launch at login and the version of the build.
SettingsCard {
    id: card
    title: qsTr("Account & System")

    readonly property alias viewModel: account

    AccountSettingsModel { id: account }
    Component.onCompleted: account.appear()

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 10

        Rectangle {
            implicitWidth: 36
            implicitHeight: 36
            radius: 18
            color: Theme.accent
            Label {
                anchors.centerIn: parent
                text: account.initials
                font.pixelSize: 14
                font.weight: Theme.weightSemibold
                color: Theme.dynamicWhiteTint
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "accountName"
                text: account.userName !== "" ? account.userName : qsTr("User")
                font.pixelSize: 14
                font.weight: Theme.weightSemibold
                color: Theme.textPrimary
            }
            Label {
                objectName: "accountEmail"
                Layout.fillWidth: true
                text: account.userEmail !== "" ? account.userEmail : qsTr("user@example.com")
                font.family: "monospace"
                font.pixelSize: 12
                color: Theme.textTertiary
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }

        Button {
            id: signOut
            objectName: "signOutButton"
            leftPadding: 10
            rightPadding: 10
            topPadding: 5
            bottomPadding: 5
            Accessible.name: qsTr("Sign Out")
            Accessible.onPressAction: clicked()
            onClicked: account.signOut()
            background: Rectangle {
                radius: 6
                color: "transparent"
                border.width: 1
                border.color: Theme.border
            }
            contentItem: RowLayout {
                spacing: 4
                Label {
                    text: "\u21E5"
                    font.pixelSize: 12
                    color: Theme.danger
                }
                Label {
                    text: qsTr("Sign Out")
                    font.pixelSize: 12
                    font.weight: Theme.weightMedium
                    color: Theme.danger
                }
            }
        }
    }

    CardDivider {}

    SwitchRow {
        objectName: "launchAtLogin"
        title: qsTr("Launch at Login")
        description: qsTr("Start automatically when you log in")
        checked: account.launchAtLogin
        onToggled: on => account.launchAtLogin = on
    }

    // Why the last flip did not take: the switch stays where it was.
    Label {
        objectName: "launchAtLoginProblem"
        Layout.fillWidth: true
        Layout.bottomMargin: 8
        visible: account.launchAtLoginProblem !== ""
        text: account.launchAtLoginProblem
        font.pixelSize: 12
        color: Theme.danger
        wrapMode: Text.Wrap
    }

    CardDivider {}

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        Label {
            text: qsTr("Version")
            font.pixelSize: 14
            color: Theme.textSecondary
        }
        Item { Layout.fillWidth: true }
        RowLayout {
            spacing: 6
            Label {
                objectName: "appVersion"
                text: account.appVersion
                font.family: "monospace"
                font.pixelSize: 14
                font.weight: Theme.weightSemibold
                color: Theme.textPrimary
            }
            Rectangle {
                visible: account.isBeta
                implicitWidth: betaLabel.implicitWidth + 12
                implicitHeight: betaLabel.implicitHeight + 4
                radius: height / 2
                color: "#ff9500"
                Label {
                    id: betaLabel
                    anchors.centerIn: parent
                    text: qsTr("BETA")
                    font.pixelSize: 10
                    font.bold: true
                    color: "white"
                }
            }
        }
    }
}
