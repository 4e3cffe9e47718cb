import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// The app's one dialog button, readable in both themes: filled in the accent (or the error red
// for a destructive action) with white text, or a plain text button in the accent.
Button {
    id: root
    property bool filled: false
    property bool destructive: false
    readonly property color tint: destructive ? Theme.error : Theme.accent

    font.family: Theme.fontFamily
    font.pixelSize: 15
    leftPadding: 16
    rightPadding: 16
    background: Rectangle {
        implicitHeight: 40
        implicitWidth: 72
        radius: Theme.clampRadius(Theme.buttonRadius, height)
        color: root.filled ? (root.down ? Qt.darker(root.tint, 1.15) : root.tint)
                           : (root.hovered || root.down ? Qt.rgba(root.tint.r, root.tint.g, root.tint.b, 0.12)
                                                        : "transparent")
    }
    contentItem: Text {
        text: root.text
        color: root.filled ? "white" : root.tint
        font: root.font
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
