import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// A settings row ending in a 200 pt pop-up list of [{id, label}] options; chosen(id) reports the user's choice.
RowLayout {
    id: row

    property string title
    property string description
    property var options: []
    property string current
    signal chosen(string id)

    Layout.fillWidth: true
    Layout.topMargin: 8
    Layout.bottomMargin: 8
    spacing: 12

    SettingRow {
        Layout.fillWidth: true
        title: row.title
        description: row.description
    }

    SettingsComboBox {
        id: combo
        objectName: row.objectName + "Combo"
        Layout.preferredWidth: 200
        model: row.options
        textRole: "label"
        valueRole: "id"
        // No entry is selected while the value matches no option.
        currentIndex: {
            for (let i = 0; i < row.options.length; ++i) {
                if (row.options[i].id === row.current)
                    return i
            }
            return -1
        }
        displayText: currentIndex >= 0 ? currentText : ""
        Accessible.name: row.title
        onActivated: index => row.chosen(row.options[index].id)
    }
}
