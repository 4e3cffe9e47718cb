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
            Text {
                width: parent.width
                text: card.device.name || ""
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                font.weight: Font.DemiBold
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            Text {
                objectName: "cardState"
                width: parent.width
                text: Texts.languageCode, (card.device.deviceName || "") + " · " + Texts.t(card.device.stateKey || "notConnected")
                color: card.device.failed ? Theme.error : (card.device.connected ? Theme.accent : Theme.secondaryText)
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall.size
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: card.device.connecting ? Qt.ArrowCursor : Qt.PointingHandCursor
        onClicked: if (!card.device.connecting) DiscoveryPage.openCard(card.device.id)
    }
}
