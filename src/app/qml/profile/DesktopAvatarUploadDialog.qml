import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// Replaces the avatar by a picture: picked with the file picker or dropped on the pick area,
// centre-cropped to a 96 x 96 PNG, and saved by "saveAvatar". Closing drops the pick.
Popup {
    id: dialog
    objectName: "avatarDialog"
    anchors.centerIn: parent
    width: Math.min(760, parent ? parent.width - 64 : 760)
    modal: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Component.onCompleted: ProfilePage.resetAvatarDialog()
    onClosed: { ProfilePage.resetAvatarDialog(); destroy() }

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
            Column {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    text: Texts.languageCode, Texts.t("avatar")
                    color: Theme.secondaryText
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.bodySmall.size
                }
                Text {
                    text: Texts.languageCode, Texts.t("uploadAvatarImage")
                    color: Theme.text
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.titleMedium.size
                    font.weight: Font.Bold
                }
            }
            ToolButton {
                objectName: "avatarDialogClose"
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
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider }
        Rectangle {
            id: pickArea
            objectName: "avatarPickArea"
            Layout.fillWidth: true
            implicitHeight: 210
            radius: 14
            color: dropArea.containsDrag ? Qt.rgba(0x2F / 255, 0x7D / 255, 1, 0.10) : Qt.rgba(0x2F / 255, 0x7D / 255, 1, 0.04)
            border.width: 1.2
            border.color: "#9CC3FF"
            MouseArea {
                anchors.fill: parent
                enabled: !ProfilePage.avatarBusy
                cursorShape: Qt.PointingHandCursor
                onClicked: ProfilePage.pickAvatar()
            }
            DropArea {
                id: dropArea
                anchors.fill: parent
                keys: ["text/uri-list"]
                onDropped: (drop) => {
                    if (drop.hasUrls && drop.urls.length > 0) {
                        ProfilePage.dropAvatar(drop.urls[0])
                        drop.accept(Qt.CopyAction)
                    }
                }
            }
            Row {
                anchors.centerIn: parent
                spacing: 28
                AvatarImage {
                    objectName: "avatarPreview"
                    anchors.verticalCenter: parent.verticalCenter
                    size: 86
                    borderRadius: 43
                    asset: ProfilePage.avatarAsset
                    imageBase64: ProfilePage.pickedAvatar !== "" ? ProfilePage.pickedAvatar : ProfilePage.avatarImageBase64
                }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 10
                    Text {
                        text: Texts.languageCode, Texts.t("dropOrChooseAvatar")
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.titleMedium.size
                        font.weight: Font.DemiBold
                    }
                    Text {
                        text: Texts.languageCode, Texts.t("avatarSaveHint")
                        color: Theme.secondaryText
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                    }
                    PagesButton {
                        objectName: "chooseAvatarButton"
                        minimumHeight: 40
                        glyph: "\ue3f4"
                        busy: ProfilePage.avatarBusy
                        actionable: !ProfilePage.avatarBusy
                        label: Texts.languageCode, Texts.t("chooseFromAlbum")
                        onClicked: ProfilePage.pickAvatar()
                    }
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.divider }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 12
            PagesButton {
                objectName: "avatarDialogCancel"
                outlined: true
                minimumHeight: 40
                label: Texts.languageCode, Texts.t("cancel")
                onClicked: dialog.close()
            }
            PagesButton {
                objectName: "avatarDialogSave"
                minimumHeight: 40
                label: Texts.languageCode, Texts.t("saveAvatar")
                onClicked: if (ProfilePage.saveAvatar()) dialog.close()
            }
        }
    }
}
