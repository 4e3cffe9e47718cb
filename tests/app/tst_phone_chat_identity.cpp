#include <QQuickItem>
#include <QtTest>

#include <qcoro/qcorosignal.h>

#include "app/discovery/discovery_page_model.h"
#include "app/discovery/discovery_page_source.h"
#include "app/page_models.h"
#include "app/phone/phone_shell_model.h"
#include "app_places.h"
#include "desktop_page_fixture.h"
#include "state/changes/change_bus.h"
#include "state/contacts/contact_book.h"

namespace {

constexpr int kPhoneWidth = 390;
constexpr int kPhoneHeight = 844;

// Holds connection attempts until the test ends them.
class LinkGate final : public QObject {
    Q_OBJECT

signals:
    void ended(bool linked);
};

// Two nearby devices; an attempt to a device named in `held` runs until `gate` ends it.
class HeldLinkSource final : public DiscoveryPageSource {
public:
    QList<Contact> devices;
    QHash<QString, PeerLinkState> states;
    QStringList held;
    LinkGate gate;

    bool isScanning() const override { return true; }
    QList<Contact> discoverableContacts() const override { return devices; }
    PeerLinkState connectionStateFor(const QString& id) const override {
        return states.value(id, PeerLinkState::disconnected);
    }
    void setScanning(bool) override {}
    QCoro::Task<bool> connectToPeer(QString id) override {
        if (held.contains(id)) {
            states[id] = PeerLinkState::connecting;
            const bool linked = co_await qCoro(&gate, &LinkGate::ended);
            states[id] = linked ? PeerLinkState::connected : PeerLinkState::failed;
            co_return linked;
        }
        states[id] = PeerLinkState::connected;
        co_return true;
    }
    void selectContact(const QString&) override {}
};

TransferMessage textFrom(const QString& contact, int n) {
    TransferMessage m = testMessage(TransferKind::text, TransferDirection::incoming, TransferStatus::received);
    m.id = QStringLiteral("%1-t%2").arg(contact).arg(n);
    m.contactId = contact;
    m.text = QStringLiteral("Hello from %1").arg(contact);
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000 + qint64(n) * 1'000'000);
    return m;
}

} // namespace

// Which chat the phone shows: every chat opens a screen of its own, so text typed for one contact
// never ends up under another's title, and only the chat in front counts as viewed.
class PhoneChatIdentityTest final : public QObject {
    Q_OBJECT

    DesktopPageFixture m_app;
    HeldLinkSource m_discovery;
    const QString m_a = device(1, true).id;
    const QString m_b = device(2, true).id;

