import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// A settings row ending in a switch; toggled(on) reports the user's flip, checked follows the setting. A flip the
// setting refuses (its value stays) is undone, so the switch never shows what is not stored.
RowLayout {
    id: row

    property string title
    property string description
    property bool checked
    signal toggled(bool on)

    Layout.fillWidth: true
    Layout.topMargin: 8
    Layout.bottomMargin: 8
    spacing: 12

    SettingRow {
        Layout.fillWidth: true
        title: row.title
        description: row.description
    }

    SettingsSwitch {
        id: control
        objectName: row.objectName + "Switch"
        checked: row.checked
        Accessible.name: row.title
        // A toggle() alone would not emit toggled(), so the setting would not follow.
        Accessible.onPressAction: {
            control.toggle()
            control.toggled()
        }
        onToggled: {
            row.toggled(checked)
            checked = Qt.binding(() => row.checked)
        }
    }
}
