import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One conversation row: avatar, name and preview, time and link word, and the row menu whose
// face is the unread count (or three dots).
Item {
    id: root
    required property string contactId
    required property string name
    required property string avatarAsset
    required property string avatarImageBase64
    required property string platform
    required property bool online
    required property string linkState
    required property bool trusted
    required property string preview
    required property string timeText
    required property int unreadCount
    required property bool selected
    readonly property string trustText: trusted ? Texts.s.confirmReceive : Texts.s.autoReceive
    signal tapped(string id)
    signal trustToggled(string id)
    signal deleteAsked(string id)

    objectName: "chatRow_" + contactId
    implicitHeight: box.height + 12
    height: implicitHeight

    Rectangle {
        id: box
        width: parent.width
        height: content.height + 22
        radius: 14
        color: root.selected ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, Theme.dark ? 0.18 : 0.08)
                             : "transparent"
        border.width: root.selected ? 1 : 0
        border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.35)

        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.tapped(root.contactId)
        }

        Item {
            id: content
            x: 11
            y: 11
            width: parent.width - 22
            height: Math.max(48, texts.height)

            ChatSmallAvatar {
                id: avatar
                size: 48
                asset: root.avatarAsset
                imageBase64: root.avatarImageBase64
                platform: root.platform
                online: root.online
                anchors.verticalCenter: parent.verticalCenter
            }
            Column {
                id: texts
                anchors.left: avatar.right
                anchors.leftMargin: 12
                anchors.right: side.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                // Each line runs up to its own word of the right column (right-aligned, so the
                // name is not cut for a longer link word below the time).
                ElidedText {
                    objectName: "chatRowName"
                    width: parent.width + sideTexts.width - timeWord.width
                    text: root.name
                    color: root.online ? Theme.text : Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: 18
                    font.weight: Font.ExtraBold
                }
                ElidedText {
                    objectName: "chatRowPreview"
                    width: parent.width + sideTexts.width - linkWord.width
                    text: root.preview
                    color: root.linkState === "failed" ? Theme.error
                         : !root.online ? Theme.disabledText
                         : root.selected ? Theme.accent : Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: 13
                    font.bold: root.selected
                }
            }
            Row {
                id: side
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                // The name comes first: the time and the link word take at most 30 % of the row,
                // and never more than the name keeps (the insets, avatar, gaps and menu face
                // take 128 px).
                Column {
                    id: sideTexts
                    readonly property real room: Math.max(48, Math.min(root.width * 0.3, (root.width - 128) / 2))
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    ElidedText {
                        id: timeWord
                        objectName: "chatRowTime"
                        anchors.right: parent.right
                        width: Math.min(implicitWidth, sideTexts.room)
                        horizontalAlignment: Text.AlignRight
                        text: root.timeText
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                    ElidedText {
                        id: linkWord
                        objectName: "chatRowLinkWord"
                        anchors.right: parent.right
                        width: Math.min(implicitWidth, sideTexts.room)
                        horizontalAlignment: Text.AlignRight
                        text: root.linkState === "connected" ? Texts.s.connected
                            : root.linkState === "connecting" ? Texts.s.connecting : Texts.s.notConnected
                        color: root.linkState === "connected" ? Theme.accent : Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
                Item {
                    objectName: "chatRowMenuFace"
                    width: 28
                    height: 28
                    anchors.verticalCenter: parent.verticalCenter
                    UnreadBadge {
                        anchors.centerIn: parent
                        visible: root.unreadCount >= 1
                        count: root.unreadCount
                    }
                    DesktopIcon {
                        anchors.centerIn: parent
                        visible: root.unreadCount < 1
                        glyph: 0xe5d3
                        size: 22
                        color: Theme.secondaryText
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: rowMenu.popup(parent, 0, parent.height)
                    }
                    StyledMenu {
                        id: rowMenu
                        objectName: "chatRowMenu"
                        // A row on a narrow window reaches its right edge: the menu stays clear of it.
                        margins: 12
                        StyledMenuItem {
                            objectName: "chatRowTrust"
                            text: root.trustText
                            onTriggered: root.trustToggled(root.contactId)
                        }
                        StyledMenuItem {
                            objectName: "chatRowDelete"
                            text: Texts.s.deleteConversation
                            onTriggered: root.deleteAsked(root.contactId)
                        }
                    }
                }
            }
        }
    }
}
