import QtQuick
import Parlio.Core

// Chooses the layout by platform, never by window size: this build always runs on a desktop, so
// it shows the desktop shell; the phone frame is reached only in tests.
Item {
    id: root
    objectName: "homeShell"

    DesktopShell {
        anchors.fill: parent
    }
}
