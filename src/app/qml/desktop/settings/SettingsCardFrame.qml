import QtQuick
import Parlio.Core

// The rounded card ground of the settings page.
Rectangle {
    radius: Theme.cardRadius
    color: Theme.elevatedSurface
    border.width: 1
    border.color: Theme.softBorder
}
