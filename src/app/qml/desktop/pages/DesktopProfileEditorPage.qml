import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The profile page: avatar, name and signature with the two dialogs, the profile's fields, and
// the community, other-apps and website link cards.
Item {
    id: page
    objectName: "desktopProfileEditorPage"
    property Component topBar: defaultTopBar

    Component {
        id: defaultTopBar
        DesktopTopBar { title: Texts.s.editProfile }
    }
    Component {
        id: avatarDialog
        DesktopAvatarUploadDialog {}
    }

    function activate(key) {
        switch (key) {
        case "telegram": ProfilePage.joinTelegramGroup(page); break
        case "whatsapp": ProfilePage.joinWhatsAppGroup(page); break
        case "tarvell":
        case "pellory": ProfilePage.openApp(key, page); break
        default: ProfilePage.openLink(ProfilePage.link(key), page)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Loader {
            Layout.fillWidth: true
            sourceComponent: page.topBar
        }
        Flickable {
            id: flick
            objectName: "profileScroll"
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: cards.implicitHeight + 56
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: cards
                x: 28
                y: 28
                width: flick.width - 56
                spacing: 18

                ProfilePageCard {
                    objectName: "profileCard"
                    Layout.fillWidth: true
                    Column {
                        width: parent.width
                        spacing: 12
                        AvatarImage {
                            anchors.horizontalCenter: parent.horizontalCenter
                            size: 118
                            borderRadius: 59
                            asset: ProfilePage.avatarAsset
                            imageBase64: ProfilePage.avatarImageBase64
                        }
                        Text {
                            objectName: "profileName"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: ProfilePage.name
                            color: Theme.text
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.titleLarge.size
                            font.weight: Font.Bold
                        }
                        Text {
                            objectName: "profileSignature"
                            width: parent.width
                            horizontalAlignment: Text.AlignHCenter
                            text: ProfilePage.signature
                            color: Theme.secondaryText
                            wrapMode: Text.Wrap
                            maximumLineCount: 2
                            elide: Text.ElideRight
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodyMedium.size
                        }
                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 16
                            PagesButton {
                                objectName: "changeAvatarButton"
                                // 160 px, or what its label needs in a longer language.
                                width: Math.max(160, implicitWidth)
                                outlined: true
                                glyph: "\ue3f4"
                                label: Texts.languageCode, Texts.t("changeAvatar")
                                onClicked: avatarDialog.createObject(Window.window.contentItem).open()
                            }
                            ProfileEditButton {}
                        }
                    }
                }

                ProfilePageCard {
                    objectName: "profileFormCard"
                    Layout.fillWidth: true
                    Column {
                        width: parent.width
                        spacing: 18
                        ProfileCardTitle {
                            width: parent.width
                            glyph: "\ue85e"
                            title: Texts.languageCode, Texts.t("profileInfo")
                        }
                        Row {
                            width: parent.width
                            spacing: 22
                            ProfileField {
                                width: (parent.width - 22) / 2
                                label: Texts.languageCode, Texts.t("nickname")
                                value: ProfilePage.name
                            }
                            ProfileField {
                                width: (parent.width - 22) / 2
                                label: "ID"
                                value: ProfilePage.linkId
                            }
                        }
                        ProfileField {
                            width: parent.width
                            label: Texts.languageCode, Texts.t("signature")
                            value: ProfilePage.signature
                            multiLine: true
                        }
                    }
                }

                ProfileLinksCard {
                    objectName: "communityCard"
                    Layout.fillWidth: true
                    title: Texts.languageCode, Texts.t("joinUserCommunity")
                    items: [
                        { key: "telegram", title: "joinGroupChat", asset: "profile.groupChat" },
                        { key: "whatsapp", title: "joinWhatsAppGroup", asset: "profile.whatsapp" },
                        { key: "reddit", title: "redditCommunity", asset: "profile.reddit" },
                        { key: "discord", title: "discordChannel", asset: "profile.discord" }
                    ]
                    onActivated: (key) => page.activate(key)
                }
                ProfileLinksCard {
                    objectName: "appsCard"
                    Layout.fillWidth: true
                    title: Texts.languageCode, Texts.t("moreApps")
                    items: [
                        { key: "tarvell", title: "tarvellApp", subtitle: "tarvellSubtitle", asset: "profile.tarvell" },
                        { key: "pellory", title: "pelloryApp", subtitle: "pellorySubtitle", asset: "profile.pellory" }
                    ]
                    onActivated: (key) => page.activate(key)
                }
                ProfileLinksCard {
                    objectName: "websiteCard"
                    Layout.fillWidth: true
                    items: [
                        { key: "website", title: "officialWebsite", subtitle: "officialWebsiteSubtitle", glyph: "\ue80b" },
                        { key: "privacy", title: "privacyPolicy", glyph: "\ue32a" },
                        { key: "terms", title: "termsOfUse", glyph: "\ue873" },
                        { key: "support", title: "technicalSupport", glyph: "\ue311" }
                    ]
                    onActivated: (key) => page.activate(key)
                }
            }
        }
    }
}
