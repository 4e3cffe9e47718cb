import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The chats tab: whether scanning is on, then every conversation's contact, most recent first.
// A tap connects when needed and opens the chat; a row's menu switches the receive mode or
// deletes the conversation after asking.
Item {
    id: root
    objectName: "chatListScreen"
    property real bottomInset: 0
    signal openChat(string contactId)

    ConversationListModel {
        id: chats
        objectName: "phoneChatListModel"
    }

    SoftBlueBackground {
        anchors.fill: parent
    }

    Text {
        id: title
        objectName: "chatListTitle"
        x: 16
        y: 12
        height: 40
        verticalAlignment: Text.AlignVCenter
        text: "Parlio"
        color: Theme.accent
        font.family: Theme.fontFamily
        font.pixelSize: 26
        font.weight: Font.Bold
    }

    ListView {
        id: list
        objectName: "chatList"
        anchors.fill: parent
        anchors.topMargin: title.y + title.height
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        clip: true
        spacing: 8
        model: chats
        boundsBehavior: Flickable.StopAtBounds

        header: Column {
            width: list.width
            topPadding: 8
            bottomPadding: 10
            spacing: 18

            PhoneScanStatusBar {
                width: parent.width
                scanning: Shell.scanning
            }
            Text {
                objectName: "connectionStatusCaption"
                text: Texts.s.connectionStatus
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
                font.weight: Font.Bold
            }
        }
        delegate: PhoneContactRow {
            width: list.width
            onTapped: {
                chats.openConversation(contactId);
                root.openChat(contactId);
            }
            onToggleTrust: chats.toggleTrust(contactId)
            onDeleteConversation: chats.deleteConversation(contactId)
        }
        footer: Item {
            width: list.width
            height: 22 + hint.implicitHeight + 112 + root.bottomInset
            Text {
                id: hint
                objectName: "cannotFindAnyoneHint"
                y: 22
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.s.cannotFindAnyone
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
    }
}
