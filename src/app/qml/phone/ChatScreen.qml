import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The phone conversation with one contact: title bar, the messages in a reversed list (newest at
// the bottom, offset 0 at the newest end) and the composer with its attachment panel. While shown
// the conversation is selected and viewed, so its messages count as read.
Rectangle {
    id: root
    objectName: "chatScreen"
    property string contactId
    property real bottomInset: 0
    property bool showTransferPanel: false
    property int lastMessageCount: -1
    readonly property alias messages: chatModel
    readonly property alias actions: chatActions
    // Reported as viewed (ends when the screen goes).
    property bool viewing: false
    // In front of the other chats: only then is the conversation selected and viewed.
    property bool current: true
    onCurrentChanged: {
        if (root.current) {
            Qt.callLater(root.beginViewing);
        } else {
            root.dismissKeyboard();
            root.endViewing();
        }
    }
    signal closed()

    color: Theme.dark ? "#121A2B" : "#F4F8FF"

    ConversationMessagesModel {
        id: chatModel
        objectName: "phoneChatModel"
        contactId: root.contactId
        reversed: true
        onCountChanged: root.followCount()
    }
    MessageActions {
        id: chatActions
        objectName: "phoneMessageActions"
        // A deletion confirmed after the chat screen closed deletes nothing.
        deleteAfterClose: false
        shown: root.visible
    }

    TransferDetailsSheet {
        id: detailsSheet
    }

    function followCount() {
        if (chatModel.count === root.lastMessageCount)
            return;
        root.scrollToBottom(root.lastMessageCount === -1);
        root.lastMessageCount = chatModel.count;
    }

    // Two tries: after the next frame, and once more 120 ms later when the rows have their sizes.
    function scrollToBottom(jump) {
        scrollJump = jump;
        Qt.callLater(root.scrollNow);
        retryScroll.restart();
    }
    property bool scrollJump: false
    function scrollNow() {
        if (list.count === 0)
            return;
        const from = list.contentY;
        list.positionViewAtBeginning();
        if (root.scrollJump)
            return;
        const to = list.contentY;
        list.contentY = from;
        scrollAnimation.from = from;
        scrollAnimation.to = to;
        scrollAnimation.restart();
    }
    Timer {
        id: retryScroll
        interval: 120
        onTriggered: root.scrollNow()
    }
    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 220 * PhoneShell.timeScale
        easing.type: Easing.OutCubic
    }

    function dismissKeyboard() { composer.unfocus() }
    function beginViewing() {
        if (root.viewing || root.contactId === "" || !root.current)
            return;
        chatModel.select();
        chatModel.beginViewing(root.contactId);
        root.viewing = true;
    }
    function endViewing() {
        if (!root.viewing)
            return;
        root.viewing = false;
        chatModel.endViewing(root.contactId);
    }
    function closeChat() {
        dismissKeyboard();
        endViewing();
        root.closed();
    }
    function showDetails(messageId) { detailsSheet.show(root.contactId, messageId) }
    function openViewer(messageId, images) {
        viewer.messageId = messageId;
        viewer.images = images;
        viewer.active = true;
    }

    Component.onCompleted: {
        followCount();
        // After the first frame: the conversation is the selected and viewed one.
        Qt.callLater(root.beginViewing);
    }

    SoftBlueBackground {
        anchors.fill: parent
    }

    Item {
        id: titleBar
        objectName: "chatTitleBar"
        width: parent.width
        height: 56

        Item {
            id: back
            objectName: "chatBackButton"
            width: 48
            height: parent.height
            DesktopIcon {
                anchors.centerIn: parent
                glyph: 0xE5E0 // arrow_back_ios
                size: 22
                color: Theme.accent
            }
            MouseArea {
                anchors.fill: parent
                onClicked: root.closeChat()
            }
        }
        Column {
            anchors.left: back.right
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            Text {
                objectName: "chatTitle"
                width: parent.width
                elide: Text.ElideRight
                text: chatModel.contact.name || ""
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "chatSubtitle"
                width: parent.width
                elide: Text.ElideRight
                text: !chatModel.contact.online ? Texts.s.offlineCannotSend
                      : (chatModel.contact.trusted ? Texts.s.autoReceiveStatus : Texts.s.confirmBeforeReceive)
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
        }
    }

    ListView {
        id: list
        objectName: "messageList"
        anchors.top: titleBar.bottom
        anchors.bottom: composer.top
        width: parent.width
        clip: true
        verticalLayoutDirection: ListView.BottomToTop
        topMargin: 12
        bottomMargin: 12
        model: chatModel
        reuseItems: false
        onMovementStarted: root.dismissKeyboard()
        delegate: PhoneMessageBubble {
            width: list.width
            contactId: root.contactId
            actions: chatActions
            onShowDetails: (messageId) => root.showDetails(messageId)
            onShowWholeText: (messageId) => wholeText.show(chatModel.wholeTitle(messageId), chatModel.wholeTextFile(messageId))
            onOpenViewer: (messageId, images) => root.openViewer(messageId, images)
            onShowActions: (messageId, point) => menu.show(messageId, root.mapFromGlobal(point.x, point.y))
        }
        // A tap between the bubbles closes the keyboard and leaves the bubbles their taps.
        TapHandler {
            onTapped: root.dismissKeyboard()
        }
    }

    PhoneComposer {
        id: composer
        anchors.bottom: parent.bottom
        anchors.bottomMargin: root.bottomInset
        width: parent.width
        contactId: root.contactId
        online: !!chatModel.contact.online
        showTransferPanel: root.showTransferPanel
        onToggleTransferPanel: {
            root.dismissKeyboard();
            root.showTransferPanel = !root.showTransferPanel;
        }
        onTextSent: {
            root.showTransferPanel = false;
            root.scrollToBottom(false);
        }
    }

    PhoneMessageMenu {
        id: menu
        anchors.fill: parent
        contactId: root.contactId
        actions: chatActions
        bottomInset: root.bottomInset
    }

    Loader {
        id: viewer
        objectName: "imageViewerLoader"
        property string messageId
        property var images: []
        anchors.fill: parent
        active: false
        sourceComponent: PhoneImageViewer {
            contactId: root.contactId
            actions: chatActions
            messageId: viewer.messageId
            images: viewer.images
            onClosed: viewer.active = false
        }
    }

    WholeTextView {
        id: wholeText
    }
}
