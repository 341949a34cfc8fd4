import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One hotword chip: its text and a delete button (a spinner while its deletion runs).
Rectangle {
    id: chip

    property string text
    property bool isDeleting: false
    signal deleteRequested()

    readonly property bool isHovering: hover.hovered

    implicitWidth: row.implicitWidth + 32
    implicitHeight: 28
    radius: 6
    color: Theme.border
    border.width: 1
    border.color: Qt.rgba(Theme.textTertiary.r, Theme.textTertiary.g, Theme.textTertiary.b, isHovering ? 0.5 : 0.3)
    opacity: isDeleting ? 0.5 : 1.0

    HoverHandler { id: hover }

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: 8

        Label {
            objectName: "tagText"
            text: chip.text
            font.pixelSize: 13
            font.weight: Theme.weightMedium
            color: Theme.textPrimary
            maximumLineCount: 1
            elide: Text.ElideNone
        }

        Item {
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14

            BusyIndicator {
                anchors.fill: parent
                visible: chip.isDeleting
                running: visible
            }

            AbstractButton {
                id: deleteButton
                objectName: "deleteButton"
                anchors.fill: parent
                visible: !chip.isDeleting
                enabled: !chip.isDeleting
                Accessible.role: Accessible.Button
                Accessible.name: qsTr("Delete %1").arg(chip.text)
                Accessible.onPressAction: clicked()
                onClicked: chip.deleteRequested()
                contentItem: Text {
                    text: "\u2715"
                    font.pixelSize: 10
                    color: Theme.textMuted
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: null
            }
        }
    }
}
