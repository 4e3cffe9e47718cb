#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

#include <qcoro/qcorotimer.h>

#include "state/history/long_text_store.h"
#include "state/settings/receive_folders.h"
#include "state/transfers/chunked/chunked_file_service.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/transfers.h"
#include "transfer_harness.h"

using namespace std::chrono_literals;

namespace {

std::optional<TransferMessage> lastOf(const QList<TransferMessage>& list) {
    return list.isEmpty() ? std::nullopt : std::optional<TransferMessage>(list.last());
}

// Starts a task and leaves it running; the result shows once it ended.
template <typename T> std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        *out = co_await running;
    }(std::move(task), result);
    return result;
}

// What one table row sends.
enum class Item { inlineFile, chunkedFile, folder };

constexpr qint64 kChunkedBytes = 3 * 1'048'576;
constexpr qint64 kLongChunkedBytes = 24 * 1'048'576; // long enough to be stopped part way
// The receiver's idle time-out in these tests. It also applies to the resumed send, whose chunks
// a sanitized build on a loaded machine has been seen to space by more than 1 s.
constexpr int kIdleMs = 3000;
constexpr qsizetype kMessageLineBytes = qsizetype{4} << 20; // the link bound of "message" lines there

SelectedTransferFile folderSelection(const QString& path) {
    SelectedTransferFile folder = TransferPeer::selection(path);
    folder.isDirectory = true;
    return folder;
}

// Makes what a row sends under the peer's own folder and returns its selection.
SelectedTransferFile makeItem(const TransferPeer& peer, Item item, const QString& name) {
    switch (item) {
    case Item::inlineFile:
        return TransferPeer::selection(peer.makeFile(name + QStringLiteral(".txt"), 300));
    case Item::chunkedFile:
        return TransferPeer::selection(peer.makeFile(name + QStringLiteral(".bin"), kChunkedBytes));
    case Item::folder:
        peer.makeFile(name + QStringLiteral("/a.txt"), 100);
        peer.makeFile(name + QStringLiteral("/sub/b.bin"), 2 * 1'048'576 + 5);
        return folderSelection(peer.dir.filePath(QStringLiteral("own/") + name));
    }
    return {};
}

TransferKind kindOf(Item item) {
    return item == Item::folder ? TransferKind::folderZip : TransferKind::file;
}

// Where a receive folder lies: in the home, on a file system of its own, or under a link in the
// home that points out of it.
enum class Place { home, otherFileSystem, underALink };

// A small tmpfs mounted for one test, detached when it goes.
struct MountedTmpfs {
    QString path;
    QString error;

