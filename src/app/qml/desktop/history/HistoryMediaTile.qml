import QtQuick
import Parlio.Core

// One image or video record of the grid: the picture, and a shaded strip with its time and a
// status glyph. A tap opens it; a long press or a right click asks to delete it, only while the
// state allows deleting it.
Rectangle {
    id: tile
    required property int index
    required property string clockText
    required property bool canOpen
    required property bool canDelete
    required property bool isVideo
    required property bool outgoing
    required property bool endedBadly
    required property string pictureSource
    required property string accessibleName
    required property string contactId
    required property string messageId
    signal openRequested(int index)
    signal deleteRequested(int index)

    radius: 10
    clip: true
    color: isVideo ? "#16181D" : (endedBadly ? "#FFE5E3" : (Theme.dark ? "#2A3446" : "#F0EBFF"))
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName

    VideoThumbnail {
        id: thumbnail
        contactId: tile.contactId
        messageId: tile.messageId
        active: tile.isVideo
    }
    Image {
        id: picture
        // A file that cannot be read comes as one transparent pixel (no load warning).
        anchors.fill: parent
        source: tile.isVideo ? thumbnail.source : tile.pictureSource
        sourceSize: Qt.size(296, 296)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
        visible: status === Image.Ready && implicitWidth > 1
    }
    DesktopPageGlyph {
        anchors.centerIn: parent
        visible: !picture.visible
        code: tile.isVideo ? 0xe037 : 0xe410
        size: 28
        color: tile.isVideo ? Qt.rgba(1, 1, 1, 0.88) : Theme.accent
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 28
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: tile.clockText
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 12
            maximumLineCount: 1
        }
        DesktopPageGlyph {
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            size: 13
            code: tile.endedBadly ? 0xe000 : (tile.outgoing ? 0xe2c6 : 0xe2c4)
            color: tile.endedBadly ? Theme.error : Qt.rgba(1, 1, 1, 0.92)
        }
    }
    TapHandler {
        enabled: tile.canOpen
        acceptedButtons: Qt.LeftButton
        onTapped: tile.openRequested(tile.index)
    }
    TapHandler {
        objectName: "tileLongPress"
        enabled: tile.canDelete
        acceptedButtons: Qt.LeftButton
        onLongPressed: tile.deleteRequested(tile.index)
    }
    TapHandler {
        enabled: tile.canDelete
        acceptedButtons: Qt.RightButton
        onTapped: tile.deleteRequested(tile.index)
    }
}
