import QtQuick
import Parlio.Core

// The chats tab's 48 px pill: whether the nearby scan runs, and the "realtime" mark in both states.
Rectangle {
    id: root
    objectName: "scanStatusBar"
    property bool scanning: false

    height: 48
    radius: 24
    color: Theme.dark ? "#1F2A3D" : "#E6FFFFFF"
    border.width: 1
    border.color: Theme.softBorder

    AssetIcon {
        id: wifi
        anchors.verticalCenter: parent.verticalCenter
        x: 16
        name: "symbol.wifi"
        size: 22
    }
    Text {
        objectName: "scanStatusText"
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: wifi.right
        anchors.leftMargin: 10
        anchors.right: realtime.left
        anchors.rightMargin: 8
        // A narrow phone takes the text a size smaller before it cuts it.
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 13
        elide: Text.ElideRight
        text: root.scanning ? Texts.s.scanningNearby : Texts.s.scanningPaused
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 15
        font.weight: Font.DemiBold
    }
    Row {
        id: realtime
        anchors.verticalCenter: parent.verticalCenter
        anchors.right: parent.right
        anchors.rightMargin: 16
        spacing: 6
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 9
            height: 9
            radius: 4.5
            color: Theme.accent
        }
        Text {
            objectName: "realtimeLabel"
            text: Texts.s.realtime
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
}
