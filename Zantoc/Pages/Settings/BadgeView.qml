import QtQuick
import QtQuick.Controls
import Zantoc

// A small rounded badge ("Granted", "Optional").
Label {
    property color textColor
    property color bg

    font.pixelSize: 12
    font.weight: Theme.weightSemibold
    color: textColor
    leftPadding: 8
    rightPadding: 8
    topPadding: 4
    bottomPadding: 4
    background: Rectangle {
        radius: 6
        color: parent.bg
    }
}
