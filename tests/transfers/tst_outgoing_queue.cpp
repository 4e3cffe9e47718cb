#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

#include "state/files/managed_folders.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/transfer_context.h"
#include "support/memory_history.h"
#include "support/test_files.h"

namespace {

const QString kPeer = QStringLiteral("od-windows-peerb");

} // namespace

// The queue's drain against a scripted link: what a connect answers and what each send does.
class OutgoingQueueTest final : public QObject {
    Q_OBJECT

private slots:
    // The first send meets a link that has just been replaced: its write fails and the item is
    // queued again. Whether the drain tries once more depends on a new link having come up.
    void aLinkThatComesUpWhileTheDrainGivesUpIsUsed_data() {
        QTest::addColumn<bool>("newLinkDuringSend");
        QTest::addColumn<int>("sends");
        QTest::addColumn<TransferStatus>("status");
        QTest::newRow("a new link came up") << true << 2 << TransferStatus::sent;
        QTest::newRow("no link") << false << 1 << TransferStatus::queued;
    }

    void aLinkThatComesUpWhileTheDrainGivesUpIsUsed() {
        QFETCH(bool, newLinkDuringSend);
        QFETCH(int, sends);
        QFETCH(TransferStatus, status);
        QTemporaryDir root;
        const QString appData = root.filePath(QStringLiteral("appdata"));
        const QString staged = QDir(appData).filePath(QStringLiteral("outgoing_queue/later.txt"));
        writeText(staged, QByteArray(500, 'q'));
        ManagedFolders folders;
        folders.setRoots(QStringLiteral("appData"), {appData});

        MemoryHistory history;
        TransferMessage item;
        item.id = QStringLiteral("local-1");
        item.contactId = kPeer;
        item.kind = TransferKind::file;
        item.direction = TransferDirection::outgoing;
        item.status = TransferStatus::queued;
        item.fileName = QStringLiteral("later.txt");
        item.bytes = 500;
        item.localPath = staged;
        history.data().messages.insert(kPeer, {item});

        bool linked = true;
        TransferContext context;
        context.history = &history;
        context.folders = &folders;
        context.dataFolder = appData;
        context.languageCode = []() { return QStringLiteral("en"); };
        context.isPeerLinked = [&](const QString&) { return linked; };
        OutgoingQueue queue(context);
        // A connect that finds a link asks for a drain, as the state's does.
        context.ensureConnected = [&](QString peerId) -> QCoro::Task<bool> {
            if (linked) {
                queue.drainQueuedTransfers(peerId);
            }
            co_return linked;
        };
        int attempts = 0;
        queue.setSender({.send = [&](QString peerId, SelectedTransferFile, TransferKind,
                                     std::optional<QString> replaces) -> QCoro::Task<bool> {
            if (++attempts == 1) {
                linked = false; // the write went to the socket that was just closed
                if (newLinkDuringSend) {
                    linked = true;
                    queue.drainQueuedTransfers(peerId);
                }
                co_return false; // queued again in its place, under the same staged copy
            }
            history.updateMessageStatus(peerId, *replaces, TransferStatus::sent, std::nullopt);
            co_return true;
        }});

        queue.drainQueuedTransfers(kPeer);
        QTRY_COMPARE(attempts, sends);
        QTRY_VERIFY(!queue.isDraining(kPeer));
        QTest::qWait(20); // a drain asked for again would have run by now
        QCOMPARE(attempts, sends);
        QCOMPARE(history.messageFor(kPeer, item.id)->status, status);
        // The staged copy stays whether the item went out or waits: its message names it.
        QVERIFY(QFile::exists(staged));
        QCOMPARE(history.messageFor(kPeer, item.id)->localPath, staged);
    }

    // Cancelling a queued item: cancelled, no path, its staged copy gone; anything not queued
    // (already sent, or a sent item's file) is left alone.
    void cancellingAQueuedItem_data() {
        QTest::addColumn<TransferStatus>("status");
        QTest::addColumn<bool>("cancelled");
        QTest::newRow("queued") << TransferStatus::queued << true;
        QTest::newRow("sending") << TransferStatus::sending << false;
        QTest::newRow("sent") << TransferStatus::sent << false;
    }
    void cancellingAQueuedItem() {
        QFETCH(TransferStatus, status);
        QFETCH(bool, cancelled);
        QTemporaryDir root;
        const QString appData = root.filePath(QStringLiteral("appdata"));
        const QString staged = QDir(appData).filePath(QStringLiteral("outgoing_queue/later.txt"));
        writeText(staged, QByteArray(500, 'q'));
        ManagedFolders folders;
        folders.setRoots(QStringLiteral("appData"), {appData});
        MemoryHistory history;
        TransferMessage item;
        item.id = QStringLiteral("local-1");
        item.contactId = kPeer;
        item.kind = TransferKind::file;
        item.direction = TransferDirection::outgoing;
        item.status = status;
        item.fileName = QStringLiteral("later.txt");
        item.bytes = 500;
        item.localPath = staged;
        history.data().messages.insert(kPeer, {item});
        int notified = 0;
        TransferContext context;
        context.history = &history;
        context.folders = &folders;
        context.dataFolder = appData;
        context.notify = [&]() { ++notified; };
        OutgoingQueue queue(context);

        QCOMPARE(QCoro::waitFor(queue.cancelQueued(item)), cancelled);
        const TransferMessage now = *history.messageFor(kPeer, item.id);
        QCOMPARE(now.status, cancelled ? TransferStatus::cancelled : status);
        QCOMPARE(now.localPath, cancelled ? std::nullopt : std::optional<QString>(staged));
        QCOMPARE(QFile::exists(staged), !cancelled);
        QCOMPARE(notified, cancelled ? 1 : 0);
        // Once cancelled it is not queued any more: a second cancel changes nothing.
        QVERIFY(!QCoro::waitFor(queue.cancelQueued(item)));
    }
};

QTEST_GUILESS_MAIN(OutgoingQueueTest)
#include "tst_outgoing_queue.moc"
