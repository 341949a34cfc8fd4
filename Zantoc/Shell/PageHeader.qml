import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The title bar at the top of every page: sidebar-show button (while the sidebar is hidden), title and badge, the
// page's own centre content between two flexible spaces, and the identity menu. Dragging it moves the window.
Rectangle {
    id: header

    // Absent (undefined) or a text; without a title neither title nor badge shows.
    property var title
    property var badge
    // Children declared inside the header go into the centre slot.
    default property alias center: centerSlot.data

    readonly property bool hasTitle: title !== undefined && title !== null
    readonly property bool hasBadge: hasTitle && badge !== undefined && badge !== null

    implicitHeight: Math.max(56, row.implicitHeight)
    Layout.fillWidth: true
    color: Theme.background

    // A drag of at least one point anywhere on the bar hands the move to the window manager; the buttons inside
    // keep their clicks, and a click without movement is no drag.
    DragHandler {
        target: null
        dragThreshold: 1
        onActiveChanged: if (active && header.Window.window) header.Window.window.startSystemMove()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        spacing: 20

        Item {
            visible: SidebarEnvironment.sidebarIsHidden
            Layout.preferredWidth: 32
            Layout.minimumWidth: 32
        }
        Button {
            id: showSidebarButton
            objectName: "showSidebarButton"
            visible: SidebarEnvironment.toggleAvailable && SidebarEnvironment.sidebarIsHidden
            flat: true
            padding: 4
            Accessible.name: qsTr("Show Sidebar")
            Accessible.onPressAction: clicked()
            background: Item {}
            contentItem: SymbolIcon {
                name: "sidebar.left"
                size: 16
                color: Theme.textSecondary
            }
            onClicked: SidebarEnvironment.toggleSidebar()
        }
        RowLayout {
            visible: header.hasTitle
            spacing: 16
            Label {
                objectName: "pageTitle"
                text: header.hasTitle ? header.title : ""
                font.pixelSize: 20
                font.weight: Theme.weightSemibold
                color: Theme.textPrimary
            }
            Label {
                objectName: "pageBadge"
                visible: header.hasBadge
                text: header.hasBadge ? header.badge : ""
                font.pixelSize: 11
                font.weight: Theme.weightSemibold
                font.family: "monospace"
                color: Theme.textSecondary
                leftPadding: 20
                rightPadding: 20
                Layout.preferredHeight: 20
                verticalAlignment: Text.AlignVCenter
                background: Rectangle {
                    color: Theme.border
                    radius: height / 2
                }
            }
        }
        Item { Layout.fillWidth: true }
        Item {
            id: centerSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
        Item { Layout.fillWidth: true }
        IdentityMenuButton {
            objectName: "identityMenuButton"
        }
    }
}
