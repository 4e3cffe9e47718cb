import QtQuick
import QtQuick.Window
import Parlio.Core

// A user's avatar: the custom picture (base64, decoded once per text) filling the square, else
// the built-in avatar of the id, drawn on its gradient tile.
Item {
    id: root
    property string asset
    property string imageBase64
    property real size: 40
    // Negative: a custom picture keeps square corners, the built-in avatar is rounded by 0.28 x size.
    property real borderRadius: -1
    property string platform: "windows"

    readonly property string customSource: Images.avatarSource(imageBase64)
    readonly property var look: Icons.avatar(asset, platform)
    readonly property real tileRadius: borderRadius >= 0 ? borderRadius : size * 0.28
    readonly property bool showsPicture: customSource !== "" && picture.status === Image.Ready

    width: size
    height: size
    implicitWidth: size
    implicitHeight: size

    Image {
        id: picture
        objectName: "avatarPicture"
        anchors.fill: parent
        visible: root.showsPicture
        readonly property real scale: Screen.devicePixelRatio > 0 ? Screen.devicePixelRatio : 1
        source: root.customSource === "" ? ""
              : root.customSource + "/" + Math.round(root.size * scale) + "/"
                + Math.max(0, root.borderRadius) * scale
        smooth: true
    }

    Item {
        objectName: "avatarBuiltIn"
        anchors.fill: parent
        visible: !root.showsPicture

        SoftShadow { anchors.fill: parent; radius: root.tileRadius }
        RoundedGradient {
            anchors.fill: parent
            radius: root.tileRadius
            colors: [root.look.gradient0, root.look.gradient1, root.look.gradient2]
            borderColor: Qt.rgba(1, 1, 1, 0.72)
            borderWidth: 1
        }
        Rectangle {
            x: root.size * 0.14
            y: root.size * 0.11
            width: root.size * 0.36
            height: width
            radius: width / 2
            color: Qt.rgba(1, 1, 1, 0.22)
        }
        Text {
            anchors.centerIn: parent
            width: root.size * 0.46
            height: width
            text: root.look.glyph
            color: Qt.rgba(1, 1, 1, 0.94)
            font.family: Theme.iconFontFamily
            font.pixelSize: root.size * 0.46
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        Rectangle {
            objectName: "avatarDot"
            width: root.size * 0.18
            height: width
            radius: width / 2
            x: root.size - root.size * 0.14 - width
            y: root.size - root.size * 0.13 - height
            color: root.look.dot
            border.width: root.size * 0.025
            border.color: Qt.rgba(1, 1, 1, 0.78)
        }
    }
}
