import QtQuick
import QtQuick.Controls
import Zantoc

// A bare symbol button in a 16 x 16 frame (no bezel, no background).
AbstractButton {
    id: button

    property string symbol
    property color color
    property real symbolSize: 14
    property string tooltip

    implicitWidth: 16
    implicitHeight: 16
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.onPressAction: clicked()

    contentItem: SymbolIcon {
        name: button.symbol
        size: button.symbolSize
        color: button.color
    }
    background: null

    ToolTip.visible: tooltip !== "" && hovered
    ToolTip.text: tooltip
    ToolTip.delay: 600
}
