/*
 * Drives ChangeBus and MessageCounts over small in-memory histories and checks that counts kept up
 * to date from marks equal those of a full recount. The pattern is to change HistoryData first,
 * name the change on the bus, then let the counts read the marks through flush() or settle(). The
 * counts follow the history object they were built on, so the expected side is usually a second
 * MessageCounts made from the same data at the end. Later tests hand over results worked out from
 * a copy of a list or of the history, then check that changes made since the copy are not lost. A
 * mark carries ids and no content, so forgetting one leaves the counts behind the data.
 */
#include <QSignalSpy>
#include <QtTest>

#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/history/conversation_list_moves.h"
#include "state/history/history_data.h"
#include "state/transfers/text_budget.h"
#include "support/test_metatypes.h"

namespace {

// Ids of the two conversations the tests share; they serve both as keys of data.messages and as
// the contactId of messages.
const QString kAda = QStringLiteral("peer-ada");
const QString kBob = QStringLiteral("peer-bob");

// Builds a file message with just the fields the counts tests need. Direction keeps the default of
// TransferMessage, so a test that depends on incoming or outgoing sets it on the result. Without a
// payload argument payloadBase64 is not touched.
TransferMessage message(const QString& id, TransferStatus status, const QString& contact = kAda,
                        const QString& payload = QString()) {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = TransferKind::file;
    m.status = status;
    if (!payload.isEmpty()) {
        m.payloadBase64 = payload;
    }
    return m;
}

} // namespace

