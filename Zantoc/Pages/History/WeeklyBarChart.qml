import QtQuick
import QtQuick.Layouts
import QtQuick.Shapes
import Zantoc

// The last seven days: minutes and characters side by side, a scale on each side, the figures on hover.
Item {
    id: chart

    // Seven days, oldest first, and five ticks per scale, top to bottom (AnalyticsViewModel's lists). The columns
    // and labels are built once for these slots and follow the lists: a layout must never lose an item it lays out
    // (see AnalyticsView).
    property var days: []
    property var minutesTicks: []
    property var charactersTicks: []

    readonly property var noDay: ({ id: "", label: "", isToday: false, durationMin: 0, characters: 0,
                                     minutesHeight: 0, charactersHeight: 0, minutesText: "", charactersText: "" })

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    // A bar, rounded 5 at the top and 2 at the bottom; a bar too low or too narrow for both rounds less.
    component Bar: Shape {
        id: bar
        property color color
        readonly property real fit: Math.max(0, Math.min(1, height / 7, width / 10))
        readonly property real topRadius: 5 * fit
        readonly property real bottomRadius: 2 * fit
        antialiasing: true
        ShapePath {
            strokeWidth: -1
            fillColor: bar.color
            startX: 0
            startY: bar.topRadius
            PathArc { x: bar.topRadius; y: 0; radiusX: bar.topRadius; radiusY: bar.topRadius }
            PathLine { x: bar.width - bar.topRadius; y: 0 }
            PathArc { x: bar.width; y: bar.topRadius; radiusX: bar.topRadius; radiusY: bar.topRadius }
            PathLine { x: bar.width; y: bar.height - bar.bottomRadius }
            PathArc { x: bar.width - bar.bottomRadius; y: bar.height; radiusX: bar.bottomRadius; radiusY: bar.bottomRadius }
            PathLine { x: bar.bottomRadius; y: bar.height }
            PathArc { x: 0; y: bar.height - bar.bottomRadius; radiusX: bar.bottomRadius; radiusY: bar.bottomRadius }
            PathLine { x: 0; y: bar.topRadius }
        }
    }

    component AxisLabels: ColumnLayout {
        id: axis
        property var ticks: []
        property color color
        property bool trailing: false
        spacing: 0
        Item { Layout.preferredHeight: 2 }
        Repeater {
            model: 5
            delegate: ColumnLayout {
                required property int index
                Layout.fillHeight: index < 4
                Layout.fillWidth: true
                spacing: 0
                Text {
                    Layout.fillWidth: true
                    text: axis.ticks[index] ?? ""
                    font.pixelSize: 10
                    font.family: "monospace"
                    color: axis.color
                    horizontalAlignment: axis.trailing ? Text.AlignRight : Text.AlignLeft
                }
                Item { Layout.fillHeight: true }
            }
        }
        Item { Layout.preferredHeight: 22 }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 8

        AxisLabels {
            objectName: "minutesScale"
            Layout.preferredWidth: 30
            Layout.minimumWidth: 30
            Layout.maximumWidth: 30
            Layout.fillHeight: true
            ticks: chart.minutesTicks
            color: chart.alpha(Theme.accent, 0.6)
            trailing: true
        }

        // The days share the width between the scales equally; where it is narrow the bars narrow with them.
        RowLayout {
            objectName: "dayColumns"
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 6

            Repeater {
                model: 7
                delegate: Item {
                    id: column
                    required property int index
                    readonly property var day: chart.days[index] ?? chart.noDay
                    readonly property bool hasData: day.durationMin > 0 || day.characters > 0
                    readonly property bool isHovered: columnHover.hovered
                    objectName: "dayColumn" + day.id
                    // Both bars are 24 wide, 3 apart, unless the column is narrower.
                    readonly property real barWidth: Math.max(1, Math.min(24, (width - 3) / 2))
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1

                    HoverHandler {
                        id: columnHover
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 5
                        Item { Layout.fillHeight: true }

                        // Comes and goes growing from 0.9 while it fades (only fading with reduced motion).
                        Rectangle {
                            objectName: "tooltip"
                            readonly property bool shown: column.isHovered && column.hasData
                            Layout.alignment: Qt.AlignHCenter
                            visible: opacity > 0
                            opacity: shown ? 1 : 0
                            scale: shown || Theme.reducedMotion ? 1 : 0.9
                            Behavior on opacity {
                                NumberAnimation {
                                    id: tooltipFade
                                    duration: Theme.easeInOut.duration
                                    easing.type: Easing.InOutQuad
                                }
                            }
                            Behavior on scale {
                                enabled: !Theme.reducedMotion
                                NumberAnimation {
                                    id: tooltipScale
                                    duration: Theme.easeInOut.duration
                                    easing.type: Easing.InOutQuad
                                }
                            }
                            implicitWidth: tipColumn.implicitWidth + 12
                            implicitHeight: tipColumn.implicitHeight + 6
                            radius: 2
                            color: Theme.surface
                            border.width: 1
                            border.color: Theme.border
                            ColumnLayout {
                                id: tipColumn
                                anchors.centerIn: parent
                                spacing: 2
                                Text {
                                    objectName: "tooltipMinutes"
                                    Layout.alignment: Qt.AlignHCenter
                                    visible: column.day.minutesText !== ""
                                    text: column.day.minutesText
                                    font.pixelSize: 10
                                    font.weight: Font.Medium
                                    color: Theme.accent
                                }
                                Text {
                                    objectName: "tooltipCharacters"
                                    Layout.alignment: Qt.AlignHCenter
                                    visible: column.day.charactersText !== ""
                                    text: column.day.charactersText
                                    font.pixelSize: 10
                                    font.weight: Font.Medium
                                    color: Theme.warning
                                }
                            }
                        }

                        RowLayout {
                            Layout.alignment: Qt.AlignHCenter | Qt.AlignBottom
                            spacing: 3
                            Bar {
                                objectName: "minutesBar"
                                Layout.alignment: Qt.AlignBottom
                                Layout.preferredWidth: column.barWidth
                                Layout.preferredHeight: column.day.minutesHeight
                                color: column.day.isToday ? Theme.accent : chart.alpha(Theme.accent, 0.2)
                            }
                            Bar {
                                objectName: "charactersBar"
                                Layout.alignment: Qt.AlignBottom
                                Layout.preferredWidth: column.barWidth
                                Layout.preferredHeight: column.day.charactersHeight
                                color: column.day.isToday ? Theme.warning : chart.alpha(Theme.warning, 0.2)
                            }
                        }

                        // One line, shrinking to 70% where the column is narrow.
                        Text {
                            objectName: "dayLabel"
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: column.day.label
                            font.pixelSize: 11
                            font.weight: column.day.isToday ? Font.DemiBold : Font.Normal
                            color: column.day.isToday ? Theme.accent : Theme.textMuted
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                            maximumLineCount: 1
                            elide: Text.ElideRight
                        }
                    }
                }
            }
        }

        AxisLabels {
            objectName: "charactersScale"
            Layout.preferredWidth: 34
            Layout.minimumWidth: 34
            Layout.maximumWidth: 34
            Layout.fillHeight: true
            ticks: chart.charactersTicks
            color: chart.alpha(Theme.warning, 0.6)
        }
    }
}
