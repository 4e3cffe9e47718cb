#include <QtTest>

#include "models/discovered_peer.h"
#include "models/peer_link_event.h"
#include "state/contacts/early_link_events.h"

namespace {

const QString kA = QStringLiteral("od-windows-aaaa00000001");
const QString kB = QStringLiteral("od-windows-bbbb00000001");

// A text of `chars` characters from `peer` (its weight is two bytes a character; one byte a
// character when it comes `apart` as UTF-8, as a long text read in its line does).
PeerLinkEvent textFrom(const QString& peer, const QString& id, int chars = 1, bool apart = false) {
    PeerLinkEvent event = PeerLinkEvent::stateOnly(peer, PeerLinkState::connected);
    TransferMessage message;
    message.id = id;
    message.contactId = peer;
    message.text = apart ? QString() : QString(chars, QLatin1Char('x'));
    event.message = message;
    if (apart) {
        event.messageText = Utf8Text{QByteArray(chars, 'x'), chars};
    }
    return event;
}

QList<DiscoveredPeer> peerList(const QString& id) {
    DiscoveredPeer peer;
    peer.id = id;
    return {peer};
}

// Records what was handed on, as "event:<message id>" and "peers:<first id>".
struct Recorder {
    QStringList handed;
    int resumes = 0;
    qsizetype heldAtResume = -1;
    EarlyLinkEvents* gate = nullptr;

    EarlyLinkEvents::Handlers handlers() {
        EarlyLinkEvents::Handlers h;
        h.event = [this](const PeerLinkEvent& e) {
            handed.append(QStringLiteral("event:") + (e.message ? e.message->id : e.peerId));
        };
        h.peers = [this](const QList<DiscoveredPeer>& peers) {
            handed.append(QStringLiteral("peers:") + peers.value(0).id);
        };
        h.resumeReads = [this]() {
            ++resumes;
            heldAtResume = gate ? gate->heldEvents() : -1;
        };
        return h;
    }
};

EarlyLinkEvents::Limits smallLimits() {
    EarlyLinkEvents::Limits limits;
    limits.eventsPerLink = 3;
    limits.bytesPerLink = 100;
    limits.bytesInAll = 120;
    limits.eventsPerPass = 2;
    return limits;
}

} // namespace

// What links and discovery bring before the history is ready.
class EarlyLinkEventsTest final : public QObject {
    Q_OBJECT

private slots:
    void heldUntilOpenThenHandedOnInArrivalOrder() {
        Recorder r;
        EarlyLinkEvents gate(r.handlers(), smallLimits());
        gate.takeEvent(textFrom(kA, QStringLiteral("a1")));
        gate.takePeers(peerList(QStringLiteral("first list")));
        gate.takeEvent(textFrom(kB, QStringLiteral("b1")));
        gate.takePeers(peerList(QStringLiteral("latest list")));
        gate.takeEvent(PeerLinkEvent::stateOnly(kA, PeerLinkState::disconnected));
        QCoreApplication::processEvents();
        QVERIFY(r.handed.isEmpty());
        QVERIFY(!gate.passesThrough());

        gate.open();
        QVERIFY(r.handed.isEmpty()); // handed on in passes of the event loop, not inside open()
        QTRY_VERIFY(gate.passesThrough());
        // The lists keep the first one's place, with the latest one's content.
        QCOMPARE(r.handed, QStringList({"event:a1", "peers:latest list", "event:b1", "event:" + kA}));

        gate.takeEvent(textFrom(kB, QStringLiteral("b2")));
        gate.takePeers(peerList(QStringLiteral("live list")));
        QCOMPARE(r.handed.mid(4), QStringList({"event:b2", "peers:live list"}));
        QVERIFY(!gate.holdsReadsOf(kA));
    }

    void aLinkOverItsShareIsNotReadUntilItIsUnderAgain_data() {
        QTest::addColumn<int>("eventsOfA");
        QTest::addColumn<int>("charsEach");
        QTest::addColumn<bool>("aHeld");
        QTest::addColumn<bool>("bHeld");
        QTest::addColumn<bool>("apart");
        // Limits: 3 events or 100 bytes a link, 120 bytes over all links.
        QTest::newRow("under every share") << 2 << 10 << false << false << false;
        QTest::newRow("events of one link") << 3 << 1 << true << false << false;
        QTest::newRow("bytes of one link") << 1 << 50 << true << false << false;
        QTest::newRow("bytes of all links") << 1 << 45 << true << true << false;
        QTest::newRow("a long text's bytes of one link") << 1 << 101 << true << false << true;
    }
    void aLinkOverItsShareIsNotReadUntilItIsUnderAgain() {
        QFETCH(int, eventsOfA);
        QFETCH(int, charsEach);
        QFETCH(bool, aHeld);
        QFETCH(bool, bHeld);
        QFETCH(bool, apart);
        Recorder r;
        EarlyLinkEvents gate(r.handlers(), smallLimits());
        r.gate = &gate;
        for (int i = 0; i < eventsOfA; ++i) {
            gate.takeEvent(textFrom(kA, QStringLiteral("a%1").arg(i), charsEach, apart));
        }
        if (bHeld) {
            gate.takeEvent(textFrom(kB, QStringLiteral("b0"), 20)); // B alone is far under its share
        }
        QCOMPARE(gate.holdsReadsOf(kA), aHeld);
        QCOMPARE(gate.holdsReadsOf(kB), bHeld);

        gate.open();
        QTRY_VERIFY(gate.passesThrough());
        QCOMPARE(r.handed.size(), eventsOfA + (bHeld ? 1 : 0));
        // The held links are asked again once, when under their share; nothing waits afterwards.
        QCOMPARE(r.resumes, aHeld || bHeld ? 1 : 0);
        if (aHeld) {
            QVERIFY(r.heldAtResume < eventsOfA);
        }
        QVERIFY(!gate.holdsReadsOf(kA));
        QVERIFY(!gate.holdsReadsOf(kB));
    }

    void closingDropsWhatIsHeld() {
        Recorder r;
        EarlyLinkEvents gate(r.handlers(), smallLimits());
        for (int i = 0; i < 4; ++i) {
            gate.takeEvent(textFrom(kA, QStringLiteral("a%1").arg(i)));
        }
        QVERIFY(gate.holdsReadsOf(kA));
        gate.open();
        gate.close(); // the state went before the first pass
        gate.takeEvent(textFrom(kA, QStringLiteral("late")));
        QTest::qWait(20);
        QVERIFY(r.handed.isEmpty());
        QCOMPARE(r.resumes, 0);
        QVERIFY(!gate.holdsReadsOf(kA));
    }
};

QTEST_GUILESS_MAIN(EarlyLinkEventsTest)
#include "tst_early_link_events.moc"
