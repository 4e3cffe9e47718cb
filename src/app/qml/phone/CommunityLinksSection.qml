import QtQuick
import QtQuick.Layouts
import Parlio
import Parlio.Core

// The community's four places. The two group chats ask first; Reddit and Discord open at once.
IosSection {
    id: section
    IosListTile {
        objectName: "communityTelegram"
        title: Texts.languageCode, Texts.t("joinGroupChat")
        iconAsset: "profile.groupChat"
        showDivider: true
        onTapped: ProfilePage.joinTelegramGroup(section)
    }
    IosListTile {
        objectName: "communityWhatsApp"
        title: Texts.languageCode, Texts.t("joinWhatsAppGroup")
        iconAsset: "profile.whatsapp"
        showDivider: true
        onTapped: ProfilePage.joinWhatsAppGroup(section)
    }
    IosListTile {
        objectName: "communityReddit"
        title: Texts.languageCode, Texts.t("redditCommunity")
        iconAsset: "profile.reddit"
        showDivider: true
        onTapped: ProfilePage.openLink(ProfilePage.link("reddit"), section)
    }
    IosListTile {
        objectName: "communityDiscord"
        title: Texts.languageCode, Texts.t("discordChannel")
        iconAsset: "profile.discord"
        onTapped: ProfilePage.openLink(ProfilePage.link("discord"), section)
    }
}
