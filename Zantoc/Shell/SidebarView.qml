import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The left column: collapse strip, the five sections, and the account row.
Rectangle {
    id: sidebar

    required property MainViewModel model

    color: Theme.background
    implicitWidth: 220

    SidebarAccountModel { id: account }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 56
            Button {
                objectName: "collapseSidebarButton"
                visible: SidebarEnvironment.toggleAvailable
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.topMargin: 14
                anchors.rightMargin: 10
                width: 28
                height: 28
                flat: true
                Accessible.name: qsTr("Hide Sidebar")
                Accessible.onPressAction: clicked()
                background: Item {}
                contentItem: SymbolIcon {
                    name: "sidebar.left"
                    size: 16
                    color: Theme.textSecondary
                }
                onClicked: SidebarEnvironment.toggleSidebar()
            }
        }

        ListView {
            id: list
            objectName: "sectionList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            interactive: false
            spacing: 2
            leftMargin: 10
            rightMargin: 10
            model: sidebar.model.sections
            // The entries are the window's page tabs, and a screen reader says so: a control's own role is the one
            // it reports (a role set in QML is not), hence a tab button rather than an item delegate.
            delegate: TabButton {
                id: rowButton
                required property var modelData
                readonly property bool current: sidebar.model.page === modelData.raw
                objectName: "sectionRow_" + modelData.raw
                width: ListView.view.width - 20
                checkable: false
                topPadding: 8
                bottomPadding: 8
                leftPadding: 10
                rightPadding: 12
                text: modelData.title
                Accessible.name: modelData.title
                Accessible.selected: current
                Accessible.onPressAction: clicked()
                onClicked: sidebar.model.selection = modelData.raw
                background: Rectangle {
                    radius: 6
                    color: rowButton.current ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.14)
                                             : rowButton.hovered ? Theme.border : "transparent"
                }
                contentItem: RowLayout {
                    spacing: 8
                    SymbolIcon {
                        name: rowButton.modelData.symbol
                        size: 15
                        color: rowButton.current ? Theme.accent : Theme.textSecondary
                    }
                    Label {
                        text: rowButton.modelData.title
                        font.pixelSize: 13
                        font.weight: rowButton.current ? Theme.weightSemibold : Font.Normal
                        color: Theme.textPrimary
                        Layout.fillWidth: true
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: accountRow.implicitHeight + 12 + 16
            Rectangle {
                anchors.top: parent.top
                width: parent.width
                height: 1
                color: Theme.border
            }
            RowLayout {
                id: accountRow
                objectName: "accountRow"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 12
                spacing: 10
                Rectangle {
                    width: 28
                    height: 28
                    radius: 14
                    color: Theme.accent
                    Label {
                        objectName: "accountInitial"
                        anchors.centerIn: parent
                        text: account.initial
                        font.pixelSize: 12
                        font.weight: Theme.weightSemibold
                        color: "white"
                    }
                }
                Label {
                    objectName: "accountEmail"
                    text: account.emailText
                    font.pixelSize: 11
                    font.weight: Theme.weightMedium
                    color: Theme.textPrimary
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    Layout.fillWidth: true
                }
            }
        }
    }
}
