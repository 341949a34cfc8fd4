import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The label column of a settings row: a title and, when given, a description.
ColumnLayout {
    property string title
    property string description

    spacing: 2

    Label {
        text: parent.title
        font.pixelSize: 14
        font.weight: Theme.weightMedium
        color: Theme.textPrimary
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
    Label {
        visible: parent.description !== ""
        text: parent.description
        font.pixelSize: 12
        color: Theme.textTertiary
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
}
