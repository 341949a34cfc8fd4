import QtQuick
import QtQuick.Layouts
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
            Layout.fillHeight: true
            ticks: chart.minutesTicks
            color: chart.alpha(Theme.accent, 0.6)
            trailing: true
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 420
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
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 60
                    Layout.minimumWidth: 54

                    HoverHandler {
                        id: columnHover
                    }

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 5
                        Item { Layout.fillHeight: true }

                        Rectangle {
                            objectName: "tooltip"
                            Layout.alignment: Qt.AlignHCenter
                            visible: column.isHovered && column.hasData
                            opacity: visible ? 1 : 0
                            scale: visible ? 1 : 0.9
                            Behavior on opacity { NumberAnimation { duration: 130 } }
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
                            Rectangle {
                                objectName: "minutesBar"
                                Layout.alignment: Qt.AlignBottom
                                implicitWidth: 24
                                implicitHeight: column.day.minutesHeight
                                radius: 3
                                color: column.day.isToday ? Theme.accent : chart.alpha(Theme.accent, 0.2)
                            }
                            Rectangle {
                                objectName: "charactersBar"
                                Layout.alignment: Qt.AlignBottom
                                implicitWidth: 24
                                implicitHeight: column.day.charactersHeight
                                radius: 3
                                color: column.day.isToday ? Theme.warning : chart.alpha(Theme.warning, 0.2)
                            }
                        }

                        Text {
                            Layout.alignment: Qt.AlignHCenter
                            text: column.day.label
                            font.pixelSize: 11
                            font.weight: column.day.isToday ? Font.DemiBold : Font.Normal
                            color: column.day.isToday ? Theme.accent : Theme.textMuted
                            fontSizeMode: Text.HorizontalFit
                            minimumPixelSize: 8
                        }
                    }
                }
            }
        }

        AxisLabels {
            objectName: "charactersScale"
            Layout.preferredWidth: 34
            Layout.fillHeight: true
            ticks: chart.charactersTicks
            color: chart.alpha(Theme.warning, 0.6)
        }
    }
}
