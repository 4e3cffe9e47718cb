import QtQuick
import QtQuick.Controls.Basic
import Parlio.Core

// A pill-shaped search field, at most 430 px wide; every edit is reported through `edited`.
Rectangle {
    id: root
    objectName: "desktopSearchBox"
    property string hint
    property alias text: field.text
    signal edited(string text)

    implicitWidth: 430
    implicitHeight: 38
    height: 38
    radius: 22
    color: Theme.capsule
    border.width: field.activeFocus ? 1.5 : 1
    border.color: field.activeFocus ? Theme.accent : Theme.softBorder

    DesktopIcon {
        id: icon
        anchors.left: parent.left
        anchors.leftMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        glyph: 0xE8B6 // search
        size: 20
        color: Theme.secondaryText
    }
    TextField {
        id: field
        objectName: "desktopSearchField"
        anchors.left: icon.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        placeholderText: root.hint
        placeholderTextColor: Theme.secondaryText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: 14
        background: null
        padding: 0
        selectByMouse: true
        onTextEdited: root.edited(text)
    }
}
