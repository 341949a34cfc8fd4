import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The settings page: the header and a scrolling column of the five cards.
Rectangle {
    id: page

    // Emitted after the display language changed and the page rebuilt its cards in the new language.
    signal displayLanguageChanged()

    function rebuildCards() {
        cards.active = false
        cards.active = true
        page.displayLanguageChanged()
    }

    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        PageHeader {
            Layout.fillWidth: true
            title: qsTr("Settings")
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.preferredHeight: 1
            color: Theme.border
        }

        // The cards are built anew after a display-language change, so every text is looked up again.
        Loader {
            id: cards
            Layout.fillWidth: true
            Layout.fillHeight: true
            sourceComponent: cardColumn
        }
    }

    Component {
        id: cardColumn

        ScrollView {
            id: scroll
            objectName: "settingsScroll"
            contentWidth: availableWidth
            ScrollBar.vertical.policy: ScrollBar.AlwaysOn

            ColumnLayout {
                x: 24
                width: scroll.availableWidth - 48
                spacing: 16

                Item { Layout.preferredHeight: 8 }
                PreferencesCard {
                    objectName: "preferencesCard"
                    // After the current event: the card that asked is among those rebuilt.
                    onDisplayLanguageChanged: Qt.callLater(page.rebuildCards)
                }
                ShortcutsCard { objectName: "shortcutsCard" }
                AudioCard { objectName: "audioCard" }
                IntegrationCard { objectName: "integrationCard" }
                AccountCard { objectName: "accountCard" }
                Item { Layout.preferredHeight: 8 }
            }
        }
    }
}
