/*
 * Runs two complete folder-transfer endpoints in one process, joins them over a real loopback
 * connection and checks both a finished and an interrupted transfer. Link events drive everything:
 * route() hands folder packets to the transfer service through keyed queues, passes acks on
 * directly and records decisions. Each test must start both devices, connect A to B's port and
 * wait until B sees A before sending. Results are then read from the two histories and from the
 * folders on disk.
 */
#include <QCryptographicHash>
#include <QDirIterator>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "services/link/velmora_connection_service.h"
#include "state/files/managed_folders.h"
#include "state/history/history_data.h"
#include "state/history/message_history_port.h"
#include "state/ports/link_service_adapter.h"
#include "state/transfers/folders/folder_transfer_service.h"
#include "support/memory_history.h"
#include "support/test_files.h"
#include "utils/serial_chain.h"

using namespace std::chrono_literals;

namespace {

VelmoraConnectionService::Options loopbackOptions() {
    VelmoraConnectionService::Options options;
    options.preferredPort = 0;
    options.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
    options.sendTimeout = 5000ms;
    return options;
}

// Fills the file with seed plus a value from 0 to 22. The i / 65536 term moves the pattern on at
// each 64 KiB boundary: with seed 'b', offset 0 holds 'b' and offset 65536 holds 'b' + 3 = 'e', so
// neighbouring blocks that get swapped or repeated change the content. Size 0 skips the loop and
// gives an empty file.
void writeBytes(const QString& path, qint64 size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>(seed + (i * 13 + i / 65536) % 23);
    writeText(path, data);
}

// One device: a link service on loopback, its history and folder transfers, and the routing of
// folder packets the state does.
struct Device {
    Device(const QString& id, const QString& root)
        : link(std::make_unique<VelmoraConnectionService>(QStringLiteral("avatar.desktop"), QString(), id,
                                                          QStringLiteral("sd-") + id, id, loopbackOptions())) {
        managed.setRoots("appData", {root + "/appdata"});
        managed.setRoots("receive", {root + "/receive"});
        // The service receives pointers to members and lambdas that capture this, so a Device has
        // to stay at one address for its whole life.
        folders = std::make_unique<FolderTransferService>(FolderTransferService::Options{
            .link = &link,
            .history = &history,
            .managed = &managed,
            .dataFolder = root + "/appdata",
            .folderReceiveFolder = [root] { return root + "/receive"; },
            .ensureConnected = [this](QString peerId) -> QCoro::Task<bool> { co_return link.hasConnection(peerId); },
        });
        // Subscribing comes after folders is built, because route() dereferences it.
        subscription = link.subscribeEvents([this](const PeerLinkEvent& event) { route(event); });
        QCoro::waitFor(link.start());
    }

    // Packets are queued under a key made from peer and transfer id, so start, file, chunk and
    // complete packets of one transfer share a chain. The lambdas copy peer and the event because
    // the reference passed in may be gone when they run.
    void route(const PeerLinkEvent& event) {
        if (event.state == PeerLinkState::disconnected) {
            folders->linkLost(event.peerId);
            return;
        }
        if (!event.fileTransfer)
            return;
        const FileTransferEvent e = *event.fileTransfer;
        const QString peer = event.peerId;
        const QString key = incomingTransferKey(peer, e.id);
        FolderTransferService* f = folders.get();
        switch (e.type) {
        case FileTransferEventType::folderStart:
            chains.enqueue(key, [f, peer, e]() { return f->handleFolderStart(peer, e); });
            break;
        case FileTransferEventType::folderFile:
            chains.enqueue(key, [f, peer, e]() { return f->handleFolderFile(peer, e); });
            break;
        case FileTransferEventType::chunk:
            chains.enqueue(key, [f, peer, e]() { return f->handleFolderChunk(peer, e); });
            break;
        case FileTransferEventType::folderComplete:
            chains.enqueue(key, [f, peer, e]() { return f->handleFolderComplete(peer, e); });
            break;
        case FileTransferEventType::chunkAck:
            f->handleChunkAck(peer, e);
            ++acks;
            // Equality with a growing counter makes the cut happen once; the default of -1 is
            // never reached.
            if (acks == cutAfterAcks)
                link.dropConnection(peer);
            break;
        case FileTransferEventType::decision:
            decisions.append(e.accepted.value_or(false));
            break;
        default:
            break;
        }
    }

    // Returns null for a missing conversation and also for two or more messages, so a duplicate
    // entry fails the test. The pointer refers into the history's own list, so callers fetch it
    // anew for each check.
    const TransferMessage* onlyMessage(const QString& conversation) {
        const auto* list = history.messagesFor(conversation);
        return list && list->size() == 1 ? &list->first() : nullptr;
    }

