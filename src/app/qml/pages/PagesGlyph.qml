import QtQuick
import Parlio.Core

// One glyph of the icon font.
Text {
    property string glyph
    property real size: 20
    text: glyph
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    color: Theme.accent
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
