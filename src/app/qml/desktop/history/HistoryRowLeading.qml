import QtQuick
import Parlio.Core

// The row's 44 px square: the record's picture for images and videos, else its kind icon on a
// ground that turns red for a transfer that failed, was rejected or cancelled.
Rectangle {
    id: root
    property string kindIcon
    property string pictureSource
    property bool endedBadly: false

    width: 44
    height: 44
    radius: 10
    clip: true
    // A pale red ground would show as a light ring around a dark tile.
    color: endedBadly ? (Theme.dark ? "#4D2B33" : "#FFE5E3") : (Theme.dark ? "#2A3446" : "#EEF2F8")

    AssetIcon {
        anchors.centerIn: parent
        visible: !picture.visible
        name: root.kindIcon
        size: 44
        tile: true
    }
    Image {
        id: picture
        // A file that cannot be read comes as one transparent pixel (no load warning).
        anchors.fill: parent
        visible: status === Image.Ready && implicitWidth > 1
        source: root.pictureSource
        sourceSize: Qt.size(88, 88)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
}
