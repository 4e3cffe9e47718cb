import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The phone profile editor: avatar, nickname and signature rows. Each change is saved when it is
// made, so "done" and the back chevron only close the page; the page shows its own edited copy.
Rectangle {
    id: screen
    objectName: "phoneProfileEditScreen"
    property real topInset: 0
    signal closeRequested()
    color: Theme.groupedBackground

    function close() {
        if (StackView.view)
            StackView.view.pop()
        else
            screen.closeRequested()
    }

    PhoneScreensModel {
        id: editor
        pageShown: screen.visible
    }

    PhoneAppBar {
        id: bar
        y: screen.topInset
        width: parent.width
        title: Texts.languageCode, Texts.t("profileInfo")
        onBack: screen.close()
        Text {
            objectName: "doneButton"
            height: 56
            verticalAlignment: Text.AlignVCenter
            rightPadding: 8
            text: Texts.languageCode, Texts.t("done")
            color: Theme.accent
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodyLarge.size
            font.weight: Font.DemiBold
            MouseArea { anchors.fill: parent; onClicked: screen.close() }
        }
    }

    Flickable {
        anchors.fill: parent
        anchors.topMargin: bar.y + bar.height
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
            Item { Layout.preferredHeight: 14 }
            PhoneSettingsRow {
                id: rowAvatar
                objectName: "rowAvatar"
                title: Texts.languageCode, Texts.t("avatar")
                minimumHeight: 108
                onTapped: avatarSheet.open()
                // The hint stands beside the avatar when what the title, the avatar and the chevron
                // leave holds it on one line; otherwise it goes under the title, on two lines.
                readonly property real hintRoom: inner - titleWidth - 12 - editorAvatar.width - avatarChevron.width
                                                 - 2 * avatarTrailing.spacing
                readonly property bool hintBeside: avatarHint.implicitWidth <= hintRoom
                subtitle: hintBeside ? "" : avatarHint.text
                Row {
                    id: avatarTrailing
                    spacing: 10
                    Text {
                        id: avatarHint
                        objectName: "avatarHint"
                        visible: rowAvatar.hintBeside
                        width: Math.max(0, Math.min(implicitWidth, rowAvatar.hintRoom))
                        anchors.verticalCenter: parent.verticalCenter
                        horizontalAlignment: Text.AlignRight
                        maximumLineCount: 1
                        text: Texts.languageCode, Texts.t("tapToChangePhoto")
                        color: Theme.secondaryText
                        elide: Text.ElideRight
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySmall.size
                    }
                    AvatarImage {
                        id: editorAvatar
                        objectName: "editorAvatar"
                        anchors.verticalCenter: parent.verticalCenter
                        asset: ProfilePage.avatarAsset
                        imageBase64: editor.editorAvatarBase64
                        size: 70
                        borderRadius: 8
                    }
                    PhoneChevronSlot { id: avatarChevron; anchors.verticalCenter: parent.verticalCenter }
                }
            }
            PhoneSettingsRow {
                objectName: "rowNickname"
                title: Texts.languageCode, Texts.t("nickname")
                value: editor.editorName
                onTapped: {
                    editDialog.field = "name"
                    editDialog.maximumLength = ProfilePage.maxNameLength
                    editDialog.title = Texts.t("nickname")
                    editDialog.initialValue = editor.editorName
                    editDialog.open()
                }
            }
            PhoneSettingsRow {
                objectName: "rowSignature"
                title: Texts.languageCode, Texts.t("signature")
                value: editor.editorSignature
                onTapped: {
                    editDialog.field = "signature"
                    editDialog.maximumLength = editDialog.unlimited
                    editDialog.title = Texts.t("signature")
                    editDialog.initialValue = editor.editorSignature
                    editDialog.open()
                }
            }
        }
    }

    PhoneProfileEditDialog {
        id: editDialog
        objectName: "editDialog"
        property string field
        onSaved: (text) => field === "name" ? editor.saveName(text) : editor.saveSignature(text)
    }

    PhoneBottomSheet {
        id: avatarSheet
        objectName: "avatarSheet"
        heading: Texts.languageCode, Texts.t("changeAvatar")
        GradientActionButton {
            objectName: "chooseFromAlbum"
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            Layout.bottomMargin: 12
            implicitHeight: 50
            icon: "\ue413"
            label: Texts.languageCode, Texts.t("chooseFromAlbum")
            onPressed: {
                avatarSheet.close()
                editor.avatarSheetClosed("__custom_avatar__")
            }
        }
    }
}
