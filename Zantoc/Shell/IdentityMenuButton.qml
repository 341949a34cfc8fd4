import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The active identity with a list to choose another or none. The list is refreshed each time the button appears.
Button {
    id: button

    property bool showMenu: false

    IdentityMenuModel { id: menu }

    flat: true
    leftPadding: 10
    rightPadding: 10
    topPadding: 5
    bottomPadding: 5
    Accessible.name: menu.buttonText
    Accessible.onPressAction: clicked()
    onClicked: showMenu = !showMenu
    Component.onCompleted: menu.refresh()

    contentItem: RowLayout {
        spacing: 6
        SymbolIcon {
            objectName: "identitySymbol"
            name: menu.buttonSymbol
            size: 14
            color: menu.active ? Theme.accent : Theme.textSecondary
        }
        Label {
            objectName: "identityName"
            text: menu.buttonText
            font.pixelSize: 12
            font.weight: Theme.weightMedium
            color: menu.active ? Theme.accent : Theme.textPrimary
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        SymbolIcon {
            name: "chevron.down"
            size: 9
            color: Theme.textTertiary
        }
    }
    background: Rectangle {
        radius: 10
        color: menu.active ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.08) : "transparent"
        border.width: 1
        border.color: menu.active ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.4) : Theme.borderHover
    }

    Popup {
        id: popup
        objectName: "identityPopup"
        visible: button.showMenu
        y: button.height + 6
        x: button.width - width
        padding: 0
        topPadding: 6
        bottomPadding: 6
        // A press on the button itself leaves the list open: the click that follows closes it, instead of the
        // press closing it and the click opening it again.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside | Popup.CloseOnPressOutsideParent
        onClosed: button.showMenu = false
        background: Rectangle {
            color: Theme.background
            radius: 8
            border.width: 1
            border.color: Theme.border
        }
        contentItem: Column {
            width: Math.max(180, implicitWidth)
            IdentityRow {
                objectName: "identityRowNone"
                symbol: "circle.slash"
                text: qsTr("None", "Identity menu")
                selected: menu.noneSelected
                onClicked: {
                    menu.chooseNone()
                    button.showMenu = false
                }
            }
            Rectangle {
                width: parent.width
                height: 9
                color: "transparent"
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.border
                }
            }
            Repeater {
                model: menu.rows
                delegate: IdentityRow {
                    required property var modelData
                    objectName: "identityRow_" + modelData.id
                    symbol: modelData.symbol
                    text: modelData.text
                    selected: modelData.selected
                    // Choosing rebuilds the rows, this one included: close the list first, while it still exists.
                    onClicked: {
                        const id = modelData.id
                        button.showMenu = false
                        menu.choose(id)
                    }
                }
            }
        }
    }
}
