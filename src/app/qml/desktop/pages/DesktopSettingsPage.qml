import QtQuick
import Parlio.Core

// The settings page's place in the desktop shell.
Item {
    id: root
    objectName: "desktopSettingsPage"

    DesktopTopBar {
        objectName: "desktopSettingsPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.s.settings
    }
    Text {
        objectName: "settingsPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.settings
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
