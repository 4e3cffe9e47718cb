import QtQuick
import Parlio
import Parlio.Core

// The phone radar: rings and, while scanning, the sweep that turns once every 4 s; the centre
// disc; up to three device markers. Its side follows the space within 224 to 330 px and is cut to
// the space, while the markers keep the places of the full side (moved apart where two would
// overlap) and may reach past the square.
Item {
    id: radar
    objectName: "phoneRadar"
    property real availableWidth: 390
    property real availableHeight: 390
    property real screenWidth: 390
    property bool scanning: false
    // How far past its square above and below the cards may reach (the gaps around the radar).
    property real roomAbove: 0
    property real roomBelow: 0
    property var devices: []
    signal markerTapped(string contactId)

    PhoneScreensModel { id: geometry }
    readonly property real side: geometry.radarSide(availableWidth, availableHeight)
    readonly property size box: geometry.radarBox(availableWidth, availableHeight)
    width: box.width
    height: box.height

    PhoneRadarPainter {
        id: painter
        objectName: "phoneRadarPainter"
        anchors.fill: parent
        scanning: radar.scanning
        dark: Theme.dark

        // Switching scanning off stops the sweep where it is.
        NumberAnimation on progress {
            id: sweep
            objectName: "phoneRadarSweep"
            from: 0
            to: 1
            duration: 4000
            loops: Animation.Infinite
            running: true
            paused: !radar.scanning
        }
    }

    Item {
        anchors.centerIn: parent
        width: 70
        height: 70
        SoftShadow {
            anchors.fill: parent
            radius: 35
            shadows: [{ color: "#592F7DFF", x: 0, y: 8, blur: 22, spread: 0 }]
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: width / 2
            color: "transparent"
            border.width: 3
            border.color: Theme.dark ? Qt.rgba(0x2F / 255, 0x7D / 255, 1, 0.45) : Qt.rgba(1, 1, 1, 0.9)
        }
        RoundedGradient {
            anchors.fill: parent
            radius: 35
            colors: ["#65B7FF", "#2F7DFF", "#1667F2"]
        }
        PagesGlyph {
            anchors.centerIn: parent
            glyph: "\ue7fd"
            size: 34
            color: "white"
        }
    }

    readonly property var shownDevices: devices.slice(0, 3)
    readonly property real markerWidth: geometry.markerWidth(screenWidth)
    readonly property var markerOffsets: geometry.markerOffsets(shownDevices.length, side, markerWidth,
                                                                height / 2 + roomAbove, height / 2 + roomBelow)
    Repeater {
        model: radar.shownDevices
        PhoneDeviceMarker {
            required property var modelData
            required property int index
            readonly property point offset: radar.markerOffsets[index] || Qt.point(0, 0)
            device: modelData
            cardWidth: radar.markerWidth
            cardOpacity: geometry.markerOpacity(index)
            x: radar.width / 2 + offset.x - width / 2
            y: radar.height / 2 + offset.y - height / 2
            onTapped: (id) => radar.markerTapped(id)
        }
    }
}
