import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Speaking time, characters, time saved, speed and record count for a period, and the last seven days.
Item {
    id: page

    readonly property alias viewModel: vm

    AnalyticsViewModel {
        id: vm
    }

    // Every item a layout of this page lays out is created once and follows the figures: Qt 6.4's layouts can lay
    // out a deleted item when one they hold is destroyed before they next update (a Repeater rebuilding its
    // delegates for a new list, or a model re-read after a language or theme switch). So the tabs and the legend
    // are plain items and the repeaters count fixed slots that read their entry of the view model's list.
    component PeriodTab: AbstractButton {
        id: tab
        property string code
        property string title
        readonly property bool selected: vm.period === code
        objectName: "tab_" + code
        implicitHeight: 28
        leftPadding: 12
        rightPadding: 12
        focusPolicy: Qt.NoFocus
        Accessible.role: Accessible.PageTab
        Accessible.name: title
        Accessible.onPressAction: clicked()
        onClicked: vm.period = code
        contentItem: Text {
            text: tab.title
            font.pixelSize: 13
            font.weight: Font.Medium
            verticalAlignment: Text.AlignVCenter
            color: tab.selected ? (Theme.dark ? "#f0f6f7" : "white") : Theme.textMuted
        }
        background: Rectangle {
            radius: 6
            color: tab.selected ? Theme.accent : "transparent"
            Behavior on color { ColorAnimation { duration: 130; easing.type: Easing.InOutQuad } }
        }
    }

    component LegendEntry: RowLayout {
        property color tint
        property string label
        spacing: 4
        Rectangle {
            implicitWidth: 8
            implicitHeight: 8
            radius: 2
            color: tint
        }
        Text {
            text: label
            font.pixelSize: 11
            color: Theme.textMuted
        }
    }

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            Layout.fillWidth: true
            title: qsTr("Analytics")

            Rectangle {
                implicitWidth: tabs.implicitWidth + 8
                implicitHeight: 36
                radius: 10
                color: Theme.border
                RowLayout {
                    id: tabs
                    anchors.centerIn: parent
                    spacing: 4
                    PeriodTab { code: "today"; title: qsTr("Today") }
                    PeriodTab { code: "week"; title: qsTr("Week") }
                    PeriodTab { code: "total"; title: qsTr("All Time") }
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 16

                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 20
                    Layout.bottomMargin: 0
                    spacing: 16
                    Repeater {
                        model: 5 // vm.statCards always holds five
                        delegate: StatCard {
                            required property int index
                            readonly property var card: vm.statCards[index]
                            objectName: "statCard" + index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            icon: card.icon
                            iconColor: Theme[card.color]
                            value: card.value
                            label: card.label
                        }
                    }
                }

                Item {
                    id: chartCard
                    objectName: "chartCard"
                    visible: vm.hasRecords
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    Layout.bottomMargin: 20
                    implicitHeight: chartColumn.implicitHeight + 40

                    Shadow {
                        anchors.fill: chartPlate
                        radius: 20
                        blur: 12
                        offsetY: 4
                        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.05)
                        fill: chartPlate.color
                    }
                    Rectangle {
                        id: chartPlate
                        anchors.fill: parent
                        radius: 20
                        color: Theme.surface
                    }
                    ColumnLayout {
                        id: chartColumn
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 16
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                text: qsTr("Weekly Overview")
                                font.pixelSize: 18
                                font.weight: Theme.weightSemibold
                                color: Theme.textPrimary
                            }
                            Item { Layout.fillWidth: true }
                            RowLayout {
                                spacing: 12
                                LegendEntry { tint: Theme.accent; label: qsTr("Speaking Time") }
                                LegendEntry { tint: Theme.warning; label: qsTr("Characters") }
                            }
                        }
                        // The chart is 300 high, inside 16 of padding.
                        Rectangle {
                            objectName: "chartArea"
                            Layout.fillWidth: true
                            implicitHeight: 300 + 2 * 16
                            radius: 10
                            color: Theme.border
                            WeeklyBarChart {
                                objectName: "weeklyChart"
                                anchors.fill: parent
                                anchors.margins: 16
                                days: vm.chartDays
                                minutesTicks: vm.minutesTicks
                                charactersTicks: vm.charactersTicks
                            }
                        }
                    }
                }
            }
        }
    }
}
