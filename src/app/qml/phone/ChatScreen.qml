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
    readonly property PhoneChatModel chat: chatModel
    signal closed()

    color: Theme.dark ? "#121A2B" : "#F4F8FF"

    PhoneChatModel {
        id: chatModel
        objectName: "phoneChatModel"
        contactId: root.contactId
        onCountChanged: root.followCount()
        onDetailsRequested: (messageId) => detailsSheet.show(root.contactId, messageId)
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
    function closeChat() {
        dismissKeyboard();
        chatModel.endViewing();
        root.closed();
    }
    function openViewer(messageId, images) {
        viewer.messageId = messageId;
        viewer.images = images;
        viewer.active = true;
    }

    Component.onCompleted: {
        followCount();
        // After the first frame: the conversation is the selected and viewed one.
        Qt.callLater(chatModel.beginViewing);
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
                text: chatModel.name
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 17
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "chatSubtitle"
                width: parent.width
                elide: Text.ElideRight
                text: chatModel.subtitle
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
            chat: chatModel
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
        contactId: chatModel.contactId
        online: chatModel.online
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
        chat: chatModel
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
            chat: chatModel
            messageId: viewer.messageId
            images: viewer.images
            onClosed: viewer.active = false
        }
    }
}
