/*
 * Checks MessageList by applying the same edits to it and to a plain QList, then reading both
 * back. The first test draws a weighted random mix of edits and passes both lists to
 * compareWith(), which goes through size, index, iterators in both directions and toList(). The
 * second copies a long list, makes one write to the original, and measures with
 * messagesSharedWith() how much the two still share.
 */
#include <QRandomGenerator>
#include <QtTest>
#include <algorithm>

#include "state/history/message_list.h"

namespace {

// Id, timestamp and text all derive from n, so a test can rebuild a message by its number instead
// of keeping it. The timestamp in microseconds equals n, which the odd filter below relies on.
TransferMessage numbered(int n) {
    TransferMessage m;
    m.id = QStringLiteral("m%1").arg(n);
    m.contactId = QStringLiteral("od-windows-peer0001");
    m.timestamp = DateTime::fromMicros(n);
    m.text = QStringLiteral("text %1").arg(n);
    return m;
}

// The list read every way it can be read, against a plain list of the same messages.
void compareWith(const MessageList& list, const QList<TransferMessage>& model) {
    QCOMPARE(list.size(), model.size());
    QCOMPARE(list.isEmpty(), model.isEmpty());
    for (qsizetype i = 0; i < model.size(); ++i) {
        QCOMPARE(list.at(i).id, model.at(i).id);
    }
    qsizetype i = 0;
    for (const TransferMessage& m : list) {
        QCOMPARE(m.id, model.at(i++).id);
    }
    QCOMPARE(i, model.size());
    // The reverse walk starts one past the end, so the index is lowered before each read.
    i = model.size();
    for (auto it = list.crbegin(); it != list.crend(); ++it) {
        QCOMPARE(it->id, model.at(--i).id);
    }
    // Unlike the id checks above, this compares whole messages.
    QCOMPARE(list.toList(), model);
    if (!model.isEmpty()) {
        // Covers iterator arithmetic and iterator difference. Ids are unique in these lists, so
        // the search must stop exactly at the middle.
        const qsizetype middle = model.size() / 2;
        QCOMPARE((list.begin() + middle)->id, model.at(middle).id);
        QCOMPARE(std::find_if(list.begin(), list.end(), [&](const TransferMessage& m) {
                     return m.id == model.at(middle).id;
                 }) - list.begin(),
                 middle);
    }
}

} // namespace

// A conversation's list is kept in chunks so that a copy held by a save never makes a write copy
// the whole conversation. It must read as the plain list it stands for after any mix of changes.
class MessageListTest final : public QObject {
    Q_OBJECT

private slots:
    // Weights are shares of their sum. With 3, 0, 2, 1 a pick from 0 to 5 appends on 0 to 2,
    // removes on 3 and 4, and replaces on 5.
    void readsAsAPlainListAfterAnyChanges_data() {
        QTest::addColumn<int>("appendWeight");
        QTest::addColumn<int>("insertWeight");
        QTest::addColumn<int>("removeWeight");
        QTest::addColumn<int>("replaceWeight");
        QTest::newRow("appends") << 1 << 0 << 0 << 0;
        QTest::newRow("inserts in the middle") << 1 << 3 << 0 << 0;
        QTest::newRow("appends and removals") << 3 << 0 << 2 << 1;
        QTest::newRow("everything") << 2 << 2 << 2 << 1;
    }
    void readsAsAPlainListAfterAnyChanges() {
        QFETCH(int, appendWeight);
        QFETCH(int, insertWeight);
        QFETCH(int, removeWeight);
        QFETCH(int, replaceWeight);
        // A fixed seed repeats the same edits on every run, so a failure can be reproduced.
        QRandomGenerator random(7);
        MessageList list;
        QList<TransferMessage> model;
        int next = 0;
        const int total = appendWeight + insertWeight + removeWeight + replaceWeight;
        for (int step = 0; step < 3000; ++step) {
            int pick = random.bounded(total);
            // Lies between 0 and size - 1, so it is valid for removing and replacing too. The
            // empty case is split off because there is no index to draw.
            const qsizetype at = model.isEmpty() ? 0 : random.bounded(int(model.size()));
            // Each branch takes its weight off pick, and the first to go below zero is chosen. An
            // empty model forces an append, so the later branches have an element to work on.
            if ((pick -= appendWeight) < 0 || model.isEmpty()) {
                list.append(numbered(next));
                // The counter advances on the second use, so both lists receive the same message.
                model.append(numbered(next++));
            } else if ((pick -= insertWeight) < 0) {
                list.insert(at, numbered(next));
                model.insert(at, numbered(next++));
            } else if ((pick -= removeWeight) < 0) {
                list.removeAt(at);
                model.removeAt(at);
            } else {
                list[at] = numbered(next);
                model[at] = numbered(next++);
            }
            if (step % 500 == 0) {
                compareWith(list, model);
            }
        }
        compareWith(list, model);
        const auto odd = [](const TransferMessage& m) { return m.timestamp.micros % 2 == 1; };
        // Both calls return the number of removed messages, so the counts are compared before the
        // contents.
        QCOMPARE(list.removeIf(odd), model.removeIf(odd));
        compareWith(list, model);
        list.prepend(numbered(-1));
        model.prepend(numbered(-1));
        compareWith(list, model);
    }

    // What a save's snapshot holds stays as it was, and a write beside it copies one chunk,
    // wherever in the conversation it lands.
    void aWriteUnderACopyCopiesOneChunk_data() {
        QTest::addColumn<QString>("write");
        QTest::newRow("change the newest") << "newest";
        QTest::newRow("change the oldest") << "oldest";
        QTest::newRow("append") << "append";
        QTest::newRow("insert in the middle") << "insert";
        QTest::newRow("remove in the middle") << "remove";
    }
    void aWriteUnderACopyCopiesOneChunk() {
        QFETCH(QString, write);
        constexpr int kMessages = 20 * MessageList::kChunkSize + 3;
        MessageList list;
        for (int i = 0; i < kMessages; ++i) {
            list.append(numbered(i));
        }
        const MessageList snapshot = list;
        QCOMPARE(list.messagesSharedWith(snapshot), kMessages);
        if (write == "newest") {
            list[kMessages - 1].text = QStringLiteral("changed");
        } else if (write == "oldest") {
            list[0].text = QStringLiteral("changed");
        } else if (write == "append") {
            list.append(numbered(kMessages));
        } else if (write == "insert") {
            list.insert(kMessages / 2, numbered(kMessages));
        } else {
            list.removeAt(kMessages / 2);
        }
        // One chunk's worth of the original messages may stop being shared, whichever write was
        // made.
        QVERIFY2(list.messagesSharedWith(snapshot) >= kMessages - MessageList::kChunkSize,
                 qPrintable(QString::number(list.messagesSharedWith(snapshot))));
        QCOMPARE(snapshot.size(), kMessages);
        // The text is compared because two of the writes change nothing else.
        for (int i = 0; i < kMessages; ++i) {
            QCOMPARE(snapshot.at(i).text, numbered(i).text);
        }
    }
};

QTEST_GUILESS_MAIN(MessageListTest)
#include "tst_message_list.moc"
