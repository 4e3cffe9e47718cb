import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The shell's left column: the local profile with the LAN status, the five page entries, the
// scan button, settings and help. 248 px wide, 72 px when compact, animated between the two.
Rectangle {
    id: root
    objectName: "desktopSidebar"
    property bool compact: false
    color: Theme.surface
    width: compact ? 72 : 248
    Behavior on width {
        NumberAnimation { duration: 180 * Shell.timeScale; easing.type: Easing.OutCubic }
    }
    clip: true

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.compact ? 14 : 18
        anchors.topMargin: 24
        anchors.bottomMargin: 18
        spacing: 0

        // Profile header.
        ProfileAvatar {
            objectName: "sidebarAvatarCompact"
            visible: root.compact
            Layout.alignment: Qt.AlignHCenter
            size: 40
        }
        RowLayout {
            visible: !root.compact
            Layout.fillWidth: true
            spacing: 12
            ProfileAvatar {
                objectName: "sidebarAvatar"
                size: 48
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    objectName: "sidebarProfileName"
                    Layout.fillWidth: true
                    text: Shell.profileName
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.accent
                    font.family: Theme.fontFamily
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
                RowLayout {
                    spacing: 6
                    Rectangle {
                        objectName: "sidebarStatusDot"
                        width: 8
                        height: 8
                        radius: 4
                        color: Shell.servicesOk ? "#25C060" : "#9AA3B2"
                    }
                    Text {
                        objectName: "sidebarStatusText"
                        Layout.fillWidth: true
                        text: Texts.s[Shell.servicesStatusKey]
                        elide: Text.ElideRight
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: 12
                    }
                }
            }
        }

        Item { implicitHeight: root.compact ? 28 : 38 }

        Repeater {
            model: [
                { page: Shell.Discovery, key: "discover", glyph: 0xE8E1 },   // track_changes: radar
                { page: Shell.Chats, key: "chats", glyph: 0xE0CB },          // chat_bubble_outline
                { page: Shell.WebTransfer, key: "webTransfer", glyph: 0xE80B }, // public: globe
                { page: Shell.History, key: "history", glyph: 0xE889 },
                { page: Shell.Me, key: "me", glyph: 0xE7FF }                 // person_outline
            ]
            SidebarItem {
                required property var modelData
                required property int index
                objectName: "sidebarItem_" + modelData.key
                Layout.fillWidth: true
                Layout.topMargin: index === 0 ? 0 : 8
                glyph: modelData.glyph
                label: Texts.s[modelData.key]
                selected: Shell.page === modelData.page
                badgeCount: modelData.page === Shell.Chats ? Shell.unreadCount : 0
                compact: root.compact
                onTapped: Shell.selectPage(modelData.page)
            }
        }

        Item { Layout.fillHeight: true }

        // The scan button: red while scanning (stops it), accent otherwise (starts it and shows discovery).
        Rectangle {
            id: scanButton
            objectName: "sidebarScanButton"
            readonly property string label: Shell.scanning ? Texts.s.stopCurrentScan : Texts.s.startScan
            Layout.fillWidth: true
            implicitHeight: root.compact ? 44 : 46
            radius: 14
            color: Shell.scanning ? Theme.error : Theme.accent
            opacity: scanHover.hovered ? 0.9 : 1

            Row {
                anchors.centerIn: parent
                spacing: 8
                DesktopIcon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: Shell.scanning ? 0xE047 : 0xE55D // stop / navigation
                    size: 22
                    color: "white"
                }
                Text {
                    visible: !root.compact
                    anchors.verticalCenter: parent.verticalCenter
                    text: scanButton.label
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                }
            }
            HoverHandler { id: scanHover }
            TapHandler { onTapped: Shell.sidebarScan() }
            ToolTip.visible: root.compact && scanHover.hovered
            ToolTip.text: label
        }

        Item { implicitHeight: 16 }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: Theme.divider
        }
        Item { implicitHeight: 10 }

        SidebarItem {
            objectName: "sidebarItem_settings"
            Layout.fillWidth: true
            glyph: 0xE8B8 // settings
            label: Texts.s.settings
            selected: Shell.page === Shell.Settings
            compact: root.compact
            onTapped: Shell.selectPage(Shell.Settings)
        }
        SidebarItem {
            objectName: "sidebarItem_help"
            Layout.fillWidth: true
            Layout.topMargin: 8
            glyph: 0xE8FD // help_outline
            label: Texts.s.help
            compact: root.compact
            onTapped: Shell.showHelp()
        }
    }
}
