import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Zantoc

// The vocabulary page: the input card, the tag cloud, the import/export/clear menu and the message lines.
Rectangle {
    id: page

    // The page's model, for tests and the dialogs below.
    readonly property alias viewModel: vm

    implicitWidth: 360
    implicitHeight: 300
    color: Theme.background

    // The open dialog's choice (also the way tests import a file).
    function handleImport(fileUrl) {
        vm.importFile(fileUrl)
    }
    // The save dialog's choice.
    function exportTo(fileUrl) {
        return vm.saveExport(fileUrl)
    }

    // An entry of the page's menu drawn from the theme. It has no check mark and no submenu arrow: the style's
    // tinted images for them were redrawn, and never freed, on every hover.
    component PageMenuItem: MenuItem {
        id: entry
        property color textColor: Theme.textPrimary
        arrow: null
        indicator: null
        implicitHeight: 28
        Accessible.name: text
        Accessible.onPressAction: triggered()
        contentItem: Label {
            leftPadding: 4
            text: entry.text
            font.pixelSize: 13
            color: entry.enabled ? entry.textColor : Theme.textTertiary
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 4
            color: entry.highlighted ? Theme.accentBackground : "transparent"
        }
    }

    HotwordsViewModel {
        id: vm
        onExportReady: {
            exportDialog.selectedFile = vm.suggestedExportUrl
            exportDialog.open()
        }
    }

    Component.onCompleted: vm.appear()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            Layout.fillWidth: true
            title: qsTr("Custom Hotwords")
            badge: String(vm.count)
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
            ScrollBar.vertical.policy: ScrollBar.AsNeeded

            // A click anywhere no control takes leaves the input field.
            TapHandler {
                onTapped: page.forceActiveFocus()
            }

            ColumnLayout {
                width: scroll.availableWidth
                spacing: 20

                Item { Layout.preferredHeight: 0 }

                // Input card
                Rectangle {
                    id: inputCard
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    implicitHeight: inputColumn.implicitHeight + 32
                    radius: 16
                    color: Theme.surface

                    Shadow {
                        anchors.fill: parent
                        z: -1
                        radius: 16
                        blur: 8
                        offsetY: 2
                        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.04)
                        fill: inputCard.color
                    }

                    ColumnLayout {
                        id: inputColumn
                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 8

                        RowLayout {
                            Layout.fillWidth: true
                            spacing: 8

                            TextField {
                                id: input
                                objectName: "hotwordInput"
                                Layout.fillWidth: true
                                Layout.preferredHeight: 40
                                leftPadding: 16
                                rightPadding: 16
                                font.pixelSize: 13
                                color: Theme.textPrimary
                                placeholderText: qsTr("e.g., Kubernetes, PostgreSQL...")
                                placeholderTextColor: Theme.textTertiary
                                enabled: !vm.isAdding
                                text: vm.newText
                                onTextEdited: vm.newText = text
                                onAccepted: vm.addFromInput()
                                Accessible.name: qsTr("New hotwords")
                                background: Rectangle {
                                    id: inputField
                                    radius: 10
                                    color: Theme.border
                                    // A faint accent glow while the field has the focus.
                                    Shadow {
                                        objectName: "hotwordInputGlow"
                                        anchors.fill: parent
                                        z: -1
                                        radius: 10
                                        blur: 4
                                        color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                                        fill: inputField.color
                                        opacity: input.activeFocus ? 1 : 0
                                        visible: opacity > 0
                                        Behavior on opacity {
                                            NumberAnimation { duration: Theme.easeInOut.duration; easing.type: Easing.InOutQuad }
                                        }
                                    }
                                    border.width: input.activeFocus ? 2 : 1
                                    border.color: input.activeFocus ? Theme.accent
                                                                    : input.hovered ? Theme.textTertiary
                                                                                    : Qt.rgba(Theme.borderHover.r, Theme.borderHover.g, Theme.borderHover.b, 0.5)
                                    Behavior on border.color { ColorAnimation { duration: 130; easing.type: Easing.InOutQuad } }
                                }
                            }

                            Button {
                                id: addButton
                                objectName: "addButton"
                                Layout.preferredWidth: 80
                                Layout.preferredHeight: 40
                                enabled: vm.canAdd
                                Accessible.name: qsTr("Add")
                                Accessible.onPressAction: clicked()
                                onClicked: vm.addFromInput()
                                background: Rectangle {
                                    radius: 10
                                    color: Theme.accent
                                    opacity: addButton.enabled ? 1.0 : 0.5
                                }
                                contentItem: RowLayout {
                                    spacing: 8
                                    Item { Layout.fillWidth: true }
                                    BusyIndicator {
                                        visible: vm.isAdding
                                        running: visible
                                        Layout.preferredWidth: 14
                                        Layout.preferredHeight: 14
                                    }
                                    Label {
                                        visible: !vm.isAdding
                                        text: "+"
                                        font.pixelSize: 14
                                        color: Theme.dynamicWhiteTint
                                    }
                                    Label {
                                        text: qsTr("Add")
                                        font.pixelSize: 13
                                        font.weight: Theme.weightSemibold
                                        color: Theme.dynamicWhiteTint
                                    }
                                    Item { Layout.fillWidth: true }
                                }
                            }

                            Button {
                                id: menuButton
                                objectName: "menuButton"
                                Layout.preferredWidth: 36
                                Layout.preferredHeight: 36
                                Accessible.name: qsTr("More")
                                Accessible.onPressAction: clicked()
                                onClicked: menu.open()
                                background: Rectangle { radius: 10; color: Theme.border }
                                contentItem: Label {
                                    text: "\u22EF"
                                    font.pixelSize: 16
                                    color: Theme.textPrimary
                                    horizontalAlignment: Text.AlignHCenter
                                    verticalAlignment: Text.AlignVCenter
                                }

                                Menu {
                                    id: menu
                                    objectName: "hotwordsMenu"
                                    y: menuButton.height
                                    padding: 4
                                    background: Rectangle {
                                        implicitWidth: 180
                                        radius: 8
                                        color: Theme.surface
                                        border.width: 1
                                        border.color: Theme.borderHover
                                    }

                                    PageMenuItem {
                                        objectName: "importEntry"
                                        text: qsTr("Import")
                                        enabled: !vm.isImporting
                                        onTriggered: if (!vm.isImporting) importDialog.open()
                                    }
                                    PageMenuItem {
                                        objectName: "exportEntry"
                                        text: qsTr("Export")
                                        enabled: vm.count > 0
                                        onTriggered: vm.requestExport()
                                    }
                                    MenuSeparator {
                                        contentItem: Rectangle {
                                            implicitHeight: 1
                                            color: Theme.border
                                        }
                                    }
                                    PageMenuItem {
                                        objectName: "clearEntry"
                                        text: qsTr("Clear All")
                                        textColor: Theme.danger
                                        enabled: vm.count > 0 && !vm.isClearing
                                        onTriggered: clearDialog.open()
                                    }
                                }
                            }
                        }

                        Label {
                            text: qsTr("Press Enter to add, or paste multiple words separated by commas")
                            font.pixelSize: 12
                            color: Theme.textTertiary
                            wrapMode: Text.WordWrap
                            Layout.fillWidth: true
                        }
                    }
                }

                // Tags card
                Rectangle {
                    id: tagsCard
                    Layout.fillWidth: true
                    Layout.leftMargin: 20
                    Layout.rightMargin: 20
                    implicitHeight: tagsColumn.implicitHeight + 40
                    radius: 16
                    color: Theme.surface

                    Shadow {
                        anchors.fill: parent
                        z: -1
                        radius: 16
                        blur: 8
                        offsetY: 2
                        color: Qt.rgba(Theme.textSecondary.r, Theme.textSecondary.g, Theme.textSecondary.b, 0.04)
                        fill: tagsCard.color
                    }

                    ColumnLayout {
                        id: tagsColumn
                        anchors.fill: parent
                        anchors.margins: 20
                        spacing: 16

                        RowLayout {
                            Layout.fillWidth: true
                            Label {
                                text: qsTr("Your Hotwords")
                                font.pixelSize: 13
                                font.weight: Theme.weightSemibold
                                color: Theme.textPrimary
                            }
                            Item { Layout.fillWidth: true }
                            BusyIndicator {
                                visible: vm.isLoading
                                running: visible
                                Layout.preferredWidth: 16
                                Layout.preferredHeight: 16
                            }
                        }

                        Flow {
                            id: cloud
                            objectName: "tagCloud"
                            Layout.fillWidth: true
                            spacing: 8
                            visible: !vm.showEmptyState

                            Repeater {
                                model: vm.tags
                                // The roles are passed on to the chip's own properties: a delegate property of
                                // the same name would be a second property the chip's bindings never read.
                                delegate: HotwordTagView {
                                    required property var model
                                    objectName: "tag_" + model.hotwordId
                                    text: model.text
                                    isDeleting: model.isDeleting
                                    onDeleteRequested: vm.deleteHotword(model.hotwordId)
                                }
                            }
                        }

                        ColumnLayout {
                            objectName: "emptyState"
                            visible: vm.showEmptyState
                            Layout.fillWidth: true
                            Layout.topMargin: 32
                            Layout.bottomMargin: 32
                            spacing: 8

                            Label {
                                Layout.alignment: Qt.AlignHCenter
                                text: "\u2395"
                                font.pixelSize: 48
                                color: Theme.iconInactive
                            }
                            Label {
                                Layout.alignment: Qt.AlignHCenter
                                text: qsTr("No hotwords yet")
                                font.pixelSize: 16
                                font.weight: Theme.weightMedium
                                color: Theme.textPrimary
                            }
                            Label {
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.WordWrap
                                text: qsTr("Add domain-specific words to improve recognition accuracy")
                                font.pixelSize: 13
                                color: Theme.textMuted
                            }
                        }
                    }
                }

                Item { Layout.preferredHeight: 0 }
            }
        }

        // Message lines
        Rectangle {
            objectName: "errorLine"
            Layout.fillWidth: true
            visible: vm.shownError !== ""
            implicitHeight: errorText.implicitHeight + 16
            color: Theme.dangerSubtle
            Label {
                id: errorText
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                text: vm.shownError
                font.pixelSize: 13
                color: Theme.dangerText
                wrapMode: Text.WordWrap
            }
        }
        Rectangle {
            objectName: "successLine"
            Layout.fillWidth: true
            visible: vm.successMessage !== ""
            implicitHeight: successText.implicitHeight + 16
            color: Theme.successBackground
            Label {
                id: successText
                anchors.fill: parent
                anchors.leftMargin: 20
                anchors.rightMargin: 20
                anchors.topMargin: 8
                anchors.bottomMargin: 8
                text: vm.successMessage
                font.pixelSize: 13
                color: Theme.successText
                wrapMode: Text.WordWrap
            }
        }
    }

    FileDialog {
        id: importDialog
        objectName: "importDialog"
        // The page's window, also when the page entered it after it was built.
        parentWindow: page.Window.window
        title: qsTr("Import")
        fileMode: FileDialog.OpenFile
        nameFilters: [qsTr("Text or CSV files (*.txt *.csv)"), qsTr("All files (*)")]
        onAccepted: page.handleImport(selectedFile)
    }

    FileDialog {
        id: exportDialog
        objectName: "exportDialog"
        // The page's window, also when the page entered it after it was built.
        parentWindow: page.Window.window
        title: qsTr("Export")
        fileMode: FileDialog.SaveFile
        nameFilters: [qsTr("Text or CSV files (*.txt *.csv)")]
        onAccepted: page.exportTo(selectedFile)
    }

    ConfirmationDialog {
        id: clearDialog
        objectName: "clearDialog"
        title: qsTr("Clear All Hotwords?")
        message: vm.clearConfirmMessage
        cancelText: qsTr("Cancel")
        confirmText: qsTr("Clear All")
        cancelObjectName: "clearCancel"
        confirmObjectName: "clearConfirm"
        onConfirmed: vm.confirmClearAll()
    }
}
