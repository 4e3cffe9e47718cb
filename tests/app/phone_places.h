#pragma once

#include <QQmlComponent>
#include <QQuickItem>
#include <QtTest>
#include <functional>

#include "app/discovery/discovery_page_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/page_models.h"
#include "app/views/confirmation_dialog.h"
#include "app/web_transfer/web_transfer_screen_model.h"
#include "desktop_page_fixture.h"
#include "support/fake_web_transfer_source.h"
#include "support/test_messages.h"
#include "utils/clock.h"

// The phone's places (every screen, sheet and dialog of the phone layout) filled with data that
// shows every kind of label, for the text measurements and the pictures.

inline Contact device(int i, bool online) {
    Contact c;
    c.id = QStringLiteral("od-windows-phone%1").arg(i);
    c.name = QStringLiteral("Phone %1").arg(i);
    c.platform = i % 2 ? DevicePlatform::android : DevicePlatform::windows;
    c.isOnline = online;
    return c;
}

inline TransferMessage record(const QString& id, TransferKind kind, TransferDirection direction, TransferStatus status,
                       const DateTime& time) {
    TransferMessage m = testMessage(kind, direction, status);
    m.id = id;
    m.contactId = QStringLiteral("od-windows-peer1");
    m.timestamp = time;
    m.fileName = id + QStringLiteral(".bin");
    m.bytes = 2048;
    return m;
}

// Nearby devices for the places; a connection attempt links at once.
class PlacesDiscoverySource final : public DiscoveryPageSource {
public:
    bool scanning = false;
    QList<Contact> devices;
    QHash<QString, PeerLinkState> states;

    bool isScanning() const override { return scanning; }
    QList<Contact> discoverableContacts() const override { return scanning ? devices : QList<Contact>(); }
    PeerLinkState connectionStateFor(const QString& id) const override {
        return states.value(id, PeerLinkState::disconnected);
    }
    void setScanning(bool on) override { scanning = on; }
    QCoro::Task<bool> connectToPeer(QString id) override {
        states[id] = PeerLinkState::connected;
        co_return true;
    }
    void selectContact(const QString&) override {}
};

class PhonePlaces {
public:
    // The narrow phone the texts are measured on, and the common one.
    static constexpr int kNarrowWidth = 360;
    static constexpr int kNarrowHeight = 740;
    static constexpr int kWideWidth = 390;
    static constexpr int kWideHeight = 844;
    inline static const QString kChatPeer = QStringLiteral("od-windows-peer1");

    DesktopPageFixture app;
    PlacesDiscoverySource discovery;
    FakeWebTransferSource web;

    bool start() {
        if (!app.start()) {
            return false;
        }
        app.root->pages().discovery().setSource(discovery);
        app.root->pages().webTransfer().setSource(web);
        app.setLanguage(QStringLiteral("en"));
        return true;
    }
    void stop() { app.stop(); }

    // Places any QML item (with the controls imported) as the page, at that size.
    QQuickItem* placeSource(const QString& body, QSize size) {
        delete app.page;
        QQmlComponent component(app.root->engine());
        component.setData(
            ("import QtQuick\nimport QtQuick.Controls.Basic\nimport Parlio\nimport Parlio.Core\n" + body).toUtf8(),
            QUrl());
        app.page = qobject_cast<QQuickItem*>(component.create());
        if (!app.page) {
            qWarning("%s", qPrintable(component.errorString()));
            return nullptr;
        }
        app.page->setParentItem(app.root->contentItem());
        app.page->setZ(50);
        app.resize(size.width(), size.height());
        return app.page;
    }

