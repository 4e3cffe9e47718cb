import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// The history page's top bar: the search box and the kind chips.
Item {
    id: root
    property alias text: field.text
    property var filters: []
    property int selectedFilter: 0
    signal filterChosen(int value)

    implicitHeight: 72

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 16

        Rectangle {
            Layout.fillWidth: true
            Layout.maximumWidth: 420
            Layout.preferredHeight: 40
            radius: Theme.clampRadius(Theme.fieldRadius, height)
            color: Theme.elevatedSurface
            border.width: 1
            border.color: field.activeFocus ? Theme.accent : Theme.softBorder

            DesktopPageGlyph {
                id: searchGlyph
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                code: 0xe8b6
                size: 20
            }
            TextField {
                id: field
                objectName: "historySearchField"
                anchors.left: searchGlyph.right
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                anchors.leftMargin: 6
                placeholderText: Texts.s.searchFilesOrDevices
                placeholderTextColor: Theme.secondaryText
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: 14
                background: null
            }
        }
        Row {
            spacing: 8
            Repeater {
                model: root.filters
                Rectangle {
                    id: chip
                    required property var modelData
                    readonly property bool selected: modelData.value === root.selectedFilter
                    objectName: "historyFilter" + modelData.value
                    width: chipText.implicitWidth + 28
                    height: 34
                    radius: height / 2
                    color: selected ? Theme.accent : Theme.elevatedSurface
                    border.width: selected ? 0 : 1
                    border.color: Theme.softBorder
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: chip.modelData.label
                        color: chip.selected ? "white" : Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 14
                    }
                    TapHandler { onTapped: root.filterChosen(chip.modelData.value) }
                }
            }
        }
        Item { Layout.fillWidth: true }
    }
}
