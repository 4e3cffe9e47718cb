import QtQuick
import Parlio.Core

// One symbolic icon name as a coloured glyph, optionally on a rounded tile; a name outside the
// table is a 3 x 3 grid of dots.
Item {
    id: root
    property string name
    property real size: 24
    property bool selected: false
    property bool tile: false

    readonly property var iconSpec: Icons.icon(name)
    readonly property color glyphColor: selected ? Theme.accent : iconSpec.color
    readonly property real glyphSize: tile && !picture.visible ? size * 0.58 : size

    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    Image {
        id: picture
        objectName: "assetPicture"
        anchors.fill: parent
        visible: root.iconSpec.image !== "" && status === Image.Ready
        source: root.iconSpec.image
        sourceSize: Qt.size(root.size, root.size)
        fillMode: Image.PreserveAspectCrop
    }

    Item {
        anchors.fill: parent
        visible: !picture.visible

        SoftShadow {
            anchors.fill: parent
            visible: root.tile
            radius: root.size * 0.28
        }
        Rectangle {
            objectName: "assetTile"
            anchors.fill: parent
            visible: root.tile
            radius: root.size * 0.28
            color: root.iconSpec.tileBackground
            border.width: 1
            border.color: root.iconSpec.tileBorder
        }
        Text {
            objectName: "assetGlyph"
            anchors.centerIn: parent
            width: root.glyphSize
            height: root.glyphSize
            visible: root.iconSpec.glyph !== ""
            text: root.iconSpec.glyph
            color: root.glyphColor
            font.family: Theme.iconFontFamily
            font.pixelSize: root.glyphSize
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Grid {
            objectName: "assetDots"
            anchors.centerIn: parent
            visible: root.iconSpec.glyph === ""
            columns: 3
            spacing: root.glyphSize * 0.13
            Repeater {
                model: 9
                Rectangle {
                    width: root.glyphSize * 0.18
                    height: width
                    radius: width / 2
                    color: root.glyphColor
                }
            }
        }
    }
}
