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
    // Set where the icon sits on a ground that stays pale in both themes.
    property bool paleGround: false

    readonly property var iconSpec: Icons.icon(name)
    // The family tiles are pale; on a dark page the tile takes the theme's raised surface and
    // border instead, and the gray family the theme's muted icon colour, which stays legible there.
    readonly property bool onDark: Theme.dark && !paleGround
    readonly property color tileColor: onDark ? Theme.elevatedSurface : iconSpec.tileBackground
    readonly property color tileBorderColor: onDark ? Theme.softBorder : iconSpec.tileBorder
    readonly property color glyphColor: selected ? Theme.accent
                                                 : (onDark && iconSpec.neutral ? Theme.secondaryText : iconSpec.color)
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
            color: root.tileColor
            border.width: 1
            border.color: root.tileBorderColor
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
