import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Shown above the page after a recording was stopped for silence; stays until closed.
Rectangle {
    id: banner

    signal dismiss()

    color: Theme.warningBackground
    implicitHeight: content.implicitHeight + 16

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 32
        anchors.rightMargin: 32
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 20
        SymbolIcon {
            name: "mic.slash"
            size: 14
            color: Theme.warningText
        }
        Label {
            text: qsTr("Recording auto-stopped after 3 minutes of silence", "Silence auto-stop banner")
            font.pixelSize: 12
            font.weight: Theme.weightMedium
            color: Theme.textPrimary
        }
        Item { Layout.fillWidth: true }
        Button {
            objectName: "dismissSilenceBanner"
            flat: true
            padding: 2
            Accessible.name: qsTr("Close")
            Accessible.onPressAction: clicked()
            background: Item {}
            contentItem: SymbolIcon {
                name: "xmark"
                size: 10
                color: Theme.textTertiary
            }
            onClicked: banner.dismiss()
        }
    }
}
