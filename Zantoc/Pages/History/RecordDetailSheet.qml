import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// One record in full over a dimming backdrop: figures, mode, audio, both texts and the actions.
Item {
    id: sheet

    property QtObject record
    property bool isRetranscribing: false
    // What the sheet shows stays as it is (while it fades out).
    property bool frozen: false

    signal retranscribeRequested()
    signal dismissRequested()
    signal deleteRequested()
    signal copyRequested(string text)
    signal revealRequested(string path)

    readonly property alias presenter: p
    readonly property color modeColor: p.modeKey === "translate" ? Theme.info
                                     : p.modeKey === "ask" ? Theme.warning : Theme.accent

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a)
    }

    RecordPresenter {
        id: p
        record: sheet.record
        frozen: sheet.frozen
    }
    CopiedMark {
        id: copiedProcessed
        durationMs: 2000
    }
    CopiedMark {
        id: copiedRaw
        durationMs: 2000
    }

    component MetadataItem: Rectangle {
        id: metadataItem
        property string label
        property string value
        Layout.fillWidth: true
        implicitHeight: tile.implicitHeight + 16
        radius: 6
        color: Theme.surface
        ColumnLayout {
            id: tile
            anchors.fill: parent
            anchors.margins: 8
            spacing: 4
            Text {
                text: metadataItem.label.toUpperCase()
                font.pixelSize: 10
                font.weight: Theme.weightSemibold
                color: Theme.textTertiary
            }
            Text {
                text: metadataItem.value
                font.pixelSize: 16
                font.weight: Theme.weightSemibold
                font.family: "monospace"
                color: Theme.textPrimary
            }
        }
    }

    component CopyButton: AbstractButton {
        id: copyButton
        property bool copied: false
        focusPolicy: Qt.NoFocus
        leftPadding: 6
        rightPadding: 6
        topPadding: 3
        bottomPadding: 3
        Accessible.role: Accessible.Button
        Accessible.name: copied ? qsTr("Copied") : qsTr("Copy")
        Accessible.onPressAction: clicked()
        contentItem: RowLayout {
            spacing: 3
            SymbolIcon {
                name: copyButton.copied ? "checkmark" : "doc.on.doc"
                size: 11
                color: copyButton.copied ? Theme.success : Theme.textMuted
            }
            Text {
                text: copyButton.copied ? qsTr("Copied") : qsTr("Copy")
                font.pixelSize: 11
                font.weight: Theme.weightMedium
                color: copyButton.copied ? Theme.success : Theme.textMuted
            }
        }
        background: Rectangle {
            radius: 6
            color: copyButton.copied ? sheet.alpha(Theme.success, 0.1) : Theme.border
        }
    }

    component FooterButton: AbstractButton {
        id: footerButton
        property string symbol
        property color tint
        property color borderColor
        property color fill: "transparent"
        property bool busy: false
        Layout.fillWidth: true
        focusPolicy: Qt.NoFocus
        topPadding: 8
        bottomPadding: 8
        Accessible.role: Accessible.Button
        Accessible.name: text
        Accessible.onPressAction: clicked()
        contentItem: Item {
            implicitHeight: label.implicitHeight
            RowLayout {
                id: label
                anchors.centerIn: parent
                spacing: 4
                BusyIndicator {
                    visible: footerButton.busy
                    running: visible
                    padding: 0
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
                SymbolIcon {
                    visible: !footerButton.busy
                    name: footerButton.symbol
                    size: 13
                    color: footerButton.tint
                }
                Text {
                    text: footerButton.text
                    font.pixelSize: 13
                    font.weight: Theme.weightMedium
                    color: footerButton.tint
                }
            }
        }
        background: Rectangle {
            radius: 6
            color: footerButton.fill
            border.width: 1
            border.color: footerButton.borderColor
        }
    }

    // The backdrop: a click outside the card closes the sheet.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.25)
        MouseArea {
            objectName: "backdrop"
            anchors.fill: parent
            onClicked: sheet.dismissRequested()
        }
    }

    Shadow {
        anchors.fill: card
        radius: 20
        blur: 40
        offsetY: 20
        color: Qt.rgba(0, 0, 0, 0.15)
        fill: card.color
    }
    Rectangle {
        id: card
        objectName: "detailCard"
        anchors.centerIn: parent
        width: 600
        height: 540
        radius: 20
        color: Theme.background
        clip: true

        // Clicks on the card stay on the card.
        MouseArea {
            anchors.fill: parent
        }

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                color: Theme.surface
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    Text {
                        objectName: "dateText"
                        text: p.dateTimeText
                        font.pixelSize: 16
                        font.weight: Theme.weightMedium
                        color: Theme.textPrimary
                    }
                    Item { Layout.fillWidth: true }
                    SymbolButton {
                        objectName: "closeButton"
                        implicitWidth: 20
                        implicitHeight: 20
                        symbol: "xmark"
                        symbolSize: 13
                        color: Theme.textMuted
                        Accessible.name: qsTr("Close")
                        onClicked: sheet.dismissRequested()
                    }
                }
            }
            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

            ScrollView {
                id: body
                Layout.fillWidth: true
                Layout.fillHeight: true
                contentWidth: availableWidth
                ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                background: Rectangle { color: Theme.background }

                ColumnLayout {
                    width: body.availableWidth
                    spacing: 20

                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 20
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        spacing: 8
                        MetadataItem { objectName: "durationTile"; label: qsTr("Duration"); value: p.durationText }
                        MetadataItem { objectName: "rawCharsTile"; label: qsTr("Raw Chars"); value: String(p.rawCharCount) }
                        MetadataItem { objectName: "speedTile"; label: qsTr("Speed"); value: p.speedText }
                    }

                    ColumnLayout {
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        spacing: 8
                        RowLayout {
                            spacing: 16
                            Text {
                                text: qsTr("Mode").toUpperCase()
                                font.pixelSize: 10
                                font.weight: Theme.weightSemibold
                                color: Theme.textTertiary
                            }
                            Rectangle {
                                implicitWidth: modeText.implicitWidth + 12
                                implicitHeight: modeText.implicitHeight + 4
                                radius: height / 2
                                color: sheet.alpha(sheet.modeColor, 0.1)
                                Text {
                                    id: modeText
                                    anchors.centerIn: parent
                                    text: p.modeLabel
                                    font.pixelSize: 11
                                    font.weight: Theme.weightSemibold
                                    color: sheet.modeColor
                                }
                            }
                        }
                        RowLayout {
                            visible: p.audioFilePath !== ""
                            spacing: 8
                            Layout.fillWidth: true
                            Text {
                                text: qsTr("Audio").toUpperCase()
                                font.pixelSize: 10
                                font.weight: Theme.weightSemibold
                                color: Theme.textTertiary
                            }
                            Text {
                                objectName: "audioPath"
                                Layout.fillWidth: true
                                Layout.maximumWidth: 460
                                text: p.audioFilePath
                                elide: Text.ElideMiddle
                                font.pixelSize: 11
                                font.family: "monospace"
                                color: Theme.textSecondary
                            }
                            SymbolButton {
                                symbol: "folder"
                                symbolSize: 12
                                color: Theme.accent
                                Accessible.name: qsTr("Show in File Manager")
                                onClicked: sheet.revealRequested(p.audioFilePath)
                            }
                        }
                    }

                    Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                    ColumnLayout {
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                objectName: "processedHeader"
                                text: qsTr("Processed (%lld chars)").replace("%lld", p.processedCharCount).toUpperCase()
                                font.pixelSize: 10
                                font.weight: Theme.weightSemibold
                                color: Theme.textMuted
                            }
                            Item { Layout.fillWidth: true }
                            CopyButton {
                                objectName: "copyProcessed"
                                copied: copiedProcessed.active
                                onClicked: {
                                    sheet.copyRequested(p.text)
                                    copiedProcessed.trigger()
                                }
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: processedText.implicitHeight + 32
                            radius: 10
                            color: Theme.surface
                            TextEdit {
                                id: processedText
                                objectName: "processedText"
                                anchors.fill: parent
                                anchors.margins: 16
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                text: p.text !== "" ? p.text : qsTr("(No content)")
                                color: p.text !== "" ? Theme.textPrimary : Theme.textTertiary
                                font.pixelSize: 13
                            }
                        }
                    }

                    Rectangle {
                        visible: p.hasRawText
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                        color: Theme.border
                    }

                    ColumnLayout {
                        objectName: "rawSection"
                        visible: p.hasRawText
                        Layout.leftMargin: 20
                        Layout.rightMargin: 20
                        Layout.bottomMargin: 20
                        spacing: 8
                        RowLayout {
                            Layout.fillWidth: true
                            Text {
                                objectName: "rawHeader"
                                text: qsTr("Raw ASR (%lld chars)").replace("%lld", p.rawCharCount).toUpperCase()
                                font.pixelSize: 10
                                font.weight: Theme.weightSemibold
                                color: Theme.textMuted
                            }
                            Item { Layout.fillWidth: true }
                            CopyButton {
                                objectName: "copyRaw"
                                copied: copiedRaw.active
                                onClicked: {
                                    sheet.copyRequested(p.rawText)
                                    copiedRaw.trigger()
                                }
                            }
                        }
                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: rawText.implicitHeight + 32
                            radius: 10
                            color: Theme.surface
                            TextEdit {
                                id: rawText
                                anchors.fill: parent
                                anchors.margins: 16
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                textFormat: TextEdit.PlainText
                                text: p.rawText
                                color: Theme.textPrimary
                                font.pixelSize: 13
                            }
                        }
                    }
                    Item { Layout.preferredHeight: p.hasRawText ? 0 : 12 }
                }
            }

            Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: footer.implicitHeight + 40
                color: Theme.surface
                RowLayout {
                    id: footer
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 8
                    FooterButton {
                        objectName: "retryButton"
                        visible: p.isASRError
                        enabled: !sheet.isRetranscribing
                        busy: sheet.isRetranscribing
                        text: sheet.isRetranscribing ? qsTr("Retranscribing...") : qsTr("Retry Transcription")
                        symbol: "arrow.triangle.2.circlepath"
                        tint: Theme.warning
                        borderColor: sheet.alpha(Theme.warning, 0.5)
                        fill: sheet.alpha(Theme.warning, 0.1)
                        onClicked: sheet.retranscribeRequested()
                    }
                    FooterButton {
                        objectName: "revealButton"
                        visible: p.audioFilePath !== ""
                        text: qsTr("Show in File Manager")
                        symbol: "folder"
                        tint: Theme.textPrimary
                        borderColor: Theme.borderStrong
                        onClicked: sheet.revealRequested(p.audioFilePath)
                    }
                    FooterButton {
                        objectName: "deleteButton"
                        text: qsTr("Delete")
                        symbol: "trash"
                        tint: Theme.danger
                        borderColor: sheet.alpha(Theme.danger, 0.5)
                        fill: sheet.alpha(Theme.danger, 0.1)
                        onClicked: sheet.deleteRequested()
                    }
                }
            }
        }
    }
}
