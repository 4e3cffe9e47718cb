import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The phone layout's discovery tab: the scan pill, the radar with up to three nearby devices, the
// accented title and description, the permission hint, and the scan and website buttons. A tap on
// a device connects when needed (or joins the attempt running), selects its conversation and
// asks for the chat screen.
SoftBlueBackground {
    id: screen
    objectName: "discoveryScreen"
    // The system's top inset; the bottom one lies under the floating tab bar.
    property real topInset: 0
    // Asked of the phone frame once the device's conversation is selected.
    signal openChat(string contactId)

    PhoneScreensModel {
        id: phone
        pageShown: screen.visible
    }

    // A tapped device's chat opens once it is linked, and only while this screen is shown.
    Connections {
        target: DiscoveryPage
        function onDeviceOpened(contactId) {
            if (screen.visible)
                screen.openChat(contactId)
        }
    }

    // The column fills the screen; where the radar would get too little height for its device
    // cards (a long permission hint on a small phone), the column grows and scrolls instead.
    Flickable {
        id: scroll
        objectName: "discoveryScroll"
        anchors.fill: parent
        contentHeight: column.height + column.y + 136
        interactive: contentHeight > height + 1
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            x: 18
            y: screen.topInset + 12
            width: scroll.width - 36
            height: Math.max(scroll.height - y - 136, implicitHeight)
            spacing: 0

            Rectangle {
                id: pill
                objectName: "scanPill"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: pillRow.implicitWidth + 28
                implicitHeight: 34
                radius: 17
                color: Theme.elevatedSurface
                border.width: 1
                border.color: Theme.softBorder
                Row {
                    id: pillRow
                    anchors.centerIn: parent
                    spacing: 8
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 8; height: 8; radius: 4
                        color: DiscoveryPage.scanning ? Theme.accent : Theme.disabledText
                    }
                    Text {
                        objectName: "scanPillText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.languageCode, Texts.t(DiscoveryPage.scanning ? "discoveringDevices" : "scanStopped")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                        font.weight: Font.Medium
                    }
                }
            }

            Item {
                id: radarArea
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Room for the device cards, which may reach into the gaps above and below it.
                Layout.minimumHeight: phone.markerSpan(phone.markerWidth(screen.width)) - 18 - 14
                Layout.topMargin: 18 + 8
                Layout.bottomMargin: 14
                PhoneRadarScanner {
                    id: radar
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.top: parent.top
                    availableWidth: radarArea.width
                    availableHeight: radarArea.height
                    screenWidth: screen.width
                    roomAbove: 18 // 8 px clear of the scan pill
                    roomBelow: radarArea.height - height + 14
                    scanning: DiscoveryPage.scanning
                    devices: DiscoveryPage.scanning ? DiscoveryPage.cards : []
                    onMarkerTapped: (id) => DiscoveryPage.joinCard(id)
                }
            }

            Text {
                id: title
                objectName: "discoveryTitle"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                textFormat: Text.StyledText
                readonly property string plain: (Texts.languageCode, Texts.t("discoverDevices"))
                readonly property int accentAt: phone.accentStart(plain)
                function escaped(s) { return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;") }
                text: escaped(plain.substring(0, accentAt))
                      + (accentAt < plain.length ? "<font color=\"" + Theme.accent + "\">" + escaped(plain.substring(accentAt)) + "</font>" : "")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 30
                font.weight: Font.Bold
            }
            Text {
                objectName: "discoveryDescription"
                Layout.fillWidth: true
                Layout.topMargin: 10
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: Texts.languageCode, Texts.t("discoveryDescription")
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium.size
            }

            Rectangle {
                objectName: "permissionHint"
                visible: phone.networkPermissionDenied
                Layout.fillWidth: true
                Layout.topMargin: 18
                implicitHeight: hint.implicitHeight + 24
                radius: 12
                color: "#FFF4DB"
                border.width: 1
                border.color: "#F5C26B"
                Text {
                    id: hint
                    anchors.fill: parent
                    anchors.margins: 12
                    wrapMode: Text.Wrap
                    text: Texts.languageCode, Texts.t("nearbyWifiPermissionHint")
                    color: "#8A5A00"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall.size
                }
            }

            GradientActionButton {
                objectName: "scanButton"
                Layout.fillWidth: true
                Layout.topMargin: phone.networkPermissionDenied ? 14 : 18
                destructive: DiscoveryPage.scanning
                icon: DiscoveryPage.scanning ? "\ue047" : "\ue037"
                label: Texts.languageCode, Texts.t(DiscoveryPage.scanning ? "stopCurrentScan" : "startScan")
                onPressed: DiscoveryPage.toggleScanning()
            }
            GradientActionButton {
                objectName: "websiteButton"
                Layout.fillWidth: true
                Layout.topMargin: 12
                outlined: true
                icon: "\ue31e"
                label: Texts.languageCode, Texts.t("multiDeviceTransfer")
                onPressed: Frame.openExternalLink(ProfilePage.link("website"), screen)
            }
        }
    }
}
