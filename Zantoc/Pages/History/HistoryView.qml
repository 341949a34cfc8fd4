import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Placeholder until the page is built: its header and an empty body.
Rectangle {
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PageHeader {
            title: qsTr("History")
            Layout.fillWidth: true
        }
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
