#pragma once

#include "app/desktop/desktop_shell_model.h"
#include "app_places.h"
#include "support/picture_avatar.h"

// The desktop's places: the shell on each of its pages, the chats list with no conversation,
// and every dialog and menu, at the window sizes the layout changes at.
class DesktopPlaces final : public AppPlaces {
public:
    // Wide sidebar with a 320 px list, compact sidebar with a 260 px list, and the narrowest
    // window the host allows a little above (list or conversation, compact top bar).
    static QList<QSize> windowSizes() { return {QSize(1280, 800), QSize(1000, 720), QSize(800, 600)}; }

    // The chat scrolls to its end twice when it is shown (after the frame, and again a little later).
    static constexpr int kChatScrollMs = 450;

    // Long names beside the time, the longest state words and the radar's cards.
    inline static const QStringList kLongPeers{QStringLiteral("Windows-04 workstation of the design team"),
                                               QStringLiteral("Anna's MacBook Pro in the meeting room")};

    QList<Place> places() override {
        const auto onPage = [this](DesktopShellModel::Page page) {
            return [this, page]() {
                app.root->shell().selectPage(page);
                if (page == DesktopShellModel::Chats) {
                    QTest::qWait(kChatScrollMs);
                }
                app.settle();
            };
        };
        const auto onPageThen = [onPage](DesktopShellModel::Page page, std::function<void()> then) {
            return [onPage, page, then]() {
                onPage(page)();
                then();
            };
        };
        const QString shell = QStringLiteral("DesktopShell {}");
        return {
            {"discovery", shell, onPage(DesktopShellModel::Discovery)},
            {"chats", shell, onPage(DesktopShellModel::Chats)},
            {"chats-empty", shell,
             [this, onPage]() {
                 app.setHistory({});
                 onPage(DesktopShellModel::Chats)();
             }},
            {"chats-row-menu", shell,
             onPageThen(DesktopShellModel::Chats,
                        [this, open = clickOpens("chatRowMenuFace", "chatRowMenu")]() {
                            // A narrow window shows the conversation: back to the list first.
                            QQuickItem* back = DesktopPageFixture::findItem(app.page, QStringLiteral("conversationBack"));
                            if (back && back->isVisible()) {
                                app.click(back);
                            }
                            open();
                        })},
            {"web-transfer", shell, onPage(DesktopShellModel::WebTransfer)},
            {"history", shell, onPage(DesktopShellModel::History)},
            {"me", shell, onPage(DesktopShellModel::Me)},
            {"me-avatar", shell, onPageThen(DesktopShellModel::Me, clickOpens("changeAvatarButton", "avatarDialog"))},
            {"settings", shell, onPage(DesktopShellModel::Settings)},
            {"settings-language", shell, onPageThen(DesktopShellModel::Settings, opens("languageDialog"))},
            {"settings-theme", shell, onPageThen(DesktopShellModel::Settings, opens("themeDialog"))},
            {"settings-receive", shell,
             onPageThen(DesktopShellModel::Settings, opens("receiveLocationDialog"))},
            {"settings-edit-profile", shell,
             onPageThen(DesktopShellModel::Settings, clickOpens("settingsEditProfile", "profileDialog"))},
            {"help", shell,
             [this, onPage]() {
                 onPage(DesktopShellModel::Discovery)();
                 app.root->shell().showHelp();
                 app.settle();
             }},
            {"notifications", shell,
             [this, onPage]() {
                 onPage(DesktopShellModel::Chats)();
                 app.root->shell().showNotifications();
                 app.settle();
             }},
            {"confirmation", shell,
             [this, onPage, confirm = asksToConfirm()]() {
                 onPage(DesktopShellModel::Chats)();
                 confirm();
             }},
        };
    }

protected:
    void fillMore() override {
        // Picture avatars, whose corners the views must round.
        const QString picture = pictureAvatar(QColor(0xE0, 0x7A, 0x2F));
        if (app.root->state().profile().avatarImageBase64 != picture) {
            UserProfileChanges changes;
            changes.avatarImageBase64 = picture;
            app.root->state().updateProfile(app.root->state().profile().copyWith(changes));
        }
        discovery.devices[2].avatarImageBase64 = pictureAvatar(QColor(0x2F, 0xA0, 0x6A));
        discovery.devices[0].name = kLongPeers[0];
        discovery.devices[2].name = kLongPeers[1];
        for (Contact& shown : discovery.devices) {
            shown.deviceName = QStringLiteral("Windows 11 Pro");
        }
        discovery.states[discovery.devices[0].id] = PeerLinkState::connecting;
        discovery.states[discovery.devices[1].id] = PeerLinkState::failed;
        discovery.states[discovery.devices[2].id] = PeerLinkState::connected;
    }
    // Older conversations with long names, under the one the chat shows.
    QList<TransferMessage> moreRecords(const DateTime& now) override {
        QList<TransferMessage> out;
        for (int i = 0; i < kLongPeers.size(); ++i) {
            TransferMessage m = record(QStringLiteral("older-%1").arg(i), TransferKind::text,
                                       TransferDirection::incoming, TransferStatus::received,
                                       DateTime::fromQDateTime(now.toQDateTime().addSecs(-3600 * (i + 2))));
            m.contactId = kLongPeers[i];
            m.text = QStringLiteral("Are the slides for tomorrow's meeting ready to share?");
            out << m;
        }
        return out;
    }
};
