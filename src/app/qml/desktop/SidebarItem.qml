import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One sidebar entry: icon and label (compact: the icon alone, the label as a tooltip), blue when
// selected, with an optional unread badge.
Item {
    id: root
    property int glyph: 0
    property string label
    property bool selected: false
    property int badgeCount: 0
    property bool compact: false
    signal tapped()

    readonly property color foreground: selected ? "white" : Theme.text
    implicitHeight: compact ? 44 : 46

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: root.selected ? "#0B7AF2" : (hover.hovered ? Theme.capsule : "transparent")
    }

    // Compact: the icon centred, the badge 2 px outside its top right corner.
    DesktopIcon {
        id: compactIcon
        visible: root.compact
        anchors.centerIn: parent
        glyph: root.glyph
        size: 22
        color: root.foreground
        UnreadBadge {
            objectName: "sidebarBadgeCompact"
            visible: root.compact && root.badgeCount > 0
            count: root.badgeCount
            compact: true
            x: parent.width + 2 - width / 2
            y: -2 - height / 2
        }
    }

    Row {
        visible: !root.compact
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        spacing: 12
        DesktopIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.glyph
            size: 24
            color: root.foreground
        }
        ElidedText {
            objectName: "sidebarLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 36 - (wideBadge.visible ? wideBadge.width + 8 : 0)
            text: root.label
            color: root.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 15
            font.weight: root.selected ? Font.Bold : Font.Medium
        }
        UnreadBadge {
            id: wideBadge
            objectName: "sidebarBadge"
            anchors.verticalCenter: parent.verticalCenter
            visible: !root.compact && root.badgeCount > 0
            count: root.badgeCount
        }
    }

    HoverHandler { id: hover }
    TapHandler { onTapped: root.tapped() }
    ToolTip.visible: root.compact && hover.hovered
    ToolTip.delay: 400
    ToolTip.text: root.label
}
