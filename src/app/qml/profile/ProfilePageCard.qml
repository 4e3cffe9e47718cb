import QtQuick
import Parlio.Core

// The frame of the desktop pages' cards: white or dark blue, thin border, radius 12.
Rectangle {
    id: card
    default property alias content: inner.data
    property real padding: 28
    implicitHeight: inner.childrenRect.height + 2 * padding
    radius: 12
    color: Theme.dark ? "#17233A" : "white"
    border.width: 1
    border.color: Theme.softBorder
    Item {
        id: inner
        x: card.padding
        y: card.padding
        width: card.width - 2 * card.padding
        height: childrenRect.height
    }
}