    QQuickItem* item(QQuickItem* in, const char* name) const {
        return DesktopPageFixture::findItem(in, QString::fromLatin1(name));
    }
    QList<QQuickItem*> chatScreens() const {
        QList<QQuickItem*> out;
        const std::function<void(QQuickItem*)> collect = [&](QQuickItem* at) {
            for (QQuickItem* child : at->childItems()) {
                if (child->objectName() == QLatin1String("chatScreen")) {
                    out.append(child);
                }
                collect(child);
            }
        };
        if (m_app.page) {
            collect(m_app.page);
        }
        return out;
    }
    QQuickItem* shownChat() const {
        QQuickItem* shown = nullptr;
        for (QQuickItem* screen : chatScreens()) {
            if (screen->isVisible()) {
                if (shown) {
                    return nullptr; // two chats on screen at once is a fault of its own
                }
                shown = screen;
            }
        }
        return shown;
    }
    QQuickItem* chatOf(const QString& contact) const {
        for (QQuickItem* screen : chatScreens()) {
            if (screen->property("contactId").toString() == contact) {
                return screen;
            }
        }
        return nullptr;
    }
    QString fieldText(QQuickItem* screen) const {
        QQuickItem* field = item(screen, "phoneComposerField");
        return field ? field->property("text").toString() : QStringLiteral("<no field>");
    }
    QString titleOf(QQuickItem* screen) const {
        QQuickItem* title = item(screen, "chatTitle");
        return title ? title->property("text").toString() : QStringLiteral("<no title>");
    }
    // Whether the state counts `contact` as viewed: an item arriving now stays read.
    bool viewed(const QString& contact) {
        ContactBook& contacts = m_app.root->state().contacts();
        contacts.markContactRead(contact);
        contacts.countIncomingItem(contact);
        const bool read = m_app.root->state().unreadCountFor(contact) == 0;
        contacts.markContactRead(contact);
        return read;
    }
    bool connectingShown(const QString& contact) const {
        QQuickItem* marker = DesktopPageFixture::findItem(m_app.page, QStringLiteral("radarMarker_") + contact);
        return marker && marker->property("connecting").toBool();
    }
    void tapMarker(const QString& contact) {
        QQuickItem* marker = DesktopPageFixture::findItem(m_app.page, QStringLiteral("radarMarker_") + contact);
        QVERIFY2(marker && marker->isVisible(), qPrintable(contact));
        m_app.click(marker);
    }

private slots:
    void initTestCase() {
        qunsetenv("XDG_CURRENT_DESKTOP");
        qunsetenv("QT_QUICK_CONTROLS_MOBILE");
        QVERIFY(m_app.start());
        m_app.root->findChild<PhoneShellModel*>()->setTimeScale(0);
        m_app.root->pages().discovery().setSource(m_discovery);
        m_app.setLanguage(QStringLiteral("en"));
    }
    void cleanupTestCase() { m_app.stop(); }
    void cleanup() {
        const QStringList warnings = QmlWarnings::take();
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // With B's chat open and text in its field, a chat opens meanwhile in each way there is.
    void aChatOpenedMeanwhileShowsItsOwnScreen_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("opensA"); // else the chat in front is asked for again
        QTest::newRow("late link of A") << "late link" << true;
        QTest::newRow("chat list row of A") << "chat list" << true;
        QTest::newRow("the frame asked for A (as a notification would)") << "frame" << true;
        QTest::newRow("late link of B, already in front") << "late link" << false;
        QTest::newRow("chat list row of B, already in front") << "chat list" << false;
    }
    void aChatOpenedMeanwhileShowsItsOwnScreen() {
        QFETCH(QString, way);
        QFETCH(bool, opensA);
        const QString asked = opensA ? m_a : m_b;
        m_app.setHistory({textFrom(m_a, 1), textFrom(m_b, 2)});
        m_discovery.devices = {device(1, true), device(2, true)};
        m_discovery.states.clear();
        m_discovery.held.clear();
        m_app.root->pages().discovery().refresh();
        QVERIFY(m_app.place(QStringLiteral("MobileShell"), kPhoneWidth, kPhoneHeight));
        m_app.resize(kPhoneWidth, kPhoneHeight);

        // The asked-for device is tapped first and links late; B links at once and opens.
        if (way == QLatin1String("late link")) {
            m_discovery.held = {asked};
            tapMarker(asked);
            QVERIFY(chatScreens().isEmpty());
            // The card of the device tapped shows that its link is being made.
            m_app.root->pages().discovery().refresh();
            m_app.settle();
            QVERIFY(connectingShown(asked));
            if (!opensA) {
                // B links for a second tap first, which opens it; the first tap still waits.
                m_discovery.held.clear();
                m_discovery.states[m_b] = PeerLinkState::connected;
            }
        }
        tapMarker(m_b);
        QTRY_VERIFY(shownChat());
        QCOMPARE(shownChat()->property("contactId").toString(), m_b);
        QQuickItem* chatB = shownChat();
        item(chatB, "phoneComposerField")->setProperty("text", QStringLiteral("words for B"));
        m_app.settle();
        QTRY_VERIFY(viewed(m_b));
        QCOMPARE(m_app.root->state().selectedContactId().value_or(QString()), m_b);

        if (way == QLatin1String("late link")) {
            emit m_discovery.gate.ended(true);
            m_app.root->pages().discovery().refresh();
            m_app.settle();
            QVERIFY(!connectingShown(asked));
        } else if (way == QLatin1String("chat list")) {
            QQuickItem* row = DesktopPageFixture::findItem(m_app.page, QStringLiteral("contactRow-") + asked);
            QVERIFY(row);
            QVERIFY(QMetaObject::invokeMethod(row, "tapped"));
        } else {
            QVERIFY(QMetaObject::invokeMethod(m_app.page, "openChat", Q_ARG(QVariant, asked)));
        }
        m_app.settle();
        m_app.settle();

        // The screen shown is the one asked for, with its own field.
        QQuickItem* shown = shownChat();
        QVERIFY(shown);
        QCOMPARE(shown->property("contactId").toString(), asked);
        QCOMPARE(titleOf(shown), asked);
        QCOMPARE(fieldText(shown), opensA ? QString() : QStringLiteral("words for B"));
        QCOMPARE(chatScreens().size(), opensA ? 2 : 1);
        // B's text never sits under A's title.
        for (QQuickItem* screen : chatScreens()) {
            if (fieldText(screen) == QLatin1String("words for B")) {
                QCOMPARE(titleOf(screen), m_b);
                QCOMPARE(screen->property("contactId").toString(), m_b);
            }
        }
        QCOMPARE(chatB, chatOf(m_b));
        QCOMPARE(fieldText(chatB), QStringLiteral("words for B"));
        // The viewing report follows the screen shown.
        QTRY_VERIFY(viewed(asked));
        QCOMPARE(viewed(m_b), !opensA);
        QCOMPARE(viewed(m_a), opensA);
        QCOMPARE(m_app.root->state().selectedContactId().value_or(QString()), asked);
        m_app.savePng(QStringLiteral("phone-chat-identity-%1-%2.png").arg(way.section(' ', -1), opensA ? "a" : "b"));

        // Back from A: B again, with its text, and viewed again.
        if (opensA) {
            m_app.click(item(shown, "chatBackButton"));
            m_app.settle();
            QCOMPARE(shownChat(), chatB);
            QCOMPARE(fieldText(chatB), QStringLiteral("words for B"));
            QTRY_VERIFY(viewed(m_b));
            QVERIFY(!viewed(m_a));
            QCOMPARE(m_app.root->state().selectedContactId().value_or(QString()), m_b);
        }
        m_app.click(item(chatB, "chatBackButton"));
        m_app.settle();
        QVERIFY(chatScreens().isEmpty());
        QVERIFY(!viewed(m_a));
        QVERIFY(!viewed(m_b));
    }
};

QTEST_MAIN(PhoneChatIdentityTest)
#include "tst_phone_chat_identity.moc"
