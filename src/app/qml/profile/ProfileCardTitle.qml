import QtQuick
import Parlio.Core

// A card's heading: an accent glyph, the title and a divider under them.
Item {
    property string glyph
    property string title
    implicitHeight: 44
    PagesGlyph {
        id: mark
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        anchors.verticalCenterOffset: -4
        glyph: parent.glyph
        size: 22
    }
    Text {
        anchors.left: mark.right
        anchors.leftMargin: 12
        anchors.verticalCenter: mark.verticalCenter
        text: parent.title
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.titleMedium.size
        font.weight: Font.Bold
    }
    Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Theme.divider }
}
