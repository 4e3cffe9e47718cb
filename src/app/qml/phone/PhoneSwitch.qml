import QtQuick
import Parlio.Core

// A switch in the accent colour; it hands the new value to `toggled` and shows the value given.
Item {
    id: root
    property bool checked: false
    signal toggled(bool value)
    implicitWidth: 51
    implicitHeight: 31

    Rectangle {
        anchors.fill: parent
        radius: height / 2
        color: root.checked ? Theme.accent : (Theme.dark ? "#39393D" : "#E9E9EB")
        Rectangle {
            width: parent.height - 4
            height: width
            radius: width / 2
            y: 2
            x: root.checked ? parent.width - width - 2 : 2
            color: "white"
        }
    }
    PhoneTouchArea {
        objectName: "switchArea"
        onClicked: root.toggled(!root.checked)
    }
}
