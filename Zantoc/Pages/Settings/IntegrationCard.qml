import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The always-on AI post-processing note, then the webhook section.
SettingsCard {
    title: qsTr("Integration")

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 8
        Layout.bottomMargin: 8
        spacing: 12

        SettingRow {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            title: qsTr("AI Post-processing")
            description: qsTr("Text is automatically refined by Zantoc's AI after recognition. Always enabled.")
        }
        Label {
            Layout.alignment: Qt.AlignTop
            text: "\u2714"
            // Decoration: the row's description says it is always on.
            Accessible.ignored: true
            font.pixelSize: 16
            color: Theme.success
        }
    }

    CardDivider {}

    WebhookInlineSection {
        Layout.fillWidth: true
    }
}
