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

    // 1 while the sidebar is shown, 0 while it is hidden; the toggle goes from one to the other over 0.2 s.
    property real sidebarReveal: viewModel.sidebarVisible ? 1 : 0
    Behavior on sidebarReveal {
        NumberAnimation { id: sidebarAnimation; duration: 200; easing.type: Easing.InOutQuad }
    }
    // How far the sidebar's column is open. With reduced motion the column does not move: it opens at once, and
    // closes once the sidebar has faded out.
    readonly property real sidebarOpen: Theme.reducedMotion ? (sidebarReveal > 0 ? 1 : 0) : sidebarReveal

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

        // The sidebar and its divider keep their width inside a column that narrows, so nothing in them reflows.
        Item {
            objectName: "sidebarColumn"
            visible: mainView.sidebarReveal > 0
            clip: true
            Layout.preferredWidth: 221 * mainView.sidebarOpen
            Layout.fillHeight: true

            SidebarView {
                objectName: "sidebar"
                model: viewModel
                width: 220
                height: parent.height
                opacity: mainView.sidebarReveal
            }
            Rectangle {
                x: 220
                width: 1
                height: parent.height
                color: Theme.border
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            // The banner moves in from the top edge while it fades in (ease-in, 0.2 s), and back out while it fades
            // out (ease-out, 0.2 s); the page below makes room as it comes. With reduced motion it only fades.
            Item {
                id: bannerSlot
                objectName: "silenceBannerSlot"
                property real reveal: 0
                readonly property real slide: Theme.reducedMotion ? (reveal > 0 ? 1 : 0) : reveal
                visible: reveal > 0
                clip: true
                Layout.fillWidth: true
                Layout.preferredHeight: banner.implicitHeight * slide

                states: State {
                    name: "shown"
                    when: viewModel.showSilenceBanner
                    PropertyChanges { target: bannerSlot; reveal: 1 }
                }
                transitions: [
                    Transition {
                        to: "shown"
                        NumberAnimation {
                            id: silenceBannerIn
                            property: "reveal"
                            duration: 200
                            easing.type: Easing.InQuad
                        }
                    },
                    Transition {
                        to: ""
                        NumberAnimation {
                            id: silenceBannerOut
                            property: "reveal"
                            duration: 200
                            easing.type: Easing.OutQuad
                        }
                    }
                ]

                SilenceAutostopBanner {
                    id: banner
                    objectName: "silenceBanner"
                    width: parent.width
                    height: implicitHeight
                    y: -height * (1 - bannerSlot.slide)
                    opacity: bannerSlot.reveal
                    onDismiss: viewModel.dismissSilenceBanner()
                }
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
