import QtQuick
import Parlio.Core

// The floating tab bar: a 68 px capsule over the pages with a selection pill that slides under
// the tabs. Its backdrop is a translucent fill: a live blur of the pages would re-render them on
// every frame, which the software renderer cannot afford.
Item {
    id: root
    objectName: "phoneTabBar"
    property var tabs: []
    property int currentIndex: 0
    property var badgeCounts: []
    signal tabTapped(int index)

    readonly property rect pillRect: PhoneShell.tabPillRect(currentIndex, tabs.length, width)

    height: 68

    Rectangle {
        objectName: "phoneTabBarShadow"
        anchors.fill: parent
        anchors.topMargin: 6
        anchors.bottomMargin: -4
        radius: height / 2
        color: Theme.dark ? "#40000000" : "#1A2F7DFF"
    }
    Rectangle {
        objectName: "phoneTabBarBackground"
        anchors.fill: parent
        radius: 34
        color: Theme.dark ? "#E61B2436" : "#E6FFFFFF"
        border.width: 1.2
        border.color: Theme.dark ? "#33FFFFFF" : "#332F7DFF"
    }
    Rectangle {
        id: pill
        objectName: "phoneTabPill"
        x: root.pillRect.x
        y: root.pillRect.y
        width: root.pillRect.width
        height: root.pillRect.height
        radius: 28
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: Theme.dark ? "#332F7DFF" : "#1F2F7DFF" }
            GradientStop { position: 1; color: Theme.dark ? "#4D65B7FF" : "#2E65B7FF" }
        }
        Behavior on x {
            NumberAnimation { duration: 220 * PhoneShell.timeScale; easing.type: Easing.OutCubic }
        }
    }
    Row {
        anchors.fill: parent
        Repeater {
            model: root.tabs
            PhoneTabItem {
                required property var modelData
                required property int index
                objectName: "phoneTab-" + modelData.key
                width: root.width / Math.max(root.tabs.length, 1)
                height: root.height
                label: Texts.s[modelData.label]
                icon: modelData.icon
                selectedIcon: modelData.selectedIcon
                selected: index === root.currentIndex
                badgeCount: root.badgeCounts[index] ?? 0
                onTapped: root.tabTapped(index)
            }
        }
    }
}
