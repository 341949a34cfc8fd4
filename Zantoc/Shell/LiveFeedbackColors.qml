import QtQuick

// The colours of the live bubble, its meters and the tray panel, light and dark.
QtObject {
    property bool dark: false

    readonly property color accent: Qt.rgba(0 / 255, 143 / 255, 159 / 255, 1)
    readonly property color accentStrong: dark ? Qt.rgba(28 / 255, 157 / 255, 173 / 255, 1)
                                               : Qt.rgba(0 / 255, 124 / 255, 139 / 255, 1)
    readonly property color accentBackground: dark ? Qt.rgba(16 / 255, 22 / 255, 23 / 255, 1)
                                                   : Qt.rgba(224 / 255, 236 / 255, 238 / 255, 1)
    readonly property color borderContrast: dark ? Qt.rgba(207 / 255, 209 / 255, 210 / 255, 1)
                                                 : Qt.rgba(54 / 255, 56 / 255, 57 / 255, 1)
    readonly property color dangerBackground: dark ? Qt.rgba(27 / 255, 18 / 255, 18 / 255, 1)
                                                   : Qt.rgba(246 / 255, 229 / 255, 227 / 255, 1)
    readonly property color danger: Qt.rgba(203 / 255, 78 / 255, 74 / 255, 1)
    readonly property color dangerStrong: dark ? Qt.rgba(217 / 255, 97 / 255, 91 / 255, 1)
                                               : Qt.rgba(179 / 255, 63 / 255, 60 / 255, 1)
    readonly property color success: Qt.rgba(62 / 255, 146 / 255, 69 / 255, 1)
    readonly property color surface: dark ? "#1e1f20" : "#ffffff"
    readonly property color textPrimary: dark ? "#e8eaeb" : "#1b1c1d"
    readonly property color textSecondary: dark ? "#a0a4a6" : "#5f6366"
    readonly property color divider: dark ? "#363839" : "#dcdfe0"
    // Ease-in-out of 0.13 s for state changes.
    readonly property int easeDuration: 130
}
