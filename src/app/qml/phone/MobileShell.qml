import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The phone frame: four tab pages kept alive side by side (each keeps its scroll position and
// state), only the selected one shown, with the floating tab bar laid over them.
Item {
    id: root
    objectName: "mobileShell"
    property int currentIndex: 0
    // The system's bottom bar or home indicator; none on this build.
    property real bottomInset: 0
    // The chat screens open over the frame, bottom to top. Each is a screen of its own with its
    // own composer text, so a chat that opens late never takes over the field of the one in front.
    ListModel {
        id: chatStack
    }
    // The conversation in front, "" for none.
    readonly property string chatContactId: chatStack.count > 0 ? chatStack.get(chatStack.count - 1).contactId : ""

    // The chats tab and the discovery tab open a chat over whatever is open; the chat already in
    // front stays as it is.
    function openChat(contactId) {
        const id = String(contactId || "");
        if (id === "" || id === root.chatContactId)
            return;
        chatStack.append({ contactId: id });
    }
    // Closes the chat in front.
    function closeChat() {
        if (chatStack.count > 0)
            chatStack.remove(chatStack.count - 1);
    }
    function closeChatAt(index) {
        if (index >= 0 && index < chatStack.count)
            chatStack.remove(index);
    }

    readonly property var tabs: [
        { label: "discover", icon: "tab.discovery", selectedIcon: "tab.discovery.selected", key: "discovery-tab" },
        { label: "chats", icon: "tab.chat", selectedIcon: "tab.chat.selected", key: "chat-list-tab" },
        { label: "webTransfer", icon: "tab.webTransfer", selectedIcon: "tab.webTransfer.selected", key: "web-transfer-tab" },
        { label: "me", icon: "tab.me", selectedIcon: "tab.me.selected", key: "profile-tab" }
    ]

    // The tab bar is covered while a chat or a page is open over the frame.
    readonly property bool tabBarShown: visible && chatContactId === "" && !pageStack.visible
    Binding {
        target: PhoneShell
        property: "bottomClearance"
        value: root.tabBarShown ? tabBar.height + tabBar.anchors.bottomMargin : 0
    }
    Component.onDestruction: PhoneShell.bottomClearance = 0

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    Item {
        id: pages
        objectName: "phonePages"
        anchors.fill: parent

        DiscoveryScreen {
            objectName: "discovery-tab"
            anchors.fill: parent
            visible: root.currentIndex === 0
            onOpenChat: (contactId) => root.openChat(contactId)
        }
        ChatListScreen {
            objectName: "chat-list-tab"
            anchors.fill: parent
            visible: root.currentIndex === 1
            bottomInset: root.bottomInset
            onOpenChat: (contactId) => root.openChat(contactId)
        }
        WebTransferEntryScreen {
            objectName: "web-transfer-tab"
            anchors.fill: parent
            visible: root.currentIndex === 2
            desktopLayout: false
            bottomInset: root.bottomInset
        }
        ProfileScreen {
            objectName: "profile-tab"
            anchors.fill: parent
            visible: root.currentIndex === 3
            stackView: pageStack
        }
    }

    PhoneTabBar {
        id: tabBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        anchors.bottomMargin: 10 + root.bottomInset
        tabs: root.tabs
        currentIndex: root.currentIndex
        badgeCounts: [0, PhoneShell.unreadCount, 0, 0]
        onTabTapped: (index) => root.currentIndex = index
    }

    // Pages the profile tab opens (settings, editor, history, community) over the whole frame.
    // An empty base item stays at the bottom, since a StackView never pops its last item: a
    // page's back button pops down to it, and the tabs show again.
    StackView {
        id: pageStack
        objectName: "phonePageStack"
        anchors.fill: parent
        z: 9
        visible: depth > 1 || busy
        initialItem: Item { objectName: "phonePageStackBase" }
    }

    Item {
        objectName: "chatScreens"
        anchors.fill: parent
        z: 10
        visible: chatStack.count > 0
        Repeater {
            model: chatStack
            // Only the chat in front is shown and viewed; those under it keep their state.
            delegate: ChatScreen {
                anchors.fill: parent
                contactId: model.contactId
                current: index === chatStack.count - 1
                visible: current
                bottomInset: root.bottomInset
                onClosed: root.closeChatAt(index)
            }
        }
    }
}
