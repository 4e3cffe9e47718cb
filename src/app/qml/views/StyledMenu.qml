import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The app's one pop-up menu: a rounded card of the theme's surface, in both themes.
Menu {
    id: root
    padding: 6
    background: Rectangle {
        implicitWidth: 200
        radius: 12
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }
}