    // Members are destroyed in reverse order: subscription and chains go before folders, which
    // queued lambdas reach by raw pointer, and folders goes before the link, history and managed
    // objects it points to.
    LinkServiceAdapter link;
    MemoryHistory history;
    ManagedFolders managed;
    std::unique_ptr<FolderTransferService> folders;
    SerialChain chains;
    Subscription subscription;
    QList<bool> decisions;
    int acks = 0;
    int cutAfterAcks = -1;
};

const QString kIdA = QStringLiteral("od-windows-aaa");
const QString kIdB = QStringLiteral("od-windows-bbb");

} // namespace

class TestFolderLinkLoopback final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void makeTree() {
        // The odd size, 20971537 bytes, is no multiple of an even chunk size, so such chunking
        // ends in a short last chunk.
        writeBytes(path("src/level1/level2/level3/big.bin"), 20 * 1024 * 1024 + 17, 'b');
        writeBytes(path("src/level1/level2/small.txt"), 1000, 's');
        writeBytes(path(QStringLiteral("src/中文/报告.txt")), 4096, 'c');
        writeBytes(path(QStringLiteral("src/हिन्दी/दस्तावेज़.txt")), 300000, 'h');
        writeBytes(path("src/empty.txt"), 0, 'e');
        QDir().mkpath(path("src/level1/empty-folder"));
    }

    SelectedTransferFile selection() const {
        SelectedTransferFile s;
        s.path = path("src");
        // Differs from the source folder's name, src, so the tests show that the received folder
        // is named after this field.
        s.name = QStringLiteral("Tree");
        s.isDirectory = true;
        return s;
    }

private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        makeTree();
    }
    // Qt Test calls this after each test function. The temporary directory object is shared by all
    // of them, so its path is emptied and created again.
    void cleanup() {
        QDir(m_dir.path()).removeRecursively();
        QDir().mkpath(m_dir.path());
    }

    void treeArrivesIdenticalOverTheLink() {
        Device a(kIdA, path("a"));
        Device b(kIdB, path("b"));
        DiscoveredPeer peer;
        peer.id = kIdB;
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = b.link.port();
        QVERIFY(QCoro::waitFor(a.link.connectToPeer(peer)));
        // The connect finishing on A does not prove that B has registered the peer yet.
        QTRY_VERIFY(b.link.hasConnection(kIdA));

        OutgoingTransferRequest request{
            .contactId = kIdB, .messageId = "local-1", .selection = selection(), .kind = TransferKind::folderZip};
        QVERIFY(QCoro::waitFor(a.folders->sendFolder(request)));
        QCOMPARE(a.onlyMessage(kIdB)->status, TransferStatus::sent);
        // B finishes on its own schedule, so this polls; the first operand guards against the
        // message not existing yet.
        QTRY_VERIFY(b.onlyMessage(kIdA) && b.onlyMessage(kIdA)->status == TransferStatus::received);
        QCOMPARE(b.onlyMessage(kIdA)->localPath, path("b/receive/Tree"));
        QCOMPARE(treeListing(path("b/receive/Tree")), treeListing(path("src")));
        QTRY_COMPARE(a.decisions, QList<bool>{true});
        QVERIFY(QDir(path("b/appdata/incoming_folders")).isEmpty());
    }

    // The link cut in the middle: the sender fails, the receiver drops the partial tree and the
    // receive folder stays empty.
    void cutLinkLeavesNoPartialTree() {
        Device a(kIdA, path("a"));
        Device b(kIdB, path("b"));
        // Has to be set before sending: A drops its own link on the tenth ack, while sendFolder is
        // still being awaited.
        a.cutAfterAcks = 10;
        DiscoveredPeer peer;
        peer.id = kIdB;
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = b.link.port();
        QVERIFY(QCoro::waitFor(a.link.connectToPeer(peer)));
        QTRY_VERIFY(b.link.hasConnection(kIdA));
        OutgoingTransferRequest request{
            .contactId = kIdB, .messageId = "local-2", .selection = selection(), .kind = TransferKind::folderZip};
        QVERIFY(!QCoro::waitFor(a.folders->sendFolder(request)));
        QTRY_VERIFY(b.onlyMessage(kIdA) && b.onlyMessage(kIdA)->status == TransferStatus::failed);
        QVERIFY(!b.onlyMessage(kIdA)->localPath);
        QVERIFY(!QFileInfo::exists(path("b/receive/Tree")));
        QVERIFY(QDir(path("b/appdata/incoming_folders")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestFolderLinkLoopback)
#include "tst_folder_link_loopback.moc"
