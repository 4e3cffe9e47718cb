import QtQuick
import Parlio.Core

// The head of a page until the shell gives its own: a title, or the search hint.
Rectangle {
    property string title
    property string searchHint
    implicitHeight: 64
    color: "transparent"
    Rectangle {
        anchors.bottom: parent.bottom
        width: parent.width
        height: 1
        color: Theme.divider
    }
    Text {
        anchors.left: parent.left
        anchors.leftMargin: 28
        anchors.verticalCenter: parent.verticalCenter
        text: parent.title !== "" ? parent.title : parent.searchHint
        color: parent.title !== "" ? Theme.text : Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: parent.title !== "" ? Theme.titleLarge.size : Theme.bodyMedium.size
        font.weight: parent.title !== "" ? Font.Bold : Font.Normal
    }
}
