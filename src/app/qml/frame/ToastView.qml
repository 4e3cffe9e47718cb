import QtQuick
import Parlio.Core

// The window's one transient message, floating at the bottom, above the phone frame's tab bar
// while that is shown.
Rectangle {
    id: root
    objectName: "toast"
    visible: Toasts.visible
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: 24 + PhoneShell.bottomClearance
    width: Math.min(parent.width - 48, row.implicitWidth + 32)
    height: row.implicitHeight + 24
    radius: Theme.toastRadius
    color: Qt.rgba(Theme.text.r, Theme.text.g, Theme.text.b, 0.92)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 16
        Text {
            objectName: "toastText"
            width: Math.min(implicitWidth, root.parent.width - 96 - action.width)
            anchors.verticalCenter: parent.verticalCenter
            text: Toasts.text
            color: Theme.dark ? Theme.background : "white"
            font.family: Theme.fontFamily
            font.pixelSize: 14
            lineHeight: 1.25
            elide: Text.ElideRight
        }
        Text {
            id: action
            objectName: "toastAction"
            visible: Toasts.actionLabel !== ""
            anchors.verticalCenter: parent.verticalCenter
            text: Toasts.actionLabel
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: 14
            font.weight: Font.DemiBold
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                onClicked: Toasts.triggerAction()
            }
        }
    }
}
