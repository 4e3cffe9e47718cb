import QtQuick
import Parlio.Core

// The red count pill: a circle for one character, wider for more, "99+" above 99.
Rectangle {
    id: root
    objectName: "unreadBadge"
    property int count: 1
    property bool compact: false
    readonly property string label: Shell.badgeText(count)
    readonly property real side: compact ? 16 : 22
    readonly property real pad: compact ? 4 : 6

    height: side
    width: label.length <= 1 ? side : Math.max(side, labelText.implicitWidth + 2 * pad)
    radius: side / 2
    color: Theme.error
    border.color: "white"
    border.width: compact ? 1 : 1.5

    Text {
        id: labelText
        objectName: "unreadBadgeText"
        anchors.centerIn: parent
        text: root.label
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: root.compact ? 10 : 12
        font.weight: Font.Bold
    }
}
