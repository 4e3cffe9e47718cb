/*
 * Tests the contact book through ContactsHarness: which ids become conversations, how names and
 * pictures from a peer are merged, unread counts, and what recalling or deleting does. Tests call
 * h.contacts and then check the shared h.data, the message store, the link log and the
 * notification counters. The deletion tests work on real files in a temporary folder, since their
 * main rule is about paths: received files inside a managed folder go, and whatever lies outside
 * it stays, however the path leads there. Each test function builds its own harness, so nothing
 * carries over between them.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "contacts_harness.h"
#include "support/test_files.h"

namespace {

const QString kPeer = QStringLiteral("od-windows-peer0001");

// A fixture with a receive folder holding received files, a symbolic link that points outside
// and a file outside every managed folder.
struct DeleteFixture {
    QTemporaryDir root;
    QString receive, outside, outsideFile, linkInside, receivedFile, attachmentFile, userFile;
    // Lays out two sibling folders, receive and outside. The link in receive leads to
    // outside/tree, so a deletion that followed it would take inner.txt along. The folder tree
    // disappears with root, so the fixture must outlive the deletions.
    DeleteFixture() {
        receive = root.filePath("receive");
        outside = root.filePath("outside");
        QDir().mkpath(receive);
        QDir().mkpath(outside + "/tree");
        outsideFile = outside + "/secret.txt";
        writeText(outsideFile, "keep");
        writeText(outside + "/tree/inner.txt", "keep");
        linkInside = receive + "/link-to-outside";
        // The first argument is the target and the second the place where the link is made.
        QFile::link(outside + "/tree", linkInside);
        receivedFile = receive + "/photo.jpg";
        writeText(receivedFile, "x");
        attachmentFile = receive + "/second.jpg";
        writeText(attachmentFile, "x");
        userFile = outside + "/mine.txt";
        writeText(userFile, "mine");
    }
    // Compares contents, not just existence, so a file that was emptied or overwritten counts as
    // damage too.
    bool outsideIntact() const {
        return readText(outsideFile) == "keep" && readText(outside + "/tree/inner.txt") == "keep" &&
               readText(userFile) == "mine";
    }
};

} // namespace

class ContactBookTest : public QObject {
    Q_OBJECT

private slots:
    void invalidIdsNeverBecomeConversations_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("blank") << QStringLiteral("  ");
        QTest::newRow("unknown") << QStringLiteral("unknown");
        QTest::newRow("own id") << ContactsHarness::kLocalId;
    }
    // The id must be refused before anything changes: no conversation, no selection and no
    // notification, which would otherwise redraw listeners for nothing.
    void invalidIdsNeverBecomeConversations() {
        QFETCH(QString, id);
        ContactsHarness h;
        h.contacts->selectContact(id);
        QVERIFY(h.data.conversationIds.isEmpty());
        QVERIFY(!h.data.selectedContactId);
        QCOMPARE(h.notifications, 0);
    }

    // Repeated adds keep the smallest time: 500 stands against 900, then gives way to 100. The id
    // is listed once, however often it is added.
    void earliestCreatedAtWins() {
        ContactsHarness h;
        h.contacts->addConversationContact(kPeer, DateTime::fromMicros(500));
        h.contacts->addConversationContact(kPeer, DateTime::fromMicros(900));
        QCOMPARE(h.data.conversationCreatedAt.value(kPeer).micros, 500);
        h.contacts->addConversationContact(kPeer, DateTime::fromMicros(100));
        QCOMPARE(h.data.conversationCreatedAt.value(kPeer).micros, 100);
        QCOMPARE(h.data.conversationIds, QStringList{kPeer});
    }

    // The prefix decides and capitals do not matter. An id with no known prefix counts as Windows.
    void platformFromPeerId_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<DevicePlatform>("platform");
        QTest::newRow("legacy iOS in capitals") << "OD-IOS-ABC" << DevicePlatform::ios;
        QTest::newRow("bonjour iOS") << "ios-abc" << DevicePlatform::ios;
        QTest::newRow("android") << "android-x" << DevicePlatform::android;
        QTest::newRow("mac") << "mac-x" << DevicePlatform::macos;
        QTest::newRow("anything else") << "zzz" << DevicePlatform::windows;
    }
    void platformFromPeerId() {
        QFETCH(QString, id);
        QFETCH(DevicePlatform, platform);
        QCOMPARE(ContactBook::platformFromPeerId(id), platform);
        // The literal id "unknown" has its own answer, macOS, which differs from the Windows
        // fallback used for an unrecognised prefix.
        QCOMPARE(ContactBook::platformForUnknownContact(QStringLiteral("unknown")), DevicePlatform::macos);
    }

    // The current default name counts as a placeholder only in the stored language, so each of its
    // two spellings is true in one language and false in the other. Case and outer spaces are
    // ignored. The older-brand row is true although its name is English and the language is
    // zh-Hans, and a blank name is a placeholder as well.
    void placeholderNamesFollowTheStoredLanguage_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("placeholder");
        QTest::newRow("en default") << "en"
                                    << " parlio USER " << true;
        QTest::newRow("en chinese default") << "en"
                                            << "Parlio 用户" << false;
        QTest::newRow("zh english default") << "zh-Hans"
                                            << "Parlio User" << false;
        QTest::newRow("zh chinese default") << "zh-Hans"
                                            << "Parlio 用户" << true;
        QTest::newRow("older brand") << "zh-Hans"
                                     << "Velmora User" << true;
        QTest::newRow("dravelle") << "en"
                                  << "dravelle user" << true;
        QTest::newRow("empty") << "en"
                               << "  " << true;
        QTest::newRow("real") << "en"
                              << "Ada" << false;
    }
    void placeholderNamesFollowTheStoredLanguage() {
        QFETCH(QString, language);
        QFETCH(QString, name);
        QFETCH(bool, placeholder);
        ContactsHarness h(language);
        QCOMPARE(h.contacts->isPlaceholderProfileName(name), placeholder);
    }

    // The incoming name comes first and the stored one second. A real name replaces a placeholder
    // or another real name; a placeholder does not replace a real name, and a blank one does not
    // even replace a placeholder.
    void incomingNameRule() {
        ContactsHarness h;
        QVERIFY(h.contacts->shouldUseIncomingProfileName("Ada", "Parlio User"));
        QVERIFY(!h.contacts->shouldUseIncomingProfileName("Parlio User", "Ada"));
        QVERIFY(!h.contacts->shouldUseIncomingProfileName(" ", "Parlio User"));
        QVERIFY(h.contacts->shouldUseIncomingProfileName("Bob", "Ada"));
    }

    // A peer update may simply lack a picture or an address, and that must not wipe what is
    // stored. With the third argument true, the missing picture is taken at its word and the
    // stored one is cleared.
    void mergeKeepsOrDropsThePicture() {
        ContactsHarness h;
        Contact stored = h.contacts->peerToContact(ContactsHarness::peer(kPeer));
        stored.avatarImageBase64 = QStringLiteral("cGljdHVyZQ==");
        Contact incoming = h.contacts->peerToContact(ContactsHarness::peer(kPeer));
        // Makes the incoming contact lack an address, so the stored one has to survive the merge.
        incoming.ipAddress.reset();
        QCOMPARE(h.contacts->mergeContact(&stored, incoming).avatarImageBase64, stored.avatarImageBase64);
        QCOMPARE(h.contacts->mergeContact(&stored, incoming).ipAddress, stored.ipAddress);
        QVERIFY(h.contacts->mergeContact(&stored, incoming, true).avatarImageBase64.isEmpty());
    }

    // Outer spaces are cut from the name and the stable id, and unusable or missing fields are
    // filled in: the unknown avatar becomes the phone symbol for an Android peer, and the missing
    // device name a general one.
    void linkProfileEventBuildsTheContact() {
        ContactsHarness h;
        PeerLinkEvent event = PeerLinkEvent::stateOnly(kPeer, PeerLinkState::connected);
        event.name = QStringLiteral("  Ada ");
        event.avatarAsset = QStringLiteral("not-an-avatar");
        event.platform = DevicePlatform::android;
        event.port = 45000;
        event.stableDeviceId = QStringLiteral(" sd-1 ");
        h.contacts->mergeContactFromEvent(event);
        const Contact contact = h.data.contacts.value(kPeer);
        QCOMPARE(contact.name, QStringLiteral("Ada"));
        QCOMPARE(contact.avatarAsset, QStringLiteral("symbol.phoneDevice"));
        QCOMPARE(contact.deviceName, QStringLiteral("Parlio Device"));
        // The event has a port but no address, so nothing stands before the colon.
        QCOMPARE(contact.signature, QStringLiteral(":45000"));
        QVERIFY(contact.isOnline);
        QCOMPARE(h.data.stableDeviceIds.value(kPeer), QStringLiteral("sd-1"));
        // Records that this name came over the link, a fact kept apart from the contact itself.
        QVERIFY(h.data.linkProfileNamePeerIds.contains(kPeer));
    }

    void historyOnlyContact_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("avatar");
        QTest::newRow("android id") << "android-abc"
                                    << "android-abc"
                                    << "symbol.phoneDevice";
        QTest::newRow("unknown") << "unknown"
                                 << "History"
                                 << "avatar.desktop";
    }
    // The peer is in neither the contact list nor discovery, so contactFor() has to build a
    // contact from the id and the stored messages. An ordinary id serves as the name itself, while
    // "unknown" is shown as History.
    void historyOnlyContact() {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QFETCH(QString, avatar);
        ContactsHarness h;
        h.messages.setMessages(id, {ContactsHarness::message("m1", id, 42, TransferKind::file)});
        const Contact contact = h.contacts->contactFor(id);
        QCOMPARE(contact.name, name);
        QCOMPARE(contact.deviceName, QStringLiteral("History"));
        QCOMPARE(contact.avatarAsset, avatar);
        // Taken from the stored message: its kind gives the text File and its time, 42, the last
        // activity below.
        QCOMPARE(contact.signature, QStringLiteral("File"));
        QCOMPARE(contact.linkState, PeerLinkState::disconnected);
        QVERIFY(!contact.isOnline);
        QCOMPARE(contact.lastActivity.micros, 42);
    }

    // Follows one counter through its states: 2 after two items, 0 once viewing begins, still 0
    // for an item that arrives while viewing, and 1 for the first item after viewing ends.
    void unreadViewingAndTrust() {
        ContactsHarness h;
        h.contacts->countIncomingItem(kPeer);
        h.contacts->countIncomingItem(kPeer);
        QCOMPARE(h.contacts->totalUnreadCount(), 2);
        h.contacts->beginViewingContact(kPeer);
        QCOMPARE(h.contacts->unreadCountFor(kPeer), 0);
        const int before = h.notifications;
        h.contacts->markContactRead(kPeer);
        QCOMPARE(h.notifications, before); // nothing unread: nobody is told
        h.contacts->countIncomingItem(kPeer);
        QCOMPARE(h.contacts->unreadCountFor(kPeer), 0);
        h.contacts->endViewingContact(kPeer);
        h.contacts->countIncomingItem(kPeer);
        QCOMPARE(h.contacts->unreadCountFor(kPeer), 1);
        h.contacts->toggleTrust(kPeer);
        QVERIFY(h.contacts->isTrusted(kPeer));
        h.contacts->toggleTrust(kPeer);
        QVERIFY(!h.contacts->isTrusted(kPeer));
    }

    // The limit is two minutes, inclusive: 120'000'000 us passes and 120'000'001 does not. A
    // negative age means a timestamp ahead of the clock, and such a message can still be recalled.
    // The other false rows break one condition each, namely kind, direction or status, at an age
    // of 1 us.
    void recallWindow_data() {
        QTest::addColumn<std::int64_t>("ageMicros");
        QTest::addColumn<TransferKind>("kind");
        QTest::addColumn<TransferDirection>("direction");
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<bool>("recallable");
        const auto out = TransferDirection::outgoing;
        QTest::newRow("file at 120 s") << std::int64_t{120'000'000} << TransferKind::file << out << TransferStatus::sent
                                       << true;
        QTest::newRow("file 1 us later") << std::int64_t{120'000'001} << TransferKind::file << out
                                         << TransferStatus::sent << false;
        QTest::newRow("future time") << std::int64_t{-5} << TransferKind::image << out << TransferStatus::received
                                     << true;
        QTest::newRow("text") << std::int64_t{1} << TransferKind::text << out << TransferStatus::sent << false;
        QTest::newRow("clipboard") << std::int64_t{1} << TransferKind::clipboard << out << TransferStatus::sent
                                   << false;
        QTest::newRow("incoming") << std::int64_t{1} << TransferKind::file << TransferDirection::incoming
                                  << TransferStatus::received << false;
        QTest::newRow("failed") << std::int64_t{1} << TransferKind::file << out << TransferStatus::failed << false;
    }
    void recallWindow() {
        QFETCH(std::int64_t, ageMicros);
        QFETCH(TransferKind, kind);
        QFETCH(TransferDirection, direction);
        QFETCH(TransferStatus, status);
        QFETCH(bool, recallable);
        ContactsHarness h;
        // The time is counted back from the manual clock, which does not run on by itself, so the
        // one-microsecond boundary is met exactly.
        const auto m = ContactsHarness::message("m", kPeer, h.clock.wallMicros() - ageMicros, kind, direction, status);
        QCOMPARE(h.contacts->canRecallMessage(m), recallable);
    }

    // A pending file may still be in transfer, so it cannot be deleted, while a pending text has
    // no file behind it and can.
    void canDelete() {
        ContactsHarness h;
        const auto pendingFile = ContactsHarness::message("a", kPeer, 1, TransferKind::file,
                                                          TransferDirection::incoming, TransferStatus::pending);
        const auto pendingText = ContactsHarness::message("b", kPeer, 1, TransferKind::text,
                                                          TransferDirection::incoming, TransferStatus::pending);
        QVERIFY(!h.contacts->canDeleteMessage(pendingFile));
        QVERIFY(h.contacts->canDeleteMessage(pendingText));
    }

    // Four messages name paths of different kinds, and only those that are received and lie inside
    // the receive folder may lose their files. All four leave the history all the same.
    void deletingMessagesTouchesOnlyManagedFiles() {
        ContactsHarness h;
        DeleteFixture f;
        // Makes the receive folder the one managed root; the outside folder is not registered.
        h.folders.setRoots(QStringLiteral("receive"), {f.receive});
        auto incoming = ContactsHarness::message("in1", kPeer, 1, TransferKind::image);
        incoming.localPath = f.receivedFile;
        incoming.attachments = {TransferAttachment{"a", 1, std::nullopt, f.attachmentFile},
                                TransferAttachment{"b", 1, std::nullopt, f.linkInside + "/inner.txt"},
                                TransferAttachment{"c", 1, std::nullopt, f.outsideFile},
                                TransferAttachment{"d", 1, std::nullopt, QStringLiteral("photos://x")}};
        // Here the path is the link itself, which lies in the folder. The link may go, but not the
        // tree it points to, even though a folder kind suggests removing a whole directory.
        auto viaLink = ContactsHarness::message("in2", kPeer, 2, TransferKind::folderZip);
        viaLink.localPath = f.linkInside;
        auto climbing = ContactsHarness::message("in3", kPeer, 3, TransferKind::file);
        // As text this begins with the receive folder, yet it resolves to outside/secret.txt.
        // Comparing prefixes without resolving the dots would delete that file.
        climbing.localPath = f.receive + "/../outside/secret.txt";
        // An outgoing message points at the user's own original, which must outlast the history
        // entry.
        auto outgoing = ContactsHarness::message("out1", kPeer, 4, TransferKind::file, TransferDirection::outgoing);
        outgoing.localPath = f.userFile;
        h.messages.setMessages(kPeer, {incoming, viaLink, climbing, outgoing});

        // The braces hold copies, so removing a message from the store does not touch the one in
        // use. Each deletion is finished before the next begins.
        for (const auto& m : {incoming, viaLink, climbing, outgoing}) {
            QCoro::waitFor(h.contacts->deleteMessageLocally(m));
        }
        QVERIFY(!QFileInfo::exists(f.receivedFile));
        QVERIFY(!QFileInfo::exists(f.attachmentFile));
        // isSymLink() looks at the link, whereas exists() follows it and would also be false if
        // the link stayed and its target had been deleted.
        QVERIFY(!QFileInfo(f.linkInside).isSymLink()); // the link itself went
        QVERIFY(f.outsideIntact());
        QVERIFY(h.messages.messagesFor(kPeer).isEmpty());
        QCOMPARE(h.data.conversationIds, QStringList()); // never added here
        // One refresh for each deleted message, including those whose files were left alone.
        QCOMPARE(h.storageRefreshes, 4);
    }

    // Fills every place that can know about the peer first, so that the checks after the deletion
    // mean something: conversation, selection, trust, contact entry, link and history. Only the
    // link may still know the peer afterwards.
    void deletingAConversationDeletesItsReceivedFilesAndForgetsThePeer() {
        ContactsHarness h;
        DeleteFixture f;
        h.folders.setRoots(QStringLiteral("receive"), {f.receive});
        h.contacts->addConversationContact(kPeer);
        h.contacts->selectContact(kPeer);
        h.contacts->toggleTrust(kPeer);
        h.contacts->countIncomingItem(QStringLiteral("other"));
        h.data.contacts.insert(kPeer, h.contacts->peerToContact(ContactsHarness::peer(kPeer)));
        h.link.connections.insert(kPeer);
        auto group = ContactsHarness::message("g", kPeer, 1, TransferKind::image);
        group.localPath = QStringLiteral("content://x");
        group.attachments = {TransferAttachment{"a", 1, std::nullopt, f.attachmentFile},
                             TransferAttachment{"b", 1, std::nullopt, f.linkInside}};
        auto file = ContactsHarness::message("f", kPeer, 2, TransferKind::file);
        file.localPath = f.receivedFile;
        auto escaping = ContactsHarness::message("e", kPeer, 3, TransferKind::file);
        // A received message can name a file outside the folder, so being incoming is not enough
        // for its file to be deleted.
        escaping.localPath = f.outsideFile;
        h.messages.setMessages(kPeer, {group, file, escaping});

        QCoro::waitFor(h.contacts->deleteConversation(kPeer));
        QVERIFY(!QFileInfo::exists(f.receivedFile));
        QVERIFY(!QFileInfo::exists(f.attachmentFile));
        QVERIFY(f.outsideIntact());
        QVERIFY(h.data.conversationIds.isEmpty());
        QVERIFY(!h.data.selectedContactId);
        QVERIFY(!h.contacts->isTrusted(kPeer));
        QVERIFY(!h.data.contacts.contains(kPeer));
        // Progress kept for the conversation is dropped together with its messages.
        QCOMPARE(h.messages.forgottenProgress(), QStringList{kPeer});
        QVERIFY(h.link.connections.contains(kPeer)); // the link stays
        // Deleting history is a local matter: the connection is kept and no drop request reaches
        // the link service.
        QVERIFY(!h.log.calls.contains(QStringLiteral("link.drop:") + kPeer));
    }

    void recallRemovesOnlyTheHistoryEntry_data() {
        QTest::addColumn<bool>("sent");
        QTest::newRow("packet sent") << true;
        QTest::newRow("packet not sent") << false;
    }
    // The entry goes only if the recall packet was sent. Otherwise it stays, so the user still
    // sees a message that the other side still has. The link is asked in both rows, and the file
    // is left in place in both.
    void recallRemovesOnlyTheHistoryEntry() {
        QFETCH(bool, sent);
        ContactsHarness h;
        DeleteFixture f;
        h.folders.setRoots(QStringLiteral("receive"), {f.receive});
        // Stamped with the current clock time, so its age is 0 and it lies inside the recall
        // window.
        auto m = ContactsHarness::message("out", kPeer, h.clock.wallMicros(), TransferKind::file,
                                          TransferDirection::outgoing, TransferStatus::sent);
        m.localPath = f.receivedFile; // even a path inside a managed folder stays: it is the user's
        h.messages.setMessages(kPeer, {m});
        h.link.recallResult = sent;
        // The result of the recall is the link's own answer, passed through unchanged.
        QCOMPARE(QCoro::waitFor(h.contacts->recallMessage(m)), sent);
        QVERIFY(h.log.calls.contains(QStringLiteral("link.recall:") + kPeer + ":out"));
        QCOMPARE(h.messages.messagesFor(kPeer).isEmpty(), sent);
        QVERIFY(QFileInfo::exists(f.receivedFile));
    }

    // Later activity comes first. All three conversations are created at 7, but the message at 9
    // lifts cccc to the top; aaaa and bbbb remain tied at 7 and keep a fixed order, so the list
    // does not jump between calls.
    void listsSortStably() {
        ContactsHarness h;
        for (const QString id : {"od-windows-cccc", "od-windows-aaaa", "od-windows-bbbb"}) {
            h.contacts->addConversationContact(id, DateTime::fromMicros(7));
        }
        h.messages.setMessages("od-windows-cccc", {ContactsHarness::message("m", "od-windows-cccc", 9)});
        QCOMPARE(h.contacts->conversationContactIds(),
                 (QStringList{"od-windows-cccc", "od-windows-aaaa", "od-windows-bbbb"}));
    }
};

// No window is needed, so a QCoreApplication is enough; it still provides the event loop that
// QCoro::waitFor() runs.
QTEST_GUILESS_MAIN(ContactBookTest)
#include "tst_contact_book.moc"