// The change bus folds what is marked between two frames into one announcement; the counts follow
// the messages it names without a pass over the history.
class StateChangesTest final : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls the function ending in _data first and then runs the test of the same name
    // once per row, with fresh locals each time. The three sizes show that the number of
    // announcements does not grow with the number of marks.
    void aBurstBetweenTwoFramesIsOneAnnouncement_data() {
        QTest::addColumn<int>("events");
        QTest::newRow("one") << 1;
        QTest::newRow("a hundred") << 100;
        QTest::newRow("ten thousand") << 10000;
    }
    void aBurstBetweenTwoFramesIsOneAnnouncement() {
        QFETCH(int, events);
        ChangeBus bus;
        QSignalSpy announced(&bus, &ChangeBus::changes);
        int named = 0;
        int progress = 0;
        // The named sets are read inside the handler because they belong to the batch being
        // announced; after the signal they can no longer be relied on. The spy keeps only the
        // signal's argument, so it could not show them.
        connect(&bus, &ChangeBus::changes, this, [&]() {
            named = static_cast<int>(bus.messages().value(kAda).size());
            progress = static_cast<int>(bus.progress().value(kBob).size());
        });
        // Each pass names a new message (m0, m1, ...) but the same transfer "run". With 100 events
        // the message set must therefore hold 100 ids and the progress set just 1, which shows
        // that repeated marks fold together.
        for (int i = 0; i < events; ++i) {
            bus.markMessage(kAda, QStringLiteral("m%1").arg(i));
            bus.markProgress(kBob, QStringLiteral("run"));
            bus.mark(StateChange::peers);
        }
        QCOMPARE(announced.count(), 0); // nothing before the frame
        // The loop above ran without returning to the event loop, so a frame timer had no chance
        // to fire. wait() runs the event loop until the signal comes, or fails after a second.
        QVERIFY(announced.wait(1000));
        // Three more frames pass so that a second, late announcement of the same burst would be
        // seen by the count below.
        QTest::qWait(3 * ChangeBus::kFrameMs);
        QCOMPARE(announced.count(), 1);
        const StateChanges what = announced.first().first().value<StateChanges>();
        // The comparison is exact, so a missing or an extra flag fails. Counts was not marked
        // directly: markMessage() brings it along with messages.
        QCOMPARE(what, StateChange::messages | StateChange::counts | StateChange::progress | StateChange::peers);
        QCOMPARE(named, events);
        QCOMPARE(progress, 1);
        // The sets are the batch's only: the next announcement starts empty.
        bus.mark(StateChange::settings);
        // flush() announces at once, without waiting for the frame, so the spy can be read on the
        // next line.
        bus.flush();
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.last().first().value<StateChanges>(), StateChanges(StateChange::settings));
    }

    // Once everything is marked, single names add nothing, so the bus gives them up and answers
    // allMessages() instead. A listener must check that flag before it reads the sets, since empty
    // sets here mean "all", not "none".
    void aWholeHistoryDropsTheNamedSets() {
        ChangeBus bus;
        bool all = false;
        // Starts at -1 so that the 0 expected below can come only from the handler having run.
        qsizetype named = -1;
        connect(&bus, &ChangeBus::changes, this, [&]() {
            all = bus.allMessages();
            named = bus.messages().size() + bus.conversations().size();
        });
        // Names are marked on both sides of markAllMessages(): those before it must be dropped,
        // and "b" after it must not start a new set. The sum of both set sizes would otherwise be
        // 1 or more.
        bus.markMessage(kAda, QStringLiteral("a"));
        bus.markConversation(kBob);
        bus.markAllMessages();
        bus.markMessage(kAda, QStringLiteral("b"));
        bus.flush();
        QVERIFY(all);
        QCOMPARE(named, 0);
    }

    // Covers a mark already waiting when stop() comes, a mark made afterwards and an explicit
    // flush(); none of them may lead to an announcement.
    void aStoppedBusSaysNothing() {
        ChangeBus bus;
        QSignalSpy announced(&bus, &ChangeBus::changes);
        bus.mark(StateChange::contacts);
        bus.stop();
        bus.mark(StateChange::contacts);
        bus.flush();
        // The first mark may have started a frame before the stop, so the event loop runs for
        // three frames to let a leftover timer show itself.
        QTest::qWait(3 * ChangeBus::kFrameMs);
        QCOMPARE(announced.count(), 0);
    }

    // A table of steps on one history: after each, the counts equal a full recount.
    void countsFollowTheNamedMessages_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("failed");
        QTest::addColumn<int>("running");
        QTest::addColumn<qint64>("payload");
        QTest::addColumn<qint64>("waiting"); // what the incoming items waiting for a decision hold
        // "AAAA" and "AAAAAAAA" decode to 3 and 6 bytes.
        QTest::newRow("as loaded") << "none" << 1 << 1 << 1 << qint64(3) << qint64(3);
        QTest::newRow("a new pending message") << "addPending" << 2 << 1 << 1 << qint64(9) << qint64(9);
        // Accepting takes the bytes out of what waits for a decision (3 to 0) but not out of the
        // payload total, as the message still holds its payload.
        QTest::newRow("a decision on the pending one") << "accept" << 0 << 1 << 1 << qint64(3) << qint64(0);
        QTest::newRow("a running transfer fails") << "fail" << 1 << 2 << 0 << qint64(3) << qint64(3);
        QTest::newRow("a failed message is deleted") << "delete" << 1 << 0 << 1 << qint64(3) << qint64(3);
        QTest::newRow("a conversation is replaced") << "replace" << 0 << 0 << 0 << qint64(0) << qint64(0);
        // The list then holds "wait" twice, yet pending stays 1 and the payload 3 instead of 6:
        // counting goes by id, not by list entry.
        QTest::newRow("a repeated id counts once") << "repeat" << 1 << 1 << 1 << qint64(3) << qint64(3);
        QTest::newRow("a transfer starts") << "start" << 1 << 1 << 2 << qint64(3) << qint64(3);
    }
    void countsFollowTheNamedMessages() {
        QFETCH(QString, step);
        QFETCH(int, pending);
        QFETCH(int, failed);
        QFETCH(int, running);
        QFETCH(qint64, payload);
        QFETCH(qint64, waiting);
        const auto incoming = [](TransferMessage m) {
            m.direction = TransferDirection::incoming;
            return m;
        };
        // The steps below rely on the positions in this list: index 1 is "wait" and index 2 is
        // "run". The counts are built on the history object and later see changes to it without
        // being given it again.
        HistoryData data;
        data.messages[kAda] = {message("sent", TransferStatus::sent),
                               incoming(message("wait", TransferStatus::pending, kAda, QStringLiteral("AAAA"))),
                               message("run", TransferStatus::receiving)};
        data.messages[kBob] = {message("old", TransferStatus::failed, kBob)};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        // flush() emits aboutToAnnounce, and the counts take the marks there. Listeners of changes
        // that read the counts should find them up to date, which is why this has a signal of its
        // own.
        connect(&bus, &ChangeBus::aboutToAnnounce, this, [&]() { counts.apply(bus); });
        // A reference into the history's own container. The steps that insert or remove whole
        // lists do not use it afterwards, since such a change may leave it pointing at nothing.
        auto& ada = *data.messages.find(kAda);
        if (step == QLatin1String("addPending")) {
            ada.append(incoming(message("new", TransferStatus::pending)));
            bus.markMessage(kAda, QStringLiteral("new"));
        } else if (step == QLatin1String("accept")) {
            ada[1].status = TransferStatus::received;
            bus.markMessage(kAda, QStringLiteral("wait"));
        } else if (step == QLatin1String("fail")) {
            ada[2].status = TransferStatus::failed;
            bus.markMessage(kAda, QStringLiteral("run"));
        } else if (step == QLatin1String("delete")) {
            // The whole list is gone when the mark is read, so the counts must take back what they
            // held for "old" without finding the message, or even its conversation.
            data.messages.remove(kBob);
            bus.markMessage(kBob, QStringLiteral("old"));
        } else if (step == QLatin1String("replace")) {
            // Both lists change past naming single messages, so each conversation is marked as a
            // whole. The one sent message left adds to no sum, so every expected value is 0.
            data.messages.insert(kAda, {message("sent", TransferStatus::sent)});
            data.messages.remove(kBob);
            bus.markConversation(kAda);
            bus.markConversation(kBob);
        } else if (step == QLatin1String("repeat")) {
            // Appends a second entry with the id, status and payload of one already counted, then
            // marks that id, as a change to the first entry would.
            ada.append(incoming(message("wait", TransferStatus::pending, kAda, QStringLiteral("AAAA"))));
            bus.markMessage(kAda, QStringLiteral("wait"));
        } else if (step == QLatin1String("start")) {
            ada.append(message("go", TransferStatus::sending));
            bus.markMessage(kAda, QStringLiteral("go"));
        }
        // The payload is set after the mark but before the flush. The expected total of 9 (3 + 6)
        // holds only if the message is read when the marks are applied, not when they are made.
        if (step == QLatin1String("addPending")) {
            ada.last().payloadBase64 = QStringLiteral("AAAAAAAA");
        }
        bus.flush();
        QCOMPARE(counts.pending(), pending);
        QCOMPARE(counts.failed(), failed);
        // What calls for the user's attention is the pending and the failed messages together, and
        // notifying() must have exactly one entry for each of them.
        QCOMPARE(counts.notifications(), pending + failed);
        QCOMPARE(counts.notifying().size(), pending + failed);
        QCOMPARE(counts.running(), running);
        QCOMPARE(counts.payloadBytes(), payload);
        QCOMPARE(counts.pendingIncomingBytesFor(kAda), waiting);
        QCOMPARE(counts.pendingIncomingBytesFor(kBob), 0);
        // A second instance counts the final history from nothing. It catches a drift the row's
        // own numbers could miss, for instance if both were changed by the same wrong assumption.
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(fresh.pending(), counts.pending());
        QCOMPARE(fresh.failed(), counts.failed());
        QCOMPARE(fresh.running(), counts.running());
        QCOMPARE(fresh.payloadBytes(), counts.payloadBytes());
        QCOMPARE(fresh.pendingIncomingBytesFor(kAda), counts.pendingIncomingBytesFor(kAda));
    }

    // What peers' texts take is kept per conversation and in all as texts come, go and move
    // (the budget of stored text asks it for every text): a short text by its UTF-16 form, a
    // text kept apart by its file and its start; the user's own texts count nothing.
    void receivedTextsCountWhereTheyAreKept_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<qint64>("ada");
        QTest::addColumn<qint64>("bob");
        // "hello" takes 10 bytes, "hi" 4; the text kept apart 1,000 in its file and 8 in memory;
        // each record with its id of two characters takes `record` besides, and one of a
        // 1,000-character id 1,996 bytes more.
        const qint64 record = TextBudget::recordBytes(2);
        QTest::newRow("as loaded") << "none" << 10 + record << 4 + record;
        // "again" has five characters, so 10 bytes join the 10 of "hello", and a second record is
        // added.
        QTest::newRow("a text arrives") << "arrive" << 20 + 2 * record << 4 + record;
        // 10 for "hello", 1,000 for the file and 8 for the four characters of "long" kept in
        // memory make 1,018.
        QTest::newRow("a text kept apart arrives") << "keptApart" << 1018 + 2 * record << 4 + record;
        QTest::newRow("a text of ours") << "sent" << 10 + record << 4 + record;
        QTest::newRow("a text is deleted") << "delete" << qint64(0) << 4 + record;
        // Ada's side becomes 10 + 4 = 14 bytes and two records, and Bob's falls to 0. The sum over
        // both stays the same, as a move neither adds nor frees text.
        QTest::newRow("a conversation moves to another id") << "move" << 14 + 2 * record << qint64(0);
        // "x" takes 2 bytes, so the texts make 12. The id is 998 characters longer than the two
        // that `record` covers, at 2 bytes each: 1,996.
        QTest::newRow("a text under a long id") << "longId" << 12 + 2 * record + 1'996 << 4 + record;
    }
    void receivedTextsCountWhereTheyAreKept() {
        QFETCH(QString, step);
        QFETCH(qint64, ada);
        QFETCH(qint64, bob);
        // Makes a received text, the one sort of message these sums count. The "sent" step turns
        // only the direction around, so that row shows that the direction alone decides.
        const auto received = [](const QString& id, const QString& contact, const QString& text) {
            TransferMessage m = message(id, TransferStatus::received, contact);
            m.kind = TransferKind::text;
            m.direction = TransferDirection::incoming;
            m.text = text;
            return m;
        };
        HistoryData data;
        data.messages[kAda] = {received(QStringLiteral("a1"), kAda, QStringLiteral("hello"))};
        data.messages[kBob] = {received(QStringLiteral("b1"), kBob, QStringLiteral("hi"))};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        auto& list = *data.messages.find(kAda);
        if (step == QLatin1String("arrive")) {
            list.append(received(QStringLiteral("a2"), kAda, QStringLiteral("again")));
            bus.markMessage(kAda, QStringLiteral("a2"));
        } else if (step == QLatin1String("keptApart")) {
            TransferMessage kept = received(QStringLiteral("a2"), kAda, QStringLiteral("long"));
            // The message keeps "long" as its start in memory while the file entry gives 1,000
            // bytes. Both parts are counted, so leaving out either one changes the sum.
            kept.textFile = KeptTextFile{QStringLiteral("ta2.txt"), 1000};
            list.append(kept);
            bus.markMessage(kAda, QStringLiteral("a2"));
        } else if (step == QLatin1String("longId")) {
            list.append(received(QString(1000, QLatin1Char('i')), kAda, QStringLiteral("x")));
            bus.markMessage(kAda, QString(1000, QLatin1Char('i')));
        } else if (step == QLatin1String("sent")) {
            TransferMessage own = received(QStringLiteral("a2"), kAda, QStringLiteral("mine"));
            own.direction = TransferDirection::outgoing;
            list.append(own);
            bus.markMessage(kAda, QStringLiteral("a2"));
        } else if (step == QLatin1String("delete")) {
            // The list is emptied but its key stays in the history, unlike a removed conversation.
            // The counts must still fall to 0 for it, including the record.
            list.clear();
            bus.markMessage(kAda, QStringLiteral("a1"));
        } else if (step == QLatin1String("move")) {
            // Bob's message is copied before his list is removed. Its contactId still names Bob,
            // yet its bytes are expected under Ada: a text is counted for the list that holds it,
            // not for the contact it names.
            list.append(data.messages.find(kBob)->first());
            data.messages.remove(kBob);
            bus.markConversation(kAda);
            bus.markConversation(kBob);
        }
        // settle() takes the marks straight from the bus, with no announcement and no connected
        // signal. It is the way to exact sums in the middle of a frame.
        counts.settle(bus);
        QCOMPARE(counts.textBytesFor(kAda), ada);
        QCOMPARE(counts.textBytesFor(kBob), bob);
        QCOMPARE(counts.textBytes(), ada + bob);
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(fresh.textBytesFor(kAda), ada);
        QCOMPARE(fresh.textBytes(), counts.textBytes());
    }

    // The counts asked between two frames already follow every mark made, announced or not.
    void settledCountsNeedNoAnnouncement() {
        HistoryData data;
        data.messages[kAda] = {message("sent", TransferStatus::sent)};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        QSignalSpy announced(&bus, &ChangeBus::changes);
        // The message goes into the history before its mark is settled. In the opposite order the
        // counts would look for an id that is not there yet and then never hear of it again.
        data.messages.find(kAda)->append(message("run", TransferStatus::sending));
        bus.markMessage(kAda, QStringLiteral("run"));
        counts.settle(bus);
        QCOMPARE(counts.running(), 1);
        (*data.messages.find(kAda))[1].status = TransferStatus::sent;
        // The same id is marked again after an earlier settle(). It must count as a new mark, or
        // running would stay at 1 after the transfer has ended.
        bus.markMessage(kAda, QStringLiteral("run"));
        counts.settle(bus);
        QCOMPARE(counts.running(), 0);
        // What waits for the peer's link, per conversation.
        TransferMessage waiting = message("wait", TransferStatus::queued);
        waiting.direction = TransferDirection::outgoing;
        data.messages.find(kAda)->append(waiting);
        bus.markMessage(kAda, QStringLiteral("wait"));
        counts.settle(bus);
        QCOMPARE(counts.queuedFor(kAda), 1);
        QCOMPARE(counts.queuedFor(kBob), 0);
        // Leaving the queue for the running state moves the message from one count to the other:
        // queuedFor drops from 1 to 0 while running rises from 0 to 1.
        data.messages.find(kAda)->last().status = TransferStatus::sending;
        bus.markMessage(kAda, QStringLiteral("wait"));
        counts.settle(bus);
        QCOMPARE(counts.queuedFor(kAda), 0);
        QCOMPARE(counts.running(), 1);
        data.messages.find(kAda)->last().status = TransferStatus::sent;
        bus.markMessage(kAda, QStringLiteral("wait"));
        counts.settle(bus);
        QCOMPARE(announced.count(), 0);
        // The marks are taken once: an announcement after them changes nothing.
        connect(&bus, &ChangeBus::aboutToAnnounce, this, [&]() { counts.settle(bus); });
        // Settling used up the marks for the counts but not for the listeners, so the frame is
        // still announced, once. The slot settles again on the way and must find nothing left to
        // add or take away.
        bus.flush();
        QCOMPARE(announced.count(), 1);
        QCOMPARE(counts.running(), 0);
    }

    // Whether a conversation may hold an id follows every kind of mark, so a new incoming id is
    // told apart without a pass over a long list; a wrong "no" would store a retry twice.
    void knownIdsFollowTheMarks_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("mayHold");
        // A yes may be wrong, which costs one look through the list. A no has to be right, so the
        // rows with true are the ones that protect against storing a message twice.
        QTest::newRow("a loaded id") << "none" << "m1" << true;
        QTest::newRow("an id never seen") << "none" << "new" << false;
        QTest::newRow("an appended id") << "append" << "new" << true;
        QTest::newRow("a deleted id") << "delete" << "m1" << false;
        QTest::newRow("an id put in another's place") << "replaceInPlace" << "new" << true;
        QTest::newRow("a replaced list's id") << "replaceList" << "new" << true;
        QTest::newRow("an id of the list before") << "replaceList" << "m2" << false;
        QTest::newRow("a new history's id") << "all" << "new" << true;
        // "b1" is in the history, but under Bob. Ids are kept per conversation, so asking for it
        // under Ada gives false.
        QTest::newRow("another conversation's id") << "none" << "b1" << false;
    }
    void knownIdsFollowTheMarks() {
        QFETCH(QString, step);
        QFETCH(QString, asked);
        QFETCH(bool, mayHold);
        HistoryData data;
        // Gives Ada the ids m0 to m999, so the id number and the list position agree: removing
        // index 1 deletes m1, and index 5 holds m5.
        for (int i = 0; i < 1000; ++i) {
            data.messages[kAda].append(message(QStringLiteral("m%1").arg(i), TransferStatus::sent));
        }
        data.messages[kBob] = {message("b1", TransferStatus::sent, kBob)};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        // Asking before the change matters. Otherwise the ids would first be gathered from the
        // finished list at the end, and the rows would pass even if marks were ignored.
        QVERIFY(counts.mayHold(kAda, QStringLiteral("m1"))); // the ids are gathered here
        auto& ada = *data.messages.find(kAda);
        const QString fresh = QStringLiteral("new");
        if (step == QLatin1String("append")) {
            ada.append(message(fresh, TransferStatus::received));
            bus.markMessage(kAda, fresh);
        } else if (step == QLatin1String("delete")) {
            ada.removeAt(1);
            bus.markMessage(kAda, QStringLiteral("m1"));
        } else if (step == QLatin1String("replaceInPlace")) {
            ada[5] = message(fresh, TransferStatus::sent);
            // One write makes an id vanish and another appear, so both are marked. With only m5
            // named, "new" would stay unknown and be answered with a wrong no.
            bus.markMessage(kAda, QStringLiteral("m5"));
            bus.markMessage(kAda, fresh);
        } else if (step == QLatin1String("replaceList")) {
            data.messages.insert(kAda, {message(fresh, TransferStatus::sent)});
            bus.markConversation(kAda);
        } else if (step == QLatin1String("all")) {
            // Bob's list goes as well, and only markAllMessages() says so. The ids gathered
            // earlier must then be dropped for every conversation, not just updated for Ada.
            data.messages.clear();
            data.messages[kAda] = {message(fresh, TransferStatus::sent)};
            bus.markAllMessages();
        }
        counts.settle(bus);
        QCOMPARE(counts.mayHold(kAda, asked), mayHold);
        QVERIFY(!counts.mayHold(kAda, QStringLiteral("b1")));
    }

    // A list moved whole to an id without one takes what is counted of it along (no pass over it);
    // anything else marked of the two meanwhile, or counts the new id has already, count both again.
    void aMovedListTakesItsCounts_data() {
        QTest::addColumn<QString>("before");
        // Only this row leaves the counts free to pass from the old id to the new one. The other
        // three force the second way, and all four must end with the numbers of a recount.
        QTest::newRow("moved alone") << "none";
        QTest::newRow("a message of it changed first") << "change";
        QTest::newRow("the new id has counts of its own") << "held";
        QTest::newRow("a list replaced in the same frame") << "replace";
    }
    void aMovedListTakesItsCounts() {
        QFETCH(QString, before);
        const QString moved = QStringLiteral("peer-new");
        const auto incoming = [](TransferMessage m) {
            m.direction = TransferDirection::incoming;
            return m;
        };
        TransferMessage queued = message("queued", TransferStatus::queued);
        queued.direction = TransferDirection::outgoing;
        TransferMessage text = incoming(message("text", TransferStatus::received));
        text.kind = TransferKind::text;
        text.text = QStringLiteral("hello");
        HistoryData data;
        // One message for each sort of sum: pending incoming bytes, running, queued and text. A
        // value left behind under the old id, or taken along twice, then shows in at least one
        // comparison.
        data.messages[kAda] = {message("sent", TransferStatus::sent),
                               incoming(message("wait", TransferStatus::pending, kAda, QStringLiteral("AAAA"))),
                               message("run", TransferStatus::receiving), queued, text};
        data.messages[kBob] = {message("old", TransferStatus::failed, kBob)};
        if (before == QLatin1String("held")) {
            // This list is counted under the new id and then overwritten by the move, so its
            // failed message must leave the sums and its id "other" must no longer be known.
            data.messages[moved] = {message("other", TransferStatus::failed, moved)};
        }
        MessageCounts counts(data);
        counts.recountAll();
        QVERIFY(counts.mayHold(kAda, QStringLiteral("sent"))); // the ids are gathered here
        ChangeBus bus;
        if (before == QLatin1String("change")) {
            (*data.messages.find(kAda))[2].status = TransferStatus::failed;
            // This mark names the old id, under which the list can no longer be found by the time
            // settle() reads it.
            bus.markMessage(kAda, QStringLiteral("run"));
        } else if (before == QLatin1String("replace")) {
            // Drops "sent" and marks the whole list, so a replacement and a move of the same
            // conversation meet in one settle().
            data.messages[kAda].removeAt(0);
            bus.markConversation(kAda);
        }
        // As the merge moves it: under the new id, each message naming it (the held list is replaced).
        MessageList list = data.messages.take(kAda);
        for (qsizetype i = 0; i < list.size(); ++i) {
            list[i].contactId = moved;
        }
        data.messages.insert(moved, list);
        // Marked after the history is in its final shape, with the old id first. Unlike two
        // markConversation() calls, it tells the counts that the list is the same one under
        // another key.
        bus.markConversationMoved(kAda, moved);
        counts.settle(bus);
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(counts.pending(), fresh.pending());
        QCOMPARE(counts.failed(), fresh.failed());
        QCOMPARE(counts.running(), fresh.running());
        QCOMPARE(counts.payloadBytes(), fresh.payloadBytes());
        QCOMPARE(counts.textBytes(), fresh.textBytes());
        // The old id is asked too: it has no list any more, so each of its sums must have gone
        // back to 0.
        for (const QString& id : {kAda, moved, kBob}) {
            QCOMPARE(counts.queuedFor(id), fresh.queuedFor(id));
            QCOMPARE(counts.pendingIncomingBytesFor(id), fresh.pendingIncomingBytesFor(id));
            QCOMPARE(counts.textBytesFor(id), fresh.textBytesFor(id));
        }
        QCOMPARE(counts.queuedFor(moved), 1);
        QVERIFY(counts.textBytesFor(moved) > 0);
        // The gathered ids must move with the list. Known under the old id only, a retry of "wait"
        // arriving under the new one would be taken for a new message.
        QVERIFY(counts.mayHold(moved, QStringLiteral("wait")));
        QVERIFY(!counts.mayHold(kAda, QStringLiteral("wait")));
        QCOMPARE(counts.mayHold(moved, QStringLiteral("other")), false);
        // What was counted follows the later marks under the new id.
        MessageList& now = *data.messages.find(moved);
        // Looked up by id because its position differs: index 1 in most rows, but 0 where the
        // first message was removed.
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (now.at(i).id == QLatin1String("wait")) {
                now[i].status = TransferStatus::received;
            }
        }
        // A mark under the new id must find what was counted before the move and take it back. If
        // the entry had kept its old key, pending would stay at 1.
        bus.markMessage(moved, QStringLiteral("wait"));
        counts.settle(bus);
        QCOMPARE(counts.pendingIncomingBytesFor(moved), 0);
        QCOMPARE(counts.pending(), 0);
    }

    // Two lists made one take the counts gathered from the joined list on the join's worker:
    // every sum, and each conversation's, equals a recount, whatever was marked before or stored since.
    void aJoinedListTakesItsCounts_data() {
        QTest::addColumn<QString>("before");
        // The rows differ in when a change falls: before the join is built, after it, or not at
        // all. The last row has both lists hold the id "fail", which must end up counted as in the
        // resulting list.
        QTest::newRow("joined alone") << "none";
        QTest::newRow("a message of the old id marked first") << "mark";
        QTest::newRow("stored after the join was built") << "stored";
        QTest::newRow("an id both lists held") << "both";
    }
    void aJoinedListTakesItsCounts() {
        QFETCH(QString, before);
        const QString kept = QStringLiteral("peer-new");
        // Each text contains its id, so texts with ids of different length also differ in size and
        // a mix-up between them changes the byte sums.
        const auto incomingText = [](const QString& id, const QString& contact) {
            TransferMessage m = message(id, TransferStatus::received, contact);
            m.direction = TransferDirection::incoming;
            m.kind = TransferKind::text;
            m.text = QStringLiteral("hello ") + id;
            return m;
        };
        TransferMessage queued = message("queued", TransferStatus::queued);
        queued.direction = TransferDirection::outgoing;
        HistoryData data;
        data.messages[kAda] = {message("wait", TransferStatus::pending, kAda, QStringLiteral("AAAA")), queued,
                               incomingText("a1", kAda), message("run", TransferStatus::receiving)};
        data.messages[kept] = {message("fail", TransferStatus::failed, kept), incomingText("k1", kept)};
        if (before == QLatin1String("both")) {
            data.messages[kAda].append(message("fail", TransferStatus::failed, kAda));
        }
        data.messages[kBob] = {message("old", TransferStatus::failed, kBob)};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        if (before == QLatin1String("mark")) {
            (*data.messages.find(kAda))[3].status = TransferStatus::failed;
            bus.markMessage(kAda, QStringLiteral("run"));
        }
        // Builds the joined list from the two current ones without changing the history. From here
        // on `built` stays as it is, so it records exactly what the tally covers.
        const MessageList built =
            ConversationListMoves::joinByTime(*data.messages.find(kept), *data.messages.find(kAda), kept);
        // A static function that needs nothing but the list, which is what lets it run away from
        // the counts' own thread. Here it is simply called in place.
        MessageCounts::Tally tally = MessageCounts::tallyOf(built);
        data.messages.remove(kAda);
        data.messages.insert(kept, built);
        if (before == QLatin1String("stored")) {
            // Goes into the live list only, so neither `built` nor the tally knows of it. Taking
            // the tally as the final word would lose this text.
            data.messages[kept].append(incomingText("late", kept));
            bus.markMessage(kept, QStringLiteral("late"));
        }
        // Called once the history holds the joined list, and before settle(). Passing `built`
        // along lets the counts tell the live list from the one tallied; the tally itself is moved
        // in and must not be used afterwards.
        counts.adoptJoined(kAda, kept, built, std::move(tally));
        counts.settle(bus);
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(counts.pending(), fresh.pending());
        QCOMPARE(counts.failed(), fresh.failed());
        QCOMPARE(counts.running(), fresh.running());
        QCOMPARE(counts.payloadBytes(), fresh.payloadBytes());
        QCOMPARE(counts.textBytes(), fresh.textBytes());
        // Both former conversations are compared, as their sums now belong to the kept id alone
        // and the old one must come out as a recount has it, with nothing.
        for (const QString& id : {kAda, kept, kBob}) {
            QCOMPARE(counts.queuedFor(id), fresh.queuedFor(id));
            QCOMPARE(counts.pendingIncomingBytesFor(id), fresh.pendingIncomingBytesFor(id));
            QCOMPARE(counts.textBytesFor(id), fresh.textBytesFor(id));
        }
        QCOMPARE(counts.queuedFor(kept), 1);
        // "a1" came from the old list, so its id must be known under the kept id and no longer
        // under the old one.
        QVERIFY(counts.mayHold(kept, QStringLiteral("a1")));
        QVERIFY(!counts.mayHold(kAda, QStringLiteral("a1")));
        // What was counted follows later marks under the kept id.
        MessageList& now = *data.messages.find(kept);
        for (qsizetype i = 0; i < now.size(); ++i) {
            if (now.at(i).id == QLatin1String("wait")) {
                now[i].status = TransferStatus::received;
            }
        }
        // The entry for "wait" came in with the tally and not through a mark, yet a later mark
        // must be able to find it and take it back.
        bus.markMessage(kept, QStringLiteral("wait"));
        counts.settle(bus);
        QCOMPARE(counts.pendingIncomingBytesFor(kept), 0);
        QCOMPARE(counts.pending(), 0);
    }

    // A whole new history is counted on a worker from a copy; what changed between the copy and
    // the tally (a message stored, its status changed, one removed, a list replaced or moved) is
    // applied on top, so the counts equal a recount. A tally of a copy older than the last whole
    // change is not taken. Until the tally is in, any id may be held.
    void aTallyOfACopyTakesWhatChangedSince_data() {
        QTest::addColumn<QString>("since");
        // Each row names what happens between the tally of the copy and its adoption. Only "whole"
        // makes that tally worthless; the others can be applied on top of it.
        QTest::newRow("nothing") << "none";
        QTest::newRow("a message stored") << "store";
        QTest::newRow("a status changed") << "status";
        QTest::newRow("a message removed") << "remove";
        QTest::newRow("a list replaced") << "replace";
        QTest::newRow("a list moved") << "move";
        QTest::newRow("replaced whole again") << "whole";
    }
    void aTallyOfACopyTakesWhatChangedSince() {
        QFETCH(QString, since);
        const QString moved = QStringLiteral("peer-new");
        const auto incoming = [](TransferMessage m) {
            m.direction = TransferDirection::incoming;
            return m;
        };
        TransferMessage queued = message("queued", TransferStatus::queued);
        queued.direction = TransferDirection::outgoing;
        TransferMessage text = incoming(message("text", TransferStatus::received));
        text.kind = TransferKind::text;
        text.text = QStringLiteral("hello");
        HistoryData data;
        MessageCounts counts(data);
        // From here on, marking everything no longer makes settle() count the whole history
        // itself. It only leaves the counts not current until a tally is adopted.
        counts.countWholeHistoriesApart();
        ChangeBus bus;
        data.messages[kAda] = {message("sent", TransferStatus::sent),
                               incoming(message("wait", TransferStatus::pending, kAda, QStringLiteral("AAAA"))),
                               message("run", TransferStatus::receiving), queued, text};
        data.messages[kBob] = {message("old", TransferStatus::failed, kBob)};
        bus.markAllMessages(); // as a load says
        counts.settle(bus);
        QVERIFY(!counts.isCurrent());
        QCOMPARE(counts.pending(), 0); // nothing counted on the loop
        // The generation ties the tally to the state of the history it starts from. It is taken
        // before the history is read, so a whole change at any later moment makes the number out
        // of date.
        const std::uint64_t generation = counts.beginTally();
        // Takes the place of the worker: the tally is finished before any of the changes below, as
        // if it came from a copy made at this point.
        MessageCounts::HistoryTally tally = MessageCounts::tallyOfHistory(data.messages);
        MessageList& ada = *data.messages.find(kAda);
        if (since == QLatin1String("store")) {
            ada.append(incoming(message("new", TransferStatus::pending, kAda, QStringLiteral("AAAAAAAA"))));
            bus.markMessage(kAda, QStringLiteral("new"));
        } else if (since == QLatin1String("status")) {
            ada[1].status = TransferStatus::received;
            // Two messages change in one row, one leaving pending and one going from running to
            // failed, so several sums have to be corrected on top of the tally at once.
            ada[2].status = TransferStatus::failed;
            bus.markMessage(kAda, QStringLiteral("wait"));
            bus.markMessage(kAda, QStringLiteral("run"));
        } else if (since == QLatin1String("remove")) {
            // Index 4 is "text". The tally contains it, so its bytes must be taken off again
            // although the message can no longer be found.
            ada.removeAt(4);
            bus.markMessage(kAda, QStringLiteral("text"));
        } else if (since == QLatin1String("replace")) {
            data.messages.insert(kBob, {message("other", TransferStatus::pending, kBob)});
            bus.markConversation(kBob);
        } else if (since == QLatin1String("move")) {
            MessageList list = data.messages.take(kAda);
            for (qsizetype i = 0; i < list.size(); ++i) {
                list[i].contactId = moved;
            }
            data.messages.insert(moved, list);
            // The tally knows the list under the old id only, so its part has to be carried over
            // to the new id when it is adopted.
            bus.markConversationMoved(kAda, moved);
        } else if (since == QLatin1String("whole")) {
            data.messages.remove(kBob);
            bus.markAllMessages();
        }
        QVERIFY(counts.mayHold(kAda, QStringLiteral("never"))); // not yet known: a look tells
        // The marks are taken off the bus before the tally is in. The counts must therefore
        // remember them until adoptTally(), as the bus will not give them again.
        counts.settle(bus);
        // The result is empty when the tally is refused. In the "whole" row everything was marked
        // again after beginTally(), so the generation no longer matches and the counts stay not
        // current.
        const auto applied = counts.adoptTally(generation, tally);
        QCOMPARE(applied.has_value(), since != QLatin1String("whole"));
        if (since == QLatin1String("whole")) {
            QVERIFY(!counts.isCurrent()); // the next tally brings them
            // After a refusal the whole round is repeated: a new generation first, then a new
            // tally of the present history. With nothing changed in between, it must be accepted.
            const std::uint64_t next = counts.beginTally();
            MessageCounts::HistoryTally again = MessageCounts::tallyOfHistory(data.messages);
            QVERIFY(counts.adoptTally(next, again));
        }
        QVERIFY(counts.isCurrent());
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(counts.pending(), fresh.pending());
        QCOMPARE(counts.failed(), fresh.failed());
        QCOMPARE(counts.running(), fresh.running());
        QCOMPARE(counts.payloadBytes(), fresh.payloadBytes());
        QCOMPARE(counts.textBytes(), fresh.textBytes());
        QCOMPARE(counts.notifying().size(), fresh.notifying().size());
        for (const QString& id : {kAda, moved, kBob}) {
            QCOMPARE(counts.queuedFor(id), fresh.queuedFor(id));
            QCOMPARE(counts.pendingIncomingBytesFor(id), fresh.pendingIncomingBytesFor(id));
            QCOMPARE(counts.textBytesFor(id), fresh.textBytesFor(id));
        }
        // The same question was answered with true before the tally. Now that the ids can be
        // known, the answer must be a definite no.
        QVERIFY(!counts.mayHold(kAda, QStringLiteral("never")));
        // Later marks follow as ever.
        data.messages[kBob].append(message("late", TransferStatus::failed, kBob));
        bus.markMessage(kBob, QStringLiteral("late"));
        counts.settle(bus);
        // `fresh` was counted before "late" was added and has no bus, so it still has the earlier
        // number and the difference must be exactly 1.
        QCOMPARE(counts.failed(), fresh.failed() + 1);
    }

    // Ids gathered off the loop from an earlier copy of the list are taken with what the list
    // gained since, so a retry of a message stored meanwhile is still known; when the ids were
    // gathered since, or the list changed past telling, the copy's ids are not taken.
    void idsGatheredFromACopyKnowWhatCameSince_data() {
        QTest::addColumn<QString>("since");
        QTest::addColumn<bool>("taken");
        // `taken` tells whether the set gathered from the copy is expected to be used. Where it is
        // false, the counts must answer from ids of their own, and still know every message in the
        // list.
        QTest::newRow("nothing") << "none" << true;
        QTest::newRow("a text appended") << "append" << true;
        QTest::newRow("a message replaced in the middle") << "replace" << true;
        QTest::newRow("a message removed") << "remove" << true;
        QTest::newRow("asked meanwhile") << "asked" << false;
        QTest::newRow("a new list") << "newList" << false;
    }
    void idsGatheredFromACopyKnowWhatCameSince() {
        QFETCH(QString, since);
        QFETCH(bool, taken);
        HistoryData data;
        // Lies 100 above the limit that the constant sets, so the list is long enough for its ids
        // to be gathered off the loop.
        const qsizetype size = MessageCounts::kGatherIdsOffLoopAt + 100;
        for (qsizetype i = 0; i < size; ++i) {
            data.messages[kAda].append(message(QStringLiteral("m%1").arg(i), TransferStatus::sent));
        }
        MessageCounts counts(data);
        counts.recountAll();
        // Stands for the list as the worker sees it. It stays unchanged while the live list moves
        // on, and it is handed back later so that the two can be compared.
        const MessageList snapshot = *data.messages.find(kAda);
        QSet<QString> ids = MessageCounts::idsOf(snapshot);
        MessageList& ada = *data.messages.find(kAda);
        if (since == QLatin1String("append")) {
            // No mark is made here, nor in the two steps after it. What the list gained can
            // therefore be learned only by comparing it with the snapshot in adoptIds().
            ada.append(message("new", TransferStatus::received));
        } else if (since == QLatin1String("replace")) {
            ada[size / 2] = message("new", TransferStatus::sent);
        } else if (since == QLatin1String("remove")) {
            ada.removeAt(size / 2);
        } else if (since == QLatin1String("asked")) {
            // The question makes the counts gather ids from the live list, and the mark then adds
            // "new" to them. That set is newer than the copy's, so adopting the older one would
            // forget the message.
            QVERIFY(!counts.mayHold(kAda, QStringLiteral("new"))); // gathered here, from the list
            ada.append(message("new", TransferStatus::received));
            ChangeBus bus;
            bus.markMessage(kAda, QStringLiteral("new"));
            counts.settle(bus);
        } else if (since == QLatin1String("newList")) {
            QList<TransferMessage> fresh;
            // Every id differs from the copy's (n0, n1, ... in place of m0, m1, ...), so nothing
            // of the copy still applies and its set has to be dropped.
            for (qsizetype i = 0; i < size; ++i) {
                fresh.append(message(QStringLiteral("n%1").arg(i), TransferStatus::sent));
            }
            fresh.append(message("new", TransferStatus::sent));
            ada = MessageList(fresh);
        }
        // This id is in no list, only in the set being handed over. mayHold() can answer true for
        // it only if that set was adopted.
        ids.insert(QStringLiteral("only-in-the-copy")); // shows whether the copy's ids were taken
        counts.adoptIds(kAda, snapshot, std::move(ids));
        QCOMPARE(counts.mayHold(kAda, QStringLiteral("only-in-the-copy")), taken);
        // The rule that matters most: no message now in the list may be answered with no,
        // whichever set is in use. In the "remove" row the id taken out is deliberately not asked
        // about, as a yes for it would only cost a look.
        for (const TransferMessage& m : std::as_const(ada)) {
            QVERIFY2(counts.mayHold(kAda, m.id), qPrintable(m.id));
        }
        // Two rows never add "new", so there it must be unknown; in the other four it came after
        // the copy and must be known.
        QCOMPARE(counts.mayHold(kAda, QStringLiteral("new")), since != QLatin1String("none") &&
                                                                 since != QLatin1String("remove"));
        QVERIFY(!counts.mayHold(kAda, QStringLiteral("never")));
    }
};

// Runs the tests with a QCoreApplication and no GUI, which gives the event loop that the waits
// above need. The moc file is included after it because a class with Q_OBJECT declared in a source
// file needs its generated code in the same file.
QTEST_GUILESS_MAIN(StateChangesTest)
#include "tst_state_changes.moc"
