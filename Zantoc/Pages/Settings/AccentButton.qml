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
    // A click leaves the keyboard focus where it is, and a button that goes out of sight lets go of it: otherwise
    // Space pressed after "Sign in with Browser" would press the hidden button again.
    focusPolicy: Qt.TabFocus
    onVisibleChanged: if (!visible && activeFocus) focus = false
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
