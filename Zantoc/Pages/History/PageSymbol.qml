import QtQuick

// A symbol of the pages, drawn as a glyph of the default font.
Text {
    id: symbol

    property string name
    property real size: 14

    readonly property var glyphs: ({
        "magnifyingglass": "\u2315",
        "xmark.circle.fill": "\u2297",
        "xmark": "\u2715",
        "checklist": "\u2630",
        "checklist.checked": "\u2611",
        "checkmark.circle.fill": "\u2714",
        "circle": "\u25CB",
        "info.circle": "\u24D8",
        "doc.on.doc": "\u29C9",
        "checkmark": "\u2713",
        "folder": "\u25A4",
        "trash": "\u2718",
        "exclamationmark.triangle.fill": "\u26A0",
        "arrow.triangle.2.circlepath": "\u27F3",
        "doc.on.clipboard": "\u2398",
        "waveform.and.mic": "\u266B",
        "clock": "\u25F7",
        "characters": "A",
        "timer": "\u29D6",
        "gauge": "\u25D4",
        "number": "#",
        "keyboard": "\u2328",
        "mic.fill": "\u25CF",
        "list.clipboard.fill": "\u2398"
    })

    text: glyphs[name] !== undefined ? glyphs[name] : ""
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.ignored: true
}
