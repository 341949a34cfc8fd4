import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// A modal question drawn from Theme: the title, a message, a plain cancel button and the confirming one, filled with
// the danger colour when the action destroys something. The users give the texts (in their own translation context)
// and the buttons' object names.
Dialog {
    id: dialog

    property string message
    property string cancelText
    property string confirmText
    property bool destructive: true
    property string cancelObjectName
    property string confirmObjectName

    signal confirmed()

    modal: true
    anchors.centerIn: Overlay.overlay
    width: 360
    padding: 20
    topPadding: 8

    background: Rectangle {
        objectName: dialog.objectName + "Background"
        radius: 12
        color: Theme.surface
        border.width: 1
        border.color: Theme.borderStrong
    }
    header: Label {
        text: dialog.title
        padding: 20
        bottomPadding: 0
        font.pixelSize: 14
        font.weight: Theme.weightSemibold
        color: Theme.textPrimary
    }
    contentItem: Label {
        text: dialog.message
        wrapMode: Text.WordWrap
        font.pixelSize: 13
        color: Theme.textSecondary
    }
    footer: RowLayout {
        spacing: 8
        Item { Layout.fillWidth: true }
        DialogButton {
            objectName: dialog.cancelObjectName
            text: dialog.cancelText
            Layout.bottomMargin: 16
            onClicked: dialog.close()
        }
        DialogButton {
            objectName: dialog.confirmObjectName
            text: dialog.confirmText
            filled: true
            Layout.rightMargin: 20
            Layout.bottomMargin: 16
            onClicked: {
                dialog.close()
                dialog.confirmed()
            }
        }
    }

    // Plain on the page's colour, or filled (danger or accent).
    component DialogButton: AbstractButton {
        id: dialogButton
        property bool filled: false
        implicitWidth: buttonText.implicitWidth + 28
        implicitHeight: 30
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        background: Rectangle {
            radius: 6
            color: !dialogButton.filled ? Theme.background : dialog.destructive ? Theme.danger : Theme.accent
            border.width: dialogButton.filled ? 0 : 1
            border.color: Theme.border
            opacity: dialogButton.down ? 0.8 : 1.0
        }
        contentItem: Label {
            id: buttonText
            text: dialogButton.text
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 13
            font.weight: Theme.weightMedium
            color: dialogButton.filled ? Theme.dynamicWhiteTint : Theme.textPrimary
        }
        HoverHandler { cursorShape: Qt.PointingHandCursor }
    }
}
