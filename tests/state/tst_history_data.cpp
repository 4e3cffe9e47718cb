#include <QtTest>

#include "state/history/history_data.h"

namespace {

const QString kLocal = QStringLiteral("od-windows-local0001");

// Every id the test used, so that a lookup is checked for absent ids as well.
void compareIndexWithList(const HistoryData& data, const QStringList& asked) {
    for (const QString& id : asked) {
        QCOMPARE(data.hasConversation(id), data.conversationIds.contains(id));
    }
}

} // namespace

// The conversations' registry answers "is it registered" from an index beside the ordered list,
// so a load of many conversations is linear. The index must follow the list whatever changed it.
class HistoryDataTest : public QObject {
    Q_OBJECT

private slots:
    void registryIndexFollowsTheList() {
        const QStringList ids{"od-windows-a", "od-windows-b", "od-windows-c", "od-windows-d"};
        HistoryData data;
        const DateTime now = DateTime::fromMicros(100);
        data.addConversation(ids[0], kLocal, DateTime::fromMicros(5), now);
        data.addConversation(ids[1], kLocal, std::nullopt, now);
        data.addConversation(ids[0], kLocal, DateTime::fromMicros(3), now); // again: earlier time kept
        data.addConversation(kLocal, kLocal, std::nullopt, now);            // the own id: ignored
        QCOMPARE(data.conversationIds, (QStringList{ids[0], ids[1]}));
        QCOMPARE(data.conversationCreatedAt.value(ids[0]).micros, 3);
        compareIndexWithList(data, ids);

        QVERIFY(!data.registerConversationId(ids[1]));
        QVERIFY(data.unregisterConversationId(ids[0]));
        QVERIFY(!data.unregisterConversationId(ids[0]));
        compareIndexWithList(data, ids);

        // Changed behind the index: appended, then assigned a list of the same size.
        data.conversationIds.append(ids[2]);
        compareIndexWithList(data, ids);
        data.conversationIds = QStringList{ids[3], ids[0]};
        compareIndexWithList(data, ids);
        QVERIFY(data.registerConversationId(ids[1]));
        QCOMPARE(data.conversationIds, (QStringList{ids[3], ids[0], ids[1]}));

        // A copy (a save's snapshot) and the original change apart.
        HistoryData copy = data;
        QVERIFY(data.unregisterConversationId(ids[3]));
        QVERIFY(copy.registerConversationId(ids[2]));
        compareIndexWithList(data, ids);
        compareIndexWithList(copy, ids);
        QVERIFY(copy.hasConversation(ids[3]) && !data.hasConversation(ids[3]));
    }

    void manyConversationsKeepTheirOrderOnce() {
        HistoryData data;
        const DateTime now = DateTime::fromMicros(1);
        QStringList expected;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 5000; ++i) {
                const QString id = QStringLiteral("od-windows-%1").arg(i);
                data.addConversation(id, kLocal, DateTime::fromMicros(10 - round), now);
                if (round == 0) {
                    expected.append(id);
                }
            }
        }
        QCOMPARE(data.conversationIds, expected);
        QCOMPARE(data.conversationCreatedAt.value(expected.last()).micros, 8);
    }
};

QTEST_GUILESS_MAIN(HistoryDataTest)
#include "tst_history_data.moc"
