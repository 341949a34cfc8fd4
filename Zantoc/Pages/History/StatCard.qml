import QtQuick
import QtQuick.Layouts
import Zantoc

// One statistic: symbol, figure and caption.
Item {
    id: card

    property string icon
    property color iconColor
    property string value
    property string label

    implicitHeight: 160

    Shadow {
        anchors.fill: plate
        radius: 16
        blur: 8
        offsetY: 2
        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.04)
        fill: plate.color
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 16
        color: Theme.surface
    }
    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8
        SymbolIcon {
            Layout.alignment: Qt.AlignLeft
            name: card.icon
            size: 20
            color: card.iconColor
        }
        Text {
            objectName: "statValue"
            Layout.fillWidth: true
            text: card.value
            font.pixelSize: 28
            font.weight: Theme.weightSemibold
            color: Theme.textPrimary
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 22
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            Layout.fillWidth: true
            text: card.label
            font.pixelSize: 12
            font.weight: Theme.weightMedium
            color: Theme.textSecondary
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        Item { Layout.fillHeight: true }
    }
}
