import QtQuick
import Parlio.Core

// The chats page: the conversation list beside the shown conversation. A narrow window shows one
// of the two, with a back button from the conversation to the list; `active` while it is the
// shell's current page.
Item {
    id: root
    objectName: "desktopChatsPage"
    property bool active: false
    property int density: Shell.Expanded
    // On a narrow window: the conversation rather than the list.
    property bool showConversation: true
    readonly property bool narrow: density === Shell.Narrow
    readonly property string shownContactId: conversations.shownContactId
    readonly property bool showsConversation: !narrow || (showConversation && shownContactId !== "")
    readonly property bool showsList: !narrow || !showsConversation
    property alias conversations: conversations

    onDensityChanged: if (!narrow) showConversation = true

    ConversationListModel {
        id: conversations
        objectName: "conversationListModel"
    }

    DesktopTopBar {
        id: topBar
        objectName: "desktopChatsPageTopBar"
        anchors.left: parent.left
        anchors.right: parent.right
        hint: Texts.s.searchFilesOrDevices
        searchText: Shell.chatsSearchText
        onSearchEdited: (text) => Shell.chatsSearchText = text
    }

    Item {
        id: body
        anchors.top: topBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ChatConversationList {
            id: list
            objectName: "chatConversationList"
            visible: root.showsList
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: root.narrow ? parent.width : (root.density === Shell.Rail ? 260 : 320)
            model: conversations
            narrow: root.narrow
            onOpened: root.showConversation = true
        }
        Rectangle {
            id: divider
            visible: !root.narrow
            anchors.left: list.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: 1
            color: Theme.divider
        }
        // One conversation view lives as long as the page on wide windows; on narrow ones it is
        // made and dropped with each switch between list and conversation.
        Loader {
            id: conversationPlace
            objectName: "conversationPlace"
            active: root.showsConversation
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            anchors.left: root.narrow ? parent.left : divider.right
            anchors.right: parent.right
            sourceComponent: DesktopConversation {
                contactId: root.shownContactId
                contact: conversations.shownContact
                active: root.active && root.visible
                narrow: root.narrow
                onBack: root.showConversation = false
            }
        }
    }
}
