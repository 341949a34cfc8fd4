import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// "Delete Record": Cancel does nothing, Delete confirms.
Dialog {
    id: alert

    signal confirmed()

    modal: true
    anchors.centerIn: Overlay.overlay
    width: 320
    padding: 20
    title: qsTr("Delete Record")

    background: Rectangle {
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.borderStrong
    }
    header: Text {
        text: alert.title
        padding: 20
        bottomPadding: 0
        font.pixelSize: 14
        font.weight: Theme.weightSemibold
        color: Theme.textPrimary
    }
    contentItem: Text {
        text: qsTr("This record will be permanently deleted.")
        wrapMode: Text.Wrap
        font.pixelSize: 13
        color: Theme.textSecondary
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        Button {
            objectName: "cancelDelete"
            text: qsTr("Cancel")
            flat: true
            Accessible.name: text
            Accessible.onPressAction: clicked()
            onClicked: alert.close()
        }
        Button {
            objectName: "confirmDelete"
            text: qsTr("Delete")
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            Accessible.name: text
            Accessible.onPressAction: clicked()
            palette.buttonText: Theme.danger
            onClicked: {
                alert.close()
                alert.confirmed()
            }
        }
    }
}
