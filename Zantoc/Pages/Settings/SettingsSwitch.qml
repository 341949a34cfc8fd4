import QtQuick
import QtQuick.Controls
import Zantoc

// A switch drawn from the theme, without a label: an accent track when on, a grey track when off, a light knob.
// The off track stands out from the card in light and dark alike.
Switch {
    id: control

    padding: 0
    spacing: 0
    text: ""
    implicitWidth: implicitIndicatorWidth + leftPadding + rightPadding
    implicitHeight: implicitIndicatorHeight + topPadding + bottomPadding

    indicator: Rectangle {
        objectName: control.objectName + "Track"
        implicitWidth: 38
        implicitHeight: 22
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.accent : Theme.iconInactive
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.accentStrong
        opacity: control.enabled ? 1.0 : 0.5
        Behavior on color { ColorAnimation { duration: 120 } }

        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: control.checked ? parent.width - width - 2 : 2
            color: Theme.dynamicWhiteTint
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.12)
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.InOutQuad } }
        }
    }

    contentItem: Item {}
}
