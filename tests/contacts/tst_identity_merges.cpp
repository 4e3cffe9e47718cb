/*
 * Checks when two peer ids count as one contact and what becomes of their conversations once they
 * are joined. A test seeds contacts, messages, link states and stable ids in its own
 * ContactsHarness, then either calls the merge functions directly or sends a link event or peer
 * list through `h.links`. The result is read back from the same shared `h.data` and `h.messages`.
 * Time comes from the harness clock, which tests move by hand, so the order of events and clock
 * steps decides what counts as recent.
 */
#include <QtTest>

#include "contacts_harness.h"

namespace {

// In direct calls to `mergeConversationIdentity` the first id goes away and the second is kept. In
// the claim tests kOld is the contact already known and kNew the id that turns up later with the
// same stable id.
const QString kOld = QStringLiteral("od-windows-old00001");
const QString kNew = QStringLiteral("od-windows-new00001");

} // namespace

// Qt Test runs each private slot as a test, and a slot with a `_data` partner once per row of it.
// Since the harness is a local of the test body, nothing carries over from one row to the next.
class IdentityMergesTest : public QObject {
    Q_OBJECT

private slots:
    // Each row takes away the signal that decided the row before, so together they fix the order:
    // link, discovery, number of messages, creation time.
    void canonicalId_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("discovered");
        QTest::addColumn<QString>("moreMessages");
        QTest::addColumn<QString>("canonical");
        const QStringList ids{"od-windows-a", "od-windows-b", "od-windows-c"};
        // Discovery points at a, the messages at b, and b is also the newest conversation, so only
        // the link can make c the answer.
        QTest::newRow("linked wherever it stands") << ids << "od-windows-c"
                                                   << "od-windows-a"
                                                   << "od-windows-b"
                                                   << "od-windows-c";
        QTest::newRow("then discovered") << ids << ""
                                         << "od-windows-b"
                                         << "od-windows-a"
                                         << "od-windows-b";
        // c has the one message while b has the newest creation time, so the count must be looked
        // at before the time.
        QTest::newRow("then more messages") << ids << ""
                                            << ""
                                            << "od-windows-c"
                                            << "od-windows-c";
        // Creation times are 1, 3 and 2 for a, b and c. The winner stands in the middle of the
        // list, so taking the first or last id would fail.
        QTest::newRow("then newer created-at") << ids << ""
                                               << ""
                                               << ""
                                               << "od-windows-b";
    }
    void canonicalId() {
        QFETCH(QStringList, ids);
        QFETCH(QString, connected);
        QFETCH(QString, discovered);
        QFETCH(QString, moreMessages);
        QFETCH(QString, canonical);
        ContactsHarness h;
        h.data.conversationCreatedAt().insert("od-windows-a", DateTime::fromMicros(1));
        h.data.conversationCreatedAt().insert("od-windows-b", DateTime::fromMicros(3));
        h.data.conversationCreatedAt().insert("od-windows-c", DateTime::fromMicros(2));
        // An empty column means the signal is absent. It is skipped, not stored under an empty id,
        // which would be an entry of its own.
        if (!connected.isEmpty()) {
            h.data.linkStates.insert(connected, PeerLinkState::connected);
        }
        if (!discovered.isEmpty()) {
            h.data.discoveredPeers = {ContactsHarness::peer(discovered)};
        }
        if (!moreMessages.isEmpty()) {
            h.messages.setMessages(moreMessages, {ContactsHarness::message("m", moreMessages, 1)});
        }
        QCOMPARE(h.merges->pickCanonicalContactId(ids), canonical);
    }

    // Every kind of state is seeded under kOld and must be found under kNew after one call. Values
    // both ids have are combined: unread counts are added (2 + 3 = 5), and the earlier creation
    // time wins (100 over 200).
    void mergeJoinsEverything() {
        ContactsHarness h;
        h.contacts->addConversationContact(kOld, DateTime::fromMicros(100));
        h.contacts->addConversationContact(kNew, DateTime::fromMicros(200));
        h.data.unreadCounts.insert(kOld, 2);
        h.data.unreadCounts.insert(kNew, 3);
        h.data.selectedContactId = kOld;
        h.data.viewingContactIds.insert(kOld);
        // Only the id that goes away has a stable id, so finding it under kNew shows that it was
        // carried over.
        h.data.stableDeviceIds().insert(kOld, "sd-1");
        // The times 10, 20 and 30 alternate between the two lists, so putting one list after the
        // other would give the wrong order. "dup" is in both and must come out once.
        h.messages.setMessages(kOld,
                               {ContactsHarness::message("m1", kOld, 10), ContactsHarness::message("dup", kOld, 30)});
        h.messages.setMessages(kNew,
                               {ContactsHarness::message("m2", kNew, 20), ContactsHarness::message("dup", kNew, 30)});

        QVERIFY(h.merges->mergeConversationIdentity(kOld, kNew));
        QCOMPARE(h.data.unreadCounts.value(kNew), 5);
        QVERIFY(!h.data.unreadCounts.contains(kOld));
        QCOMPARE(h.data.conversationCreatedAt().value(kNew).micros, 100);
        QCOMPARE(h.data.conversationIds(), QStringList{kNew});
        QCOMPARE(h.data.selectedContactId, std::optional<QString>(kNew));
        QVERIFY(h.data.viewingContactIds.contains(kNew) && !h.data.viewingContactIds.contains(kOld));
        QCOMPARE(h.data.stableDeviceIds().value(kNew), QStringLiteral("sd-1"));
        QStringList ids;
        for (const auto& m : h.messages.messagesFor(kNew)) {
            ids.append(m.id);
            QCOMPARE(m.contactId, kNew);
        }
        QCOMPARE(ids, (QStringList{"m1", "m2", "dup"}));
        QVERIFY(h.messages.messagesFor(kOld).isEmpty());
        // Merging an id into itself must report no change, not drop the conversation as the one
        // that goes away.
        QVERIFY(!h.merges->mergeConversationIdentity(kNew, kNew));
    }

    // The trust of the kept id stands whatever the other one had. A trusted id merged into an
    // untrusted one leaves the result untrusted, and merging an untrusted one in does not take
    // trust away.
    void trustIsNotWidened_data() {
        QTest::addColumn<bool>("oldTrusted");
        QTest::addColumn<bool>("newTrusted");
        QTest::newRow("merged id trusted") << true << false;
        QTest::newRow("kept id trusted") << false << true;
    }
    void trustIsNotWidened() {
        QFETCH(bool, oldTrusted);
        QFETCH(bool, newTrusted);
        ContactsHarness h;
        h.data.trustedPeers.insert(kOld, oldTrusted);
        h.data.trustedPeers.insert(kNew, newTrusted);
        // Only kOld has a contact record. It must move to kNew with its `id` field rewritten too,
        // or the record would disagree with its key.
        h.data.contacts.insert(kOld, h.contacts->peerToContact(ContactsHarness::peer(kOld)));
        h.merges->mergeConversationIdentity(kOld, kNew);
        QCOMPARE(h.contacts->isTrusted(kNew), newTrusted);
        QCOMPARE(h.data.contacts.value(kNew).id, kNew);
    }

    // The id that has just linked is kept although it has no conversation yet and older1 has two
    // messages. Both older ids fold into it during one event, and the messages are saved once, not
    // once per merge.
    void linkEventKeepsTheLinkingId() {
        ContactsHarness h;
        const QString older1 = QStringLiteral("od-windows-older001");
        const QString older2 = QStringLiteral("od-windows-older002");
        for (const QString& id : {older1, older2}) {
            h.contacts->addConversationContact(id);
            h.data.stableDeviceIds().insert(id, "sd-9");
        }
        h.messages.setMessages(older1,
                               {ContactsHarness::message("a", older1, 1), ContactsHarness::message("b", older1, 2)});
        PeerLinkEvent event = PeerLinkEvent::stateOnly(kNew, PeerLinkState::connected);
        event.stableDeviceId = QStringLiteral("sd-9");
        h.links->handleLinkEvent(event);
        QCOMPARE(h.data.conversationIds(), QStringList{kNew});
        QCOMPARE(h.messages.messagesFor(kNew).size(), 2);
        QCOMPARE(h.messages.saveCount(), 1);
    }

    // A host that copies a contact's stable id (every beacon carries it) under a peer id of its own,
    // by a hello or by its beacons. The contact keeps its conversation while it is linked or was
    // heard of lately; a device whose old id is gone long enough keeps its conversation under the new id.
    void claimedStableId_data() {
        QTest::addColumn<QString>("oldId");
        QTest::addColumn<bool>("byBeacon");
        QTest::addColumn<bool>("moves");
        // Each state of the old id is tried by both routes, since hellos and beacons enter through
        // different handlers and must reach the same decision.
        for (const bool beacon : {false, true}) {
            const char* via = beacon ? "beacon: " : "hello: ";
            QTest::newRow(qPrintable(via + QStringLiteral("contact linked"))) << "linked" << beacon << false;
            QTest::newRow(qPrintable(via + QStringLiteral("contact connecting"))) << "connecting" << beacon << false;
            QTest::newRow(qPrintable(via + QStringLiteral("contact listed by discovery")))
                << "listed" << beacon << false;
            QTest::newRow(qPrintable(via + QStringLiteral("contact left the list lately")))
                << "left lately" << beacon << false;
            QTest::newRow(qPrintable(via + QStringLiteral("contact's link ended lately")))
                << "unlinked lately" << beacon << false;
            QTest::newRow(qPrintable(via + QStringLiteral("old id gone long enough"))) << "gone" << beacon << true;
            QTest::newRow(qPrintable(via + QStringLiteral("old id not heard this run"))) << "never" << beacon << true;
        }
    }
    // Runs in three steps: bring the old id into the row's state, let kNew claim the stable id,
    // then check which id holds the conversation. "never" has no branch below, because leaving
    // kOld unheard is that state.
    void claimedStableId() {
        QFETCH(QString, oldId);
        QFETCH(bool, byBeacon);
        QFETCH(bool, moves);
        ContactsHarness h;
        const QString stable = QStringLiteral("sd-windows-contact01");
        h.contacts->addConversationContact(kOld, DateTime::fromMicros(5));
        h.data.stableDeviceIds().insert(kOld, stable);
        h.messages.setMessages(kOld,
                               {ContactsHarness::message("m1", kOld, 10), ContactsHarness::message("m2", kOld, 20)});
        const DiscoveredPeer oldPeer = ContactsHarness::peer(kOld, "10.0.0.2", stable);
        if (oldId == "linked") {
            h.data.linkStates.insert(kOld, PeerLinkState::connected);
        } else if (oldId == "connecting") {
            h.data.linkStates.insert(kOld, PeerLinkState::connecting);
        } else if (oldId == "listed") {
            h.links->handlePeerList({oldPeer});
        } else if (oldId == "left lately" || oldId == "gone") {
            h.links->handlePeerList({oldPeer});
            // Recency has to count from when the peer left the list, not from when it was first
            // listed. Counted from the first listing, "left lately" would already be almost three
            // windows old and the conversation would wrongly move.
            h.clock.advanceMillis(IdentityMerges::kRecentlySeenMs * 2); // listed all this while
            h.links->handlePeerList({});
            // The two cases sit on either side of the limit: exactly kRecentlySeenMs after leaving
            // the id counts as gone, one second less still protects it.
            h.clock.advanceMillis(oldId == "gone" ? IdentityMerges::kRecentlySeenMs
                                                  : IdentityMerges::kRecentlySeenMs - 1000);
        } else if (oldId == "unlinked lately") {
            // The end of the link goes through the handler first, so that it is seen at the
            // current clock time. Writing to `linkStates` alone would bypass the handler.
            PeerLinkEvent ended = PeerLinkEvent::stateOnly(kOld, PeerLinkState::disconnected);
            h.links->handleLinkEvent(ended);
            h.data.linkStates.insert(kOld, PeerLinkState::disconnected); // the grace is over
            h.clock.advanceMillis(IdentityMerges::kRecentlySeenMs - 1000);
        }

        if (byBeacon) {
            DiscoveredPeer claimant = ContactsHarness::peer(kNew, "10.0.0.66", stable);
            QList<DiscoveredPeer> list{claimant};
            // A peer list stands for everything discovery sees at that moment. Without the old
            // peer in it, this case would turn into "left the list lately".
            if (oldId == "listed") {
                list.append(oldPeer);
            }
            h.links->handlePeerList(list);
        } else {
            // A hello as a host sends it: its profile beside the claimed stable id.
            PeerLinkEvent hello = PeerLinkEvent::stateOnly(kNew, PeerLinkState::connected);
            hello.stableDeviceId = stable;
            hello.name = QStringLiteral("Claimant");
            hello.platform = DevicePlatform::windows;
            h.links->handleLinkEvent(hello);
        }

        // Both outcomes share the checks below: one id has the conversation with both messages,
        // the other has none. A split of the messages between the two would fail either way.
        const QString keeper = moves ? kNew : kOld;
        const QString other = moves ? kOld : kNew;
        QVERIFY(h.data.conversationIds().contains(keeper));
        QVERIFY(!h.data.conversationIds().contains(other));
        const MessageList kept = h.messages.messagesFor(keeper);
        QCOMPARE(kept.size(), 2);
        for (const TransferMessage& message : kept) {
            QCOMPARE(message.contactId, keeper);
        }
        QVERIFY(h.messages.messagesFor(other).isEmpty());
        if (!moves) {
            // Not recorded either, so that no later load merges the two by it.
            QVERIFY(h.data.stableDeviceIds().value(kNew) != stable);
            QCOMPARE(h.data.stableDeviceIds().value(kOld), stable);
            // This is the one case where both hosts are in the same list, so only here can one
            // entry hide the other.
            if (oldId == "listed" && byBeacon) {
                QStringList listed;
                for (const DiscoveredPeer& peer : h.links->availablePeers()) {
                    listed.append(peer.id);
                }
                // The order of the available peers is not part of the check. Sorted, "new" comes
                // before "old", which gives the expected list.
                listed.sort();
                QCOMPARE(listed, (QStringList{kNew, kOld})); // two hosts: the contact is not hidden
            }
        }
    }

    // Once a stable id moved its conversation, another id claiming it waits: hellos alone cannot
    // make the conversation churn between ids.
    void claimedStableIdMovesOnceInAWhile() {
        ContactsHarness h;
        const QString stable = QStringLiteral("sd-windows-contact01");
        const QString third = QStringLiteral("od-windows-third0001");
        h.contacts->addConversationContact(kOld);
        h.data.stableDeviceIds().insert(kOld, stable);
        h.messages.setMessages(kOld, {ContactsHarness::message("m1", kOld, 10)});
        const auto hello = [&](const QString& id) {
            PeerLinkEvent event = PeerLinkEvent::stateOnly(id, PeerLinkState::connected);
            event.stableDeviceId = stable;
            h.links->handleLinkEvent(event);
        };
        // kOld was not linked or listed in this run, so the first claim moves the conversation at
        // once.
        hello(kNew);
        QCOMPARE(h.data.conversationIds(), QStringList{kNew});
        // A live link would protect kNew by itself, so it is taken away to leave the wait between
        // moves as the only thing under test.
        h.data.linkStates.insert(kNew, PeerLinkState::disconnected);

        // After this step kNew no longer counts as recently seen, so the refusal below must come
        // from the wait between moves. That holds only while kClaimedMoveIntervalMs is longer than
        // kRecentlySeenMs.
        h.clock.advanceMillis(IdentityMerges::kRecentlySeenMs);
        hello(third);
        QCOMPARE(h.data.conversationIds(), QStringList{kNew});
        QCOMPARE(h.messages.messagesFor(kNew).size(), 1);
        h.data.linkStates.insert(third, PeerLinkState::disconnected);

        // A full interval passes after the refused claim, and more than that since the move, so
        // the wait is over by either count.
        h.clock.advanceMillis(IdentityMerges::kClaimedMoveIntervalMs);
        hello(third);
        QCOMPARE(h.data.conversationIds(), QStringList{third});
        QCOMPARE(h.messages.messagesFor(third).size(), 1);
    }

    // Two long lists are joined in one pass, each in its order, times interleaved, a message
    // both have kept once.
    void mergeJoinsTwoListsInOrder() {
        ContactsHarness h;
        constexpr int kEach = 2000;
        QList<TransferMessage> older;
        QList<TransferMessage> kept;
        for (int i = 0; i < kEach; ++i) {
            // The old list gets the even times 0 to 3998 and the kept list the odd times 1 to
            // 3999, so in the joined list the time of each message equals its index.
            older.append(ContactsHarness::message(QStringLiteral("o%1").arg(i), kOld, std::int64_t{2} * i));
            kept.append(ContactsHarness::message(QStringLiteral("k%1").arg(i), kNew, std::int64_t{2} * i + 1));
        }
        // k7 has time 2 * 7 + 1 = 15 in the kept list as well. Here it stands at the tail, after
        // time 3998, so the copy must be recognised even away from its place in time. The joined
        // size stays 4000, not 4001.
        older.append(ContactsHarness::message(QStringLiteral("k7"), kOld, 15)); // also in the kept list
        h.messages.setMessages(kOld, older);
        h.messages.setMessages(kNew, kept);
        QVERIFY(h.merges->mergeConversationIdentity(kOld, kNew));
        const MessageList joined = h.messages.messagesFor(kNew);
        QCOMPARE(joined.size(), 2 * kEach);
        for (int i = 0; i < joined.size(); ++i) {
            // Comparing time with index catches a lost, doubled or misplaced message in one check.
            QCOMPARE(joined.at(i).timestamp.micros, i);
            QCOMPARE(joined.at(i).contactId, kNew);
        }
        QVERIFY(h.messages.messagesFor(kOld).isEmpty());
    }

    // Neither id is linked or discovered, so the message count decides: kOld is kept with its one
    // message although kNew was created later. The second call finds no pair left and returns
    // false, so the result tells whether anything changed.
    void historyLoadMergesByStableId() {
        ContactsHarness h;
        h.contacts->addConversationContact(kOld, DateTime::fromMicros(1));
        h.contacts->addConversationContact(kNew, DateTime::fromMicros(2));
        h.data.stableDeviceIds().insert(kOld, "sd-1");
        h.data.stableDeviceIds().insert(kNew, "sd-1");
        h.messages.setMessages(kOld, {ContactsHarness::message("a", kOld, 1)});
        QVERIFY(h.merges->mergeDuplicateConversationIdentities());
        QCOMPARE(h.data.conversationIds(), QStringList{kOld}); // more messages
        QVERIFY(!h.merges->mergeDuplicateConversationIdentities());
    }

    // Names and device names match in every row. A stable id speaks against the match only when
    // both sides have one and they differ; a missing id on one side is no objection.
    void sameNameAndDevice_data() {
        QTest::addColumn<QString>("storedStable");
        QTest::addColumn<QString>("peerStable");
        QTest::addColumn<bool>("continues");
        QTest::newRow("neither carries a stable id") << ""
                                                     << "" << true;
        QTest::newRow("only one carries one") << "sd-1"
                                              << "" << true;
        QTest::newRow("two different devices") << "sd-1"
                                               << "sd-2" << false;
    }
    void sameNameAndDevice() {
        QFETCH(QString, storedStable);
        QFETCH(QString, peerStable);
        QFETCH(bool, continues);
        ContactsHarness h;
        const QString oldIos = QStringLiteral("ios-phone-old");
        const QString newIos = QStringLiteral("ios-phone-new");
        h.contacts->addConversationContact(oldIos);
        Contact stored = h.contacts->peerToContact(ContactsHarness::peer(oldIos, "10.0.0.5"));
        stored.name = QStringLiteral("iPhone");
        stored.deviceName = QStringLiteral("iPhone");
        h.data.contacts.insert(oldIos, stored);
        if (!storedStable.isEmpty()) {
            h.data.stableDeviceIds().insert(oldIos, storedStable);
        }
        // The address differs from the stored one, and the names differ in case and outer spaces.
        // The match therefore has to rest on names compared without regard to either.
        DiscoveredPeer peer = ContactsHarness::peer(newIos, "10.0.0.9", peerStable);
        peer.name = QStringLiteral(" IPHONE ");
        peer.deviceName = QStringLiteral("iphone");
        // This call only looks for a conversation to continue. The test checks whether one is
        // found, and merges nothing.
        const auto found = h.merges->legacyConversationIdForDiscoveredPeer(peer, {newIos});
        QCOMPARE(found.has_value(), continues);
    }

    void iosAliasesNeedOneAddressAndPlatform_data() {
        QTest::addColumn<DevicePlatform>("otherPlatform");
        QTest::addColumn<bool>("merged");
        QTest::newRow("same platform") << DevicePlatform::ios << true;
        QTest::newRow("address reused by another device") << DevicePlatform::android << false;
    }
    // Both contacts have the same address in each row, so the platform alone separates the
    // outcomes: one conversation left after a merge, two without.
    void iosAliasesNeedOneAddressAndPlatform() {
        QFETCH(DevicePlatform, otherPlatform);
        QFETCH(bool, merged);
        ContactsHarness h;
        const QString legacy = QStringLiteral("od-ios-legacy01");
        const QString bonjour = QStringLiteral("ios-bonjour01");
        h.contacts->addConversationContact(legacy);
        h.contacts->addConversationContact(bonjour);
        h.data.contacts.insert(legacy, h.contacts->peerToContact(ContactsHarness::peer(legacy, "10.0.0.5")));
        Contact other = h.contacts->peerToContact(ContactsHarness::peer(bonjour, "10.0.0.5"));
        // The platform is set after the contact is built, while the id keeps its "ios-" prefix.
        // The android row thus shows that the prefix is not enough to merge.
        other.platform = otherPlatform;
        h.data.contacts.insert(bonjour, other);
        QCOMPARE(h.merges->mergeLegacyIosAliasByIp(legacy), merged);
        QCOMPARE(h.data.conversationIds().size(), merged ? 1 : 2);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc output is included below
// because a class with Q_OBJECT defined in a .cpp file needs its meta-object code in the same
// translation unit.
QTEST_GUILESS_MAIN(IdentityMergesTest)
#include "tst_identity_merges.moc"
