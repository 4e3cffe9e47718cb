import QtQuick
import Parlio
import Parlio.Core

// The radar: rings and the turning sweep, the centre disc with the scanning texts and the
// start/stop button, the website button and up to three device cards. Its side follows the space
// it is given and the rings shrink to it; texts and card places keep the values of the full side,
// but a card stays whole inside the space and off the website button, so no name is cut.
Item {
    id: radar
    objectName: "desktopRadar"
    property real availableWidth: 820
    property real availableHeight: 720
    readonly property real side: DiscoveryPage.radarSide(availableWidth, availableHeight)
    readonly property size box: DiscoveryPage.radarBox(availableWidth, availableHeight)
    readonly property size disc: DiscoveryPage.radarDisc(availableWidth, availableHeight)
    readonly property bool scanning: DiscoveryPage.scanning
    readonly property real titleSize: Math.max(24, Math.min(30, 0.043 * side))
    width: box.width
    height: box.height

    RadarPainter {
        id: painter
        objectName: "radarPainter"
        anchors.centerIn: parent
        width: radar.disc.width
        height: radar.disc.height
        scanning: radar.scanning
        dark: Theme.dark

        // One turn in 5 s, only while scanning; switching off pauses it where it is.
        NumberAnimation on progress {
            id: sweep
            objectName: "radarSweep"
            from: 0
            to: 1
            duration: 5000
            loops: Animation.Infinite
            running: true
            paused: !radar.scanning
        }
    }

    Column {
        id: centre
        anchors.centerIn: parent
        width: radar.side
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 0.15 * radar.side
            height: width
            radius: width / 2
            color: Theme.accent
            PagesGlyph {
                anchors.centerIn: parent
                glyph: "\ue1e2"
                size: parent.width * 0.38
                color: "white"
            }
        }
        Item { width: 1; height: 0.032 * radar.side }
        Text {
            id: title
            objectName: "radarTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: Texts.languageCode, Texts.t(radar.scanning ? "discoveringDevices" : "scanStopped")
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: radar.titleSize
            font.weight: Font.Bold
        }
        Item { width: 1; height: 10 }
        Text {
            objectName: "radarDescription"
            anchors.horizontalCenter: parent.horizontalCenter
            // Never narrower than one sentence of the description (the longest, English, is 313 px),
            // so the smallest radar still shows it on two lines and not three over the ring.
            width: Math.min(radar.width, Math.max(Math.min(0.74 * radar.side, 520), 330))
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: Texts.languageCode, !radar.scanning ? Texts.t("scanningPaused")
                  : DiscoveryPage.deviceCount > 0 ? Texts.connectedCount(DiscoveryPage.deviceCount)
                  : Texts.t("discoveryDescription")
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium.size
        }
        Item { width: 1; height: 0.043 * radar.side }
        PagesButton {
            id: scanButton
            objectName: "scanButton"
            anchors.horizontalCenter: parent.horizontalCenter
            outlined: true
            minimumHeight: 42
            glyph: radar.scanning ? "\ue047" : "\ue037"
            glyphColor: radar.scanning ? Theme.error : Theme.accent
            label: Texts.languageCode, Texts.t(radar.scanning ? "stopCurrentScan" : "startScan")
            onClicked: DiscoveryPage.toggleScanning()
        }
    }

    PagesButton {
        id: websiteButton
        objectName: "websiteButton"
        anchors.horizontalCenter: parent.horizontalCenter
        // On the ring below the centre's texts, but never over the start/stop button (small
        // windows, long texts).
        y: Math.max(radar.height / 2 + 0.68 * (0.94 * radar.side / 2) - 42 - 12, centre.y + centre.height + 12)
        outlined: true
        // It sits on the accent ring; the ring passes under it, not through its label.
        fill: Theme.background
        minimumHeight: 42
        glyph: "\ue1b1"
        label: Texts.languageCode, Texts.t("multiDeviceTransfer")
        onClicked: Frame.openExternalLink(ProfilePage.link("website"), radar)
    }

    // Where a card goes so that it stays whole inside the space and covers none of `blocks` (the
    // title and the two buttons): sideways past what it would cover, away from the centre, and
    // where the space is too narrow for that, down or up past it (away from the centre first).
    // A card pushed to the space's edge keeps `edgeGap` from it.
    function cardPlace(x, y, w, h, toRight, below, blocks) {
        const edgeGap = 12
        const clampX = (v) => Math.max((radar.width - radar.availableWidth) / 2 + edgeGap, Math.min(v, (radar.width + radar.availableWidth) / 2 - edgeGap - w))
        const clampY = (v) => Math.max((radar.height - radar.availableHeight) / 2 + edgeGap, Math.min(v, (radar.height + radar.availableHeight) / 2 - edgeGap - h))
        const covers = (b, px, py) => py < b.y + b.height && py + h > b.y && px < b.x + b.width && px + w > b.x
        let px = clampX(x)
        let py = clampY(y)
        for (const b of blocks) {
            if (covers(b, px, py))
                px = clampX(toRight ? b.x + b.width + 12 : b.x - 12 - w)
        }
        const clearY = (down) => {
            let at = py
            for (const b of blocks) {
                if (covers(b, px, at))
                    at = clampY(down ? b.y + b.height + 12 : b.y - 12 - h)
            }
            return at
        }
        const free = (at) => !blocks.some((b) => covers(b, px, at))
        const first = clearY(below)
        if (free(first))
            return Qt.point(px, first)
        const second = clearY(!below)
        return Qt.point(px, free(second) ? second : first)
    }

    Repeater {
        model: DiscoveryPage.cards
        RadarDeviceCard {
            required property var modelData
            required property int index
            readonly property point offset: DiscoveryPage.peerOffset(index, radar.side)
            device: modelData
            readonly property real placeX: radar.width / 2 + offset.x - width / 2
            readonly property real placeY: radar.height / 2 + offset.y - height / 2
            readonly property point place: radar.cardPlace(placeX, placeY, width, height, offset.x >= 0, offset.y >= 0, [
                Qt.rect(centre.x + title.x, centre.y + title.y, title.width, title.height),
                Qt.rect(centre.x + scanButton.x, centre.y + scanButton.y, scanButton.width, scanButton.height),
                Qt.rect(websiteButton.x, websiteButton.y, websiteButton.width, websiteButton.height)])
            x: place.x
            y: place.y
        }
    }
}
