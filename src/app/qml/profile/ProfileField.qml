import QtQuick
import Parlio.Core

// A read-only value under its label: one line in a 48 px box, or up to three in a 94 px box.
Column {
    property string label
    property string value
    property bool multiLine: false
    spacing: 8
    Text {
        text: parent.label
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySmall.size
    }
    Rectangle {
        width: parent.width
        height: parent.multiLine ? 94 : 48
        radius: 8
        color: "transparent"
        border.width: 1
        border.color: Theme.softBorder
        Text {
            anchors.fill: parent
            anchors.margins: 12
            verticalAlignment: parent.parent.multiLine ? Text.AlignTop : Text.AlignVCenter
            text: parent.parent.value
            color: Theme.text
            wrapMode: parent.parent.multiLine ? Text.Wrap : Text.NoWrap
            maximumLineCount: parent.parent.multiLine ? 3 : 1
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium.size
        }
    }
}
