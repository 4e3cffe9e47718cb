import QtQuick
import Parlio.Core

// The red count over a tab's icon: nothing below 1, the count up to 99, "99+" beyond.
Rectangle {
    id: root
    objectName: "phoneTabBadge"
    property int count: 0
    readonly property string label: PhoneShell.badgeText(count)

    visible: label !== ""
    height: 18
    width: Math.max(18, labelText.implicitWidth + 10)
    radius: 9
    color: Theme.error
    border.color: "white"
    border.width: 1.5

    Text {
        id: labelText
        objectName: "phoneTabBadgeText"
        anchors.centerIn: parent
        text: root.label
        color: "white"
        font.family: Theme.fontFamily
        font.pixelSize: 10
        font.weight: Font.Bold
    }
}
