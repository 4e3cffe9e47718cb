import QtQuick
import QtQuick.Shapes
import Parlio.Core

// The product's own mark: an accent tile with a white speech bubble that carries two signal arcs.
Item {
    id: root
    objectName: "productLogo"

    RoundedGradient {
        anchors.fill: parent
        radius: 32
        colors: ["#5AA2FF", "#2F7DFF", "#1F5FE0"]
        borderColor: Qt.rgba(1, 1, 1, 0.35)
        borderWidth: 1
    }

    Shape {
        anchors.fill: parent
        antialiasing: true
        // The bubble with its tail at the lower left.
        ShapePath {
            fillColor: "white"
            strokeColor: "transparent"
            startX: 38; startY: 30
            PathLine { x: 74; y: 30 }
            PathArc { x: 86; y: 42; radiusX: 12; radiusY: 12 }
            PathLine { x: 86; y: 66 }
            PathArc { x: 74; y: 78; radiusX: 12; radiusY: 12 }
            PathLine { x: 50; y: 78 }
            PathLine { x: 34; y: 90 }
            PathLine { x: 36; y: 77 }
            PathArc { x: 26; y: 66; radiusX: 12; radiusY: 12 }
            PathLine { x: 26; y: 42 }
            PathArc { x: 38; y: 30; radiusX: 12; radiusY: 12 }
        }
        // Two arcs and a dot: a signal leaving the bubble.
        ShapePath {
            fillColor: "transparent"
            strokeColor: "#2F7DFF"
            strokeWidth: 5
            capStyle: ShapePath.RoundCap
            startX: 47; startY: 62
            PathArc { x: 65; y: 62; radiusX: 11; radiusY: 11; useLargeArc: false }
        }
        ShapePath {
            fillColor: "transparent"
            strokeColor: "#2F7DFF"
            strokeWidth: 5
            capStyle: ShapePath.RoundCap
            startX: 39; startY: 52
            PathArc { x: 73; y: 52; radiusX: 20; radiusY: 20; useLargeArc: false }
        }
    }
    Rectangle {
        x: 51.5; y: 63
        width: 9; height: 9; radius: 4.5
        color: "#2F7DFF"
    }
}
