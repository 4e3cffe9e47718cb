import QtQuick
import Parlio.Core

// One Material icon glyph by its code point.
Text {
    property int code: 0
    property real size: 20
    text: String.fromCodePoint(code)
    color: Theme.secondaryText
    font.family: Theme.iconFontFamily
    font.pixelSize: size
    width: size
    height: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
