/*
 * Runs a conversation's move to an unused id, or its join with a list already there, against a
 * real message history in a temporary folder. Each data row picks move or join and one change to
 * make right after the request. The test builds the lists in memory, asks for the move, makes the
 * change, and waits until the moves are idle. The same check then runs twice: on the live history,
 * and on a second one loaded from the same folder once the first has finished writing and is gone.
 */
#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <qcoro/qcorotask.h>

#include "state/contacts/history_conversation_messages.h"
#include "state/history/message_history.h"
#include "support/run_task.h"
#include "utils/clock.h"

namespace {

constexpr int kWaitMs = 10000;
const QString kLocalPeer = QStringLiteral("od-windows-localpeer0001");
const QString kFrom = QStringLiteral("od-windows-oldid0000001");
const QString kTo = QStringLiteral("od-windows-newid0000001");

void run(QCoro::Task<void> task) {
    runTask(std::move(task), kWaitMs);
}

TransferMessage text(const QString& id, const QString& contact, std::int64_t micros) {
    TransferMessage m;
    m.id = id;
    m.contactId = contact;
    m.kind = TransferKind::text;
    m.direction = TransferDirection::incoming;
    m.status = TransferStatus::received;
    // The offset alone decides the order, since every message shares one base time.
    m.timestamp = DateTime::fromMicros(1'700'000'000'000'000 + micros, true);
    m.text = QStringLiteral("text %1").arg(id);
    return m;
}

// The sizes must be compared too: a list of 3 that matches the first 3 of a list of 4 has a common
// prefix equal to its own size.
bool unchangedSince(const MessageList& now, const MessageList& then) {
    return now.size() == then.size() && now.commonPrefix(then, 0) == now.size();
}

} // namespace

// A conversation's list given to another id, or joined with the list that id has: the event loop
// does no pass over the lists, and whatever happens to either meanwhile, every message ends under
// the kept id exactly once, in order of time, naming that id, and comes back so after a restart.
class ConversationListMovesTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    ManualClock m_clock{1'760'000'000'000'000};

