import QtQuick
import QtQuick.Controls
import Zantoc

// A pop-up list drawn from the theme (field, arrow, list and entries), so it reads in light and dark alike.
ComboBox {
    id: control

    implicitHeight: 28
    leftPadding: 10
    rightPadding: 28
    font.pixelSize: 13
    Accessible.onPressAction: popup.open()

    background: Rectangle {
        radius: 6
        color: Theme.background
        border.width: control.visualFocus || control.popup.visible ? 2 : 1
        border.color: control.visualFocus || control.popup.visible ? Theme.accent
                                                                    : control.hovered ? Theme.textTertiary : Theme.iconInactive
        opacity: control.enabled ? 1.0 : 0.5
    }

    contentItem: Label {
        text: control.displayText
        font: control.font
        color: Theme.textPrimary
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Label {
        x: control.width - width - 10
        y: (control.height - height) / 2
        text: "\u25BE"
        // Decoration: a screen reader knows a pop-up list by its role.
        Accessible.ignored: true
        font.pixelSize: 12
        color: Theme.textSecondary
    }

    delegate: ItemDelegate {
        id: entry
        required property var modelData
        required property int index
        width: ListView.view ? ListView.view.width : implicitWidth
        implicitHeight: 28
        highlighted: control.highlightedIndex === index
        Accessible.name: text
        Accessible.onPressAction: clicked()
        text: modelData[control.textRole]
        contentItem: Label {
            text: entry.text
            font: control.font
            color: control.currentIndex === entry.index ? Theme.accentStrong : Theme.textPrimary
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? Theme.accentBackground : "transparent"
        }
    }

    popup: Popup {
        y: control.height + 2
        width: control.width
        implicitHeight: Math.min(contentItem.implicitHeight + topPadding + bottomPadding, 320)
        padding: 4

        contentItem: ListView {
            clip: true
            implicitHeight: contentHeight
            model: control.popup.visible ? control.delegateModel : null
            currentIndex: control.highlightedIndex
            ScrollIndicator.vertical: ScrollIndicator {}
        }

        background: Rectangle {
            radius: 8
            color: Theme.surface
            border.width: 1
            border.color: Theme.borderHover
        }
    }
}
