import QtQuick
import Parlio
import Parlio.Core

// The 26 px slot at the end of a settings row that holds its right chevron.
Item {
    implicitWidth: 26
    implicitHeight: 26
    PagesGlyph {
        anchors.centerIn: parent
        glyph: "\ue5cc"
        size: 22
        color: Theme.chevron
    }
}
