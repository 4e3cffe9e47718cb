import QtQuick
import Parlio.Core

// Three 7 px dots that brighten and dim once per cycle, each 0.18 of a cycle behind the last.
Row {
    id: root
    objectName: "loadingDots"
    property real t: 0
    spacing: 10
    leftPadding: 5
    rightPadding: 5

    Repeater {
        model: 3
        Rectangle {
            required property int index
            readonly property real s: Math.max(0, Math.min(1, Math.sin(Math.PI * ((root.t + 0.18 * index) % 1))))
            width: 7
            height: 7
            radius: 3.5
            color: Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.36 + 0.44 * s)
        }
    }
}
