import QtQuick
import Parlio.Core

// One picture of a bubble, cropped to cover its box and decoded off the event loop; an icon while
// it loads and a broken-image icon when there is none.
Rectangle {
    id: root
    property string source
    property real iconSize: 42
    property color iconColor: Theme.accent
    property bool video: false
    radius: 10
    clip: true

    Image {
        id: picture
        // A file that cannot be read comes as one transparent pixel (no load warning).
        objectName: "bubblePicture"
        anchors.fill: parent
        source: root.source
        asynchronous: true
        sourceSize: Qt.size(Math.ceil(root.width * 2), Math.ceil(root.height * 2))
        fillMode: Image.PreserveAspectCrop
        visible: status === Image.Ready && implicitWidth > 1
        cache: true
    }
    Rectangle {
        anchors.fill: parent
        visible: root.video && !picture.visible
        color: "#1C1F26"
    }
    DesktopIcon {
        objectName: "bubblePictureIcon"
        anchors.centerIn: parent
        visible: !picture.visible
        glyph: root.video ? 0xe039 : (picture.status === Image.Loading ? 0xe3f4 : 0xe3ad)
        size: root.iconSize
        color: root.video ? "white" : root.iconColor
    }
}
