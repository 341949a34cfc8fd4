import QtQuick
import Zantoc

// "Delete Record": Cancel does nothing, Delete confirms.
ConfirmationDialog {
    title: qsTr("Delete Record")
    message: qsTr("This record will be permanently deleted.")
    cancelText: qsTr("Cancel")
    confirmText: qsTr("Delete")
    cancelObjectName: "cancelDelete"
    confirmObjectName: "confirmDelete"
}
