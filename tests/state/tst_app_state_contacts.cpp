#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "state/app_state.h"
#include "state/contacts/contact_book.h"
#include "state/contacts/peer_links.h"
#include "state/history/message_history.h"
#include "support/fake_lan_services.h"
#include "utils/clock.h"

namespace {

constexpr int kPassMs = 30;  // stands in for the 3 s auto-connect pass
constexpr int kSweepMs = 50; // stands in for the 10 s keepalive sweep
constexpr int kGraceMs = 80; // stands in for the 2800 ms grace
constexpr int kWaitMs = 5000;
const QString kPeer = QStringLiteral("od-windows-peer0001");

DiscoveredPeer beaconingPeer() {
    DiscoveredPeer peer;
    peer.id = kPeer;
    peer.stableDeviceId = QStringLiteral("sd-windows-peer0001");
    peer.name = QStringLiteral("Ada");
    peer.deviceName = QStringLiteral("Windows-00000007");
    peer.address = QStringLiteral("10.0.0.2");
    peer.port = 45322;
    return peer;
}

PeerLinkEvent hello() {
    PeerLinkEvent event = PeerLinkEvent::stateOnly(kPeer, PeerLinkState::connected);
    event.name = QStringLiteral("Ada");
    event.platform = DevicePlatform::windows;
    event.stableDeviceId = QStringLiteral("sd-windows-peer0001");
    return event;
}

} // namespace

// The link component as the state runs it: its timers, the two service streams and the facade.
class AppStateContactsTest final : public QObject {
    Q_OBJECT

private slots:
    void conversationPeerIsLinkedKeptAliveAndLostOnlyAfterTheGrace() {
        QTemporaryDir dir;
        FakeLanServices fakes;
        ManualClock clock;
        AppState::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("Parlio"));
        options.services = fakes.services();
        options.clock = &clock;
        options.autoConnectIntervalMs = kPassMs;
        options.keepaliveIntervalMs = kSweepMs;
        options.disconnectGraceMs = kGraceMs;
        options.storageRefreshDelayMs = 1;
        options.deviceLabel = []() { return QStringLiteral("Windows-00000042"); };
        options.observeApplicationState = false;
        AppState state(std::move(options));
        QSignalSpy started(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWaitMs);
        state.setScanning(true);

        // Without a conversation a beaconing peer becomes a contact but is not linked.
        fakes.discovery->peers().emitEvent({beaconingPeer()});
        QCOMPARE(state.discoverableContacts().size(), 1);
        QCOMPARE(state.contactFor(kPeer).name, QStringLiteral("Ada"));
        QTest::qWait(kPassMs * 3);
        QVERIFY(!fakes.log.calls.contains(QStringLiteral("link.connect:") + kPeer));

        // With one, a pass links to it on its own.
        fakes.link->connectResult.insert(kPeer, true);
        state.selectContact(kPeer);
        QTRY_VERIFY_WITH_TIMEOUT(fakes.log.calls.contains(QStringLiteral("link.connect:") + kPeer), kWaitMs);
        fakes.link->events().emitEvent(hello());
        QTRY_COMPARE_WITH_TIMEOUT(state.connectionStateFor(kPeer), PeerLinkState::connected, kWaitMs);
        QVERIFY(state.contactFor(kPeer).isOnline);
        QTRY_VERIFY_WITH_TIMEOUT(fakes.log.calls.contains(QStringLiteral("link.verifyAll")), kWaitMs);
        QCOMPARE(fakes.log.calls.count(QStringLiteral("link.connect:") + kPeer), 1);

        // The far side goes: shown connected through the grace, then disconnected.
        fakes.link->connections.clear();
        Gate reconnect; // holds the reconnect open so that the disconnected state can be seen
        fakes.link->connectGate = &reconnect;
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        fakes.link->events().emitEvent(PeerLinkEvent::stateOnly(kPeer, PeerLinkState::disconnected));
        QTest::qWait(0);
        QCOMPARE(state.connectionStateFor(kPeer), PeerLinkState::connected);
        QTRY_COMPARE_WITH_TIMEOUT(state.connectionStateFor(kPeer), PeerLinkState::disconnected, kWaitMs);
        QVERIFY(sinceDrop.elapsed() >= kGraceMs);

        // Still beaconing: the next pass reopens the link, one attempt however many passes run.
        QTRY_COMPARE_WITH_TIMEOUT(fakes.log.calls.count(QStringLiteral("link.connect:") + kPeer), 2, kWaitMs);
        QTest::qWait(kPassMs * 3);
        QCOMPARE(fakes.log.calls.count(QStringLiteral("link.connect:") + kPeer), 2);
        reconnect.open();
        QTRY_COMPARE_WITH_TIMEOUT(state.connectionStateFor(kPeer), PeerLinkState::connected, kWaitMs);
    }

    void conversationsAreTheHistorysOwn() {
        QTemporaryDir dir;
        FakeLanServices fakes;
        AppState::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("Parlio"));
        options.services = fakes.services();
        options.observeApplicationState = false;
        QDir().mkpath(options.dataFolder);
        QFile seeded(options.dataFolder + QStringLiteral("/messages.json"));
        QVERIFY(seeded.open(QIODevice::WriteOnly));
        seeded.write("{\"messages\":[],\"conversations\":[\"od-windows-peer0001\"],\"stableDeviceIds\":{},"
                     "\"conversationCreatedAt\":{}}");
        seeded.close();
        AppState state(std::move(options));
        QSignalSpy started(&state, &AppState::startupFinished);
        state.firstFrameDrawn();
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, kWaitMs);
        // Loaded by the history, seen by the contacts; a new one is what the history saves.
        QCOMPARE(state.conversationContactIds(), QStringList{kPeer});
        state.selectContact(QStringLiteral("od-android-second01"));
        QVERIFY(state.history().data().conversationIds.contains(QStringLiteral("od-android-second01")));
    }

    void placeholderTextsComeFromTheInjectedLookup() {
        QTemporaryDir dir;
        FakeLanServices fakes;
        AppState::Options options;
        options.dataFolder = dir.filePath(QStringLiteral("Parlio"));
        options.services = fakes.services();
        options.observeApplicationState = false;
        options.contactTexts.lookup = [](const QString& language, const QString& key) {
            return language + QLatin1Char('/') + key;
        };
        AppState state(std::move(options));
        // The language stays "zh-Hans" until the settings are read.
        QCOMPARE(state.contactFor(QStringLiteral("unknown")).name, QStringLiteral("zh-Hans/history"));
        QCOMPARE(state.contactFor(QStringLiteral("unknown")).signature, QStringLiteral("zh-Hans/noMessages"));
    }
};

QTEST_GUILESS_MAIN(AppStateContactsTest)
#include "tst_app_state_contacts.moc"
