import QtQuick
import Parlio
import Parlio.Core

// One image or video record of the media grid: the picture cropped to fill, a play badge on
// videos, and a shaded strip with the clock time and the direction or failure mark.
Rectangle {
    id: tile
    property var record: ({})
    signal openRequested()
    signal deleteRequested()
    objectName: "historyTile_" + (record.messageId || "")
    radius: 8
    clip: true
    color: record.isVideo ? "#111418" : (record.tint || "#EFE6FF")
    Accessible.role: Accessible.Button
    Accessible.name: record.accessibleName || ""

    VideoThumbnail {
        id: thumbnail
        contactId: tile.record.contactId || ""
        messageId: tile.record.messageId || ""
        active: !!tile.record.isVideo
    }
    PagesGlyph {
        anchors.centerIn: parent
        visible: !picture.visible
        glyph: tile.record.isVideo ? "\ue037" : "\ue410"
        size: 26
        color: tile.record.isVideo ? Qt.rgba(1, 1, 1, 0.88) : Theme.accent
    }
    Image {
        id: picture
        objectName: "historyTilePicture"
        // A file that cannot be read comes as one transparent pixel (no load warning).
        anchors.fill: parent
        visible: status === Image.Ready && implicitWidth > 1
        source: tile.record.isVideo ? thumbnail.source : (tile.record.pictureSource || "")
        sourceSize: Qt.size(240, 240)
        fillMode: Image.PreserveAspectCrop
        asynchronous: true
    }
    Rectangle {
        visible: tile.record.isVideo || false
        anchors.centerIn: parent
        width: 34; height: 34; radius: 17
        color: Qt.rgba(0, 0, 0, 0.45)
        PagesGlyph { anchors.centerIn: parent; glyph: "\ue037"; size: 22; color: "white" }
    }
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 26
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.55) }
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            text: tile.record.clockText || ""
            color: "white"
            font.family: Theme.fontFamily
            font.pixelSize: 11
        }
        PagesGlyph {
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            glyph: tile.record.endedBadly ? "\ue000" : (tile.record.outgoing ? "\ue5d8" : "\ue5db")
            size: 12
            color: tile.record.endedBadly ? "#FF3B30" : Qt.rgba(1, 1, 1, 0.92)
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: if (tile.record.canOpen) tile.openRequested()
        onPressAndHold: if (tile.record.canDelete) tile.deleteRequested()
    }
}
