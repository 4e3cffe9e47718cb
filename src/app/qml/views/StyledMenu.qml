import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The app's one pop-up menu: a rounded card of the theme's surface, in both themes.
Menu {
    id: root
    padding: 6
    // As wide as its longest entry needs, so no entry is cut in a longer language.
    readonly property real widestEntry: {
        let widest = 0
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i)
            if (entry)
                widest = Math.max(widest, entry.implicitWidth)
        }
        return widest
    }
    width: Math.max(implicitBackgroundWidth, widestEntry + leftPadding + rightPadding)
    background: Rectangle {
        implicitWidth: 200
        radius: 12
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }
}
