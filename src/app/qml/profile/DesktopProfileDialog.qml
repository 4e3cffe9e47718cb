import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio.Core

// Edits the name and the signature. "save" hands over only what changed against the values the
// dialog opened with; close, "cancel" and Escape change nothing.
Popup {
    id: dialog
    objectName: "profileDialog"
    readonly property string openedName: ProfilePage.name
    readonly property string openedSignature: ProfilePage.signature
    property string startName
    property string startSignature
    anchors.centerIn: parent
    width: Math.min(500, parent ? parent.width - 64 : 500)
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Component.onCompleted: { startName = openedName; startSignature = openedSignature }
    onClosed: destroy()

    function save() {
        ProfilePage.saveProfile(startName, startSignature, nameField.text, signatureField.text)
        close()
    }

    background: Rectangle {
        radius: 16
        color: Theme.elevatedSurface
        border.width: 1
        border.color: Theme.softBorder
    }

    contentItem: ColumnLayout {
        spacing: 16
        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            Rectangle {
                width: 36; height: 36; radius: 10
                color: Qt.rgba(0x2F / 255, 0x7D / 255, 1, 0.12)
                PagesGlyph { anchors.centerIn: parent; glyph: "\ue7fd" }
            }
            Text {
                Layout.fillWidth: true
                text: Texts.languageCode, Texts.t("editProfile")
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleMedium.size
                font.weight: Font.Bold
            }
            ToolButton {
                objectName: "profileDialogClose"
                id: closeButton
                text: "\ue5cd"
                font.family: Theme.iconFontFamily
                font.pixelSize: 20
                contentItem: Text {
                    text: closeButton.text
                    font: closeButton.font
                    color: Theme.secondaryText
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 36
                    implicitHeight: 36
                    radius: 10
                    color: closeButton.hovered ? Theme.divider : "transparent"
                }
                ToolTip.visible: hovered
                ToolTip.text: Texts.languageCode, Texts.t("close")
                onClicked: dialog.close()
            }
        }
        Text {
            objectName: "nameFieldLabel"
            Layout.bottomMargin: -8
            Layout.fillWidth: true
            text: Texts.s.nickname
            color: Theme.secondaryText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        TextField {
            id: nameField
            objectName: "nameField"
            Layout.fillWidth: true
            placeholderText: Texts.languageCode, Texts.t("nickname")
            text: dialog.startName
            maximumLength: ProfilePage.maxNameLength
            font.family: Theme.fontFamily
            color: Theme.text
            background: Rectangle {
                radius: 10
                color: Theme.groupedBackground
                border.width: nameField.activeFocus ? 1.6 : 1
                border.color: nameField.activeFocus ? Theme.accent : Theme.softBorder
            }
        }
        Text {
            objectName: "signatureFieldLabel"
            Layout.bottomMargin: -8
            Layout.fillWidth: true
            text: Texts.s.signature
            color: Theme.secondaryText
            elide: Text.ElideRight
            font.family: Theme.fontFamily
            font.pixelSize: 13
            font.weight: Font.DemiBold
        }
        TextArea {
            id: signatureField
            objectName: "signatureField"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.max(implicitHeight, 3 * font.pixelSize * 1.4 + 20)
            placeholderText: Texts.languageCode, Texts.t("signature")
            text: dialog.startSignature
            wrapMode: TextEdit.Wrap
            font.family: Theme.fontFamily
            color: Theme.text
            background: Rectangle {
                radius: 10
                color: Theme.groupedBackground
                border.width: signatureField.activeFocus ? 1.6 : 1
                border.color: signatureField.activeFocus ? Theme.accent : Theme.softBorder
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            PagesButton {
                objectName: "profileDialogCancel"
                outlined: true
                minimumHeight: 40
                label: Texts.languageCode, Texts.t("cancel")
                onClicked: dialog.close()
            }
            PagesButton {
                objectName: "profileDialogSave"
                minimumHeight: 40
                label: Texts.languageCode, Texts.t("save")
                onClicked: dialog.save()
            }
        }
    }
}
