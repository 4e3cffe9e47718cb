import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// A filled or outlined button with a leading glyph; `busy` puts a small spinner in the glyph's
// place. Disabled buttons grey out and ignore clicks.
Item {
    id: root
    property string glyph
    property string label
    property bool outlined: false
    property bool busy: false
    property bool actionable: true
    property color tint: Theme.accent
    property color glyphColor: outlined ? tint : "white"
    // An outlined button over a drawing can take the ground's colour, so no line runs through it.
    property color fill: outlined ? "transparent" : tint
    property real minimumHeight: 50
    signal clicked()

    implicitHeight: Math.max(minimumHeight, content.implicitHeight + 16)
    // From the label's natural width, so a narrower button elides the label instead.
    readonly property real glyphSpace: glyph !== "" || busy ? 28 : 0
    implicitWidth: labelText.implicitWidth + glyphSpace + 40
    opacity: actionable ? 1 : 0.5

    Rectangle {
        anchors.fill: parent
        radius: Math.min(14, height / 2)
        color: root.fill
        border.width: root.outlined ? 1.2 : 0
        border.color: root.tint
    }
    Row {
        id: content
        anchors.centerIn: parent
        spacing: 8
        Item {
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            visible: root.glyph !== "" || root.busy
            PagesGlyph {
                anchors.centerIn: parent
                visible: !root.busy
                glyph: root.glyph
                color: root.glyphColor
            }
            BusyIndicator {
                objectName: "buttonSpinner"
                anchors.fill: parent
                visible: root.busy
                running: root.busy
            }
        }
        Text {
            id: labelText
            objectName: "buttonLabel"
            width: Math.min(implicitWidth, Math.max(0, root.width - root.glyphSpace - 24))
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.outlined ? root.tint : "white"
            font.family: Theme.fontFamily
            font.pixelSize: Theme.labelLarge.size
            font.weight: Font.DemiBold
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.actionable
        cursorShape: Qt.PointingHandCursor
        onClicked: root.clicked()
    }
}
