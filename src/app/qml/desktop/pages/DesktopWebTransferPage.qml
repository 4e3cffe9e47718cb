import QtQuick
import Parlio.Core

// The browser-transfer page's place in the desktop shell.
Item {
    id: root
    objectName: "desktopWebTransferPage"

    DesktopTopBar {
        objectName: "desktopWebTransferPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        title: Texts.s.webTransfer
    }
    Text {
        objectName: "webTransferPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.webTransfer
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
