import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// One choice of a sheet: title, optional subtitle and a radio mark.
Item {
    id: row
    property string title
    property string subtitle
    property bool selected: false
    signal chosen()
    Layout.fillWidth: true
    // Also outside a layout pass: rows a sheet makes while it is hidden get their width when it opens.
    width: parent ? parent.width : 0
    implicitHeight: Math.max(56, texts.implicitHeight + 18)

    Column {
        id: texts
        x: 20
        width: parent.width - 40 - 32
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: row.title
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
        }
        Text {
            width: parent.width
            visible: row.subtitle !== ""
            text: row.subtitle
            elide: Text.ElideRight
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
    }
    PagesGlyph {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        glyph: row.selected ? "\ue837" : "\ue836"
        size: 22
        color: row.selected ? Theme.accent : Theme.chevron
    }
    MouseArea {
        anchors.fill: parent
        onClicked: row.chosen()
    }
}
