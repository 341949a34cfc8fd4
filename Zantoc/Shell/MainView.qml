import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The signed-in view: sidebar, silence banner and the page of the selected section. Each page has its own Loader,
// active only while its section is shown, so a page is built anew on every visit. The active Loader (a focus
// scope) takes the focus and passes it on to its page, so keys reach the page wherever the user clicked in it.
Rectangle {
    id: mainView

    readonly property alias model: viewModel

    color: Theme.background
    implicitWidth: 1200
    implicitHeight: 800

    MainViewModel { id: viewModel }

    Component.onCompleted: viewModel.appeared()

    RowLayout {
        anchors.fill: parent
        spacing: 0

        SidebarView {
            objectName: "sidebar"
            model: viewModel
            visible: viewModel.sidebarVisible
            Layout.preferredWidth: 220
            Layout.fillHeight: true
        }
        Rectangle {
            visible: viewModel.sidebarVisible
            Layout.preferredWidth: 1
            Layout.fillHeight: true
            color: Theme.border
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            SilenceAutostopBanner {
                objectName: "silenceBanner"
                visible: viewModel.showSilenceBanner
                Layout.fillWidth: true
                onDismiss: viewModel.dismissSilenceBanner()
            }

            Item {
                id: pages
                objectName: "pages"
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    objectName: "homeLoader"
                    anchors.fill: parent
                    active: viewModel.page === "home"
                                focus: active
                    sourceComponent: Component { HomeView {} }
                }
                Loader {
                    objectName: "historyLoader"
                    anchors.fill: parent
                    active: viewModel.page === "history"
                                focus: active
                    sourceComponent: Component { HistoryView {} }
                }
                Loader {
                    objectName: "analyticsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "analytics"
                                focus: active
                    sourceComponent: Component { AnalyticsView {} }
                }
                Loader {
                    objectName: "hotwordsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "hotwords"
                                focus: active
                    sourceComponent: Component { HotwordsView {} }
                }
                Loader {
                    objectName: "settingsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "settings"
                                focus: active
                    sourceComponent: Component { SettingsView {} }
                }
            }
        }
    }
}
