import QtQuick
import Parlio.Core

// A bubble's button: outlined (the foreground at 38 % as its outline), filled, or plain text;
// a 16 px icon before the label when it has one.
Rectangle {
    id: root
    property int glyph: 0
    property string label
    property color foreground: Theme.accent
    property color fillForeground: "white"
    property string look: "outlined" // "outlined", "filled", "text"
    property real minHeight: 32
    signal clicked()

    implicitWidth: content.implicitWidth + 20
    implicitHeight: Math.max(minHeight, content.implicitHeight + 12)
    width: implicitWidth
    height: implicitHeight
    radius: 10
    color: look === "filled" ? foreground : (area.containsMouse ? Qt.rgba(foreground.r, foreground.g, foreground.b, 0.08)
                                                                : "transparent")
    border.width: look === "outlined" ? 1 : 0
    border.color: Qt.rgba(foreground.r, foreground.g, foreground.b, 0.38)
    Accessible.role: Accessible.Button
    Accessible.name: label

    Row {
        id: content
        anchors.centerIn: parent
        spacing: 6
        DesktopIcon {
            visible: root.glyph !== 0
            anchors.verticalCenter: parent.verticalCenter
            glyph: root.glyph
            size: 16
            color: root.look === "filled" ? root.fillForeground : root.foreground
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.look === "filled" ? root.fillForeground : root.foreground
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
