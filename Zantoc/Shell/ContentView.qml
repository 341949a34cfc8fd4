import QtQuick
import Zantoc

// The main window's content: the sign-in screen, the permissions screen or the main view, each built anew when
// it is shown.
Item {
    id: content

    readonly property alias viewModel: vm

    ContentViewModel { id: vm }

    Loader {
        objectName: "authLoader"
        anchors.fill: parent
        active: vm.screen === "auth"
        sourceComponent: Component { AuthView {} }
    }
    Loader {
        objectName: "permissionsLoader"
        anchors.fill: parent
        active: vm.screen === "permissions"
        sourceComponent: Component { PermissionsView {} }
    }
    Loader {
        objectName: "mainLoader"
        anchors.fill: parent
        active: vm.screen === "main"
        sourceComponent: Component { MainView {} }
    }
}
