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
                    Repeater {
                        model: [
                            { code: "today", title: qsTr("Today") },
                            { code: "week", title: qsTr("Week") },
                            { code: "total", title: qsTr("All Time") }
                        ]
                        delegate: AbstractButton {
                            id: tab
                            required property var modelData
                            readonly property bool selected: vm.period === modelData.code
                            objectName: "tab_" + modelData.code
                            implicitHeight: 28
                            leftPadding: 12
                            rightPadding: 12
                            focusPolicy: Qt.NoFocus
                            Accessible.role: Accessible.PageTab
                            Accessible.name: modelData.title
                            Accessible.onPressAction: clicked()
                            onClicked: vm.period = modelData.code
                            contentItem: Text {
                                text: tab.modelData.title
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
                    }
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
                        model: vm.statCards
                        delegate: StatCard {
                            required property var modelData
                            required property int index
                            objectName: "statCard" + index
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            icon: modelData.icon
                            iconColor: Theme[modelData.color]
                            value: modelData.value
                            label: modelData.label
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

                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 4
                        anchors.bottomMargin: -4
                        radius: 20
                        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.05)
                    }
                    Rectangle {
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
                                Repeater {
                                    model: [
                                        { tint: Theme.accent, label: qsTr("Speaking Time") },
                                        { tint: Theme.warning, label: qsTr("Characters") }
                                    ]
                                    delegate: RowLayout {
                                        required property var modelData
                                        spacing: 4
                                        Rectangle {
                                            implicitWidth: 8
                                            implicitHeight: 8
                                            radius: 2
                                            color: modelData.tint
                                        }
                                        Text {
                                            text: modelData.label
                                            font.pixelSize: 11
                                            color: Theme.textMuted
                                        }
                                    }
                                }
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: 300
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
