import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// Every saved dictation, newest first in day groups, with search, selection and merge, the detail sheet and toasts.
Item {
    id: page

    readonly property alias viewModel: vm
    property bool isSearchHovering: false
    // The selection bar moves only when the Select button, Escape or a merge ends selection mode; a card's toggle
    // and the bar's own dismiss show and hide it at once.
    property bool animateSelectionBar: false

    function openDeleteAlert(record, fromDetail) {
        deleteAlert.target = record
        deleteAlert.fromDetail = fromDetail
        deleteAlert.open()
    }

    HistoryViewModel {
        id: vm
    }

    focus: true
    Keys.onEscapePressed: (event) => {
        page.animateSelectionBar = true
        event.accepted = vm.escapeKey()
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
            title: qsTr("History")
            badge: String(vm.totalCount)

            RowLayout {
                spacing: 16
                Layout.fillWidth: true

                Rectangle {
                    id: searchBox
                    objectName: "searchBox"
                    Layout.fillWidth: true
                    Layout.minimumWidth: 160
                    implicitHeight: 30
                    radius: 6

                    // A faint accent glow while the field has the focus.
                    Shadow {
                        objectName: "searchGlow"
                        anchors.fill: parent
                        z: -1
                        radius: 6
                        blur: 4
                        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                        fill: searchBox.color
                        opacity: searchField.activeFocus ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity {
                            NumberAnimation { duration: Theme.easeInOut.duration; easing.type: Easing.InOutQuad }
                        }
                    }
                    color: Theme.border
                    border.width: searchField.activeFocus ? 2 : 1
                    border.color: searchField.activeFocus ? Theme.accent
                                : page.isSearchHovering ? Theme.textTertiary
                                : Qt.rgba(Theme.borderHover.r, Theme.borderHover.g, Theme.borderHover.b, 0.5)
                    Behavior on border.color { ColorAnimation { duration: 130; easing.type: Easing.InOutQuad } }

                    HoverHandler {
                        onHoveredChanged: page.isSearchHovering = hovered
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 20
                        anchors.rightMargin: 20
                        spacing: 6
                        SymbolIcon {
                            name: "magnifyingglass"
                            size: 14
                            color: searchField.activeFocus ? Theme.accent : Theme.textTertiary
                        }
                        TextField {
                            id: searchField
                            objectName: "searchField"
                            Layout.fillWidth: true
                            placeholderText: qsTr("Search...")
                            placeholderTextColor: Theme.textTertiary
                            color: Theme.textPrimary
                            font.pixelSize: 13
                            background: null
                            padding: 0
                            text: vm.searchText
                            onTextChanged: vm.searchText = text
                            Accessible.name: qsTr("Search...")
                        }
                        SymbolButton {
                            objectName: "clearSearch"
                            visible: vm.searchText !== ""
                            symbol: "xmark.circle.fill"
                            symbolSize: 13
                            color: Theme.textTertiary
                            Accessible.name: qsTr("Clear")
                            onClicked: vm.searchText = ""
                        }
                    }
                }

                AbstractButton {
                    id: selectButton
                    objectName: "selectButton"
                    implicitHeight: 30
                    leftPadding: 16
                    rightPadding: 16
                    Accessible.role: Accessible.Button
                    Accessible.name: qsTr("Select")
                    Accessible.onPressAction: clicked()
                    onClicked: {
                        page.animateSelectionBar = true
                        vm.toggleSelectionMode()
                    }
                    readonly property color tint: vm.isSelectionMode ? Theme.accent : Theme.textMuted
                    contentItem: RowLayout {
                        spacing: 4
                        SymbolIcon {
                            name: vm.isSelectionMode ? "checklist.checked" : "checklist"
                            size: 14
                            color: selectButton.tint
                        }
                        Text {
                            text: qsTr("Select")
                            font.pixelSize: 12
                            color: selectButton.tint
                        }
                    }
                    background: Rectangle {
                        radius: 6
                        color: vm.isSelectionMode ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.1) : Theme.border
                        border.width: selectButton.visualFocus ? 2 : 1
                        border.color: selectButton.visualFocus ? Theme.accent
                                    : vm.isSelectionMode ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.4)
                                    : Qt.rgba(Theme.borderHover.r, Theme.borderHover.g, Theme.borderHover.b, 0.5)
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "emptyState"
                visible: list.count === 0
                anchors.centerIn: parent
                spacing: 8
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: vm.searchText === "" ? "waveform.and.mic" : "magnifyingglass"
                    size: 36
                    color: Theme.textTertiary
                }
                Text {
                    objectName: "emptyTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: vm.searchText === "" ? qsTr("No recordings yet") : qsTr("No results")
                    font.pixelSize: 18
                    font.weight: Theme.weightSemibold
                    color: Theme.textPrimary
                }
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: vm.searchText === "" ? qsTr("Your transcription history will appear here.")
                                               : qsTr("Try a different search term.")
                    font.pixelSize: 13
                    color: Theme.textSecondary
                }
            }

            ListView {
                id: list
                objectName: "recordList"
                anchors.fill: parent
                visible: count > 0
                clip: true
                model: vm.records
                spacing: 8
                topMargin: 20
                bottomMargin: 20
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                // A click on an empty part of the list takes the focus out of the search field.
                TapHandler {
                    onTapped: page.forceActiveFocus()
                }

                section.property: "groupKey"
                section.delegate: Item {
                    id: sectionItem
                    required property string section
                    width: ListView.view.width
                    implicitHeight: sectionText.implicitHeight + 12 + (sectionItem.y > 30 ? 12 : 0)
                    Text {
                        id: sectionText
                        objectName: "groupHeader"
                        anchors.left: parent.left
                        anchors.leftMargin: 20
                        anchors.bottom: parent.bottom
                        text: sectionItem.section
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 12
                        font.weight: Theme.weightSemibold
                        color: Theme.textPrimary
                    }
                }

                delegate: RecordCard {
                    width: ListView.view.width - 40
                    x: 20
                    isSelectionMode: vm.isSelectionMode
                    onToggleSelect: {
                        page.animateSelectionBar = false
                        vm.toggleSelection(record.id)
                    }
                    onCopyRequested: vm.copyRecord(record.transcribeContent)
                    onDetailRequested: vm.openDetail(record)
                    onDeleteRequested: page.openDeleteAlert(record, false)
                    onRetranscribeRequested: vm.retranscribe(record)
                    onRevealRequested: vm.revealAudio(record.audioFilePath)
                }

                footer: Item {
                    width: ListView.view.width
                    implicitHeight: vm.isCapped ? capText.implicitHeight + 16 : 0
                    Text {
                        id: capText
                        objectName: "capFooter"
                        visible: vm.isCapped
                        anchors.centerIn: parent
                        text: qsTr("Showing 500 most recent records")
                        font.pixelSize: 10
                        color: Theme.textTertiary
                    }
                }
            }
        }
    }

    ToastView {
        id: toast
        objectName: "toast"
        anchors.horizontalCenter: parent.horizontalCenter
        y: vm.showToast ? 16 : -height - 16
        opacity: vm.showToast ? 1 : 0
        visible: opacity > 0
        message: vm.toastMessage
        // With reduced motion it only fades.
        Behavior on y {
            enabled: !Theme.reducedMotion
            SpringAnimation { spring: 3; damping: 0.35 }
        }
        Behavior on opacity { NumberAnimation { duration: 200 } }
    }

    // The sheet fades in when a record is opened and out when it is closed (ease-out, 0.2 s). While it fades out it
    // takes no clicks and keeps showing the record it had, even one just deleted.
    Loader {
        id: sheetLoader
        objectName: "sheetLoader"
        readonly property bool open: vm.detailRecord !== null
        property QtObject shownRecord: null
        Binding on shownRecord {
            when: vm.detailRecord !== null
            value: vm.detailRecord
            restoreMode: Binding.RestoreNone
        }
        anchors.fill: parent
        active: open || opacity > 0
        enabled: open
        opacity: open ? 1 : 0
        Behavior on opacity {
            NumberAnimation { id: sheetFade; duration: 200; easing.type: Easing.OutQuad }
        }
        sourceComponent: RecordDetailSheet {
            objectName: "detailSheet"
            record: sheetLoader.shownRecord
            frozen: !sheetLoader.open
            isRetranscribing: vm.detailRetranscribing
            onRetranscribeRequested: vm.retranscribe(record)
            onDismissRequested: vm.closeDetail()
            onDeleteRequested: page.openDeleteAlert(record, true)
            onCopyRequested: (text) => vm.copyText(text)
            onRevealRequested: (path) => vm.revealAudio(path)
        }
    }

    SelectionActionBar {
        id: selectionBar
        objectName: "selectionBar"
        readonly property bool shown: vm.isSelectionMode && vm.selectedCount > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 40
        anchors.rightMargin: 40
        y: shown ? page.height - height - 24 : page.height
        opacity: shown ? 1 : 0
        visible: opacity > 0
        selectedCount: vm.selectedCount
        onMergeAndCopy: {
            page.animateSelectionBar = true
            vm.mergeAndCopy()
        }
        onDismiss: {
            page.animateSelectionBar = false
            vm.clearSelection()
        }
        Behavior on y {
            enabled: page.animateSelectionBar && !Theme.reducedMotion
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }
        Behavior on opacity {
            enabled: page.animateSelectionBar
            NumberAnimation { duration: 200; easing.type: Easing.OutQuad }
        }
    }

    DeleteRecordAlert {
        id: deleteAlert
        objectName: "deleteAlert"
        property QtObject target
        property bool fromDetail: false
        onConfirmed: {
            if (fromDetail)
                vm.deleteFromDetail(target)
            else
                vm.deleteRecord(target)
            target = null
        }
        onRejected: target = null
    }
}
