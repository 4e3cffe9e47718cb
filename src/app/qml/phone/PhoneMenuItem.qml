import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// One entry of a phone row menu, in the theme's colours (dark too): a one-line label on the
// menu's surface, tinted while pressed or highlighted.
MenuItem {
    id: item
    property bool destructive: false
    implicitHeight: 46
    leftPadding: 16
    rightPadding: 16
    contentItem: Text {
        text: item.text
        color: item.destructive ? Theme.error : Theme.text
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodyLarge.size
    }
    background: Rectangle {
        radius: 8
        color: item.highlighted || item.down ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.10)
                                             : "transparent"
    }
}
