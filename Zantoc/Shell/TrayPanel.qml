import QtQuick
import Zantoc
import QtQuick.Controls

// The tray panel: what the dictation is doing now, and the app's five commands.
Window {
    id: panel

    required property QtObject tray

    readonly property string dictationState: tray ? tray.state : "idle"

    width: 220
    height: column.implicitHeight
    color: Theme.background
    title: "Zantoc"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint

    onActiveChanged: if (!active) panel.hide()

    Column {
        id: column
        width: 220

        Item {
            objectName: "statusRow"
            width: parent.width
            height: 32

            Item {
                id: dot
                x: 16
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                Rectangle {
                    objectName: "recordingHalo"
                    anchors.fill: parent
                    radius: 8
                    visible: panel.dictationState === "recording"
                    color: Qt.rgba(Theme.danger.r, Theme.danger.g, Theme.danger.b, 0.2)
                }
                Rectangle {
                    objectName: "statusDot"
                    anchors.centerIn: parent
                    width: 8
                    height: 8
                    radius: 4
                    color: panel.dictationState === "recording" ? Theme.danger : Theme.success
                }
            }

            Row {
                anchors.left: dot.right
                anchors.leftMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                BusyIndicator {
                    objectName: "spinner"
                    visible: panel.dictationState === "finalizing" || panel.dictationState === "committing"
                    running: visible
                    width: 14
                    height: 14
                    padding: 0
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    objectName: "statusText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: panel.tray ? panel.tray.statusText : ""
                    font.pixelSize: 13
                    color: panel.dictationState === "recording" ? Theme.textPrimary : Theme.textSecondary
                }
            }
        }

        Rectangle { width: parent.width; height: 1; color: Theme.border }

        Column {
            width: parent.width
            topPadding: 4
            bottomPadding: 4
            TrayButton {
                text: qsTranslate("TrayView", "Open Zantoc")
                symbol: "arrow.up.forward.app"
                accent: Theme.accent
                textColor: Theme.textPrimary
                onClicked: panel.tray.openMainWindow()
            }
            TrayButton {
                text: qsTranslate("TrayView", "History")
                symbol: "clock"
                accent: Theme.accent
                textColor: Theme.textPrimary
                onClicked: panel.tray.openHistory()
            }
            TrayButton {
                text: qsTranslate("TrayView", "Settings")
                symbol: "gearshape"
                accent: Theme.accent
                textColor: Theme.textPrimary
                onClicked: panel.tray.openSettings()
            }
        }

        Rectangle { width: parent.width; height: 1; color: Theme.border }

        Column {
            width: parent.width
            topPadding: 4
            bottomPadding: 4
            TrayButton {
                text: qsTranslate("TrayView", "Check for Updates…")
                symbol: "arrow.triangle.2.circlepath"
                accent: Theme.accent
                textColor: Theme.textSecondary
                onClicked: panel.tray.checkForUpdates()
            }
            TrayButton {
                text: qsTranslate("TrayView", "Quit Zantoc")
                symbol: "xmark.circle"
                accent: Theme.accent
                textColor: Theme.textSecondary
                onClicked: panel.tray.quit()
            }
        }
    }
}
