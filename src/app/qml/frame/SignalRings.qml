import QtQuick
import Parlio.Core

// Three rings a third of a cycle apart, growing from 54 to 112 px in radius while they fade.
// The item is as large as the widest ring so nothing is cut at the mark's edge.
Item {
    id: root
    objectName: "signalRings"
    property real t: 0
    readonly property real minRadius: 54
    readonly property real growth: 58
    readonly property real stroke: 1.6
    width: 2 * (minRadius + growth + stroke)
    height: width

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real p: ((index / 3 + root.t) % 1 + 1) % 1
            readonly property real r: root.minRadius + root.growth * p
            objectName: "signalRing" + index
            anchors.centerIn: parent
            width: 2 * r
            height: width
            radius: r
            color: "transparent"
            border.width: root.stroke
            border.color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b,
                                  Math.max(0, Math.min(1, 1 - p)) * 0.22)
            antialiasing: true
        }
    }
}
