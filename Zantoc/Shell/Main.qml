import QtQuick
import QtQuick.Controls
import Zantoc

// The main window: 1200 × 800, centred by the launch sequence; closing it only hides it, Ctrl+Q ends the app.
ApplicationWindow {
    id: root

    width: 1200
    height: 800
    minimumWidth: 760
    minimumHeight: 500
    visible: false
    title: appTitle
    color: Theme.background

    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: Qt.quit()
    }

    ContentView {
        objectName: "contentView"
        anchors.fill: parent
        focus: true
    }
}
