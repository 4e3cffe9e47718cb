import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The discovery page: the top bar with the device search hint, the radar centred above the
// bottom 78 px, and the status strip. A card's click ends on the chats page.
Item {
    id: page
    objectName: "desktopDiscoveryPage"
    // The shell's top bar; the page's own stands in until one is given.
    property Component topBar: defaultTopBar
    // The shell's device search; the cards follow it through DiscoveryPage.searchText.
    property string searchText
    // Asked of the shell after a card selected its device's conversation.
    signal showChats()

    Connections {
        target: DiscoveryPage
        function onShowChats() { page.showChats() }
    }

    Component {
        id: defaultTopBar
        DesktopTopBar {
            objectName: "discoveryTopBar"
            hint: Texts.s.searchFilesOrDevices
            searchText: Shell.discoverySearchText
            onSearchEdited: (text) => Shell.discoverySearchText = text
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Loader {
            Layout.fillWidth: true
            sourceComponent: page.topBar
        }
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true

            Item {
                id: radarArea
                anchors { left: parent.left; right: parent.right; top: parent.top; bottom: parent.bottom; bottomMargin: 78 }
                DesktopRadar {
                    anchors.centerIn: parent
                    availableWidth: radarArea.width
                    availableHeight: radarArea.height
                }
            }

            Rectangle {
                id: strip
                objectName: "statusStrip"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 24
                height: 42
                width: stripRow.implicitWidth + 36
                radius: 21
                color: Theme.elevatedSurface
                border.width: 1
                border.color: Theme.softBorder
                // Narrower pages shrink the strip; it never wraps.
                scale: Math.min(1, (body.width - 16) / width)

                Row {
                    id: stripRow
                    anchors.centerIn: parent
                    spacing: 10
                    Rectangle { width: 8; height: 8; radius: 4; color: "#34C759"; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.languageCode, Texts.t("discoverDevices")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                    }
                    Rectangle { width: 1; height: 16; color: Theme.divider; anchors.verticalCenter: parent.verticalCenter }
                    PagesGlyph { glyph: "\ue640"; size: 16; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "UDP Broadcast"
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                    }
                    Rectangle { width: 1; height: 16; color: Theme.divider; anchors.verticalCenter: parent.verticalCenter }
                    PagesGlyph { glyph: "\ue1b1"; size: 16; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        objectName: "stripCount"
                        anchors.verticalCenter: parent.verticalCenter
                        text: Texts.languageCode, Texts.connectedCount(DiscoveryPage.deviceCount)
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                    }
                }
            }
        }
    }
}
