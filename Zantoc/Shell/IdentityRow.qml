import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One row of the identity list: symbol, name and, when selected, a check mark. No hover highlight.
AbstractButton {
    id: row

    property string symbol
    property bool selected: false

    width: Math.max(180, implicitWidth)
    leftPadding: 12
    rightPadding: 12
    topPadding: 6
    bottomPadding: 6
    Accessible.name: text
    Accessible.onPressAction: clicked()

    contentItem: RowLayout {
        spacing: 8
        SymbolIcon {
            name: row.symbol
            size: 14
            color: Theme.textSecondary
            Layout.preferredWidth: 16
        }
        Label {
            text: row.text
            font.pixelSize: 12
            color: Theme.textPrimary
        }
        Item { Layout.fillWidth: true }
        SymbolIcon {
            objectName: "checkmark"
            visible: row.selected
            name: "checkmark"
            size: 11
            color: Theme.accent
        }
    }
}
