import QtQuick
import Parlio.Core

// One entry of the attachment panel: a 50 px outlined square with its icon, the label under it.
// A disabled entry is grey and does not react.
Item {
    id: root
    property string label
    property int glyph: 0
    signal tapped()

    readonly property color tint: enabled ? Theme.accent : (Theme.dark ? "#556378" : "#B7C0CF")

    implicitHeight: 50 + 5 + caption.implicitHeight

    Rectangle {
        id: square
        anchors.horizontalCenter: parent.horizontalCenter
        width: 50
        height: 50
        radius: 14
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.35)
        DesktopIcon {
            objectName: "transferActionIcon"
            anchors.centerIn: parent
            glyph: root.glyph
            size: 22
            color: root.tint
        }
        MouseArea {
            objectName: "transferActionTapArea"
            anchors.fill: parent
            enabled: root.enabled
            onClicked: root.tapped()
        }
    }
    Text {
        id: caption
        objectName: "transferActionCaption"
        anchors.top: square.bottom
        anchors.topMargin: 5
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        // A long word shrinks a little, then breaks onto a second line ("Área de transferência").
        fontSizeMode: Text.HorizontalFit
        minimumPixelSize: 10
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        maximumLineCount: 2
        text: root.label
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 12
    }
}
