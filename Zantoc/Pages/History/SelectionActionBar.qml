import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The floating bar while records are selected: the count, "Merge & Copy" and a dismiss cross.
Item {
    id: bar

    property int selectedCount: 0

    signal mergeAndCopy()
    signal dismiss()

    implicitHeight: row.implicitHeight + 32

    Shadow {
        anchors.fill: plate
        radius: 16
        blur: 16
        offsetY: 8
        color: Qt.rgba(0, 0, 0, 0.12)
        fill: plate.color
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 16
        color: Theme.background
        border.width: 1
        border.color: Theme.borderStrong
    }
    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        anchors.topMargin: 16
        anchors.bottomMargin: 16
        spacing: 20

        RowLayout {
            spacing: 6
            Rectangle {
                implicitWidth: 8
                implicitHeight: 8
                radius: 4
                color: Theme.accent
            }
            Text {
                objectName: "selectedCountText"
                text: qsTr("%d selected").replace("%d", bar.selectedCount)
                font.pixelSize: 13
                font.weight: Theme.weightMedium
                color: Theme.textPrimary
            }
        }
        Item { Layout.fillWidth: true }
        AbstractButton {
            objectName: "mergeButton"
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Merge & Copy")
            Accessible.onPressAction: clicked()
            onClicked: bar.mergeAndCopy()
            leftPadding: 20
            rightPadding: 20
            topPadding: 6
            bottomPadding: 6
            contentItem: RowLayout {
                spacing: 4
                SymbolIcon {
                    name: "doc.on.clipboard"
                    size: 12
                    color: "white"
                }
                Text {
                    text: qsTr("Merge & Copy")
                    font.pixelSize: 13
                    font.weight: Theme.weightSemibold
                    color: "white"
                }
            }
            background: Rectangle {
                radius: 6
                color: Theme.accent
            }
        }
        AbstractButton {
            objectName: "dismissButton"
            implicitWidth: 24
            implicitHeight: 24
            focusPolicy: Qt.NoFocus
            Accessible.role: Accessible.Button
            Accessible.name: qsTr("Cancel")
            Accessible.onPressAction: clicked()
            onClicked: bar.dismiss()
            contentItem: SymbolIcon {
                name: "xmark"
                size: 12
                color: Theme.textMuted
            }
            background: Rectangle {
                radius: 12
                color: Theme.border
            }
        }
    }
}
