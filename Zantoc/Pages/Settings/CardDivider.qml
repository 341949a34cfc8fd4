import QtQuick
import QtQuick.Layouts
import Zantoc

// The rule between two rows of a settings card.
Rectangle {
    Layout.fillWidth: true
    Layout.preferredHeight: 1
    color: Theme.border
}
