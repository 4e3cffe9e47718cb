import QtQuick
import Parlio.Core

// A contact's avatar in a circle, with the online dot over its bottom right corner.
Item {
    id: root
    property string asset
    property string imageBase64
    property string platform: "windows"
    property bool online: false
    property real size: 48
    width: size
    height: size

    AvatarImage {
        anchors.fill: parent
        asset: root.asset
        imageBase64: root.imageBase64
        platform: root.platform
        size: root.size
        borderRadius: root.size / 2
    }
    Rectangle {
        objectName: "onlineDot"
        width: 13
        height: 13
        radius: 6.5
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        color: root.online ? "#25C060" : "#9AA3B2"
        border.color: "white"
        border.width: 2
    }
}
