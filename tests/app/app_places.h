#pragma once

#include <QPointer>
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
#include "support/text_fit.h"
#include "utils/clock.h"

// The places of a layout (its screens, sheets and dialogs) filled with data that shows every kind
// of label, for the text measurements and the pictures. The phone and the desktop list their own
// places over the same data.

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

class AppPlaces {
public:
    inline static const QString kChatPeer = QStringLiteral("od-windows-peer1");

    DesktopPageFixture app;
    PlacesDiscoverySource discovery;
    FakeWebTransferSource web;

    AppPlaces() = default;
    AppPlaces(const AppPlaces&) = delete;
    AppPlaces& operator=(const AppPlaces&) = delete;
    virtual ~AppPlaces() = default;

    bool start() {
        if (!app.start()) {
            return false;
        }
        dropFrameHome();
        app.root->pages().discovery().setSource(discovery);
        app.root->pages().webTransfer().setSource(web);
        app.setLanguage(QStringLiteral("en"));
        return true;
    }
    void stop() { app.stop(); }
    // Back to the light theme in English.
    void restoreLook() {
        app.root->state().setThemeMode(ThemeMode::light);
        app.setLanguage(QStringLiteral("en"));
    }
    // After a row: every row sets its own look and fills the places anew, so a row that passed
    // leaves the look as it is for the next (a language switch rebuilds every text); a failed row
    // may have stopped anywhere, so what it opened closes and the look goes back.
    void afterRow() {
        if (QTest::currentTestFailed()) {
            closeAll();
            restoreLook();
        }
    }

    // The frame's own home (the splash, and a whole shell it loads behind itself) is hidden under
    // the places, yet it went on building that second shell asynchronously while the first rows
    // ran (on a loaded machine its completion in the middle of a row's history change crashed in
    // Qt's layouts), and its dialogs opened over the window as well. It goes once nothing of it is
    // loading; the frame's confirmation dialog, which places use, is waited for too.
    void dropFrameHome() {
        QQuickItem* frame = app.root->rootObject();
        for (const char* name : {"splashNext", "confirmDialogLoader"}) {
            if (auto* loader = frame->findChild<QQuickItem*>(QString::fromLatin1(name))) {
                constexpr int kLoading = 2; // Loader.Loading
                QTest::qWaitFor([loader]() { return loader->property("status").toInt() != kLoading; }, 60000);
            }
        }
        frame->setProperty("home", QVariant::fromValue<QQmlComponent*>(nullptr));
        app.settle();
    }

    // Places any QML item (with the controls imported) as the page, at that size.
    QQuickItem* placeSource(const QString& body, QSize size) { return app.placeSource(body, size); }

