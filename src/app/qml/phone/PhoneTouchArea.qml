import QtQuick

// The tap area of a small control: centred on it, and at least a fingertip wide and high however
// small the control is drawn.
MouseArea {
    readonly property real minimumSide: 44
    anchors.centerIn: parent
    width: parent ? Math.max(parent.width, minimumSide) : minimumSide
    height: parent ? Math.max(parent.height, minimumSide) : minimumSide
}
