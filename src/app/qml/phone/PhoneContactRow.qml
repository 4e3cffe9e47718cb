import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One conversation card: avatar with its link dot, name, preview (or link state), the time, the
// link state and the menu button, whose face is the unread count when there is one. Faded while
// the contact is offline, yet still tappable.
Rectangle {
    id: row
    objectName: "contactRow-" + contactId
    required property int index
    required property string contactId
    required property string name
    required property string avatarAsset
    required property string avatarImageBase64
    required property string platform
    required property bool online
    required property string linkState
    required property bool trusted
    required property string linkText
    required property string preview
    required property string timeText
    required property int unreadCount
    readonly property bool connected: linkState === "connected"
    signal tapped()
    signal toggleTrust()
    signal deleteConversation()

    readonly property color grey: Theme.dark ? "#8E9CB3" : "#6B7280"

    // A link state too long for its place beside the menu button gets a line of its own.
    height: Math.max(88, middle.implicitHeight + (linkLine.visible ? 4 + linkLine.implicitHeight : 0) + 24)
    radius: 18
    opacity: online ? 1 : 0.62
    color: Theme.dark ? "#E6243147" : "#F7FFFFFF"
    border.width: 1
    border.color: Theme.softBorder

    MouseArea {
        objectName: "contactRowTapArea"
        anchors.fill: parent
        onClicked: row.tapped()
    }

    Item {
        id: avatar
        objectName: "contactAvatar"
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 64
        height: 64
        AvatarImage {
            asset: row.avatarAsset
            imageBase64: row.avatarImageBase64
            platform: row.platform
            size: 64
            borderRadius: 12
        }
        Rectangle {
            objectName: "contactLinkDot"
            x: parent.width - width + 3
            y: parent.height - height + 3
            width: 20
            height: 20
            radius: 10
            color: "white"
            Rectangle {
                anchors.fill: parent
                anchors.margins: 3
                radius: width / 2
                color: row.connected ? Theme.accent : row.grey
            }
        }
    }

    Column {
        id: middle
        anchors.left: avatar.right
        anchors.leftMargin: 14
        anchors.right: side.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: linkLine.visible ? -(4 + linkLine.implicitHeight) / 2 : 0
        spacing: 4
        Text {
            objectName: "contactName"
            width: parent.width
            elide: Text.ElideRight
            text: row.name
            color: row.online ? Theme.text : row.grey
            font.family: Theme.fontFamily
            font.pixelSize: 17
            font.weight: Font.DemiBold
        }
        Row {
            width: parent.width
            spacing: 4
            AssetIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: "symbol.wifi"
                size: 15
                opacity: row.connected ? 1 : 0.4
            }
            Text {
                objectName: "contactPreview"
                width: parent.width - 19
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: row.preview === row.linkText && !row.linkBesideMenu ? 2 : 1
                text: row.preview
                color: row.grey
                font.family: Theme.fontFamily
                font.pixelSize: 13
            }
        }
    }
    // Under the preview and as wide as the card allows, when the side has no room for it (a failed
    // link's sentence); a row without a message already shows it as its preview.
    Text {
        id: linkLine
        objectName: "contactLinkLine"
        anchors.left: middle.left
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.top: middle.bottom
        anchors.topMargin: 4
        visible: !row.linkBesideMenu && row.preview !== row.linkText
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        text: row.linkText
        color: row.connected ? Theme.accent : row.grey
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }

    // The time and link state take at most this share of what the avatar leaves, so the name
    // keeps its room; a link state too long for it moves under the preview.
    readonly property real sideShare: 0.5
    readonly property real sideMax: (width - avatar.x - avatar.width - 14 - 12 - 8) * sideShare
    readonly property bool linkBesideMenu: linkText.implicitWidth <= sideMax - 6 - menuButton.width
    Column {
        id: side
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.top: middle.top
        width: Math.min(row.sideMax, Math.max(time.implicitWidth,
                                              (row.linkBesideMenu ? linkText.implicitWidth + 6 : 0) + menuButton.width))
        spacing: 6
        Text {
            id: time
            objectName: "contactTime"
            anchors.right: parent.right
            width: Math.min(implicitWidth, side.width)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            text: row.timeText
            color: row.grey
            font.family: Theme.fontFamily
            font.pixelSize: 12
        }
        Row {
            anchors.right: parent.right
            spacing: 6
            Text {
                id: linkText
                objectName: "contactLinkText"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.linkBesideMenu
                width: Math.min(implicitWidth, side.width - 6 - menuButton.width)
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideRight
                text: row.linkText
                color: row.connected ? Theme.accent : row.grey
                font.family: Theme.fontFamily
                font.pixelSize: 12
            }
            Item {
                id: menuButton
                objectName: "contactMenuButton"
                width: Math.max(24, face.width)
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                Loader {
                    id: face
                    anchors.centerIn: parent
                    sourceComponent: row.unreadCount >= 1 ? badgeFace : dotsFace
                }
                PhoneTouchArea {
                    objectName: "contactMenuArea"
                    onClicked: row.openMenu()
                }
            }
        }
    }

    Component {
        id: badgeFace
        Rectangle {
            objectName: "contactUnreadBadge"
            height: 20
            width: Math.max(20, badgeText.implicitWidth + 12)
            radius: 10
            color: Theme.error
            Text {
                id: badgeText
                objectName: "contactUnreadText"
                anchors.centerIn: parent
                text: PhoneShell.badgeText(row.unreadCount)
                color: "white"
                font.family: Theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Bold
            }
        }
    }
    Component {
        id: dotsFace
        DesktopIcon {
            objectName: "contactMenuDots"
            glyph: 0xE5D3 // more_horiz
            size: 20
            color: Theme.dark ? "#556378" : "#B7C0CF"
        }
    }

    // The menu opens at the row, under its menu button and aligned to the row's right edge.
    function openMenu() {
        menu.popup(row.width - menu.width - 8, side.y + side.height + 4)
    }
    Menu {
        id: menu
        objectName: "contactMenu"
        width: Math.min(260, row.width - 16)
        padding: 6
        margins: 8
        background: DialogSurface {
            radius: 14
            border.width: 1
            border.color: Theme.softBorder
        }
        PhoneMenuItem {
            objectName: "contactMenuTrust"
            text: row.trusted ? Texts.s.confirmReceive : Texts.s.autoReceive
            onTriggered: row.toggleTrust()
        }
        PhoneMenuItem {
            objectName: "contactMenuDelete"
            destructive: true
            text: Texts.s.deleteConversation
            onTriggered: row.deleteConversation()
        }
    }
}
