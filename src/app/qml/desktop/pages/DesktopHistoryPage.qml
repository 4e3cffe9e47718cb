import QtQuick
import Parlio.Core

// The history page's place in the desktop shell.
Item {
    id: root
    objectName: "desktopHistoryPage"

    DesktopTopBar {
        objectName: "desktopHistoryPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        hint: Texts.s.searchFilesOrDevices
    }
    Text {
        objectName: "historyPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.history
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
