import QtQuick
import Parlio.Core

// The product mark with its rings: the logo pulses by +-1.8 % once per cycle.
Item {
    id: root
    objectName: "splashMark"
    property real t: 0
    implicitWidth: 188
    implicitHeight: 188

    SignalRings {
        anchors.centerIn: parent
        t: root.t
    }

    Item {
        anchors.centerIn: parent
        width: 112
        height: 112
        scale: 1 + 0.018 * Math.sin(2 * Math.PI * root.t)

        SoftShadow {
            anchors.fill: parent
            radius: 32
            shadows: [{ x: 0, y: 18, blur: 34, spread: -12, color: Qt.rgba(0.184, 0.490, 1.0, 0.28) }]
        }
        ProductLogo {
            anchors.fill: parent
        }
    }
}
