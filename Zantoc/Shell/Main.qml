import QtQuick
import QtQuick.Controls

ApplicationWindow {
    id: root

    width: 1200
    height: 800
    visible: true
    title: appTitle

    Label {
        anchors.centerIn: parent
        text: appTitle
        font.pixelSize: 32
    }
}
