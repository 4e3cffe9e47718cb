import QtQuick
import Parlio.Core

// Chooses the layout by platform, never by window size: this build always runs on a desktop, so
// it shows the desktop shell; the phone frame is reached only in tests, which set `phoneLayout`.
Item {
    id: root
    objectName: "homeShell"
    property bool phoneLayout: false

    Loader {
        objectName: "homeLayoutLoader"
        anchors.fill: parent
        sourceComponent: root.phoneLayout ? phoneShell : desktopShell
    }
    Component {
        id: desktopShell
        DesktopShell {}
    }
    Component {
        id: phoneShell
        MobileShell {}
    }
}
