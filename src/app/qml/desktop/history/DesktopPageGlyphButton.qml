import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// A round icon button with a tooltip; dimmed while disabled (the tooltip still explains why).
Item {
    id: root
    property int code: 0
    property string tip
    property color tint: Theme.accent
    signal clicked()

    implicitWidth: 36
    implicitHeight: 36

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: hover.hovered && root.enabled ? Theme.capsule : "transparent"
    }
    DesktopPageGlyph {
        anchors.centerIn: parent
        code: root.code
        size: 20
        color: root.enabled ? root.tint : Theme.disabledText
    }
    HoverHandler { id: hover }
    TapHandler {
        enabled: root.enabled
        // Takes the press for itself, so a tappable row under the button does not act as well.
        gesturePolicy: TapHandler.WithinBounds
        onTapped: root.clicked()
    }
    ToolTip.visible: hover.hovered && root.tip !== ""
    ToolTip.text: root.tip
    ToolTip.delay: 400
}
