import QtQuick
import QtQuick.Layouts
import Parlio.Core

// A grouped-list section: an optional small header, then the rows on one surface band.
ColumnLayout {
    id: root
    property string header
    default property alias rows: band.data
    spacing: 0

    Text {
        Layout.fillWidth: true
        Layout.leftMargin: 22
        Layout.rightMargin: 22
        Layout.topMargin: 16
        Layout.bottomMargin: 8
        visible: root.header !== ""
        text: root.header
        color: Theme.secondaryText
        font.family: Theme.fontFamily
        font.pixelSize: 13
        font.weight: Font.Medium
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: band.implicitHeight
        color: Theme.surface
        ColumnLayout {
            id: band
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
}
