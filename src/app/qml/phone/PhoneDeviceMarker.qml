import QtQuick
import QtQuick.Shapes
import Parlio
import Parlio.Core

// One nearby device on the phone radar: its platform symbol, name and online dot on a small
// floating card. A tap hands the device on; a running connection attempt does not block taps.
// While a link is being made the card says so, and once a tap waits for it a ring turns in place
// of the dot: the chat opens when the link is up.
Item {
    id: marker
    property var device: ({})
    property real cardWidth: 106
    property real cardOpacity: 1
    signal tapped(string contactId)
    // A tap waits for the device's link (it may have joined an attempt already running).
    readonly property bool joining: !!device.joining
    readonly property bool connecting: !!device.connecting || joining
    objectName: "radarMarker_" + (device.id || "")
    width: cardWidth
    height: 92
    scale: area.pressed ? 0.96 : 1

    // A desktop computer for desktop systems and the web, a phone for phones, none otherwise.
    function iconForPlatform(platform) {
        if (platform === "macos" || platform === "windows" || platform === "web")
            return "\ue30c"
        if (platform === "ios" || platform === "android")
            return "\ue32c"
        return ""
    }

    SoftShadow {
        anchors.fill: parent
        radius: 16
        shadows: Theme.floatingShadow
    }
    Rectangle {
        anchors.fill: parent
        radius: 16
        color: Theme.elevatedSurface
        border.width: marker.connecting ? 2 : 1
        border.color: marker.connecting ? Theme.accent : Theme.softBorder
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 12
        spacing: 4
        opacity: marker.cardOpacity
        PagesGlyph {
            objectName: "markerIcon"
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: marker.iconForPlatform(marker.device.platform || "")
            visible: glyph !== ""
            size: 30
            color: Theme.accent
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: marker.device.name || ""
            color: Theme.text
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "markerConnecting"
            visible: marker.connecting
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: Texts.s.connecting
            color: Theme.accent
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: Theme.fontFamily
            font.pixelSize: 11
        }
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 14
            height: 14
            Item {
                id: joinRing
                objectName: "markerJoinRing"
                anchors.fill: parent
                visible: marker.joining
                Shape {
                    anchors.fill: parent
                    ShapePath {
                        strokeColor: Theme.accent
                        strokeWidth: 2
                        fillColor: "transparent"
                        capStyle: ShapePath.RoundCap
                        PathAngleArc {
                            centerX: 7
                            centerY: 7
                            radiusX: 6
                            radiusY: 6
                            startAngle: -90
                            sweepAngle: 270
                        }
                    }
                }
                RotationAnimator on rotation {
                    from: 0
                    to: 360
                    duration: 900 * PhoneShell.timeScale
                    loops: Animation.Infinite
                    running: joinRing.visible && PhoneShell.timeScale > 0
                }
            }
            Rectangle {
                id: markerDot
                objectName: "markerDot"
                anchors.centerIn: parent
                visible: !marker.joining
                width: 8
                height: 8
                radius: 4
                color: marker.device.online || marker.connecting ? Theme.accent : "#9AA4B2"
                // Pulses while the link is being made.
                SequentialAnimation on opacity {
                    running: marker.connecting && PhoneShell.timeScale > 0
                    loops: Animation.Infinite
                    onRunningChanged: if (!running) markerDot.opacity = 1
                    NumberAnimation { from: 1; to: 0.25; duration: 500 * PhoneShell.timeScale }
                    NumberAnimation { from: 0.25; to: 1; duration: 500 * PhoneShell.timeScale }
                }
            }
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: marker.tapped(marker.device.id || "")
    }
}
