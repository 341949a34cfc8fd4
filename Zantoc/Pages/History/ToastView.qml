import QtQuick
import QtQuick.Layouts
import Zantoc

// The short confirmation after an action: the green check and the text it is given, as it is given.
Item {
    id: toast

    property string message

    implicitWidth: Math.min(row.implicitWidth + 32, 560)
    implicitHeight: row.implicitHeight + 16
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message

    Shadow {
        anchors.fill: plate
        radius: 10
        blur: 8
        offsetY: 4
        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.2)
        fill: plate.color
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 10
        color: Theme.background
    }
    RowLayout {
        id: row
        anchors.centerIn: parent
        width: toast.width - 32
        spacing: 8
        SymbolIcon {
            name: "checkmark.circle.fill"
            size: 14
            color: Theme.success
        }
        Text {
            objectName: "toastText"
            Layout.fillWidth: true
            text: toast.message
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.pixelSize: 13
            font.weight: Theme.weightMedium
            color: Theme.textPrimary
        }
    }
}
