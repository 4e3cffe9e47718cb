import QtQuick
import Parlio.Core

// The card of a dialog or a pop-up menu: the theme's raised surface, made opaque. Its light
// colour lets a little of what lies under it through, enough to read the rows under a dialog
// through its text.
Rectangle {
    color: Qt.rgba(Theme.elevatedSurface.r, Theme.elevatedSurface.g, Theme.elevatedSurface.b, 1)
}
