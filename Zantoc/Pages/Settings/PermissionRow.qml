import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One permission: icon tile, title and description, and a "Granted" / "Optional" badge or the grant button. Under
// it, while the permission is missing, what the user can do on this desktop to grant it.
Item {
    id: row

    required property string icon
    required property color iconColor
    required property color iconBg
    required property string title
    required property string description
    property bool isOptional: false
    required property bool granted
    property var grantLabel
    property string instructions

    signal grant()

    implicitHeight: column.implicitHeight + 32
    implicitWidth: column.implicitWidth

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Rectangle {
                width: 40
                height: 40
                radius: 10
                color: row.iconBg
                SymbolIcon {
                    anchors.centerIn: parent
                    name: row.icon
                    size: 20
                    color: row.iconColor
                }
            }
            ColumnLayout {
                spacing: 2
                Label {
                    text: row.title
                    font.pixelSize: 14
                    font.weight: Theme.weightSemibold
                    color: Theme.textPrimary
                }
                Label {
                    text: row.description
                    font.pixelSize: 12
                    color: Theme.textSecondary
                }
            }
            Item { Layout.fillWidth: true }
            BadgeView {
                objectName: "grantedBadge"
                visible: row.granted
                text: qsTr("Granted")
                textColor: Theme.success
                bg: Theme.successSubtle
            }
            BadgeView {
                visible: !row.granted && row.isOptional
                text: qsTr("Optional")
                textColor: Theme.warning
                bg: Theme.warningSubtle
            }
            AccentButton {
                objectName: "grantButton"
                visible: !row.granted && !row.isOptional
                implicitHeight: 34
                symbol: "shield.checkered"
                symbolSize: 14
                text: row.grantLabel !== undefined && row.grantLabel !== null ? row.grantLabel : qsTr("Grant")
                // Both rows have a grant button: the description tells them apart.
                Accessible.description: row.title
                onClicked: row.grant()
            }
        }
        Label {
            objectName: "instructions"
            visible: !row.granted && row.instructions !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 54
            text: row.instructions
            font.pixelSize: 11
            color: Theme.textSecondary
            wrapMode: Text.WordWrap
        }
    }
}