    // Everything the screens show at once: nearby devices with the permission hint, a chat with
    // bubbles of every kind of control, a history, and a browser session with uploads; a layout
    // adds what only it shows.
    void fillScreens() {
        discovery.scanning = true;
        discovery.devices = {device(1, true), device(2, false), device(3, true)};
        discovery.devices[1].name = QStringLiteral("A device with a name far too long for a marker");
        discovery.states.clear();
        fillMore();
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
        records << moreRecords(now);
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

    // A place, each a page source with what it opens over itself.
    struct Place {
        QString name;
        QString source;
        std::function<void()> open;
    };
    virtual QList<Place> places() = 0;

    // Opens the popup `popupName` by a click on the item `itemName` of the page.
    std::function<void()> clickOpens(const char* itemName, const char* popupName) {
        return [this, itemName, popupName]() {
            // Guarded: the click lets events through, and a view may rebuild the row it hit.
            QPointer<QQuickItem> control = DesktopPageFixture::findItem(app.page, QString::fromLatin1(itemName));
            QVERIFY2(control, itemName);
            app.click(control);
            // The control's own popup first: repeated rows each have one of that name.
            QPointer<QObject> popup = objectIn(control, QString::fromLatin1(popupName));
            if (!popup) {
                popup = objectIn(app.root->contentItem(), QString::fromLatin1(popupName));
            }
            QTRY_VERIFY(popup && popup->property("opened").toBool());
        };
    }
    // Opens the popup `popupName` of the page as its own control would.
    std::function<void()> opens(const char* popupName) {
        return [this, popupName]() {
            QPointer<QObject> popup = objectIn(app.page, QString::fromLatin1(popupName));
            QVERIFY2(popup, popupName);
            QMetaObject::invokeMethod(popup, "open");
            QTRY_VERIFY(popup && popup->property("opened").toBool());
        };
    }
    // By objectName anywhere under an item: its QObject children (popups made there) and the
    // visual tree (delegates of views, which have no QObject parent).
    static QObject* objectIn(QQuickItem* item, const QString& name) {
        if (!item) {
            return nullptr;
        }
        if (QObject* found = item->findChild<QObject*>(name)) {
            return found;
        }
        for (QQuickItem* child : item->childItems()) {
            if (child->objectName() == name) {
                return child;
            }
            if (QObject* found = objectIn(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // The confirmation dialog over the page.
    std::function<void()> asksToConfirm() {
        return [this]() {
            const AppTexts& t = app.root->texts();
            app.root->confirmation().ask(t.t(QStringLiteral("deleteConversation")),
                                           t.t(QStringLiteral("deleteConversationWarning")),
                                           t.t(QStringLiteral("delete")), true);
            app.settle();
        };
    }

    // Places it filled at that size and opens what it opens; false when the page could not be made.
    bool show(const Place& place, QSize size) {
        fillScreens();
        // Places that open over the same page reuse it: making a whole shell costs more than the rest.
        if ((!app.page || place.source != m_source || size != m_size) && !placeSource(place.source, size)) {
            return false;
        }
        m_source = place.source;
        m_size = size;
        if (place.name.contains(QLatin1String("chat"))) {
            QTest::qWait(150); // its second scroll to the newest end
        }
        settleLayout();
        if (place.open) {
            place.open();
        }
        settleLayout();
        return true;
    }
    // Frames until the texts stand still: a loaded machine may leave a scroll, a timer, a polish or
    // delegates released by it (deleted later) for after the first frame.
    void settleLayout() {
        QList<QRectF> before;
        for (int round = 0; round < 40; ++round) {
            // Released delegates go before the frame that is measured.
            app.settle(QEvent::DeferredDelete);
            QList<QRectF> now = TextFit::textRects(app.root->contentItem());
            if (round > 0 && now == before) {
                return;
            }
            before = std::move(now);
            QTest::qWait(30);
        }
        qWarning("the texts of the window never came to rest");
    }
    // Closes what a place opened over the page or the window.
    void closeAll() {
        if (app.root->confirmation().isOpen()) {
            app.root->confirmation().answer(false);
        }
        // Popups made over the window, and those of the page and its delegates (which have no
        // QObject parent, so only the visual tree reaches them).
        // Closing one may take others with it, so each is held by a guard.
        QList<QPointer<QObject>> popups;
        const auto keep = [&popups](const QList<QObject*>& objects) {
            for (QObject* object : objects) {
                if (object->inherits("QQuickPopup")) {
                    popups.append(object);
                }
            }
        };
        keep(app.root->contentItem()->findChildren<QObject*>());
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
            keep(item->children());
            for (QQuickItem* child : item->childItems()) {
                collect(child);
            }
        };
        if (app.page) {
            collect(app.page);
        }
        for (const QPointer<QObject>& popup : popups) {
            if (popup && popup->property("visible").toBool()) {
                QMetaObject::invokeMethod(popup, "close");
            }
        }
        app.settle();
    }

protected:
    QString m_source;
    QSize m_size;

    // What a layout shows beyond the common data: more devices or links, more conversations.
    virtual void fillMore() {}
    virtual QList<TransferMessage> moreRecords(const DateTime&) { return {}; }
};
