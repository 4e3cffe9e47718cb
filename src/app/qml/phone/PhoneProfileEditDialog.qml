import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The editor's one-field dialog: the field's label as title and hint, the current value, and
// "cancel" or "save". Save hands on the text; the editor trims it and ignores it when empty.
Popup {
    id: dialog
    property string title
    property string initialValue
    // The nickname is as long as a name can travel; the signature has no limit (the field's own
    // largest length).
    readonly property int unlimited: 32767
    property int maximumLength: unlimited
    signal saved(string text)
    anchors.centerIn: parent
    width: Math.min(320, (parent ? parent.width : 360) - 48)
    modal: true
    padding: 20
    focus: true
    background: DialogSurface { radius: 14 }
    onOpened: {
        field.text = dialog.initialValue
        field.forceActiveFocus()
    }

    contentItem: ColumnLayout {
        spacing: 14
        Text {
            text: dialog.title
            color: Theme.text
            font.family: Theme.fontFamily
            font.pixelSize: Theme.titleMedium.size
            font.weight: Font.Bold
        }
        TextField {
            id: field
            objectName: "editField"
            Layout.fillWidth: true
            placeholderText: dialog.title
            maximumLength: dialog.maximumLength
            color: Theme.text
            placeholderTextColor: Theme.secondaryText
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
            background: Rectangle {
                radius: Theme.fieldRadius
                color: Theme.groupedBackground
                border.width: 1
                border.color: field.activeFocus ? Theme.accent : Theme.softBorder
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 18
            Text {
                objectName: "editCancel"
                text: Texts.languageCode, Texts.t("cancel")
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                PhoneTouchArea { objectName: "editCancelArea"; onClicked: dialog.close() }
            }
            Rectangle {
                objectName: "editSave"
                implicitWidth: saveText.implicitWidth + 28
                implicitHeight: 36
                radius: 18
                color: Theme.accent
                Text {
                    id: saveText
                    anchors.centerIn: parent
                    text: Texts.languageCode, Texts.t("save")
                    color: "white"
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodyLarge.size
                    font.weight: Font.DemiBold
                }
                PhoneTouchArea {
                    objectName: "editSaveArea"
                    onClicked: {
                        const text = field.text
                        dialog.close()
                        dialog.saved(text)
                    }
                }
            }
        }
    }
}