    // Everything the phone screens show at once: nearby devices with the permission hint, a chat
    // with bubbles of every kind of control, a history, and a browser session with uploads.
    void fillScreens() {
        discovery.scanning = true;
        discovery.devices = {device(1, true), device(2, false), device(3, true)};
        discovery.devices[1].name = QStringLiteral("A device with a name far too long for a marker");
        discovery.states.clear();
        app.root->pages().discovery().refresh();
        if (app.fakes->discovery) {
            app.fakes->discovery->reportPermissionDenied();
        }
        const DateTime now = DateTime::nowLocal(Clock::system());
        // The bubbles with controls are the newest, so the chat shows them.
        const auto secondsLater = [&now](int seconds) {
            DateTime later = now;
            later.micros += seconds * 1'000'000LL;
            return later;
        };
        TransferMessage pending = record(QStringLiteral("pending"), TransferKind::file, TransferDirection::incoming,
                                         TransferStatus::pending, secondsLater(4));
        TransferMessage received = record(QStringLiteral("received-folder"), TransferKind::folderZip,
                                          TransferDirection::incoming, TransferStatus::received, secondsLater(3));
        received.localPath = app.home.filePath(QStringLiteral("Downloads/Parlio/received-folder"));
        received.folderFiles = {TransferFileRecord{QStringLiteral("a.txt"), 5, TransferFileStatus::completed}};
        TransferMessage failed = record(QStringLiteral("failed-send"), TransferKind::file,
                                        TransferDirection::outgoing, TransferStatus::failed, secondsLater(2));
        failed.localPath = app.home.filePath(QStringLiteral("gone.bin"));
        TransferMessage text = record(QStringLiteral("text"), TransferKind::text, TransferDirection::incoming,
                                      TransferStatus::received, secondsLater(1));
        text.text = QStringLiteral("A message long enough to wrap over two lines of the bubble at least.");
        // Every day group, and under the image chip a group of four (two grid lines) over one of one.
        const auto daysAgo = [&now](int days) {
            return DateTime::fromQDateTime(now.toQDateTime().toLocalTime().addDays(-days));
        };
        QList<TransferMessage> records;
        for (const QString& id : {QStringLiteral("img-a"), QStringLiteral("img-b"), QStringLiteral("img-c"),
                                  QStringLiteral("img-d")}) {
            records.append(record(id, TransferKind::image, TransferDirection::incoming, TransferStatus::received, now));
        }
        records.append(record(QStringLiteral("audio-y"), TransferKind::audio, TransferDirection::outgoing,
                              TransferStatus::received, daysAgo(1)));
        records.append(record(QStringLiteral("img-y"), TransferKind::image, TransferDirection::incoming,
                              TransferStatus::received, daysAgo(1)));
        TransferMessage old = record(QStringLiteral("text-old"), TransferKind::text, TransferDirection::outgoing,
                                     TransferStatus::sent, daysAgo(5));
        old.text = QStringLiteral("See you tomorrow");
        records.prepend(old);
        // Newest last, as the chat lists them.
        records << text << failed << received << pending;
        app.setHistory(records);
        web.active = true;
        web.url = web.nextUrl;
        web.received = {WebTransferReceivedFile{QStringLiteral("u1"), QStringLiteral("holiday-photos-2026.zip"),
                                                  48'000'000, app.home.filePath(QStringLiteral("u1.zip")), 0}};
        web.shared = {WebTransferSharedFile{QStringLiteral("s1"), QStringLiteral("report.pdf"), 2048,
                                              app.home.filePath(QStringLiteral("report.pdf"))}};
        app.root->pages().webTransfer().refresh();
    }
    void emptyScreens() {
        web = FakeWebTransferSource();
        app.root->pages().webTransfer().refresh();
        app.setHistory({});
    }
    // Four chat-list rows, one per link state, with a long name and preview.
    static QString contactRows() {
        QString rows;
        const QStringList states{"disconnected", "connecting", "connected", "failed"};
        const QStringList keys{"notConnected", "connecting", "connected", "connectionFailedRescan"};
        for (int i = 0; i < states.size(); ++i) {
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
        return QStringLiteral("Rectangle { color: Theme.background\n Column { x: 16; y: 20; width: parent.width - 32; "
                              "spacing: 8\n%1 } }")
            .arg(rows);
    }
    // The phone's places, each a page source with what it opens over itself.
    struct Place {
        QString name;
        QString source;
        std::function<void()> open;
    };
    QList<Place> places() {
        const auto openSheet = [this](const char* row, const char* sheet) {
            return [this, row, sheet]() {
                app.click(DesktopPageFixture::findItem(app.page, QString::fromLatin1(row)));
                QObject* popup = app.popup(sheet);
                QTRY_VERIFY(popup && popup->property("opened").toBool());
            };
        };
        return {
            {"shell-discovery", "MobileShell { currentIndex: 0 }", {}},
            {"shell-chats", "MobileShell { currentIndex: 1 }", {}},
            {"shell-web-transfer", "MobileShell { currentIndex: 2 }", {}},
            {"shell-me", "MobileShell { currentIndex: 3 }", {}},
            {"contact-rows", contactRows(), {}},
            {"chat", QStringLiteral("ChatScreen { contactId: \"%1\" }").arg(kChatPeer), {}},
            {"profile", "ProfileScreen {}", {}},
            {"settings", "PhoneSettingsScreen {}", {}},
            {"settings-language", "PhoneSettingsScreen {}", openSheet("rowLanguage", "languageSheet")},
            {"settings-theme", "PhoneSettingsScreen {}", openSheet("rowAppearance", "themeSheet")},
            {"settings-receive", "PhoneSettingsScreen {}", openSheet("rowReceiveLocation", "receiveSheet")},
            {"profile-editor", "PhoneProfileEditScreen {}", {}},
            {"profile-editor-avatar", "PhoneProfileEditScreen {}", openSheet("rowAvatar", "avatarSheet")},
            {"history", "PhoneHistoryScreen {}", {}},
            {"history-empty", "PhoneHistoryScreen {}", [this]() { app.setHistory({}); }},
            {"community", "CommunityScreen {}", {}},
            {"confirmation", "ProfileScreen {}",
             [this]() {
                 const AppTexts& t = app.root->texts();
                 app.root->confirmation().ask(t.t(QStringLiteral("deleteConversation")),
                                                t.t(QStringLiteral("deleteConversationWarning")),
                                                t.t(QStringLiteral("delete")), true);
                 app.settle();
             }},
        };
    }
    // Places it filled at that size and opens what it opens; false when the page could not be made.
    bool show(const Place& place, QSize size) {
        fillScreens();
        if (!placeSource(place.source, size)) {
            return false;
        }
        if (place.name == QLatin1String("chat")) {
            QTest::qWait(150); // its second scroll to the newest end
        }
        app.settle();
        if (place.open) {
            place.open();
        }
        app.settle();
        return true;
    }
    // Closes what a place opened over the page.
    void closeAll() {
        if (app.root->confirmation().isOpen()) {
            app.root->confirmation().answer(false);
        }
        if (app.page) {
            for (QObject* popup : app.page->findChildren<QObject*>()) {
                if (popup->inherits("QQuickPopup") && popup->property("visible").toBool()) {
                    QMetaObject::invokeMethod(popup, "close");
                }
            }
        }
        app.settle();
    }
};
