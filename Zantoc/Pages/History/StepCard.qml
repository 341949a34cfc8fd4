import QtQuick
import QtQuick.Layouts
import Zantoc

// One step of the home page's introduction.
Rectangle {
    id: step

    property string icon
    property string title
    property string description

    implicitHeight: row.implicitHeight + 32
    radius: 16
    color: Theme.surface
    border.width: 1
    border.color: Theme.border

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16
        Rectangle {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Layout.alignment: Qt.AlignVCenter
            radius: 10
            color: Theme.accentSubtle
            SymbolIcon {
                anchors.centerIn: parent
                name: step.icon
                size: 20
                color: Theme.accent
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "stepTitle"
                Layout.fillWidth: true
                text: step.title
                // Plain texts are not read out by screen readers unless they say what they are.
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Theme.textPrimary
            }
            Text {
                Layout.fillWidth: true
                text: step.description
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: Theme.textSecondary
            }
        }
    }
}
