import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The desktop layout: the sidebar, a 1 px divider and the six pages, all kept alive in one stack
// once built and shown by the current page. The window's width picks the density the pages adapt to.
Item {
    id: root
    objectName: "desktopShell"
    readonly property int density: Shell.densityForWidth(width)
    readonly property bool compact: density !== Shell.Expanded
    // The page shown first is built with the shell, the others behind it once it shows.
    property bool pagesBehind: false
    onVisibleChanged: if (visible) pagesBehind = true

    Rectangle {
        anchors.fill: parent
        color: Theme.background
    }

    // Tooltips look like the app's menus: a rounded card of the theme's surface, its text. The
    // style's own card and label are restyled: items made here stay where they were made (the
    // shell's top left corner), not in the tooltip.
    Component.onCompleted: {
        if (visible) {
            pagesBehind = true
        }
        const tip = ToolTip.toolTip
        tip.padding = 8
        tip.font = Qt.binding(() => Qt.font({ family: Theme.fontFamily, pixelSize: 13 }))
        const card = tip.background
        card.radius = 8
        card.color = Qt.binding(() => Theme.elevatedSurface)
        card.border.width = 1
        card.border.color = Qt.binding(() => Theme.softBorder)
        tip.contentItem.color = Qt.binding(() => Theme.text)
    }

    DesktopSidebar {
        id: sidebar
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        compact: root.compact
    }

    Rectangle {
        id: divider
        objectName: "shellDivider"
        anchors.left: sidebar.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 1
        color: Theme.divider
    }

    Item {
        id: stack
        objectName: "pageStack"
        anchors.left: divider.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        ShellPage {
            page: Shell.Discovery
            buildBehind: root.pagesBehind
            sourceComponent: DesktopDiscoveryPage {
                topBar: discoveryTopBar
                searchText: Shell.discoverySearchText
                onShowChats: Shell.openChats()
            }
        }
        ShellPage {
            id: chatsPage
            page: Shell.Chats
            buildBehind: root.pagesBehind
            sourceComponent: DesktopChatsPage {
                active: chatsPage.current
                density: root.density
            }
        }
        ShellPage {
            page: Shell.WebTransfer
            buildBehind: root.pagesBehind
            sourceComponent: DesktopWebTransferPage {}
        }
        ShellPage {
            page: Shell.History
            buildBehind: root.pagesBehind
            sourceComponent: DesktopHistoryPage {}
        }
        ShellPage {
            page: Shell.Me
            buildBehind: root.pagesBehind
            sourceComponent: DesktopProfileEditorPage {}
        }
        ShellPage {
            page: Shell.Settings
            buildBehind: root.pagesBehind
            sourceComponent: DesktopSettingsPage {}
        }
    }

    // The shell's top bar on the pages that take one: search, scan toggle, status icons, the bell.
    Component {
        id: discoveryTopBar
        DesktopTopBar {
            hint: Texts.s.searchFilesOrDevices
            searchText: Shell.discoverySearchText
            onSearchEdited: (text) => Shell.discoverySearchText = text
        }
    }

    HelpDialog {
        id: helpDialog
    }
    NotificationsDialog {
        id: notificationsDialog
    }
    Connections {
        target: Shell
        function onNotificationsRequested() { notificationsDialog.show() }
        function onHelpRequested() { helpDialog.show() }
    }
}
