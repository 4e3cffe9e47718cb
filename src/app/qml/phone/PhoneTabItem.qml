import QtQuick
import Parlio.Core

// One tab: its whole share of the bar is the tap area; icon (lifted when selected) with its
// badge, and the label under it.
Item {
    id: root
    property string label
    property string icon
    property string selectedIcon
    property bool selected: false
    property int badgeCount: 0
    signal tapped()

    MouseArea {
        objectName: "phoneTabTapArea"
        anchors.fill: parent
        onClicked: root.tapped()
    }

    Item {
        anchors.centerIn: parent
        width: 96
        height: 52

        Column {
            anchors.centerIn: parent
            spacing: 2

            Item {
                id: iconBox
                anchors.horizontalCenter: parent.horizontalCenter
                width: 24
                height: 24

                AssetIcon {
                    objectName: "phoneTabIcon"
                    name: root.selected ? root.selectedIcon : root.icon
                    selected: root.selected
                    size: 24
                    y: root.selected ? -1.5 : 0
                    Behavior on y {
                        NumberAnimation { duration: 220 * PhoneShell.timeScale; easing.type: Easing.OutCubic }
                    }
                }
                PhoneTabBadge {
                    count: root.badgeCount
                    x: iconBox.width + 11 - width
                    y: -8
                }
            }
            Text {
                objectName: "phoneTabLabel"
                anchors.horizontalCenter: parent.horizontalCenter
                // Its tab's share of the bar, two lines high: a long label wraps onto the second
                // line and shrinks as far as it must, and never runs into the next tab.
                width: Math.max(0, root.width - 4)
                height: 25
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignTop
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                fontSizeMode: Text.Fit
                minimumPixelSize: 8
                elide: Text.ElideRight
                text: root.label
                font.family: Theme.fontFamily
                font.pixelSize: 11
                lineHeight: 1.1
                font.weight: root.selected ? Font.Bold : Font.Medium
                color: root.selected ? Theme.accent : Theme.secondaryText
                Behavior on color {
                    ColorAnimation { duration: 220 * PhoneShell.timeScale }
                }
            }
        }
    }
}
