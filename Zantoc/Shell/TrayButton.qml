import QtQuick
import QtQuick.Controls
import Zantoc

// A command row of the tray panel: the whole padded row is the hit area; hovering fades in a faint accent highlight
// inset 8 from the sides.
AbstractButton {
    id: row

    // The name of one of the app's symbols.
    property string symbol: ""
    property color accent: "teal"
    property color textColor: "black"

    width: parent ? parent.width : implicitWidth
    implicitWidth: 220
    implicitHeight: label.implicitHeight + 16
    hoverEnabled: true
    Accessible.name: text
    Accessible.onPressAction: clicked()

    background: Rectangle {
        x: 8
        width: row.width - 16
        height: row.height
        radius: 6
        color: row.hovered ? Qt.rgba(row.accent.r, row.accent.g, row.accent.b, 0.08) : "transparent"
        Behavior on color {
            ColorAnimation { duration: 130; easing.type: Easing.InOutQuad }
        }
    }

    contentItem: Row {
        leftPadding: 12
        rightPadding: 12
        spacing: 8
        Item {
            width: 16
            height: 16
            anchors.verticalCenter: parent.verticalCenter
            SymbolIcon {
                objectName: "trayButtonSymbol"
                anchors.centerIn: parent
                name: row.symbol
                size: 14
                color: row.textColor
            }
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            text: row.text
            font.pixelSize: 13
            color: row.textColor
        }
    }
}
