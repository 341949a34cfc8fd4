import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// An accent-filled button of the sign-in and permissions screens: symbol and text on Theme.accent, no bezel.
AbstractButton {
    id: button

    property string symbol
    property real symbolSize: 16

    implicitWidth: content.implicitWidth + 32
    implicitHeight: 40
    opacity: enabled ? 1.0 : 0.5
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    background: Rectangle {
        radius: 10
        color: Theme.accent
    }
    contentItem: Item {
        RowLayout {
            id: content
            anchors.centerIn: parent
            spacing: 8
            SymbolIcon {
                visible: button.symbol !== ""
                name: button.symbol
                size: button.symbolSize
                color: Theme.dynamicWhiteTint
            }
            Label {
                text: button.text
                font.pixelSize: 14
                font.weight: Theme.weightSemibold
                color: Theme.dynamicWhiteTint
            }
        }
    }
}
