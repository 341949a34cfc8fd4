import QtQuick
import QtQuick.Controls
import Zantoc

// The label column of a settings row: a title and, when given, a description.
// A positioner, not a layout: a wrapped text's height follows its width, which the layouts do not re-read once they
// have placed it, and rows then kept the heights of their first, narrow pass.
Column {
    id: label

    property string title
    property string description

    spacing: 2

    Label {
        width: label.width
        text: label.title
        font.pixelSize: 14
        font.weight: Theme.weightMedium
        color: Theme.textPrimary
        wrapMode: Text.WordWrap
    }
    Label {
        width: label.width
        visible: label.description !== ""
        text: label.description
        font.pixelSize: 12
        color: Theme.textTertiary
        wrapMode: Text.WordWrap
    }
}