    explicit MountedTmpfs(const QString& at) : path(at) {
        QDir().mkpath(at);
        if (::mount("tmpfs", QFile::encodeName(at).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64m,mode=0700") !=
            0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
        }
    }
    ~MountedTmpfs() {
        if (error.isEmpty()) {
            ::umount2(QFile::encodeName(path).constData(), MNT_DETACH);
        }
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
};

// The chunked sender of a state, for a test that makes a sender fall silent.
OutgoingChunkedSender& chunkedSender(TransferPeer& peer) {
    return static_cast<ChunkedFileService&>(peer.state->transfers().chunked()).transfers().sender();
}

} // namespace

// What becomes of a sent item at both ends after a recall, a cancel, a change of the receive
// folder, the offline queue, a wait behind another transfer and a sender that falls silent: two
// states linked on loopback through their real link services.
class LoopbackItemEndsTest final : public QObject {
    Q_OBJECT

private slots:
    void aRecallRemovesTheItemAtTheReceiver_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<bool>("confirm"); // the receiver asks before it keeps a file
        QTest::newRow("inline file") << int(Item::inlineFile) << false;
        QTest::newRow("chunked file") << int(Item::chunkedFile) << false;
        QTest::newRow("folder") << int(Item::folder) << false;
        QTest::newRow("pending inline file") << int(Item::inlineFile) << true;
        QTest::newRow("pending chunked file") << int(Item::chunkedFile) << true;
        QTest::newRow("pending folder") << int(Item::folder) << true;
    }
    void aRecallRemovesTheItemAtTheReceiver() {
        QFETCH(int, item);
        QFETCH(bool, confirm);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(confirm);
        a.see(b);
        const SelectedTransferFile selection = makeItem(a, Item(item), QStringLiteral("recalled"));
        QVERIFY(await(a.state->sendFile(b.id(), selection, kindOf(Item(item)))));
        const TransferStatus held = confirm ? TransferStatus::pending : TransferStatus::received;
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a)) && lastOf(b.messagesWith(a))->status == held,
                                 TransferPeer::kWaitMs);
        const TransferMessage received = *lastOf(b.messagesWith(a));
        // Inline items held for a decision keep their content in the message; all others are on disk.
        const std::optional<QString> kept = received.localPath;
        QCOMPARE(kept.has_value(), !(confirm && Item(item) == Item::inlineFile));
        if (kept) {
            QVERIFY(QFileInfo::exists(*kept));
        }
        const TransferMessage sent = *lastOf(a.messagesWith(b));
        QTRY_VERIFY_WITH_TIMEOUT(byId(a.messagesWith(b), sent.id)->status == TransferStatus::sent,
                                 TransferPeer::kWaitMs);

        QVERIFY(await(a.state->recallMessage(*byId(a.messagesWith(b), sent.id))));
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), received.id), TransferPeer::kWaitMs);
        if (kept) {
            // It goes once the history without the item is saved.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(*kept), TransferPeer::kWaitMs);
        }
        QVERIFY(!byId(a.messagesWith(b), sent.id));
    }

    // The sender cancels a chunked file part way, which also recalls it: the receiver keeps
    // neither the entry nor the partial file.
    void aCancelledChunkedSendLeavesNothingAtTheReceiver() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        const QString source = a.makeFile(QStringLiteral("long.bin"), kLongChunkedBytes);
        bool paused = false;
        QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
            const auto message = lastOf(a.messagesWith(b));
            if (!paused && message && message->status == TransferStatus::sending &&
                message->transferredBytes.value_or(0) > 0) {
                paused = true;
                launch(a.state->pauseTransfer(*message));
            }
        });
        QVERIFY(!await(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file)));
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a)) &&
                                     lastOf(b.messagesWith(a))->status == TransferStatus::paused,
                                 TransferPeer::kWaitMs);
        const QString partial = *lastOf(b.messagesWith(a))->localPath;
        QVERIFY(QFileInfo::exists(partial));

        QVERIFY(await(a.state->cancelTransfer(*lastOf(a.messagesWith(b)))));
        QCOMPARE(lastOf(a.messagesWith(b))->status, TransferStatus::cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(b.messagesWith(a).isEmpty(), TransferPeer::kWaitMs);
        QVERIFY(!QFileInfo::exists(partial));
    }

    // How a send ends for whoever started it: a pause or a cancel on its way is no failure; a
    // receiver that goes part way (the transfer stays resumable) and a missing file are.
    void aSendTellsAStopFromAFailure_data() {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<int>("outcome");
        QTest::newRow("sent") << "" << false << int(FileSendOutcome::accepted);
        QTest::newRow("paused part way") << "pause" << false << int(FileSendOutcome::stopped);
        QTest::newRow("cancelled part way") << "cancel" << false << int(FileSendOutcome::stopped);
        QTest::newRow("a folder cancelled part way") << "cancel" << true << int(FileSendOutcome::stopped);
        QTest::newRow("the receiver quits part way") << "quit" << false << int(FileSendOutcome::failed);
        QTest::newRow("the file is gone") << "missing" << false << int(FileSendOutcome::failed);
    }
    void aSendTellsAStopFromAFailure() {
        QFETCH(QString, stop);
        QFETCH(bool, folder);
        QFETCH(int, outcome);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        SelectedTransferFile selection;
        if (folder) {
            a.makeFile(QStringLiteral("tree/long.bin"), kLongChunkedBytes);
            selection = folderSelection(a.dir.filePath(QStringLiteral("own/tree")));
        } else if (stop == QLatin1String("missing")) {
            selection = TransferPeer::selection(a.dir.filePath(QStringLiteral("own/gone.bin")), kChunkedBytes);
        } else {
            selection = TransferPeer::selection(
                a.makeFile(QStringLiteral("long.bin"), stop.isEmpty() ? kChunkedBytes : kLongChunkedBytes));
        }
        const bool actsPartWay = stop == QLatin1String("pause") || stop == QLatin1String("cancel") ||
                                 stop == QLatin1String("quit");
        bool acted = false;
        const auto connection = QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
            const auto message = lastOf(a.messagesWith(b));
            if (acted || !actsPartWay || !message || message->status != TransferStatus::sending ||
                message->transferredBytes.value_or(0) <= 0) {
                return;
            }
            acted = true;
            if (stop == QLatin1String("pause")) {
                launch(a.state->pauseTransfer(*message));
            } else if (stop == QLatin1String("cancel")) {
                launch(a.state->cancelTransfer(*message));
            } else {
                QTimer::singleShot(0, a.state.get(), [&b]() { b.restart(); });
            }
        });
        // a's state outlives b and this step's locals: a change it makes while going must not reach them.
        const auto disconnect = qScopeGuard([connection]() { QObject::disconnect(connection); });
        const auto kind = folder ? TransferKind::folderZip : TransferKind::file;
        const FileSendOutcome ended = await(a.state->sendFileWithOutcome(b.id(), selection, kind));
        QCOMPARE(acted, actsPartWay);
        QCOMPARE(int(ended), outcome);
        // What the message says agrees.
        const auto expected = stop == QLatin1String("pause")    ? TransferStatus::paused
                              : stop == QLatin1String("cancel") ? TransferStatus::cancelled
                              : stop.isEmpty()                  ? TransferStatus::sent
                                                                : TransferStatus::failed;
        QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, expected, TransferPeer::kWaitMs);
    }

    void aQueuedItemCanBeCancelled_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("file") << int(Item::inlineFile);
        QTest::newRow("folder") << int(Item::folder);
    }
    void aQueuedItemCanBeCancelled() {
        QFETCH(int, item);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b, closedPort());
        const SelectedTransferFile selection = makeItem(a, Item(item), QStringLiteral("queued"));
        QVERIFY(await(a.state->sendFile(b.id(), selection, kindOf(Item(item)))));
        const TransferMessage queued = *lastOf(a.messagesWith(b));
        QCOMPARE(queued.status, TransferStatus::queued);
        QVERIFY(a.state->canCancelTransfer(queued));
        QVERIFY(QFileInfo::exists(*queued.localPath));

        QVERIFY(await(a.state->cancelTransfer(queued)));
        const TransferMessage cancelled = *byId(a.messagesWith(b), queued.id);
        QCOMPARE(cancelled.status, TransferStatus::cancelled);
        QVERIFY(!cancelled.localPath);
        QVERIFY(!QFileInfo::exists(*queued.localPath));
        QVERIFY(QFileInfo::exists(selection.path)); // the user's own item stays
        QVERIFY(!await(a.state->cancelTransfer(cancelled)));

        // The contact links again: only what follows arrives.
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("after the cancel"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->transfers().queue().isDraining(b.id()), TransferPeer::kWaitMs);
        QTest::qWait(200); // a queued item would have gone out by now
        QCOMPARE(b.messagesWith(a).size(), 1);
        QCOMPARE(b.messagesWith(a).at(0).text, QStringLiteral("after the cancel"));
        QCOMPARE(byId(a.messagesWith(b), queued.id)->status, TransferStatus::cancelled);
    }

    // Files received into a folder the user has since moved away from stay the program's own,
    // after a restart too, wherever that folder lies.
    void filesInAFormerReceiveFolderStayManaged_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("place");
        QTest::addColumn<bool>("restarted");
        QTest::newRow("accept a pending file") << QStringLiteral("accept") << int(Place::home) << false;
        QTest::newRow("delete a received file") << QStringLiteral("delete") << int(Place::home) << false;
        QTest::newRow("reject a pending file") << QStringLiteral("reject") << int(Place::home) << false;
        QTest::newRow("resume a partial file") << QStringLiteral("resume") << int(Place::home) << false;
        QTest::newRow("accept, another file system, restarted")
            << QStringLiteral("accept") << int(Place::otherFileSystem) << true;
        QTest::newRow("delete, another file system, restarted")
            << QStringLiteral("delete") << int(Place::otherFileSystem) << true;
        QTest::newRow("reject, under a link, restarted") << QStringLiteral("reject") << int(Place::underALink) << true;
        QTest::newRow("resume, under a link, restarted") << QStringLiteral("resume") << int(Place::underALink) << true;
    }
    void filesInAFormerReceiveFolderStayManaged() {
        QFETCH(QString, action);
        QFETCH(int, place);
        QFETCH(bool, restarted);
        TransferPeer a;
        TransferPeer b(nullptr, action == QLatin1String("resume") ? std::optional<int>(kIdleMs) : std::nullopt);
        std::unique_ptr<MountedTmpfs> disk;
        QString first = QDir(b.receiveFolder()).absolutePath();
        if (Place(place) == Place::otherFileSystem) {
            disk = std::make_unique<MountedTmpfs>(b.dir.filePath(QStringLiteral("disk")));
            if (!disk->error.isEmpty()) {
                QSKIP(qPrintable(QStringLiteral("no tmpfs can be mounted here (%1)").arg(disk->error)));
            }
            first = disk->path + QStringLiteral("/Received");
            b.nextPickedFolder = first;
        } else if (Place(place) == Place::underALink) {
            // ~/Data points at a folder outside the home; the user picks ~/Data/Received.
            const QString outside = b.dir.filePath(QStringLiteral("outside"));
            QVERIFY(QDir().mkpath(outside + QStringLiteral("/Received")));
            QVERIFY(QDir().mkpath(b.dir.filePath(QStringLiteral("home"))));
            QVERIFY(QFile::link(outside, b.dir.filePath(QStringLiteral("home/Data"))));
            b.nextPickedFolder = b.dir.filePath(QStringLiteral("home/Data/Received"));
            first = outside + QStringLiteral("/Received");
        }
        if (b.nextPickedFolder) {
            QVERIFY(QDir().mkpath(first));
            QVERIFY(await(b.state->receiveFolders().chooseCommonReceiveLocation()));
            QCOMPARE(b.state->receiveFolders().receivedFilesDirectory(), first); // resolved once, when picked
        }
        const bool pending = action == QLatin1String("accept") || action == QLatin1String("reject");
        b.setConfirmation(pending);
        a.see(b);
        const QString source = a.makeFile(QStringLiteral("kept.bin"),
                                          action == QLatin1String("resume") ? kLongChunkedBytes : kChunkedBytes);
        if (action == QLatin1String("resume")) {
            silenceSenderPartWay(a, b, source);
            QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a))->status == TransferStatus::failed,
                                     TransferPeer::kWaitMs);
        } else {
            QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file)));
            const TransferStatus held = pending ? TransferStatus::pending : TransferStatus::received;
            QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a)) && lastOf(b.messagesWith(a))->status == held,
                                     TransferPeer::kWaitMs);
        }
        TransferMessage before = *lastOf(b.messagesWith(a));
        const QString former = *before.localPath;
        QCOMPARE(QFileInfo(former).absolutePath(), first);

        // The user picks another receive folder (and the program is started again).
        const QString other = b.dir.filePath(QStringLiteral("home/Elsewhere"));
        QVERIFY(QDir().mkpath(other));
        b.nextPickedFolder = other;
        QVERIFY(await(b.state->receiveFolders().chooseCommonReceiveLocation()));
        QCOMPARE(b.state->receiveFolders().receivedFilesDirectory(), other);
        if (restarted) {
            b.restart();
            QCOMPARE(b.state->receiveFolders().receivedFilesDirectory(), other);
            before = *byId(b.messagesWith(a), before.id);
            QCOMPARE(before.localPath, std::optional<QString>(former));
            a.see(b);
            QVERIFY(await(a.state->connectToPeer(b.id())));
        }

        if (action == QLatin1String("accept")) {
            QVERIFY(await(b.state->acceptIncomingMessage(before)));
            const TransferMessage after = *byId(b.messagesWith(a), before.id);
            QCOMPARE(after.status, TransferStatus::received);
            QCOMPARE(QFileInfo(*after.localPath).absolutePath(), other);
            QCOMPARE(sha256Of(*after.localPath), sha256Of(source));
            QVERIFY(!QFileInfo::exists(former));
            QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::sent, TransferPeer::kWaitMs);
        } else if (action == QLatin1String("delete")) {
            awaitVoid(b.state->deleteMessageLocally(before));
            QVERIFY(!byId(b.messagesWith(a), before.id));
            QVERIFY(!QFileInfo::exists(former));
        } else if (action == QLatin1String("reject")) {
            awaitVoid(b.state->rejectIncomingMessage(before));
            QCOMPARE(byId(b.messagesWith(a), before.id)->status, TransferStatus::rejected);
            QVERIFY(!QFileInfo::exists(former));
            QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::rejected,
                                      TransferPeer::kWaitMs);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::failed, TransferPeer::kWaitMs);
            QVERIFY(await(a.state->resumeTransfer(*lastOf(a.messagesWith(b)))));
            QTRY_COMPARE_WITH_TIMEOUT(byId(b.messagesWith(a), before.id)->status, TransferStatus::received,
                                      TransferPeer::kWaitMs);
            // Appended where it stood, in the folder it was started in.
            QCOMPARE(*byId(b.messagesWith(a), before.id)->localPath, former);
            QCOMPARE(sha256Of(former), sha256Of(source));
        }
    }

    void aDrainedItemStillNamesAnExistingFile_data() {
        QTest::addColumn<int>("item");
        QTest::newRow("inline file") << int(Item::inlineFile);
        QTest::newRow("chunked file") << int(Item::chunkedFile);
        QTest::newRow("folder") << int(Item::folder);
    }
    void aDrainedItemStillNamesAnExistingFile() {
        QFETCH(int, item);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b, closedPort());
        const SelectedTransferFile selection = makeItem(a, Item(item), QStringLiteral("drained"));
        QVERIFY(await(a.state->sendFile(b.id(), selection, kindOf(Item(item)))));
        QCOMPARE(lastOf(a.messagesWith(b))->status, TransferStatus::queued);

        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a)) &&
                                     lastOf(b.messagesWith(a))->status == TransferStatus::received,
                                 TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.state->transfers().queue().isDraining(b.id()), TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::sent, TransferPeer::kWaitMs);
        const TransferMessage sent = *lastOf(a.messagesWith(b));
        QVERIFY(sent.localPath);
        const QFileInfo local(*sent.localPath);
        if (Item(item) == Item::folder) {
            QVERIFY(local.isDir());
            QCOMPARE(QDir(*sent.localPath).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
        } else {
            QVERIFY(local.isFile());
            QCOMPARE(sha256Of(*sent.localPath), sha256Of(selection.path));
        }
    }

    // A folder picked while another transfer to the contact runs is recorded with its files at
    // once, and a cancel while it waits keeps it from ever going out.
    void aFolderBehindARunningSendIsListedAtOnce() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        bool release = false;
        auto running =
            launch(a.state->transfers().outgoing().enqueueOutgoingTransfer(b.id(), [&release]() -> QCoro::Task<bool> {
                while (!release) {
                    co_await QCoro::sleepFor(10ms);
                }
                co_return true;
            }));
        const SelectedTransferFile first = makeItem(a, Item::folder, QStringLiteral("waiting"));
        const SelectedTransferFile second = makeItem(a, Item::folder, QStringLiteral("behind"));
        auto firstSend = launch(a.state->sendFile(b.id(), first, TransferKind::folderZip));
        auto secondSend = launch(a.state->sendFile(b.id(), second, TransferKind::folderZip));
        const auto named = [&](const QString& name) {
            std::optional<TransferMessage> found;
            for (const TransferMessage& message : a.messagesWith(b)) {
                if (message.fileName == name) {
                    found = message;
                }
            }
            return found;
        };
        QTRY_VERIFY_WITH_TIMEOUT(named(QStringLiteral("waiting")) && named(QStringLiteral("behind")) &&
                                     named(QStringLiteral("waiting"))->folderFiles.size() == 2 &&
                                     named(QStringLiteral("behind"))->folderFiles.size() == 2,
                                 TransferPeer::kWaitMs);
        const TransferMessage waiting = *named(QStringLiteral("waiting"));
        QCOMPARE(waiting.status, TransferStatus::sending);
        QCOMPARE(waiting.fileName, QStringLiteral("waiting"));
        QCOMPARE(waiting.bytes, qint64{100 + 2 * 1'048'576 + 5});
        for (const TransferFileRecord& record : waiting.folderFiles) {
            QCOMPARE(record.status, TransferFileStatus::pending);
        }
        QVERIFY(a.state->canCancelTransfer(waiting));
        QVERIFY(!firstSend->has_value());

        QVERIFY(await(a.state->cancelTransfer(waiting)));
        const TransferMessage cancelled = *byId(a.messagesWith(b), waiting.id);
        QCOMPARE(cancelled.status, TransferStatus::cancelled);
        for (const TransferFileRecord& record : cancelled.folderFiles) {
            QCOMPARE(record.status, TransferFileStatus::cancelled);
        }
        QVERIFY(b.messagesWith(a).isEmpty());

        release = true;
        QTRY_VERIFY_WITH_TIMEOUT(running->has_value() && firstSend->has_value() && secondSend->has_value(),
                                 TransferPeer::kWaitMs);
        QVERIFY(!**firstSend);
        QVERIFY(**secondSend);
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a)) &&
                                     lastOf(b.messagesWith(a))->status == TransferStatus::received,
                                 TransferPeer::kWaitMs);
        QCOMPARE(b.messagesWith(a).size(), 1);
        QCOMPARE(b.messagesWith(a).at(0).fileName, QStringLiteral("behind"));
        QCOMPARE(byId(a.messagesWith(b), waiting.id)->status, TransferStatus::cancelled);
    }

    // A sender that falls silent part way: the receiver stops after its idle time-out but keeps
    // what arrived, and the sender's resume appends the rest there.
    void anIdleTransferKeepsItsPartialFileAndResumes() {
        TransferPeer a;
        TransferPeer b(nullptr, kIdleMs);
        b.setConfirmation(false);
        a.see(b);
        const QString source = a.makeFile(QStringLiteral("silent.bin"), kLongChunkedBytes);
        silenceSenderPartWay(a, b, source);
        QTRY_VERIFY_WITH_TIMEOUT(lastOf(b.messagesWith(a))->status == TransferStatus::failed, TransferPeer::kWaitMs);
        const TransferMessage stopped = *lastOf(b.messagesWith(a));
        QVERIFY(stopped.localPath);
        const qint64 partial = QFileInfo(*stopped.localPath).size();
        QVERIFY(partial > 0);
        QVERIFY(partial < kLongChunkedBytes);
        QCOMPARE(stopped.transferredBytes, partial);
        // The sender hears that the receive failed.
        QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::failed, TransferPeer::kWaitMs);

        QVERIFY(await(a.state->resumeTransfer(*lastOf(a.messagesWith(b)))));
        QTRY_COMPARE_WITH_TIMEOUT(byId(b.messagesWith(a), stopped.id)->status, TransferStatus::received,
                                  TransferPeer::kWaitMs);
        QCOMPARE(*byId(b.messagesWith(a), stopped.id)->localPath, *stopped.localPath);
        QCOMPARE(sha256Of(*stopped.localPath), sha256Of(source));
        QTRY_COMPARE_WITH_TIMEOUT(lastOf(a.messagesWith(b))->status, TransferStatus::sent, TransferPeer::kWaitMs);
    }

    // A text whose line the receiver would drop (its reader ends the link over its bound) is
    // refused at the sender: kept as failed, never written, and the link carries on. Both read
    // with a bound of 4 MiB here (the real one takes seconds a line in this build): 700 Ki control
    // characters are far fewer characters than that, but six times as many bytes.
    void aMessageOverThePeersLineBoundFailsAtTheSender_data() {
        QTest::addColumn<bool>("clipboard");
        QTest::addColumn<QString>("text");
        QTest::newRow("text of control characters") << false << QString(700 * 1024, QChar(0x01));
        QTest::newRow("clipboard text over the bound") << true << QString(kMessageLineBytes + 1, QLatin1Char('a'));
    }
    void aMessageOverThePeersLineBoundFailsAtTheSender() {
        QFETCH(bool, clipboard);
        QFETCH(QString, text);
        TransferPeer a(nullptr, std::nullopt, kMessageLineBytes);
        TransferPeer b(nullptr, std::nullopt, kMessageLineBytes);
        a.see(b);
        QVERIFY(await(a.state->connectToPeer(b.id())));
        const bool sent = clipboard ? await(a.state->sendKind(b.id(), text)) : await(a.state->sendText(b.id(), text));
        QVERIFY(!sent);
        const auto refused = lastOf(a.messagesWith(b));
        QVERIFY(refused);
        QCOMPARE(refused->status, TransferStatus::failed);
        // The user keeps what was typed: a long text in a file of its own, the message its start.
        if (const std::optional<QString> kept = a.state->longTexts().pathOf(*refused)) {
            QFile file(*kept);
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(*kept));
            QVERIFY(QString::fromUtf8(file.readAll()) == text);
            QVERIFY(text.startsWith(*refused->text));
        } else {
            QCOMPARE(refused->text->size(), text.size());
        }

        // The link is still up and the next text arrives; the refused one never did.
        QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("after"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QCOMPARE(*b.messagesWith(a).first().text, QStringLiteral("after"));
        QVERIFY(a.link->hasConnection(b.id()));

        a.restart();
        QCOMPARE(byId(a.messagesWith(b), refused->id)->status, TransferStatus::failed);
    }

private:
    // Sends `source` from a to b and, once some of it arrived, makes a's sending stop without a
    // word to b, as a sender that hangs would.
    static void silenceSenderPartWay(TransferPeer& a, const TransferPeer& b, const QString& source) {
        bool silenced = false;
        const auto connection = QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
            const auto message = lastOf(a.messagesWith(b));
            if (silenced || !message || message->transferredBytes.value_or(0) <= 0) {
                return;
            }
            if (const auto record = chunkedSender(a).record(message->id)) {
                silenced = true;
                record->paused = true; // the loop stops at its next check; nothing is sent
            }
        });
        QVERIFY(!await(a.state->sendFile(b.id(), TransferPeer::selection(source), TransferKind::file)));
        QObject::disconnect(connection);
        QVERIFY(silenced);
        QCOMPARE(lastOf(a.messagesWith(b))->status, TransferStatus::sending);
    }
};

QTEST_MAIN(LoopbackItemEndsTest)
#include "tst_loopback_item_ends.moc"
