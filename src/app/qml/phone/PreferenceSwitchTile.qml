import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// One switch row of the profile's preferences: icon tile, title, optional subtitle and the
// switch. Only the switch reacts; it hands the new value on. Title and subtitle take two lines
// rather than lose their verb at the end.
Rectangle {
    id: root
    property string title
    property string iconName
    property string subtitle
    property bool value: false
    property bool showDivider: false
    signal changed(bool value)

    Layout.fillWidth: true
    implicitHeight: Math.max(subtitle !== "" ? 72 : 64, texts.implicitHeight + 20)
    color: Theme.surface

    AssetIcon {
        id: icon
        x: 22
        anchors.verticalCenter: parent.verticalCenter
        name: root.iconName
        size: 28
        tile: true
    }
    Column {
        id: texts
        anchors.left: icon.right
        anchors.leftMargin: 20
        anchors.right: toggle.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "switchTitle"
            width: parent.width
            text: root.title
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
        }
        Text {
            objectName: "switchSubtitle"
            width: parent.width
            visible: root.subtitle !== ""
            text: root.subtitle
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
    }
    PhoneSwitch {
        id: toggle
        objectName: root.objectName + "_switch"
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        checked: root.value
        onToggled: (value) => root.changed(value)
    }
    Rectangle {
        visible: root.showDivider
        anchors.left: texts.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.hairline
    }
}
