import QtQuick
import Parlio.Core

// The picture of an image or video message: one 220 x 150 picture (a play mark over a video), or
// for an image group up to three tiles in 276 x 86, the last covered by the count not shown.
Item {
    id: root
    objectName: "bubbleMediaPreview"
    property string kind
    property var images: []
    property bool outgoing: false
    property real maxWidth: 274
    // A video's picture is the thumbnail the host renders of its saved file.
    property string contactId
    property string messageId
    property bool thumbnailActive: true

    readonly property bool grid: kind === "image" && images.length >= 2
    readonly property int tiles: Math.min(images.length, 3)
    readonly property color iconColor: outgoing ? "white" : Theme.accent

    VideoThumbnail {
        id: thumbnail
        contactId: root.contactId
        messageId: root.messageId
        active: root.kind === "video" && root.thumbnailActive
    }

    implicitWidth: grid ? Math.min(276, maxWidth) : Math.min(220, maxWidth)
    implicitHeight: grid ? 86 : 150

    Rectangle {
        objectName: "bubbleSinglePreview"
        visible: !root.grid
        anchors.fill: parent
        radius: 8
        clip: true
        color: root.kind === "video" ? (root.outgoing ? Qt.rgba(1, 1, 1, 0.12) : "#1C1F26")
                                     : (root.outgoing ? Qt.rgba(1, 1, 1, 0.12) : "#E8EDF7")
        Image {
            id: single
            objectName: "bubbleSinglePicture"
            // A file that cannot be read comes as one transparent pixel (no load warning).
            readonly property bool shows: status === Image.Ready && implicitWidth > 1
            anchors.fill: parent
            fillMode: Image.PreserveAspectCrop
            asynchronous: true
            source: root.kind === "video" ? thumbnail.source
                                          : (!root.grid && root.images.length > 0 ? root.images[0].source : "")
            sourceSize: Qt.size(440, 300)
        }
        DesktopIcon {
            anchors.centerIn: parent
            visible: !single.shows
            glyph: root.kind === "video" ? 0xE037 : (single.status === Image.Loading ? 0xE410 : 0xE002)
            size: 36
            color: root.kind === "video" ? "white" : root.iconColor
        }
        Rectangle {
            visible: root.kind === "video" && single.shows
            anchors.centerIn: parent
            width: 44
            height: 44
            radius: 22
            color: Qt.rgba(0, 0, 0, 0.45)
            DesktopIcon {
                anchors.centerIn: parent
                glyph: 0xE037
                size: 22
                color: "white"
            }
        }
    }

    Row {
        visible: root.grid
        spacing: 6
        Repeater {
            model: root.grid ? root.tiles : 0
            Rectangle {
                id: tile
                required property int index
                objectName: "bubbleImageTile"
                readonly property int hiddenCount: index === root.tiles - 1 ? root.images.length - root.tiles : 0
                width: (root.implicitWidth - 6 * (root.tiles - 1)) / root.tiles
                height: 86
                radius: 8
                clip: true
                color: root.outgoing ? Qt.rgba(1, 1, 1, 0.12) : "#E8EDF7"
                Image {
                    id: picture
                    readonly property bool shows: status === Image.Ready && implicitWidth > 1
                    anchors.fill: parent
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    source: root.images[tile.index].source
                    sourceSize: Qt.size(200, 172)
                }
                DesktopIcon {
                    anchors.centerIn: parent
                    visible: !picture.shows
                    glyph: picture.status === Image.Loading ? 0xE410 : 0xE002
                    size: 30
                    color: root.iconColor
                }
                Rectangle {
                    visible: tile.hiddenCount > 0
                    anchors.fill: parent
                    color: Qt.rgba(0, 0, 0, 0.48)
                    Text {
                        objectName: tile.hiddenCount > 0 ? "bubbleHiddenCount" : ""
                        anchors.centerIn: parent
                        text: "+" + tile.hiddenCount
                        color: "white"
                        font.family: Theme.fontFamily
                        font.pixelSize: 20
                        font.weight: Font.ExtraBold
                    }
                }
            }
        }
    }
}
