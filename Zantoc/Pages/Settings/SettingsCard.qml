import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// A titled card of the settings page; its children are the card's rows, top to bottom.
Rectangle {
    id: card

    property string title
    default property alias content: body.data

    Layout.fillWidth: true
    implicitHeight: column.implicitHeight + 32
    radius: 10
    color: Theme.surface
    border.width: 1
    border.color: Theme.border
    clip: true

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 0

        Label {
            text: card.title
            font.pixelSize: 13
            font.weight: Theme.weightSemibold
            color: Theme.textSecondary
            Layout.bottomMargin: 8
            Accessible.role: Accessible.Heading
        }

        ColumnLayout {
            id: body
            Layout.fillWidth: true
            spacing: 0
        }
    }
}
