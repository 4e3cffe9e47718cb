import QtQuick
import Parlio.Core

// A setting card's icon in its 42 px tile.
Rectangle {
    property int code: 0
    width: 42
    height: 42
    radius: 12
    color: Theme.dark ? "#24324A" : "#EAF1FF"
    DesktopPageGlyph {
        anchors.centerIn: parent
        code: parent.code
        size: 22
        color: Theme.accent
    }
}
