import QtQuick
import Parlio.Core

// The bubble's small outlined text button: icon and bold label in one colour.
Rectangle {
    id: root
    property string label
    property int glyph: 0
    property color tint: Theme.accent
    signal pressed()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: Math.max(30, row.implicitHeight + 8)
    radius: 7
    color: "transparent"
    border.width: 1
    border.color: Qt.rgba(tint.r, tint.g, tint.b, 0.38)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 4
        DesktopIcon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.glyph
            size: 15
            color: root.tint
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.tint
            font.family: Theme.fontFamily
            font.pixelSize: 12
            font.weight: Font.Bold
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: root.pressed()
    }
}
