import QtQuick
import QtQuick.Shapes
import Parlio.Core

// The soft blue background of the main pages: a vertical gradient with glows, sparkles and dots;
// the page goes inside it as children.
Item {
    id: root
    default property alias content: page.data
    readonly property bool dark: Theme.dark
    readonly property real shorter: Math.min(width, height)

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: root.dark ? "#1A2740" : "#F9FCFF" }
            GradientStop { position: 0.5; color: root.dark ? "#121A2B" : "#F4F8FF" }
            GradientStop { position: 1.0; color: root.dark ? "#0D1420" : "#EFF6FF" }
        }
    }

    // A glow centred at (ax, ay) in alignment coordinates (-1..1 across each side).
    component Glow: ShapePath {
        id: glow
        property real ax: 0
        property real ay: 0
        property real radiusFactor: 1
        property color tint: "white"
        strokeColor: "transparent"
        fillGradient: RadialGradient {
            centerX: (glow.ax + 1) / 2 * root.width
            centerY: (glow.ay + 1) / 2 * root.height
            centerRadius: glow.radiusFactor * root.shorter
            focalX: centerX
            focalY: centerY
            GradientStop { position: 0.0; color: glow.tint }
            GradientStop { position: 1.0; color: "transparent" }
        }
        startX: 0; startY: 0
        PathLine { x: root.width; y: 0 }
        PathLine { x: root.width; y: root.height }
        PathLine { x: 0; y: root.height }
        PathLine { x: 0; y: 0 }
    }

    // A four-pointed star of radius r at (fx, fy) as fractions of the width and height.
    component Spark: ShapePath {
        id: spark
        property real fx: 0
        property real fy: 0
        property real r: 1
        property color tint: "white"
        readonly property real cx: fx * root.width
        readonly property real cy: fy * root.height
        strokeColor: "transparent"
        fillColor: tint
        startX: cx; startY: cy - r
        PathQuad { x: spark.cx + spark.r; y: spark.cy; controlX: spark.cx + 0.28 * spark.r; controlY: spark.cy - 0.28 * spark.r }
        PathQuad { x: spark.cx; y: spark.cy + spark.r; controlX: spark.cx + 0.28 * spark.r; controlY: spark.cy + 0.28 * spark.r }
        PathQuad { x: spark.cx - spark.r; y: spark.cy; controlX: spark.cx - 0.28 * spark.r; controlY: spark.cy + 0.28 * spark.r }
        PathQuad { x: spark.cx; y: spark.cy - spark.r; controlX: spark.cx - 0.28 * spark.r; controlY: spark.cy - 0.28 * spark.r }
    }

    Shape {
        anchors.fill: parent
        Glow { ax: 0.55; ay: -0.45; radiusFactor: 0.88; tint: Qt.rgba(0x65 / 255, 0xB7 / 255, 1, root.dark ? 0.14 : 0.18) }
    }
    Shape {
        anchors.fill: parent
        visible: root.dark
        Glow { ax: -0.2; ay: 1.05; radiusFactor: 0.95; tint: Qt.rgba(0x2F / 255, 0x7D / 255, 1, 0.10) }
    }
    Shape {
        anchors.fill: parent
        Spark { fx: 0.18; fy: 0.18; r: 8; tint: Qt.rgba(0x74 / 255, 0xE8 / 255, 0xD2 / 255, root.dark ? 0.55 : 1) }
        Spark { fx: 0.86; fy: 0.67; r: 6; tint: Qt.rgba(0x74 / 255, 0xE8 / 255, 0xD2 / 255, root.dark ? 0.55 : 1) }
        Spark { fx: 0.10; fy: 0.54; r: 6; tint: Qt.rgba(0x2F / 255, 0x7D / 255, 1, root.dark ? 0.22 : 0.16) }
        Spark { fx: 0.75; fy: 0.14; r: 5; tint: Qt.rgba(0x2F / 255, 0x7D / 255, 1, root.dark ? 0.22 : 0.16) }
    }
    Repeater {
        model: [{ r: 2.6, fx: 0.12, fy: 0.72 }, { r: 2.4, fx: 0.92, fy: 0.59 }]
        Rectangle {
            required property var modelData
            width: modelData.r * 2
            height: width
            radius: modelData.r
            x: modelData.fx * root.width - modelData.r
            y: modelData.fy * root.height - modelData.r
            color: Qt.rgba(0x65 / 255, 0xB7 / 255, 1, root.dark ? 0.40 : 0.32)
        }
    }

    Item {
        id: page
        anchors.fill: parent
    }
}
