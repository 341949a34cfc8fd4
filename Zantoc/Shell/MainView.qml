import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Zantoc

// The signed-in view: sidebar, silence banner and the page of the selected section. Each page has its own Loader,
// active only while its section is shown, so a page is built anew on every visit.
Rectangle {
    id: mainView

    readonly property alias model: viewModel

    color: Theme.background
    implicitWidth: 1200
    implicitHeight: 800

    MainViewModel { id: viewModel }

    Component.onCompleted: viewModel.appeared()

    // Closing the window only hides it: showing it again brings this view on screen again.
    Connections {
        target: mainView.Window.window
        function onVisibleChanged() {
            if (mainView.Window.window.visible)
                viewModel.appeared()
        }
    }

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
                    sourceComponent: Component { HomeView {} }
                }
                Loader {
                    objectName: "historyLoader"
                    anchors.fill: parent
                    active: viewModel.page === "history"
                    sourceComponent: Component { HistoryView {} }
                }
                Loader {
                    objectName: "analyticsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "analytics"
                    sourceComponent: Component { AnalyticsView {} }
                }
                Loader {
                    objectName: "hotwordsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "hotwords"
                    sourceComponent: Component { HotwordsView {} }
                }
                Loader {
                    objectName: "settingsLoader"
                    anchors.fill: parent
                    active: viewModel.page === "settings"
                    sourceComponent: Component { SettingsView {} }
                }
            }
        }
    }
}
