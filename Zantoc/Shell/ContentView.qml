import QtQuick
import Zantoc

// The main window's content: the sign-in screen, the permissions screen or the main view, each built anew when
// it is shown. The shown screen's Loader (a focus scope) takes the focus and passes it on to the screen.
Item {
    id: content

    readonly property alias viewModel: vm

    ContentViewModel { id: vm }

    Loader {
        objectName: "authLoader"
        anchors.fill: parent
        active: vm.screen === "auth"
        focus: active
        sourceComponent: Component { AuthView {} }
    }
    Loader {
        objectName: "permissionsLoader"
        anchors.fill: parent
        active: vm.screen === "permissions"
        focus: active
        sourceComponent: Component { PermissionsView {} }
    }
    Loader {
        objectName: "mainLoader"
        anchors.fill: parent
        active: vm.screen === "main"
        focus: active
        sourceComponent: Component { MainView {} }
    }
}
