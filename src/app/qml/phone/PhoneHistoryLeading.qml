import QtQuick
import Parlio
import Parlio.Core

// A history row's 36 px square: the picture of an image or video, else the kind icon on its tint.
Rectangle {
    id: leading
    property var row: ({})
    width: 36
    height: 36
    radius: 7
    color: row.tint || "#E6F0FF"
    clip: true

    VideoThumbnail {
        id: thumbnail
        contactId: leading.row.contactId || ""
        messageId: leading.row.messageId || ""
        active: !!leading.row.isVideo
    }
    AssetIcon {
        anchors.centerIn: parent
        visible: !picture.visible
        name: leading.row.kindIcon || "file.text"
        size: 20
        tile: true
        // The record's tint is the same in both themes.
        paleGround: true
    }
    Image {
        id: picture
        objectName: "historyLeadingPicture"
        // A file that cannot be read comes as one transparent pixel (no load warning).
        anchors.fill: parent
        visible: status === Image.Ready && implicitWidth > 1
        source: leading.row.isVideo ? thumbnail.source : (leading.row.isImage ? (leading.row.pictureSource || "") : "")
        sourceSize: Qt.size(72, 72)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
}
