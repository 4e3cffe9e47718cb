import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Parlio.Core

// The shown conversation: its header, the message bubbles and the composer. It tells the state
// which conversation the user is looking at (one frame after it became visible, at once when it
// stopped) and scrolls to the end when it is shown again or a new message arrives.
Item {
    id: root
    objectName: "desktopConversation"
    property string contactId
    property var contact: ({})
    property bool active: false
    property bool narrow: false
    signal back()

    readonly property string visibleId: active && contactId !== "" ? contactId : ""
    // The conversation reported as viewed.
    property string reportedId: ""
    readonly property alias messages: messages
    readonly property alias actions: actions
    readonly property alias messageList: list

    ConversationMessagesModel {
        id: messages
        objectName: "conversationMessages"
        contactId: root.contactId
        onAppended: root.scrollToEnd()
    }
    MessageActions {
        id: actions
        objectName: "messageActions"
        shown: root.visible && root.active
    }

    function syncVisible() {
        if (visibleId === reportedId) return
        if (reportedId !== "") messages.endViewing(reportedId)
        reportedId = visibleId
        if (reportedId === "") return
        scrollToEnd()
        viewingFrame.pending = reportedId
        viewingFrame.arm()
    }
    onVisibleIdChanged: syncVisible()
    Component.onCompleted: syncVisible()
    Component.onDestruction: {
        if (reportedId !== "") messages.endViewing(reportedId)
    }

    // The viewing report waits for the next frame, and is dropped if the conversation changed.
    NextFrame {
        id: viewingFrame
        property string pending
        window: root.Window.window
        onDrawn: {
            if (pending !== "" && pending === root.reportedId) messages.beginViewing(pending)
            pending = ""
        }
    }

    // Two runs to the end: once the next frame is drawn, and 160 ms later for content whose height
    // came late (pictures). Waiting for the frame lets the list lay out what changed while it was
    // hidden (a language switch), so the run does not aim past the real end.
    function scrollToEnd() {
        endFrame.arm()
        lateScroll.restart()
    }
    // The run itself starts from the event loop, not inside the frame's own signal.
    NextFrame {
        id: endFrame
        window: root.Window.window
        onDrawn: firstScroll.restart()
    }
    Timer {
        id: firstScroll
        interval: 0
        onTriggered: list.animateToEnd(220)
    }
    Timer {
        id: lateScroll
        interval: 160
        onTriggered: list.animateToEnd(180)
    }

    Text {
        objectName: "conversationEmpty"
        visible: root.contactId === ""
        anchors.centerIn: parent
        text: Texts.s.noMessages
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: 18
    }

    Item {
        id: header
        objectName: "conversationHeader"
        visible: root.contactId !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        height: 72
        Row {
            anchors.left: parent.left
            anchors.leftMargin: 22
            anchors.right: parent.right
            anchors.rightMargin: 22
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Item {
                visible: root.narrow
                width: visible ? 32 : 0
                height: 42
                DesktopIcon {
                    objectName: "conversationBack"
                    anchors.centerIn: parent
                    glyph: 0xe5cb
                    size: 20
                    color: Theme.accent
                }
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.back()
                    ToolTip.visible: containsMouse
                    ToolTip.text: Texts.languageCode, qsTranslate("QFileDialog", "Back")
                    hoverEnabled: true
                }
            }
            Item { width: root.narrow ? 4 : 0; height: 1 }
            ChatSmallAvatar {
                size: 42
                asset: root.contact.avatarAsset || ""
                imageBase64: root.contact.avatarImageBase64 || ""
                platform: root.contact.platform || "windows"
                online: !!root.contact.online
            }
            Item { width: 12; height: 1 }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: header.width - 44 - 42 - 12 - (root.narrow ? 36 : 0)
                spacing: 4
                Text {
                    objectName: "conversationName"
                    width: parent.width
                    text: root.contact.name || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.ExtraBold
                }
                Text {
                    objectName: "conversationSubtitle"
                    width: parent.width
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    text: root.contact.online ? (root.contact.deviceName || "") + " · " + (root.contact.signature || "")
                                              : Texts.s.offlineCannotSend
                    color: root.contact.online ? Theme.accent : Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                }
            }
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.divider
        }
    }

    Item {
        id: messageArea
        visible: root.contactId !== ""
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: composer.top

        Text {
            objectName: "conversationNoMessages"
            visible: list.count === 0
            anchors.centerIn: parent
            text: Texts.s.noMessages
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }

        ListView {
            id: list
            objectName: "conversationMessageList"
            anchors.fill: parent
            anchors.leftMargin: 22
            anchors.rightMargin: 22
            // Room above and below as header and footer, so the end is the real end.
            header: Item { width: 1; height: 22 }
            footer: Item { width: 1; height: 12 }
            clip: true
            spacing: 0
            reuseItems: true
            cacheBuffer: 400
            boundsBehavior: Flickable.StopAtBounds
            model: messages
            ScrollBar.vertical: ScrollBar {}

            // The last bubble grew by `grown` (its progress panel appeared): when the list was at
            // its end before, the end is shown again; a list the user moved away stays.
            function keepEndAfterGrowth(grown) {
                if (count === 0 || moving || scrollAnimation.running) return
                if (contentY + height >= originY + contentHeight - grown - 4) Qt.callLater(positionViewAtEnd)
            }

            NumberAnimation {
                id: scrollAnimation
                target: list
                property: "contentY"
                easing.type: Easing.OutCubic
                // Bubbles made on the way may change the estimated end: land on the real one.
                onFinished: list.positionViewAtEnd()
            }
            // Animates to the end from at most two screens away, so a long jump creates no
            // bubbles on the way.
            function animateToEnd(ms) {
                if (count === 0) return
                scrollAnimation.stop()
                const from = contentY
                positionViewAtEnd()
                const to = contentY
                const start = Math.max(from, to - 2 * height)
                if (Math.abs(to - start) < 1) return // stays at the end just positioned, not a fraction short
                contentY = start
                scrollAnimation.from = contentY
                scrollAnimation.to = to
                scrollAnimation.duration = ms
                scrollAnimation.start()
            }

            delegate: Item {
                id: entry
                required property var model
                required property int index
                width: list.width
                height: bubble.height + 10
                // Growth of the same message only: a delegate made or reused for a row starts anew.
                property real shownHeight: 0
                property string shownId: ""
                onHeightChanged: {
                    // A delegate being released has no row any more.
                    const id = (entry.model && entry.model.messageId) || ""
                    const grown = id !== "" && shownId === id ? height - shownHeight : 0
                    shownId = id
                    shownHeight = height
                    if (grown > 0 && index === list.count - 1) list.keepEndAfterGrowth(grown)
                }
                ChatBubble {
                    id: bubble
                    row: entry.model
                    contactId: root.contactId
                    maxWidth: Math.min(560, list.width)
                    x: entry.model.outgoing ? entry.width - width : 0
                    actions: root.actions
                    onMenuRequested: (id, x, y) => root.openMenu(id, bubble, x, y)
                    onSelectionMenuRequested: (textItem, x, y) => root.openSelectionMenu(textItem, x, y)
                    onDetailsRequested: id => detailsSheet.show(root.contactId, id)
                    onWholeTextRequested: id => wholeText.show(messages.wholeTitle(id), messages.wholeTextFile(id))
                }
            }
        }
    }

    DesktopComposer {
        id: composer
        visible: root.contactId !== ""
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: root.contactId !== "" ? implicitHeight : 0
        contactId: root.contactId
        online: !!root.contact.online
    }

    // The message action menu, opened at the pointer for the message's allowed entries.
    property var menuEntries: []
    property string menuChoice: ""
    function openMenu(messageId, item, x, y) {
        const entries = actions.openMenu(root.contactId, messageId)
        if (entries.length === 0) return
        menuEntries = entries
        menuChoice = ""
        const at = item.mapToItem(root, x, y)
        messageMenu.popup(root, at.x, at.y)
    }
    StyledMenu {
        id: messageMenu
        objectName: "messageMenu"
        Repeater {
            model: root.menuEntries
            StyledMenuItem {
                id: menuItem
                required property string modelData
                objectName: "messageMenu_" + modelData
                text: modelData === "copy" ? Texts.s.copy : modelData === "recall" ? Texts.s.recall : Texts.s["delete"]
                contentItem: Row {
                    spacing: 10
                    leftPadding: 4
                    DesktopIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        glyph: modelData === "copy" ? 0xe14d : modelData === "recall" ? 0xe166 : 0xe872
                        size: 18
                        color: Theme.text
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: menuItem.text
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                }
                onTriggered: root.menuChoice = modelData
            }
        }
        onClosed: {
            const choice = root.menuChoice
            root.menuChoice = ""
            actions.choose(choice)
        }
    }

    // The standard menu of a selected bubble text: copy the selection, or select the whole text.
    // "Select All" reads as the toolkit's own menus do in the interface language.
    property var selectionTarget: null
    function openSelectionMenu(textItem, x, y) {
        selectionTarget = textItem
        selectionCopy.text = Texts.s.copy
        selectionAll.text = qsTranslate("QWidgetTextControl", "Select All")
        const at = textItem.mapToItem(root, x, y)
        selectionMenu.popup(root, at.x, at.y)
    }
    StyledMenu {
        id: selectionMenu
        objectName: "selectionMenu"
        StyledMenuItem {
            id: selectionCopy
            objectName: "selectionMenu_copy"
            enabled: !!root.selectionTarget && root.selectionTarget.selectedText !== ""
            onTriggered: root.selectionTarget.copy()
        }
        StyledMenuItem {
            id: selectionAll
            objectName: "selectionMenu_selectAll"
            enabled: !!root.selectionTarget && root.selectionTarget.selectedText.length < root.selectionTarget.length
            onTriggered: {
                root.selectionTarget.forceActiveFocus()
                root.selectionTarget.selectAll()
            }
        }
        onClosed: root.selectionTarget = null
    }

    WholeTextView {
        id: wholeText
    }

    TransferDetailsSheet {
        id: detailsSheet
    }
}
