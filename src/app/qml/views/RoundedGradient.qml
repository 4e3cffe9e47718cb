import QtQuick
import QtQuick.Shapes

// A rounded rectangle filled with a gradient from the top-left to the bottom-right corner, with
// an optional border. (A Rectangle's gradient runs only along one axis.)
Shape {
    id: root
    property real radius: 0
    property var colors: ["#ffffff", "#ffffff", "#ffffff"]
    property color borderColor: "transparent"
    property real borderWidth: 0
    readonly property real r: Math.max(0, Math.min(radius, width / 2, height / 2))
    readonly property real inset: borderWidth / 2

    antialiasing: true

    ShapePath {
        strokeColor: root.borderWidth > 0 ? root.borderColor : "transparent"
        strokeWidth: root.borderWidth > 0 ? root.borderWidth : -1
        fillGradient: LinearGradient {
            x1: 0; y1: 0
            x2: root.width; y2: root.height
            GradientStop { position: 0.0; color: root.colors[0] }
            GradientStop { position: 0.5; color: root.colors[1] }
            GradientStop { position: 1.0; color: root.colors[2] }
        }
        startX: root.inset + root.r; startY: root.inset
        PathLine { x: root.width - root.inset - root.r; y: root.inset }
        PathArc { x: root.width - root.inset; y: root.inset + root.r; radiusX: root.r; radiusY: root.r }
        PathLine { x: root.width - root.inset; y: root.height - root.inset - root.r }
        PathArc { x: root.width - root.inset - root.r; y: root.height - root.inset; radiusX: root.r; radiusY: root.r }
        PathLine { x: root.inset + root.r; y: root.height - root.inset }
        PathArc { x: root.inset; y: root.height - root.inset - root.r; radiusX: root.r; radiusY: root.r }
        PathLine { x: root.inset; y: root.inset + root.r }
        PathArc { x: root.inset + root.r; y: root.inset; radiusX: root.r; radiusY: root.r }
    }
}
