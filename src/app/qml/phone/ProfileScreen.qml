import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The phone layout's profile tab: the profile card, the receive preferences, the entries to the
// history, feedback, review, community, the maker's apps, website and legal pages and the about
// dialog, and the version line that hides the diagnostics switch. Pages open on `stackView`, or
// are handed to `pageRequested` when there is none.
Rectangle {
    id: screen
    objectName: "profileScreen"
    property real topInset: 0
    property var stackView: null
    signal pageRequested(Component page)
    color: Theme.groupedBackground

    function openPage(page) {
        if (screen.stackView)
            screen.stackView.push(page)
        else
            screen.pageRequested(page)
    }

    PhoneScreensModel {
        id: phone
        pageShown: screen.visible
    }

    Component { id: settingsPage; PhoneSettingsScreen {} }
    Component { id: editorPage; PhoneProfileEditScreen {} }
    Component { id: historyPage; PhoneHistoryScreen {} }
    Component { id: communityPage; CommunityScreen {} }

    PhoneAppBar {
        id: bar
        y: screen.topInset
        width: parent.width
        showBack: false
        title: Texts.languageCode, Texts.t("profile")
        Item {
            objectName: "settingsButton"
            width: 44
            height: 56
            PagesGlyph {
                anchors.centerIn: parent
                glyph: "\ue8b8"
                size: 24
                color: Theme.text
            }
            PhoneTipArea {
                objectName: "settingsButtonArea"
                tip: Texts.languageCode, Texts.t("settings")
                onClicked: screen.openPage(settingsPage)
            }
        }
    }

    Flickable {
        id: flick
        objectName: "profileScroll"
        anchors.fill: parent
        anchors.topMargin: bar.y + bar.height
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 14

            Rectangle {
                id: card
                objectName: "profileCard"
                Layout.fillWidth: true
                implicitHeight: 106
                color: Theme.surface
                MouseArea {
                    anchors.fill: parent
                    onClicked: screen.openPage(editorPage)
                }
                AvatarImage {
                    id: avatar
                    x: 20
                    anchors.verticalCenter: parent.verticalCenter
                    asset: ProfilePage.avatarAsset
                    imageBase64: ProfilePage.avatarImageBase64
                    size: 74
                    borderRadius: 16
                }
                Column {
                    anchors.left: avatar.right
                    anchors.leftMargin: 16
                    anchors.right: chevron.left
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    Text {
                        objectName: "profileName"
                        width: parent.width
                        text: ProfilePage.name
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: 22
                        font.weight: Font.Bold
                    }
                    Row {
                        width: parent.width
                        spacing: 6
                        Text {
                            objectName: "linkIdLine"
                            width: Math.min(implicitWidth, parent.width - 21)
                            anchors.verticalCenter: parent.verticalCenter
                            text: "Link ID: " + ProfilePage.linkId
                            elide: Text.ElideRight
                            color: Theme.secondaryText
                            font.family: Theme.fontFamily
                            font.pixelSize: Theme.bodySmall.size
                        }
                        Item {
                            objectName: "copyLinkId"
                            width: 15
                            height: 15
                            anchors.verticalCenter: parent.verticalCenter
                            AssetIcon { anchors.centerIn: parent; name: "profile.copy"; size: 15 }
                            PhoneTouchArea {
                                objectName: "copyLinkIdArea"
                                onClicked: phone.copyLinkId()
                            }
                        }
                    }
                }
                PagesGlyph {
                    id: chevron
                    anchors.right: parent.right
                    anchors.rightMargin: 16
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "\ue5cc"
                    size: 22
                    color: Theme.chevron
                }
            }

            ProfilePreferencesSection { Layout.fillWidth: true }

            IosSection {
                Layout.fillWidth: true
                IosListTile {
                    objectName: "entryHistory"
                    title: Texts.languageCode, Texts.t("history")
                    iconAsset: "profile.history"
                    showDivider: true
                    onTapped: screen.openPage(historyPage)
                }
                IosListTile {
                    objectName: "entryFeedback"
                    title: Texts.languageCode, Texts.t("feedback")
                    iconAsset: "profile.feedback"
                    showDivider: true
                    onTapped: Frame.openFeedbackMail(screen)
                }
                IosListTile {
                    objectName: "entryReview"
                    title: Texts.languageCode, Texts.t("appStoreReview")
                    iconAsset: "profile.appReview"
                    onTapped: ProfilePage.openLink(ProfilePage.link("review"), screen)
                }
            }

            IosSection {
                Layout.fillWidth: true
                IosListTile {
                    objectName: "entryCommunity"
                    title: Texts.languageCode, Texts.t("joinUserCommunity")
                    iconAsset: "profile.groupChat"
                    onTapped: screen.openPage(communityPage)
                }
            }

            IosSection {
                Layout.fillWidth: true
                header: Texts.languageCode, Texts.t("moreApps")
                IosListTile {
                    objectName: "entryTarvell"
                    title: Texts.languageCode, Texts.t("tarvellApp")
                    subtitle: Texts.languageCode, Texts.t("tarvellSubtitle")
                    iconAsset: "profile.tarvell"
                    showDivider: true
                    onTapped: ProfilePage.openApp("tarvell", screen)
                }
                IosListTile {
                    objectName: "entryPellory"
                    title: Texts.languageCode, Texts.t("pelloryApp")
                    subtitle: Texts.languageCode, Texts.t("pellorySubtitle")
                    iconAsset: "profile.pellory"
                    onTapped: ProfilePage.openApp("pellory", screen)
                }
            }

            IosSection {
                Layout.fillWidth: true
                IosListTile {
                    objectName: "entryWebsite"
                    title: Texts.languageCode, Texts.t("officialWebsite")
                    subtitle: Texts.languageCode, Texts.t("officialWebsiteSubtitle")
                    subtitleColor: "#FF3B30"
                    subtitleWeight: Font.DemiBold
                    iconAsset: "profile.website"
                    showDivider: true
                    onTapped: ProfilePage.openLink(ProfilePage.link("website"), screen)
                }
                IosListTile {
                    objectName: "entryPrivacy"
                    title: Texts.languageCode, Texts.t("privacyPolicy")
                    iconAsset: "profile.privacy"
                    showDivider: true
                    onTapped: ProfilePage.openLink(ProfilePage.link("privacy"), screen)
                }
                IosListTile {
                    objectName: "entryTerms"
                    title: Texts.languageCode, Texts.t("termsOfUse")
                    iconAsset: "profile.terms"
                    showDivider: true
                    onTapped: ProfilePage.openLink(ProfilePage.link("terms"), screen)
                }
                IosListTile {
                    objectName: "entrySupport"
                    title: Texts.languageCode, Texts.t("technicalSupport")
                    iconAsset: "profile.support"
                    onTapped: ProfilePage.openLink(ProfilePage.link("support"), screen)
                }
            }

            IosSection {
                Layout.fillWidth: true
                Layout.topMargin: 24 - column.spacing
                IosListTile {
                    objectName: "entryAbout"
                    title: Texts.languageCode, Texts.t("aboutVelmora")
                    iconAsset: "profile.about"
                    onTapped: about.open()
                }
            }

            HiddenDiagnosticsUnlock {
                objectName: "profileVersion"
                Layout.alignment: Qt.AlignHCenter
                text: "Parlio v1.0.4"
            }
            Item { Layout.preferredHeight: 120 - column.spacing; Layout.fillWidth: true }
        }
    }

    Popup {
        id: about
        objectName: "aboutDialog"
        anchors.centerIn: parent
        width: Math.min(320, screen.width - 48)
        modal: true
        focus: true // Escape reaches only a popup with the focus
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        padding: 20
        background: DialogSurface { radius: 14 }
        contentItem: ColumnLayout {
            spacing: 10
            Text {
                text: "Parlio"
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.titleLarge.size
                font.weight: Font.Bold
            }
            Text {
                text: "1.0.4"
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyMedium.size
            }
            Text {
                objectName: "aboutLegalese"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: Texts.languageCode, Texts.t("appLegalese")
                color: Theme.secondaryText
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySmall.size
            }
            Text {
                objectName: "aboutClose"
                Layout.alignment: Qt.AlignRight
                text: Texts.languageCode, Texts.t("close")
                color: Theme.accent
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodyLarge.size
                PhoneTouchArea { objectName: "aboutCloseArea"; onClicked: about.close() }
            }
        }
    }
}
