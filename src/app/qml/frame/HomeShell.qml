import QtQuick
import Parlio.Core

// Chooses the layout by platform, never by window size: the desktop shell on desktops, the phone
// frame in a phone shell's session (Phosh, Plasma Mobile). Tests set `phoneLayout` themselves.
Item {
    id: root
    objectName: "homeShell"
    property bool phoneLayout: PhoneShell.phoneSession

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
