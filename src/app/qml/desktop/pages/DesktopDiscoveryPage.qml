import QtQuick
import Parlio.Core

// The discovery page's place in the desktop shell.
Item {
    id: root
    objectName: "desktopDiscoveryPage"

    DesktopTopBar {
        objectName: "desktopDiscoveryPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        searchText: Shell.discoverySearchText
        onSearchEdited: (text) => Shell.discoverySearchText = text
    }
    Text {
        objectName: "discoveryPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.discover
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
