import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// A scrollable row of filter chips; `filters` holds {label, value}. The page decides what a tap
// changes.
ListView {
    id: root
    objectName: "desktopFilterBar"
    property var filters: []
    property var selected
    signal chipSelected(var value)

    orientation: ListView.Horizontal
    spacing: 8
    implicitHeight: 34
    height: 34
    implicitWidth: contentWidth
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    model: filters

    delegate: Rectangle {
        required property var modelData
        readonly property bool isSelected: modelData.value === root.selected
        objectName: "desktopFilter_" + modelData.value
        height: 34
        width: Math.max(58, chipText.implicitWidth + 28)
        radius: 17
        color: isSelected ? Theme.accent : "transparent"
        border.width: isSelected ? 0 : 1
        border.color: Theme.softBorder
        Text {
            id: chipText
            anchors.centerIn: parent
            text: modelData.label
            color: parent.isSelected ? "white" : Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: parent.isSelected ? Font.Bold : Font.Normal
        }
        TapHandler { onTapped: root.chipSelected(modelData.value) }
    }
}
