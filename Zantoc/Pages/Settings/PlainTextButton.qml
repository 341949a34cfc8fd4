import QtQuick
import QtQuick.Controls
import Zantoc

// A borderless text button ("Switch Account", "Cancel", the footer links).
AbstractButton {
    id: button

    property color textColor: Theme.textTertiary

    font.pixelSize: 12
    font.weight: Theme.weightMedium
    padding: 2
    // A click leaves the keyboard focus where it is, and a button that goes out of sight lets go of it: otherwise
    // Space pressed after "Sign in with Browser" would press the hidden button again.
    focusPolicy: Qt.TabFocus
    onVisibleChanged: if (!visible && activeFocus) focus = false
    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.onPressAction: clicked()

    contentItem: Label {
        text: button.text
        font: button.font
        color: button.textColor
    }
    HoverHandler { cursorShape: Qt.PointingHandCursor }
}
