import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One saved dictation in the history list. The page owns every action; the card only asks for them.
Item {
    id: card

    // Given by the list, one row of the page's record model each.
    required property QtObject record
    required property bool isRetranscribing
    required property bool isSelected
    property bool isSelectionMode: false

    signal toggleSelect()
    signal copyRequested()
    signal detailRequested()
    signal deleteRequested()
    signal retranscribeRequested()
    signal revealRequested()

    // Focus that came by the keyboard shows a ring; a click gives the focus without one.
    property bool focusedByPointer: false
    readonly property bool showsFocusRing: activeFocus && !focusedByPointer
    readonly property bool isHovered: hover.hovered
    readonly property bool justCopied: copied.active
    readonly property alias presenter: p
    readonly property bool selectedInMode: isSelectionMode && isSelected
    readonly property color modeColor: p.modeKey === "translate" ? Theme.info
                                     : p.modeKey === "ask" ? Theme.warning : Theme.accent

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }
    function copyWithFeedback() {
        copyRequested()
        copied.trigger()
    }
    function handleTap() {
        if (isSelectionMode) {
            toggleSelect()
            return
        }
        if (p.isASRError)
            return
        copyWithFeedback()
    }

    implicitHeight: row.implicitHeight + 32
    activeFocusOnTab: true
    onActiveFocusChanged: if (!activeFocus) focusedByPointer = false
    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            card.handleTap()
            event.accepted = true
        }
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: p.isASRError ? qsTr("ASR service error — tap retry to re-transcribe") : p.text

    RecordPresenter {
        id: p
        record: card.record
    }
    CopiedMark {
        id: copied
        durationMs: 1000
    }

    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 16
        color: p.isASRError ? card.alpha(Theme.warning, 0.05)
             : card.selectedInMode ? card.alpha(Theme.accent, 0.05)
             : card.isHovered ? Theme.border : Theme.surface
        border.width: card.showsFocusRing ? 2 : card.selectedInMode ? 1.5 : 1
        border.color: card.selectedInMode ? Theme.accent
                    : p.isASRError ? card.alpha(Theme.warning, 0.3)
                    : card.isHovered || card.showsFocusRing ? Theme.accent : Theme.border
        Behavior on color { ColorAnimation { duration: 130; easing.type: Easing.InOutQuad } }
        Behavior on border.color { ColorAnimation { duration: 130; easing.type: Easing.InOutQuad } }
    }

    HoverHandler {
        id: hover
    }
    MouseArea {
        objectName: "cardBody"
        anchors.fill: parent
        onPressed: {
            card.focusedByPointer = true
            card.forceActiveFocus(Qt.MouseFocusReason)
        }
        onClicked: card.handleTap()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        SymbolButton {
            objectName: "selectCircle"
            visible: card.isSelectionMode
            Layout.preferredWidth: 22
            Layout.preferredHeight: 22
            symbol: card.isSelected ? "checkmark.circle.fill" : "circle"
            symbolSize: 18
            color: card.isSelected ? Theme.accent : Theme.iconInactive
            focusPolicy: Qt.StrongFocus
            Accessible.name: card.isSelected ? qsTr("Deselect") : qsTr("Select")
            onClicked: card.toggleSelect()
            background: Rectangle {
                visible: parent.visualFocus
                color: "transparent"
                radius: width / 2
                border.width: 2
                border.color: Theme.accent
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true

                RowLayout {
                    spacing: 16
                    // Plain texts are not read out by screen readers unless they say what they are.
                    Text {
                        text: p.timeText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 12
                        font.weight: Theme.weightMedium
                        font.family: "monospace"
                        color: Theme.textTertiary
                    }
                    Text {
                        text: p.lengthText
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: Theme.textTertiary
                    }
                    Text {
                        visible: !p.isASRError
                        text: qsTr("%d chars").replace("%d", p.rawCharCount)
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: Theme.textTertiary
                    }
                    Rectangle {
                        implicitWidth: badge.implicitWidth + 10
                        implicitHeight: badge.implicitHeight + 2
                        radius: height / 2
                        color: card.alpha(card.modeColor, 0.1)
                        Text {
                            id: badge
                            anchors.centerIn: parent
                            text: p.modeLabel
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                            font.pixelSize: 10
                            font.weight: Theme.weightSemibold
                            color: card.modeColor
                        }
                    }
                }

                Item { Layout.fillWidth: true }

                RowLayout {
                    objectName: "actions"
                    visible: !card.isSelectionMode
                    spacing: 8

                    AbstractButton {
                        objectName: "retryButton"
                        visible: p.isASRError
                        enabled: !card.isRetranscribing
                        implicitWidth: 16
                        implicitHeight: 16
                        focusPolicy: Qt.NoFocus
                        hoverEnabled: true
                        Accessible.role: Accessible.Button
                        Accessible.name: qsTr("Retry transcription")
                        Accessible.onPressAction: clicked()
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Retry transcription")
                        ToolTip.delay: 600
                        onClicked: card.retranscribeRequested()
                        contentItem: Item {
                            BusyIndicator {
                                anchors.fill: parent
                                visible: card.isRetranscribing
                                running: visible
                                padding: 0
                            }
                            SymbolIcon {
                                anchors.fill: parent
                                visible: !card.isRetranscribing
                                name: "arrow.triangle.2.circlepath"
                                color: Theme.warning
                            }
                        }
                        background: null
                    }
                    SymbolButton {
                        objectName: "detailButton"
                        visible: !p.isASRError
                        opacity: card.isHovered ? 1 : 0
                        symbol: "info.circle"
                        color: Theme.textMuted
                        Accessible.name: qsTr("Details")
                        onClicked: card.detailRequested()
                    }
                    SymbolButton {
                        objectName: "copyButton"
                        visible: !p.isASRError
                        opacity: card.isHovered ? 1 : 0
                        symbol: card.justCopied ? "checkmark" : "doc.on.doc"
                        color: card.justCopied ? Theme.success : Theme.textMuted
                        Accessible.name: qsTr("Copy")
                        onClicked: card.copyWithFeedback()
                    }
                    SymbolButton {
                        objectName: "folderButton"
                        visible: p.audioFilePath !== ""
                        opacity: card.isHovered ? 1 : 0
                        symbol: "folder"
                        color: Theme.textMuted
                        Accessible.name: qsTr("Show in File Manager")
                        onClicked: card.revealRequested()
                    }
                    SymbolButton {
                        objectName: "deleteButton"
                        opacity: card.isHovered ? 1 : 0
                        symbol: "trash.fill"
                        color: Theme.danger
                        Accessible.name: qsTr("Delete")
                        onClicked: card.deleteRequested()
                    }
                }
            }

            Text {
                objectName: "cardText"
                visible: !p.isASRError
                Layout.fillWidth: true
                text: p.text !== "" ? p.text : qsTr("(No content)")
                color: p.text !== "" ? Theme.textPrimary : Theme.textTertiary
                font.pixelSize: 14
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                textFormat: Text.PlainText
            }

            RowLayout {
                objectName: "errorRow"
                visible: p.isASRError
                spacing: 8
                SymbolIcon {
                    name: "exclamationmark.triangle.fill"
                    size: 12
                    color: Theme.warning
                }
                Text {
                    text: qsTr("ASR service error — tap retry to re-transcribe")
                    font.pixelSize: 13
                    color: Theme.warning
                }
            }
        }
    }
}
