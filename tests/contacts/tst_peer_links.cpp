/*
 * Drives PeerLinks through a ContactsHarness whose link, clock, messages and data the tests set
 * and read directly. Link events enter through handleLinkEvent and peer lists through
 * handlePeerList; the results are read back as connection states, logged link calls, interrupted
 * and forgotten ids, and a notification count. The set of held links (h.link.connections) and the
 * state shown for a peer are separate, so a test that needs both sets both. Each test function
 * builds a fresh harness, so no state passes between tests or data rows.
 */
#include <QSignalSpy>
#include <QtTest>

#include "contacts_harness.h"

namespace {

// Carries the state and nothing else. Tests that need a hello with a name or a stable id fill
// those fields in afterwards.
PeerLinkEvent connectedEvent(const QString& id) {
    return PeerLinkEvent::stateOnly(id, PeerLinkState::connected);
}

// Counts whole entries equal to the call, so the peer id has to be part of the text. The cast is
// there because QCOMPARE wants both sides of one type and the tests compare with int literals.
int countOf(const QStringList& calls, const QString& call) {
    return static_cast<int>(calls.count(call));
}

} // namespace

class PeerLinksTest : public QObject {
    Q_OBJECT

private slots:
    void relinkWithinGraceNeverShowsDisconnected() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.contacts->addConversationContact(id);
        h.links->handleLinkEvent(connectedEvent(id));
        // The event above only changes what is shown; this entry is what makes the link count as
        // held when the peer comes back.
        h.link.connections.insert(id);
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connected);

        // A lost link is not believed at once: the shown state stays connected and a grace starts,
        // which is the only visible trace of the loss so far.
        h.links->handleLinkEvent(PeerLinkEvent::stateOnly(id, PeerLinkState::disconnected));
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connected);
        QVERIFY(h.links->hasDisconnectGrace(id));
        h.links->handleLinkEvent(connectedEvent(id)); // back before the grace ends
        QVERIFY(!h.links->hasDisconnectGrace(id));
        // Waits three grace lengths so that a timer left running by the relink would have fired by
        // now. Without the wait the two checks below would pass even if the grace had not been
        // cancelled.
        QTest::qWait(ContactsHarness::kGraceMs * 3);
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connected);
        QVERIFY(h.interrupted.isEmpty());
    }

    // The lost link's transfers end at the grace end even while a new connect is under way; that
    // connect keeps what is shown.
    void graceEndEndsTheTransfersUnlessLinkedAgain_data() {
        QTest::addColumn<bool>("stillConnecting");
        QTest::newRow("link gone") << false;
        QTest::newRow("a connect under way") << true;
    }
    void graceEndEndsTheTransfersUnlessLinkedAgain() {
        QFETCH(bool, stillConnecting);
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        // The contact is put in directly so that its isOnline flag can be read after the grace.
        h.data.contacts.insert(id, h.contacts->peerToContact(ContactsHarness::peer(id)));
        h.links->handleLinkEvent(connectedEvent(id));
        // Has to be set before the grace ends, because the outcome depends on whether a connect is
        // under way at that moment.
        if (stillConnecting) {
            h.link.connecting.insert(id);
        }
        h.links->handleLinkEvent(PeerLinkEvent::stateOnly(id, PeerLinkState::disconnected));
        // Runs the event loop until the grace timer has fired; the checks below describe the state
        // after it.
        QTRY_VERIFY(!h.links->hasDisconnectGrace(id));
        QCOMPARE(h.links->connectionStateFor(id),
                 stillConnecting ? PeerLinkState::connected : PeerLinkState::disconnected);
        // One entry in both rows: the old socket's transfers are lost even when the peer still
        // shows as connected, and they are reported once.
        QCOMPARE(h.interrupted, QStringList{id});
        // The online flag has to follow the shown state: true while a connect is under way, false
        // when the link is simply gone.
        QCOMPARE(h.data.contacts.value(id).isOnline, stillConnecting);
    }

    // Only a link held again ends the grace early: not a connect attempt, nor its failure, nor a
    // line the lost socket had read before it ended.
    void onlyALinkHeldAgainEndsTheGrace_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("withName");
        QTest::addColumn<bool>("linked");
        QTest::newRow("connecting") << int(PeerLinkState::connecting) << false << false;
        QTest::newRow("connect failed") << int(PeerLinkState::failed) << false << false;
        // The event says connected, but the id is not among the held links, so the state in an
        // event is not enough to end the grace.
        QTest::newRow("a line of the lost socket") << int(PeerLinkState::connected) << true << false;
        QTest::newRow("linked again") << int(PeerLinkState::connected) << false << true;
    }
    void onlyALinkHeldAgainEndsTheGrace() {
        QFETCH(int, state);
        QFETCH(bool, withName);
        QFETCH(bool, linked);
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.data.contacts.insert(id, h.contacts->peerToContact(ContactsHarness::peer(id)));
        h.links->handleLinkEvent(connectedEvent(id));
        h.links->handleLinkEvent(PeerLinkEvent::stateOnly(id, PeerLinkState::disconnected));
        // Must come before the event is handled, since the held link is looked for while the event
        // is processed.
        if (linked) {
            h.link.connections.insert(id);
        }
        PeerLinkEvent event = PeerLinkEvent::stateOnly(id, PeerLinkState(state));
        if (withName) {
            event.name = QStringLiteral("Renamed");
        }
        h.links->handleLinkEvent(event);
        // Checked before anything runs the event loop: here the grace can only have been ended by
        // the event itself. The next line then lets a remaining grace run out.
        QCOMPARE(h.links->hasDisconnectGrace(id), !linked);
        QTRY_VERIFY(!h.links->hasDisconnectGrace(id));
        // A grace that ran out reports the peer's transfers as interrupted; one ended early by a
        // held link reports nothing, and the list stays empty.
        QCOMPARE(h.interrupted, linked ? QStringList() : QStringList{id});
    }

    void automaticFailuresBackOff() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        const auto peer = ContactsHarness::peer(id);
        // The wait doubles from 2 s with each failure in a row and stops at 30 s: after 16000 the
        // doubled 32000 is cut to 30000, and a further failure stays there.
        const QList<std::int64_t> waits{2000, 4000, 8000, 16000, 30000, 30000};
        for (const std::int64_t wait : waits) {
            // No result is set for this id, so the connect fails. The last argument marks the
            // attempt as automatic, which is what makes a failure count towards the wait. The
            // clock is not moved between rounds, so a direct call is counted even while an earlier
            // wait is still running.
            QVERIFY(!QCoro::waitFor(h.links->connectToDiscoveredPeer(id, peer, true)));
            QCOMPARE(*h.links->nextAutoConnectAtMs(id) - h.clock.steadyMillis(), wait);
            // An automatic failure stays quiet and shows disconnected; a failed manual connect
            // shows failed, as failedManualConnectIsRetriedByTheNextPass checks.
            QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::disconnected);
        }
        // A link that answers its keepalive forgets the count: the next failure waits 2 s again.
        h.link.connectResult.insert(id, true);
        QVERIFY(QCoro::waitFor(h.links->connectToDiscoveredPeer(id, peer, true)));
        QVERIFY(QCoro::waitFor(h.links->ensureConnected(id)));
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connected);
        // An empty optional means that no wait is pending, so the next automatic pass may try at
        // once.
        QVERIFY(!h.links->nextAutoConnectAtMs(id));
        // Drops the held link and the shown state by hand. Going through handleLinkEvent would
        // start a grace and keep the peer shown as connected, and the next call has to be a real
        // new attempt.
        h.link.connections.clear();
        h.data.linkStates.remove(id);
        h.link.connectResult.insert(id, false);
        QVERIFY(!QCoro::waitFor(h.links->connectToDiscoveredPeer(id, peer, true)));
        // 2000 rather than another 30000 proves that the failure count was reset, not merely the
        // pending time.
        QCOMPARE(*h.links->nextAutoConnectAtMs(id) - h.clock.steadyMillis(), 2000);
    }

    void callersShareOneConnect() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.data.discoveredPeers = {ContactsHarness::peer(id)};
        Gate gate;
        // Has to be set before the first call: it holds the connect open so that the second caller
        // arrives while the first is still waiting.
        h.link.connectGate = &gate;
        h.link.connectResult.insert(id, true);
        // A QCoro task starts running when it is called, so the first one has already reached the
        // gate when the second call is made.
        auto first = h.links->connectToPeer(id);
        auto second = h.links->connectToPeer(id);
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connecting);
        gate.open();
        QVERIFY(QCoro::waitFor(std::move(first)));
        QVERIFY(QCoro::waitFor(std::move(second)));
        // Both callers got true from a single logged connect, so the second one joined the attempt
        // in flight instead of opening another link.
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.connect:") + id), 1);
        // The entry for a shared connect must not outlive it, or later callers would find an
        // attempt that is already over.
        QVERIFY(h.data.connectsInFlight.isEmpty());
    }

    void failedManualConnectIsRetriedByTheNextPass() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.contacts->addConversationContact(id);
        h.data.discoveredPeers = {ContactsHarness::peer(id)};
        QVERIFY(!QCoro::waitFor(h.links->connectToPeer(id)));
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::failed);
        // A manual failure sets no wait. That is why the automatic pass below can try the same
        // peer without the clock being advanced.
        QVERIFY(!h.links->nextAutoConnectAtMs(id));

        h.link.connectResult.insert(id, true);
        h.links->autoConnectConversationPeers();
        // The pass returns before its connects are done, so the count is polled. It reaches 2: the
        // failed manual attempt plus this one.
        QTRY_COMPARE(countOf(h.log.calls, QStringLiteral("link.connect:") + id), 2);
        // Linked; the peer's hello makes it connected.
        h.links->handleLinkEvent(connectedEvent(id));
        QCOMPARE(h.links->connectionStateFor(id), PeerLinkState::connected);
        // A conversation peer that is not discovered is not tried.
        h.links->autoConnectConversationPeers();
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.connect:") + id), 2);
    }

    void keepaliveSweepSkippedDuringTransfers() {
        ContactsHarness h;
        // Gives the sweep a link to check, so that the 0 below comes from the running transfer and
        // not from having nothing to verify.
        h.link.connections.insert(QStringLiteral("od-windows-peer0001"));
        h.activeTransfer = true;
        QCoro::waitFor(h.links->verifyDesktopConnections());
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.verifyAll")), 0);
        // The same setup with only the flag changed: the sweep now reaches the link once, so
        // skipping it was not permanent.
        h.activeTransfer = false;
        QCoro::waitFor(h.links->verifyDesktopConnections());
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.verifyAll")), 1);
    }

    void deadLinkFoundByEnsureConnectedReconnects() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.data.discoveredPeers = {ContactsHarness::peer(id)};
        h.links->handleLinkEvent(connectedEvent(id));
        // Shown state and held link are both set, so ensureConnected finds a link it can probe.
        // The probe succeeds and no connect is logged.
        h.link.connections.insert(id);
        QVERIFY(QCoro::waitFor(h.links->ensureConnected(id)));
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.connect:") + id), 0);

        h.link.deadLinks.insert(id); // the keepalive fails: a fresh connect follows at once
        h.link.connectResult.insert(id, true);
        QVERIFY(QCoro::waitFor(h.links->ensureConnected(id)));
        // The count goes from 0 to 1: the dead link costs one new connect within the same call,
        // and the caller still gets true.
        QCOMPARE(countOf(h.log.calls, QStringLiteral("link.connect:") + id), 1);
        // This id is neither linked nor discovered, so there is no address to connect to and the
        // answer is false.
        QVERIFY(!QCoro::waitFor(h.links->ensureConnected(QStringLiteral("od-windows-nobody000"))));
    }

    void aPeerGivenUpOnIsForgottenByDiscoveryToo() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.links->handlePeerList({ContactsHarness::peer(id)});
        QCOMPARE(h.links->availablePeers().size(), 1);
        // A send failed and no link could be made: the peer leaves the list, and discovery
        // forgets it, so that its next beacon (unchanged, so no news otherwise) brings it back.
        h.links->markPeerUnavailable(id);
        QVERIFY(h.links->availablePeers().isEmpty());
        QCOMPARE(h.forgotten, QStringList{id});
    }

    // Hellos or beacons under ever new ids: the records of strangers whose link and listing are
    // gone stay within the cap, oldest first; a conversation's peer, a linked stranger and one
    // still listed keep theirs.
    void strangersLeaveAtMostTheCapOfRecords_data() {
        QTest::addColumn<bool>("byHello");
        QTest::newRow("hellos") << true;
        QTest::newRow("beacons") << false;
    }
    void strangersLeaveAtMostTheCapOfRecords() {
        QFETCH(bool, byHello);
        ContactsHarness h;
        const QString talker = QStringLiteral("od-windows-talker001");
        const QString linked = QStringLiteral("od-windows-linked001");
        const QString listed = QStringLiteral("od-windows-listed001");
        h.contacts->addConversationContact(talker);
        // Held before its hello arrives, so arrive() sends no disconnect for it and it remains a
        // linked stranger throughout.
        h.link.connections.insert(linked);
        // Pads the number to five digits, so 7 gives od-windows-stranger00007 and ids sort in
        // order of arrival.
        const auto strangerId = [](int i) { return QStringLiteral("od-windows-stranger%1").arg(i, 5, 10, QLatin1Char('0')); };
        // Lets one peer appear and leave again. By hello it connects with a name and a stable id,
        // then disconnects unless its link is held. By beacon it is added to a list that replaces
        // the previous one, so the stranger before it drops out unless it is in alsoListed.
        const auto arrive = [&](const QString& id, const QList<DiscoveredPeer>& alsoListed) {
            if (byHello) {
                PeerLinkEvent hello = connectedEvent(id);
                hello.name = QStringLiteral("Stranger");
                hello.stableDeviceId = QStringLiteral("sd-") + id;
                h.links->handleLinkEvent(hello);
                if (!h.link.connections.contains(id)) {
                    h.links->handleLinkEvent(PeerLinkEvent::stateOnly(id, PeerLinkState::disconnected));
                }
            } else {
                QList<DiscoveredPeer> list = alsoListed;
                list.append(ContactsHarness::peer(id, QStringLiteral("10.0.0.9"), QStringLiteral("sd-") + id));
                h.links->handlePeerList(list);
            }
        };
        // These two arrive before all the strangers. Being the oldest, they would be the first to
        // be dropped if age alone decided.
        for (const QString& id : {talker, linked}) {
            arrive(id, {});
        }
        const DiscoveredPeer listedPeer = ContactsHarness::peer(listed, QStringLiteral("10.0.0.8"));
        arrive(listed, {});
        // The beacon row repeats this peer in each later list, because a list without it would end
        // its listing. The hello row sends no lists and holds a link instead.
        const QList<DiscoveredPeer> keepListed = byHello ? QList<DiscoveredPeer>() : QList<DiscoveredPeer>{listedPeer};
        if (byHello) {
            h.link.connections.insert(listed); // stands for the listing in this row
        }
        // 200 more than the cap, so records have to be dropped for the limits below to hold.
        const int first = PeerLinks::kStrangerRecords + 200;
        for (int i = 0; i < first; ++i) {
            arrive(strangerId(i), keepListed);
        }
        // The last stranger's grace started last, so once it is over the earlier ones are too. In
        // the beacon row no link was lost and this passes at once.
        QTRY_VERIFY(!h.links->hasDisconnectGrace(strangerId(first - 1))); // the last links' ends believed
        // Records in their grace cannot be dropped yet. These further arrivals give the trimming a
        // chance to run after the earlier graces have ended.
        for (int i = first; i < first + 100; ++i) {
            arrive(strangerId(i), keepListed);
        }
        // The 100 newest may still be in their grace; everything older beyond the cap is gone.
        QVERIFY(h.links->strangerRecordsForTesting() <= PeerLinks::kStrangerRecords);
        // The extra one is the talker, whose conversation keeps it out of the strangers' count.
        // The linked and the listed peer have to fit within the cap itself.
        QVERIFY(h.data.contacts.size() <= PeerLinks::kStrangerRecords + 1);
        QVERIFY(h.data.stableDeviceIds().size() <= PeerLinks::kStrangerRecords + 1);
        QVERIFY(h.data.linkStates.size() <= PeerLinks::kStrangerRecords + 1);
        QVERIFY(h.data.knownPeers.size() <= PeerLinks::kStrangerRecords + 1);
        QVERIFY(h.data.linkProfileNamePeerIds.size() <= PeerLinks::kStrangerRecords + 1);
        // A stranger forgotten is forgotten whole.
        for (int i = 0; i < first + 100; ++i) {
            const QString id = strangerId(i);
            if (!h.data.contacts.contains(id)) {
                QVERIFY2(!h.data.stableDeviceIds().contains(id) && !h.data.linkStates.contains(id) &&
                             !h.data.knownPeers.contains(id) && !h.data.linkProfileNamePeerIds.contains(id),
                         qPrintable(id));
            }
        }
        // The newest arrival, number first + 99, must survive: trimming takes the oldest first.
        QVERIFY(h.data.contacts.contains(strangerId(first + 99)));
        for (const QString& id : {talker, linked, listed}) {
            QVERIFY2(h.data.contacts.contains(id), qPrintable(id));
        }
        QVERIFY(h.data.hasConversation(talker));
    }

    void listDifferingOnlyInLastSeenAnnouncesNothing() {
        ContactsHarness h;
        auto a = ContactsHarness::peer(QStringLiteral("od-windows-peer0001"));
        h.links->handlePeerList({a});
        QCOMPARE(h.notifications, 1);
        // Same id and address, only the last-seen time differs. Beacons repeat all the time, so
        // announcing this would notify listeners for no visible change.
        h.links->handlePeerList({ContactsHarness::peer(a.id, a.address, {}, 9'000'000)});
        QCOMPARE(h.notifications, 1);
        // A changed name is news: the count rises to 2 and the stored contact takes the new name.
        h.links->handlePeerList({a.copyWith({.name = QStringLiteral("Renamed")})});
        QCOMPARE(h.notifications, 2);
        QCOMPARE(h.data.contacts.value(a.id).name, QStringLiteral("Renamed"));
    }

    void deduplication_data() {
        QTest::addColumn<QList<DiscoveredPeer>>("peers");
        QTest::addColumn<QString>("connectedId");
        QTest::addColumn<QStringList>("listed");
        // Default arguments do not apply through a function pointer, so each call below gives all
        // four: id, address, stable id and last-seen time.
        const auto p = &ContactsHarness::peer;
        QTest::newRow("same stable id, first kept")
            << QList<DiscoveredPeer>{p("od-windows-aaaa", "10.0.0.2", "sd-1", 2),
                                     p("od-windows-bbbb", "10.0.0.3", "sd-1", 1)}
            << QString() << QStringList{"od-windows-aaaa"};
        // The same two peers as in the row above, but the link outweighs the order and the later
        // time (2 against 1), so bbbb is the one left.
        QTest::newRow("same stable id, linked one kept")
            << QList<DiscoveredPeer>{p("od-windows-aaaa", "10.0.0.2", "sd-1", 2),
                                     p("od-windows-bbbb", "10.0.0.3", "sd-1", 1)}
            << QString("od-windows-bbbb") << QStringList{"od-windows-bbbb"};
        QTest::newRow("own id as stable id has no key")
            << QList<DiscoveredPeer>{p("od-windows-aaaa", "10.0.0.2", {}, 2), p("od-windows-bbbb", "10.0.0.3", {}, 1)}
            << QString() << QStringList{"od-windows-aaaa", "od-windows-bbbb"};
        // Both the id form and the address matter: od-ios- and ios- ids at one address are one
        // device, while the next row has two ios- ids at that address and keeps both.
        QTest::newRow("iOS aliases at one address")
            << QList<DiscoveredPeer>{p("od-ios-aaaa", "10.0.0.7", {}, 2), p("ios-bbbb", "10.0.0.7", {}, 1)} << QString()
            << QStringList{"od-ios-aaaa"};
        QTest::newRow("two iOS ids of one form stay apart")
            << QList<DiscoveredPeer>{p("ios-aaaa", "10.0.0.7", {}, 2), p("ios-bbbb", "10.0.0.7", {}, 1)} << QString()
            << QStringList{"ios-aaaa", "ios-bbbb"};
        // Both were seen at 5 and bbbb comes first in the input; the result starts with aaaa, so
        // the id breaks the tie and the order does not depend on arrival.
        QTest::newRow("equal times by id")
            << QList<DiscoveredPeer>{p("od-windows-bbbb", "10.0.0.2", {}, 5), p("od-windows-aaaa", "10.0.0.3", {}, 5)}
            << QString() << QStringList{"od-windows-aaaa", "od-windows-bbbb"};
    }
    void deduplication() {
        QFETCH(QList<DiscoveredPeer>, peers);
        QFETCH(QString, connectedId);
        QFETCH(QStringList, listed);
        ContactsHarness h;
        if (!connectedId.isEmpty()) {
            // Only the shown state is set, with no held link and no event: that is enough for the
            // deduplication to prefer this peer.
            h.data.linkStates.insert(connectedId, PeerLinkState::connected);
        }
        QStringList ids;
        for (const auto& peer : h.links->dedupePeersByStableIdentity(peers)) {
            ids.append(peer.id);
        }
        // Compares the order as well as the members.
        QCOMPARE(ids, listed);
    }

    void queriesMergeNothingButTheHandlerDoes() {
        ContactsHarness h;
        const auto a = ContactsHarness::peer(QStringLiteral("od-windows-aaaa"), "10.0.0.2", "sd-1", 2);
        const auto b = ContactsHarness::peer(QStringLiteral("od-windows-bbbb"), "10.0.0.3", "sd-1", 1);
        h.contacts->addConversationContact(b.id);
        h.messages.setMessages(b.id, {ContactsHarness::message("m1", b.id, 10)});
        // Set directly, because handlePeerList would already run the merging that the queries are
        // checked not to do.
        h.data.discoveredPeers = {a, b};
        // b has a conversation and is there: a copy of its stable id does not hide it.
        QCOMPARE(h.links->discoverableContacts().size(), 2);
        QCOMPARE(h.contacts->sortedContacts().size(), 2);
        QCOMPARE(h.messages.messagesFor(b.id).size(), 1); // the queries merged nothing

        h.data.discoveredPeers.clear();
        // While b is listed, a's copy of its stable id takes nothing.
        h.links->handlePeerList({a, b});
        QCOMPARE(h.messages.messagesFor(b.id).size(), 1);
        QCOMPARE(h.data.conversationIds(), QStringList{b.id});
        // b has left the list, but the clock has not moved since it was last listed, so a still
        // may not take over its conversation.
        h.links->handlePeerList({a});
        QCOMPARE(h.data.conversationIds(), QStringList{b.id});

        // b gone long enough: the id it changed to keeps its conversation.
        const int saves = h.messages.saveCount();
        // Advancing by exactly the limit is enough: at that age b no longer counts as recently
        // seen.
        h.clock.advanceMillis(IdentityMerges::kRecentlySeenMs);
        // The new name makes this list differ from the previous one, which held the same peer a.
        h.links->handlePeerList({a.copyWith({.name = QStringLiteral("Renamed")})});
        QCOMPARE(h.messages.messagesFor(b.id).size(), 0);
        QCOMPARE(h.messages.messagesFor(a.id).size(), 1);
        QCOMPARE(h.data.conversationIds(), QStringList{a.id});
        // Moving the message and the conversation from b to a costs one save in total.
        QCOMPARE(h.messages.saveCount(), saves + 1);
    }

    void discoverableContactsNeedScanning() {
        ContactsHarness h;
        const auto a = ContactsHarness::peer(QStringLiteral("od-windows-aaaa"));
        h.links->handlePeerList({a});
        QCOMPARE(h.links->discoverableContacts().size(), 1);
        // No new list arrives between the two reads, so the flag alone empties the result.
        h.scanning = false;
        QVERIFY(h.links->discoverableContacts().isEmpty());
    }

    void chunkEventsAnnounceNothing() {
        ContactsHarness h;
        const QString id = QStringLiteral("od-windows-peer0001");
        h.links->handleLinkEvent(connectedEvent(id));
        // Read after the connect, whose own notifications must not be counted here.
        const int before = h.notifications;
        PeerLinkEvent chunk = connectedEvent(id);
        chunk.platform = DevicePlatform::windows;
        // A transfer sends many chunks, so a notification for each would flood the listeners. The
        // same event with type complete, below, adds exactly one.
        chunk.fileTransfer = FileTransferEvent{.type = FileTransferEventType::chunk, .id = QStringLiteral("t1")};
        h.links->handleLinkEvent(chunk);
        QCOMPARE(h.notifications, before);
        chunk.fileTransfer->type = FileTransferEventType::complete;
        h.links->handleLinkEvent(chunk);
        QCOMPARE(h.notifications, before + 1);
    }
};

// Creates a QCoreApplication without a GUI; the grace timers and the waiting macros need its event
// loop. The moc include follows because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(PeerLinksTest)
#include "tst_peer_links.moc"
