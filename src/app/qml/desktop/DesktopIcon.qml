import QtQuick
import Parlio.Core

// One glyph of the icon font at a pixel size.
Text {
    property int glyph: 0
    property real size: 24
    text: String.fromCodePoint(glyph)
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
