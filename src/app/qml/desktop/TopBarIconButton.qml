import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// A 38 x 38 icon button with a tooltip.
Rectangle {
    id: root
    property string tooltip
    property int glyph: 0
    property real glyphSize: 24
    property color glyphColor: Theme.text
    default property alias overlay: icon.data
    signal pressed()

    width: 38
    height: 38
    radius: 19
    color: hover.hovered ? Theme.capsule : "transparent"

    DesktopIcon {
        id: icon
        anchors.centerIn: parent
        glyph: root.glyph
        size: root.glyphSize
        color: root.glyphColor
    }
    HoverHandler { id: hover }
    TapHandler { onTapped: root.pressed() }
    ToolTip.visible: hover.hovered
    ToolTip.text: tooltip
}
