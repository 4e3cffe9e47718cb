/*
 * Lists the phone layout's screens as named places, each with the QML source to place and, where
 * that is not enough, a step to run on it. The steps look for items in the page held by `app`, so
 * that page must be in the window before they run. Several places share one source and differ in
 * their step: the settings sheets all begin with the plain settings screen and open by a click. A
 * step may also change state outside the page, such as `web` or the history.
 */
#pragma once

#include "app_places.h"

// The phone's places: every screen, sheet and dialog of the phone layout.
class PhonePlaces final : public AppPlaces {
public:
    // The narrow phone the texts are measured on, and the common one.
    static constexpr int kNarrowWidth = 360;
    static constexpr int kNarrowHeight = 740;
    static constexpr int kWideWidth = 390;
    static constexpr int kWideHeight = 844;

    // Four chat-list rows, one per link state, with a long name and preview.
    static QString contactRows() {
        QString rows;
        // The two lists pair up by position, and the loop runs over `states`, so a new state needs
        // its text key at the same index in `keys`.
        const QStringList states{"disconnected", "connecting", "connected", "failed"};
        const QStringList keys{"notConnected", "connecting", "connected", "connectionFailedRescan"};
        for (int i = 0; i < states.size(); ++i) {
            // The first arg(i) fills every %1, the two-argument call fills %2 and %3 in one pass,
            // and the last one fills %4. For i = 2 the row gets contactId "c2", linkState
            // "connected" and 120 unread, where the other rows have 0.
            rows += QStringLiteral(
                        "PhoneContactRow { width: parent.width; index: %1; contactId: \"c%1\"; "
                        "name: \"Workstation of the design team %1\"; avatarAsset: \"\"; avatarImageBase64: \"\"; "
                        "platform: \"windows\"; online: true; linkState: \"%2\"; trusted: false; "
                        "linkText: Texts.t(\"%3\"); preview: Texts.t(\"mePrefix\") + \"holiday-photos-2026.zip\"; "
                        "timeText: Texts.t(\"minutesAgo\").replace(\"{value}\", \"59\"); unreadCount: %4 }\n")
                        .arg(i)
                        .arg(states[i], keys[i])
                        .arg(i == 2 ? 120 : 0);
        }
        // With 16 px left free on both sides, a 360 px wide page gives rows of 328 px.
        return QStringLiteral("Rectangle { color: Theme.background\n Column { x: 16; y: 20; width: parent.width - 32; "
                              "spacing: 8\n%1 } }")
            .arg(rows);
    }
    QList<Place> places() override {
        return {
            {"shell-discovery", "MobileShell { currentIndex: 0 }", {}},
            {"shell-chats", "MobileShell { currentIndex: 1 }", {}},
            {"shell-web-transfer", "MobileShell { currentIndex: 2 }", {}},
            {"shell-web-transfer-start", "MobileShell { currentIndex: 2 }",
             [this]() {
                 // The flag is changed before refresh(), so that the refresh finds the inactive
                 // state; this is what sets the place apart from "shell-web-transfer", which has
                 // the same source.
                 web.active = false;
                 app.root->pages().webTransfer().refresh();
                 app.settle();
             }},
            {"shell-me", "MobileShell { currentIndex: 3 }", {}},
            {"contact-rows", contactRows(), {}},
            {"chat", QStringLiteral("ChatScreen { contactId: \"%1\" }").arg(kChatPeer), {}},
            {"chat-attachments", QStringLiteral("ChatScreen { contactId: \"%1\" }").arg(kChatPeer),
             [this]() {
                 QPointer<QQuickItem> button =
                     DesktopPageFixture::findItem(app.page, QStringLiteral("transferPanelButton"));
                 QVERIFY(button);
                 app.click(button);
                 QTRY_VERIFY(DesktopPageFixture::findItem(app.page, QStringLiteral("phoneTransferPanel"))->isVisible());
             }},
            {"profile", "ProfileScreen {}", {}},
            {"settings", "PhoneSettingsScreen {}", {}},
            {"settings-language", "PhoneSettingsScreen {}", clickOpens("rowLanguage", "languageSheet")},
            {"settings-theme", "PhoneSettingsScreen {}", clickOpens("rowAppearance", "themeSheet")},
            {"settings-receive", "PhoneSettingsScreen {}", clickOpens("rowReceiveLocation", "receiveSheet")},
            {"profile-editor", "PhoneProfileEditScreen {}", {}},
            {"profile-editor-avatar", "PhoneProfileEditScreen {}", clickOpens("rowAvatar", "avatarSheet")},
            {"history", "PhoneHistoryScreen {}", {}},
            {"history-empty", "PhoneHistoryScreen {}", [this]() { app.setHistory({}); }},
            {"community", "CommunityScreen {}", {}},
            {"confirmation", "ProfileScreen {}", asksToConfirm()},
        };
    }
};