    std::unique_ptr<MessageHistory> loaded() {
        MessageHistory::Options options;
        options.dataFolder = m_dir->filePath(QStringLiteral("Parlio"));
        options.localPeerId = kLocalPeer;
        options.clock = &m_clock;
        // Every history made within one row uses the same folder and clock, so calling this again
        // after the first is destroyed acts as a restart.
        auto history = std::make_unique<MessageHistory>(std::move(options));
        run(history->load());
        return history;
    }

private slots:
    void init() {
        // Runs before every data row, so no row loads messages that an earlier one saved.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void everyMessageEndsUnderTheKeptIdOnce_data() {
        QTest::addColumn<bool>("join");
        QTest::addColumn<QString>("meanwhile");
        for (const bool join : {false, true}) {
            const char* kind = join ? "join" : "move";
            for (const char* meanwhile : {"nothing", "text stored", "status changed", "message removed", "saved"}) {
                // The second column is matched as a string in the test body. "nothing" matches no
                // branch there, and a misspelt value would silently behave the same way.
                QTest::addRow("%s, %s", kind, meanwhile) << join << QString::fromLatin1(meanwhile);
            }
        }
        QTest::newRow("join, text stored under the old id") << true << "old id stored";
        QTest::newRow("join, asked twice") << true << "asked again";
    }
    void everyMessageEndsUnderTheKeptIdOnce() {
        QFETCH(bool, join);
        QFETCH(QString, meanwhile);
        constexpr qsizetype kMoving = 3 * MessageList::kChunkSize + 17;
        constexpr qsizetype kKept = 2 * MessageList::kChunkSize + 5;
        auto history = loaded();
        auto messages = std::make_unique<HistoryConversationMessages>(*history);
        MessageList moving;
        for (qsizetype i = 0; i < kMoving; ++i) {
            // Even offsets here and odd ones in the kept list make a join interleave them: f0, k0,
            // f1, k1 and so on, until the shorter kept list runs out.
            moving.append(text(QStringLiteral("f%1").arg(i), kFrom, 2 * i));
        }
        MessageList kept;
        if (join) {
            for (qsizetype i = 0; i < kKept; ++i) {
                kept.append(text(QStringLiteral("k%1").arg(i), kTo, 2 * i + 1));
            }
            moving.append(text(QStringLiteral("k3"), kFrom, 2 * kMoving)); // both have it: kept once
        }
        history->data().messages.insert(kFrom, moving);
        history->data().registerConversationId(kFrom);
        if (join) {
            history->data().messages.insert(kTo, kept);
            history->data().registerConversationId(kTo);
        }
        // A set counts the shared k3 once, so a join expects kMoving + kKept ids and a move
        // expects kMoving.
        QSet<QString> expected;
        for (const MessageList* list : {&moving, &kept}) {
            for (const TransferMessage& m : *list) {
                expected.insert(m.id);
            }
        }

        if (join) {
            messages->joinMessages(kFrom, kTo);
            // Nothing of either list was touched on the loop: the worker joins copies.
            QVERIFY(unchangedSince(*history->messagesFor(kFrom), moving));
            QVERIFY(unchangedSince(*history->messagesFor(kTo), kept));
        } else {
            // The list changes key at once while its messages still name the old id; the contactId
            // check below holds only after the moves are idle.
            messages->moveMessages(kFrom, kTo);
            QVERIFY(!history->messagesFor(kFrom));
            QVERIFY(unchangedSince(*history->messagesFor(kTo), moving)); // the same chunks, no message copied
        }

        // Later than every other message, the latest of which is at 2 * kMoving, so appending
        // keeps the list in time order.
        const std::int64_t newest = 4 * kMoving;
        QString changed;
        if (meanwhile == "text stored") {
            history->data().messages[kTo].append(text(QStringLiteral("fresh"), kTo, newest));
            expected.insert(QStringLiteral("fresh"));
            bool journaled = false;
            // The history and the result go in as parameters because a coroutine's frame keeps its
            // parameters but not a lambda's captures.
            run([](MessageHistory& h, bool& out) -> QCoro::Task<void> {
                out = co_await h.saveMessageAndWait(kTo, QStringLiteral("fresh"));
            }(*history, journaled));
            QVERIFY(journaled);
        } else if (meanwhile == "old id stored") {
            history->data().messages[kFrom].append(text(QStringLiteral("late"), kFrom, newest));
            expected.insert(QStringLiteral("late"));
        } else if (meanwhile == "status changed") {
            // During a join the f messages are still under the old id, so only a k message can be
            // found under kTo; after a move f100 is already there.
            changed = join ? QStringLiteral("k100") : QStringLiteral("f100");
            history->updateMessageStatus(kTo, changed, TransferStatus::failed);
        } else if (meanwhile == "message removed") {
            // The first message is f0 either way. In a join it leaves the old list after the
            // request, and must not return with the joined result.
            const QString list = join ? kFrom : kTo;
            expected.remove(history->data().messages[list].first().id);
            history->data().messages[list].removeFirst();
            history->requestSave(); // as a removal is kept
        } else if (meanwhile == "saved") {
            bool saved = false;
            run([](MessageHistory& h, bool& out) -> QCoro::Task<void> { out = co_await h.saveAndWait(); }(*history,
                                                                                                          saved));
            QVERIFY(saved);
        } else if (meanwhile == "asked again") {
            messages->joinMessages(kFrom, kTo);
        }

        // The wait keeps the event loop running, which lets work finished elsewhere be delivered
        // to this thread.
        QTRY_VERIFY_WITH_TIMEOUT(messages->movesIdle(), kWaitMs);
        const auto check = [&](const MessageHistory& h) {
            QVERIFY(!h.messagesFor(kFrom));
            const MessageList* list = h.messagesFor(kTo);
            QVERIFY(list);
            QSet<QString> seen;
            for (qsizetype i = 0; i < list->size(); ++i) {
                const TransferMessage& m = list->at(i);
                QVERIFY2(!seen.contains(m.id), qPrintable(m.id + QStringLiteral(" twice")));
                seen.insert(m.id);
                QCOMPARE(m.contactId, kTo);
                if (i > 0) {
                    // Equal times pass; only a step backwards fails.
                    QVERIFY2(!(m.timestamp < list->at(i - 1).timestamp), qPrintable(m.id + QStringLiteral(" out of order")));
                }
                QCOMPARE(m.status, m.id == changed ? TransferStatus::failed : TransferStatus::received);
            }
            QCOMPARE(seen, expected);
        };
        check(*history);
        // A failed QVERIFY inside the lambda returns from the lambda only, so the test has to stop
        // itself here.
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(history->writesIdle(), kWaitMs);
        history->finishWrites();
        // Goes before the history it was built on.
        messages.reset();
        history.reset();
        check(*loaded());
    }
};

QTEST_GUILESS_MAIN(ConversationListMovesTest)
#include "tst_conversation_list_moves.moc"
