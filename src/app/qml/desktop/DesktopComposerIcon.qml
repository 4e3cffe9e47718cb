import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One attachment button of the composer: a glyph with its tooltip; dimmer and inert when disabled.
Item {
    id: root
    property string glyph
    property string tooltip
    signal pressed

    implicitWidth: 40 + 6
    implicitHeight: 40

    Rectangle {
        width: 40
        height: 40
        radius: 10
        color: area.containsMouse && root.enabled ? Theme.capsule : "transparent"
        Text {
            anchors.centerIn: parent
            text: root.glyph
            font.family: Theme.iconFontFamily
            font.pixelSize: 22
            color: root.enabled ? Theme.secondaryText : Theme.disabledText
        }
    }
    MouseArea {
        id: area
        width: 40
        height: 40
        hoverEnabled: true
        enabled: root.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: root.pressed()
    }
    ToolTip.visible: area.containsMouse && root.tooltip !== ""
    ToolTip.text: root.tooltip
}
