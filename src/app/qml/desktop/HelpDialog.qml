import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// "Parlio Help": what discovery does and that receiving asks first. Texts are taken when it opens.
Popup {
    id: root
    objectName: "helpDialog"
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    modal: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    property string title
    property string body

    function show() {
        title = Shell.helpTitle()
        body = Shell.helpText()
        open()
    }

    background: Rectangle {
        radius: Theme.cardRadius
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    contentItem: ColumnLayout {
        spacing: 12
        Text {
            objectName: "helpTitle"
            Layout.fillWidth: true
            text: root.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Theme.titleMedium.weight
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "helpBody"
            Layout.fillWidth: true
            text: root.body
            color: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyMedium.size
            wrapMode: Text.Wrap
        }
        DialogButton {
            objectName: "helpOk"
            filled: true
            Layout.alignment: Qt.AlignRight
            text: Texts.s.ok
            font.family: Theme.fontFamily
            onClicked: root.close()
        }
    }
}
