import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// One receive folder: its title and path, and a reset button when it has a folder of its own,
// else a chevron. Tapping the row chooses a folder.
Item {
    id: tile
    property string title
    property string path
    property bool isSet: false
    signal choose()
    signal reset()
    Layout.fillWidth: true
    implicitHeight: Math.max(64, texts.implicitHeight + 20)

    MouseArea {
        anchors.fill: parent
        onClicked: tile.choose()
    }
    PagesGlyph {
        id: folder
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        glyph: "\ue2c7"
        size: 24
    }
    Column {
        id: texts
        anchors.left: folder.right
        anchors.leftMargin: 14
        anchors.right: trailing.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            text: tile.title
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
        }
        Text {
            objectName: "receivePath"
            width: parent.width
            text: tile.path
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
            maximumLineCount: 2
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySmall.size
        }
    }
    Item {
        id: trailing
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 36
        height: 36
        PagesGlyph {
            objectName: "resetReceiveLocation"
            anchors.centerIn: parent
            visible: tile.isSet
            glyph: "\ue5d5"
            size: 22
            PhoneTipArea {
                objectName: "resetReceiveLocationArea"
                tip: Texts.languageCode, Texts.t("resetReceiveLocation")
                onClicked: tile.reset()
            }
        }
        PhoneChevronSlot {
            anchors.centerIn: parent
            visible: !tile.isSet
        }
    }
}
