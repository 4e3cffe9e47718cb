import QtQuick
import QtQuick.Layouts
import Parlio.Core

// The small muted heading above a group of settings rows.
Text {
    Layout.fillWidth: true
    Layout.leftMargin: 20
    Layout.topMargin: 18
    Layout.bottomMargin: 6
    color: Theme.secondaryText
    font.family: Theme.fontFamily
    font.pixelSize: 13
    font.weight: Font.Medium
}
