import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// An entry of the app's menus: 48 px high, the theme's text, a soft highlight under the pointer.
MenuItem {
    id: root
    height: 48
    font.family: Theme.fontFamily
    font.pixelSize: 14
    contentItem: Text {
        leftPadding: 4
        text: root.text
        color: Theme.text
        opacity: root.enabled ? 1 : 0.4
        font: root.font
        elide: Text.ElideRight
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitWidth: 188
        radius: 8
        color: root.highlighted ? Theme.capsule : "transparent"
    }
}
