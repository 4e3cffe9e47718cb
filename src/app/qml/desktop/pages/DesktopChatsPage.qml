import QtQuick
import Parlio.Core

// The chats page's place in the desktop shell; `active` while it is the shown page.
Item {
    id: root
    objectName: "desktopChatsPage"
    property bool active: false
    property int density: Shell.Expanded

    DesktopTopBar {
        objectName: "desktopChatsPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        hint: Texts.s.searchFilesOrDevices
        searchText: Shell.chatsSearchText
        onSearchEdited: (text) => Shell.chatsSearchText = text
    }
    Text {
        objectName: "chatsPagePlaceholder"
        anchors.centerIn: parent
        text: Texts.s.chats
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleLarge.size
    }
}
