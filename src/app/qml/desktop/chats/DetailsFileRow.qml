import QtQuick
import Parlio.Core

// One file of the details sheet: a document icon, the name (two lines at most), its size, and
// the status label at the end.
Item {
    id: root
    property string title
    property string subtitle
    property string label
    property color iconColor
    property color labelColor
    property bool divided: false
    implicitHeight: Math.max(56, texts.height + 20)
    height: implicitHeight

    Rectangle {
        visible: root.divided
        width: parent.width
        height: 1
        color: Theme.divider
    }
    DesktopIcon {
        id: icon
        anchors.verticalCenter: parent.verticalCenter
        glyph: 0xe24d
        size: 24
        color: root.iconColor
    }
    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 16
        anchors.right: status.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "detailsRowTitle"
            width: parent.width
            text: root.title
            wrapMode: Text.WrapAnywhere
            maximumLineCount: 2
            elide: Text.ElideRight
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 15
        }
        Text {
            objectName: "detailsRowSize"
            visible: text !== ""
            text: root.subtitle
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: 13
        }
    }
    Text {
        id: status
        objectName: "detailsRowStatus"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: root.label
        color: root.labelColor
        font.family: Theme.fontFamily
        font.pixelSize: 14
        font.bold: true
    }
}
