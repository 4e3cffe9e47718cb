import QtQuick
import Parlio.Core

// The top bar's scan toggle, storage location and notifications bell.
Row {
    id: root
    objectName: "statusIcons"
    property bool compact: false
    spacing: compact ? 6 : 8

    TopBarIconButton {
        objectName: "scanToggle"
        glyph: 0xE63E // wifi
        glyphSize: 28
        glyphColor: Shell.scanning ? Theme.accent : Theme.secondaryText
        // Names what a click does.
        tooltip: Shell.scanning ? Texts.s.stopCurrentScan : Texts.s.discoverDevices
        onPressed: Shell.toggleScan()
    }
    TopBarIconButton {
        objectName: "storageButton"
        glyph: 0xE2C8 // folder_open
        tooltip: Texts.s.receiveLocation + " · " + Texts.s.storageUsed + " " + Frame.formatBytes(Shell.storageUsedBytes)
        onPressed: Shell.openStorageLocation()
    }
    TopBarIconButton {
        objectName: "notificationsButton"
        glyph: 0xE7F5 // notifications_none
        glyphSize: 26
        tooltip: Texts.languageCode, Shell.notificationCount > 0 ? Texts.pendingConfirmCount(Shell.notificationCount) : Texts.s.noMessages
        onPressed: Shell.showNotifications()
        Rectangle {
            objectName: "notificationsDot"
            visible: Shell.notificationCount > 0
            x: parent.width - width + 1
            y: 1
            width: 7
            height: 7
            radius: 3.5
            color: "#C91D1D"
        }
    }
}
