import QtQuick
import Parlio.Core

// The profile page's place in the desktop shell.
Item {
    id: root
    objectName: "desktopProfileEditorPage"

    DesktopTopBar {
        objectName: "desktopProfileEditorPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.s.editProfile
    }
    Text {
        objectName: "profileEditorPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.me
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
