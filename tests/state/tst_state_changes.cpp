#include <QSignalSpy>
#include <QtTest>

#include "state/changes/change_bus.h"
#include "state/changes/message_counts.h"
#include "state/history/history_data.h"

namespace {

const QString kAda = QStringLiteral("peer-ada");
const QString kBob = QStringLiteral("peer-bob");

TransferMessage message(const QString& id, TransferStatus status, const QString& contact = kAda) {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = TransferKind::file;
    m.status = status;
    return m;
}

} // namespace

Q_DECLARE_METATYPE(TransferStatus)

// The change bus folds what is marked between two frames into one announcement; the counts follow
// the messages it names without a pass over the history.
class StateChangesTest final : public QObject {
    Q_OBJECT

private slots:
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
        connect(&bus, &ChangeBus::changes, this, [&]() {
            named = static_cast<int>(bus.messages().value(kAda).size());
            progress = static_cast<int>(bus.progress().value(kBob).size());
        });
        for (int i = 0; i < events; ++i) {
            bus.markMessage(kAda, QStringLiteral("m%1").arg(i));
            bus.markProgress(kBob, QStringLiteral("run"));
            bus.mark(StateChange::peers);
        }
        QCOMPARE(announced.count(), 0); // nothing before the frame
        QVERIFY(announced.wait(1000));
        QTest::qWait(3 * ChangeBus::kFrameMs);
        QCOMPARE(announced.count(), 1);
        const StateChanges what = announced.first().first().value<StateChanges>();
        QCOMPARE(what, StateChange::messages | StateChange::counts | StateChange::progress | StateChange::peers);
        QCOMPARE(named, events);
        QCOMPARE(progress, 1);
        // The sets are the batch's only: the next announcement starts empty.
        bus.mark(StateChange::settings);
        bus.flush();
        QCOMPARE(announced.count(), 2);
        QCOMPARE(announced.last().first().value<StateChanges>(), StateChanges(StateChange::settings));
    }

    void aWholeHistoryDropsTheNamedSets() {
        ChangeBus bus;
        bool all = false;
        qsizetype named = -1;
        connect(&bus, &ChangeBus::changes, this, [&]() {
            all = bus.allMessages();
            named = bus.messages().size() + bus.conversations().size();
        });
        bus.markMessage(kAda, QStringLiteral("a"));
        bus.markConversation(kBob);
        bus.markAllMessages();
        bus.markMessage(kAda, QStringLiteral("b"));
        bus.flush();
        QVERIFY(all);
        QCOMPARE(named, 0);
    }

    void aStoppedBusSaysNothing() {
        ChangeBus bus;
        QSignalSpy announced(&bus, &ChangeBus::changes);
        bus.mark(StateChange::contacts);
        bus.stop();
        bus.mark(StateChange::contacts);
        bus.flush();
        QTest::qWait(3 * ChangeBus::kFrameMs);
        QCOMPARE(announced.count(), 0);
    }

    // A table of steps on one history: after each, the counts equal a full recount.
    void countsFollowTheNamedMessages_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("failed");
        QTest::newRow("as loaded") << "none" << 1 << 1;
        QTest::newRow("a new pending message") << "addPending" << 2 << 1;
        QTest::newRow("a decision on the pending one") << "accept" << 0 << 1;
        QTest::newRow("a running transfer fails") << "fail" << 1 << 2;
        QTest::newRow("a failed message is deleted") << "delete" << 1 << 0;
        QTest::newRow("a conversation is replaced") << "replace" << 0 << 0;
        QTest::newRow("a repeated id counts once") << "repeat" << 1 << 1;
    }
    void countsFollowTheNamedMessages() {
        QFETCH(QString, step);
        QFETCH(int, pending);
        QFETCH(int, failed);
        HistoryData data;
        data.messages[kAda] = {message("sent", TransferStatus::sent), message("wait", TransferStatus::pending),
                               message("run", TransferStatus::receiving)};
        data.messages[kBob] = {message("old", TransferStatus::failed, kBob)};
        MessageCounts counts(data);
        counts.recountAll();
        ChangeBus bus;
        connect(&bus, &ChangeBus::aboutToAnnounce, this, [&]() { counts.apply(bus); });
        auto& ada = *data.messages.find(kAda);
        if (step == QLatin1String("addPending")) {
            ada.append(message("new", TransferStatus::pending));
            bus.markMessage(kAda, QStringLiteral("new"));
        } else if (step == QLatin1String("accept")) {
            ada[1].status = TransferStatus::received;
            bus.markMessage(kAda, QStringLiteral("wait"));
        } else if (step == QLatin1String("fail")) {
            ada[2].status = TransferStatus::failed;
            bus.markMessage(kAda, QStringLiteral("run"));
        } else if (step == QLatin1String("delete")) {
            data.messages.remove(kBob);
            bus.markMessage(kBob, QStringLiteral("old"));
        } else if (step == QLatin1String("replace")) {
            data.messages.insert(kAda, {message("sent", TransferStatus::sent)});
            data.messages.remove(kBob);
            bus.markConversation(kAda);
            bus.markConversation(kBob);
        } else if (step == QLatin1String("repeat")) {
            ada.append(message("wait", TransferStatus::pending));
            bus.markMessage(kAda, QStringLiteral("wait"));
        }
        bus.flush();
        QCOMPARE(counts.pending(), pending);
        QCOMPARE(counts.failed(), failed);
        QCOMPARE(counts.notifications(), pending + failed);
        QCOMPARE(counts.notifying().size(), pending + failed);
        MessageCounts fresh(data);
        fresh.recountAll();
        QCOMPARE(fresh.pending(), counts.pending());
        QCOMPARE(fresh.failed(), counts.failed());
    }
};

QTEST_GUILESS_MAIN(StateChangesTest)
#include "tst_state_changes.moc"
