import QtQuick
import Parlio
import Parlio.Core

// One discovered device on the radar. A click connects when needed, selects the device's
// conversation and shows the chats; while connecting it does not react.
Rectangle {
    id: card
    property var device: ({})
    objectName: "radarCard_" + (device.id || "")
    width: 198
    height: 84
    radius: 16
    color: Theme.elevatedSurface
    border.width: device.connected ? 1.4 : (Theme.dark ? 1 : 0)
    border.color: device.connected ? Theme.accent : Qt.rgba(0.35, 0.55, 1, 0.25)

    Row {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12
        AvatarImage {
            objectName: "cardAvatar"
            anchors.verticalCenter: parent.verticalCenter
            asset: card.device.avatarAsset || ""
            imageBase64: card.device.avatarImageBase64 || ""
            platform: card.device.platform || "windows"
            size: 44
            borderRadius: 10
        }
        Column {
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 44 - 12
            spacing: 4
            ElidedText {
                objectName: "cardName"
                width: parent.width
                text: card.device.name || ""
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            // The state word stays whole; the device name before it gives way, and leaves when
            // too little of it would show to be read.
            Row {
                width: parent.width
                ElidedText {
                    objectName: "cardDevice"
                    readonly property real room: parent.width - stateWord.width
                    visible: room >= 40 || implicitWidth <= room
                    width: Math.min(implicitWidth, room)
                    text: (card.device.deviceName || "") + " · "
                    color: stateWord.color
                    font: stateWord.font
                }
                ElidedText {
                    id: stateWord
                    objectName: "cardState"
                    width: Math.min(implicitWidth, parent.width)
                    text: Texts.languageCode, Texts.t(card.device.stateKey || "notConnected")
                    color: card.device.failed ? Theme.error : (card.device.connected ? Theme.accent : Theme.secondaryText)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall.size
                }
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: card.device.connecting ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!card.device.connecting) DiscoveryPage.openCard(card.device.id)
    }
}
