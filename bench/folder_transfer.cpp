// Folder transfer between two devices on loopback, each with its own link, history, receive folder
// and the application's folder and chunked file components, routed as the application routes
// them. Both devices run in this one process on one event loop, so every figure below shares the
// same cost of running both ends, and the references are measured the same way in the same run:
//
//   1. N small files (default 10,000 of 1 KiB) as one folder: files per second from the start to
//      the receiver's "received", beside a plain copy of the same tree on the same disk, with the
//      per-file split (sender's turn: ack to next "folderFile" arriving; "folderFile" to its chunk
//      arriving; the receiver's write and acknowledgement back at the sender).
//   2. One folder holding one file of M MiB (default 2048) against the same file sent on its own
//      as a chunked file: the rates and their ratio.
//
//   bench_folder_transfer [files] [file KiB] [large MiB] [work folder]

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/discovered_peer.h"
#include "services/link/velmora_connection_service.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history.h"
#include "state/ports/link_service_adapter.h"
#include "state/transfers/chunked/chunked_file_service.h"
#include "state/transfers/chunked/link_chunked_transfer_env.h"
#include "state/transfers/folders/folder_transfer_service.h"
#include "state/transfers/transfer_seams.h"
#include "utils/serial_chain.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWaitMs = 3600000; // a 2 GiB folder on a slow disk still ends well within this
const QString kSenderId = QStringLiteral("od-windows-folderbench1");
const QString kReceiverId = QStringLiteral("od-windows-folderbench2");

// Microseconds since the bench started, one clock for both devices.
qint64 nowMicros() {
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.nsecsElapsed() / 1000;
}

// Runs the event loop until `done` holds or `timeoutMs` passed (a bench's own wait).
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    QTimer tick; // wakes the wait when nothing else happens
    tick.start(20);
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The moments of one small file's round trip.
struct FileTimes {
    qint64 announced = 0; // "folderFile" arrived at the receiver
    qint64 chunk = 0;     // its chunk arrived at the receiver
    qint64 acked = 0;     // the acknowledgement arrived back at the sender
};

class Device {
public:
    Device(const QString& peerId, const QString& folder) : m_peerId(peerId), m_folder(folder) {
        VelmoraConnectionService::Options options;
        options.preferredPort = 0;
        options.listenAddresses = {QHostAddress(QHostAddress::LocalHost)};
        options.connectTimeout = 2000ms;
        options.helloTimeout = 2000ms;
        m_link = std::make_unique<LinkServiceAdapter>(std::make_unique<VelmoraConnectionService>(
            QStringLiteral("avatar.desktop"), QString(), peerId, QStringLiteral("sd-") + peerId, peerId, options));
        QCoro::waitFor(m_link->start());
        QDir().mkpath(receiveFolder());
        m_managed.setRoots(QStringLiteral("receive"), {receiveFolder()});
        m_managed.setRoots(QStringLiteral("appData"), {dataFolder()});
        MessageHistory::Options historyOptions;
        historyOptions.dataFolder = dataFolder();
        historyOptions.localPeerId = peerId;
        m_history = std::make_unique<MessageHistory>(std::move(historyOptions));
        QCoro::waitFor(m_history->load());

        LinkChunkedTransferEnv::Parts parts;
        parts.link = m_link.get();
        parts.history = m_history.get();
        parts.folders = &m_managed;
        parts.incomingDirectoryFor = [this](TransferKind) { return receiveFolder(); };
        m_env = std::make_unique<LinkChunkedTransferEnv>(std::move(parts));
        m_chunked = std::make_unique<ChunkedFileService>(*m_env);
        LinkServicePort* link = m_link.get();
        FolderTransferService::Options folderOptions;
        folderOptions.link = link;
        folderOptions.history = m_history.get();
        folderOptions.managed = &m_managed;
        folderOptions.dataFolder = dataFolder();
        folderOptions.folderReceiveFolder = [this] { return receiveFolder(); };
        folderOptions.ensureConnected = [link](QString peer) -> QCoro::Task<bool> {
            co_return link->hasConnection(peer);
        };
        m_folders = std::make_unique<FolderTransferService>(std::move(folderOptions));
        m_events = m_link->subscribeEvents([this](const PeerLinkEvent& event) { route(event); });
    }
    ~Device() {
        m_events = {};
        m_chain.clear();
        m_folders->dispose();
        m_chunked->dispose();
        m_link->dispose();
    }

    QString dataFolder() const { return m_folder + QStringLiteral("/data"); }
    QString receiveFolder() const { return m_folder + QStringLiteral("/receive"); }
    bool connectTo(const Device& other) {
        DiscoveredPeer peer;
        peer.id = other.m_peerId;
        peer.address = QStringLiteral("127.0.0.1");
        peer.port = other.m_link->port();
        return QCoro::waitFor(m_link->connectToPeer(peer));
    }
    LinkServicePort& link() { return *m_link; }
    ChunkedFileService& chunked() { return *m_chunked; }
    FolderTransferService& folders() { return *m_folders; }
    std::optional<TransferStatus> statusOf(const QString& conversation, const QString& id) const {
        const auto* list = m_history->messagesFor(conversation);
        for (const auto& message : list ? *list : QList<TransferMessage>()) {
            if (message.id == id) {
                return message.status;
            }
        }
        return std::nullopt;
    }
    bool historyIdle() const { return m_history->writesIdle(); }

    // Filled while the bench watches a run of small files (the index is the folder-wide chunk's).
    QList<FileTimes>* times = nullptr;

private:
    void route(const PeerLinkEvent& event) {
        if (event.state == PeerLinkState::disconnected) {
            m_folders->linkLost(event.peerId);
            m_chunked->linkLost(event.peerId);
            return;
        }
        if (!event.fileTransfer) {
            return;
        }
        const QString peer = event.peerId;
        const FileTransferEvent packet = *event.fileTransfer;
        const QString key = incomingTransferKey(peer, packet.id);
        FolderTransferService* folders = m_folders.get();
        ChunkedFileService* chunked = m_chunked.get();
        const auto onChain = [this, &key](std::function<QCoro::Task<void>()> step) {
            m_chain.enqueue(key, std::move(step));
        };
        switch (packet.type) {
        case FileTransferEventType::folderStart:
            m_folderKeys.insert(key);
            onChain([folders, peer, packet]() { return folders->handleFolderStart(peer, packet); });
            return;
        case FileTransferEventType::folderFile:
            if (times) {
                times->append({nowMicros(), 0, 0});
            }
            onChain([folders, peer, packet]() { return folders->handleFolderFile(peer, packet); });
            return;
        case FileTransferEventType::folderComplete:
            m_folderKeys.remove(key);
            onChain([folders, peer, packet]() { return folders->handleFolderComplete(peer, packet); });
            return;
        case FileTransferEventType::chunk:
            if (folders->hasIncomingTransfer(key) || m_folderKeys.contains(key)) {
                if (times && !times->isEmpty()) {
                    times->last().chunk = nowMicros();
                }
                onChain([folders, peer, packet]() { return folders->handleFolderChunk(peer, packet); });
            } else {
                onChain([chunked, peer, packet]() { return chunked->handleChunk(peer, packet); });
            }
            return;
        case FileTransferEventType::chunkAck:
            if (chunked->hasOutgoingTransfer(packet.id)) {
                chunked->handleChunkAck(peer, packet);
            } else {
                if (times && packet.chunkIndex && *packet.chunkIndex < times->size()) {
                    (*times)[static_cast<qsizetype>(*packet.chunkIndex)].acked = nowMicros();
                }
                folders->handleChunkAck(peer, packet);
            }
            return;
        case FileTransferEventType::start:
            onChain([chunked, peer, packet]() { return chunked->handleStart(peer, packet); });
            return;
        case FileTransferEventType::complete:
            onChain([chunked, peer, packet]() { return chunked->handleComplete(peer, packet); });
            return;
        default:
            return;
        }
    }

    QString m_peerId;
    QString m_folder;
    std::unique_ptr<LinkServiceAdapter> m_link;
    ManagedFolders m_managed;
    std::unique_ptr<MessageHistory> m_history;
    std::unique_ptr<LinkChunkedTransferEnv> m_env;
    std::unique_ptr<ChunkedFileService> m_chunked;
    std::unique_ptr<FolderTransferService> m_folders;
    SerialChain m_chain;
    QSet<QString> m_folderKeys; // folders announced and not yet complete: their chunks go to the folder side
    Subscription m_events;
};

void writeFile(const QString& path, qint64 size, int seed) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(std::min<qint64>(size, 1 << 20), Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 131 + seed) % 251);
    }
    for (qint64 written = 0; written < size; written += block.size()) {
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// Small files spread over folders of 100, as a photo or source tree would be.
void writeSmallTree(const QString& root, int files, qint64 bytes) {
    for (int i = 0; i < files; ++i) {
        writeFile(QStringLiteral("%1/part-%2/file-%3.txt").arg(root).arg(i / 100, 3, 10, QLatin1Char('0')).arg(i),
                  bytes, i);
    }
}

// Seconds of a plain copy of the tree ("cp -r").
double copyTree(const QString& from, const QString& to) {
    QElapsedTimer timer;
    timer.start();
    const int code = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), from, to});
    return code == 0 ? timer.nsecsElapsed() / 1e9 : -1;
}

// Runs one send on the sender and waits for the receiver's "received"; the seconds, or -1.
double timed(Device& sender, Device& receiver, const QString& id, const std::function<QCoro::Task<bool>()>& send) {
    QElapsedTimer timer;
    timer.start();
    auto sending = send();
    const bool sent = QCoro::waitFor(std::move(sending));
    const bool received = waitUntil(
        [&]() {
            const auto status = receiver.statusOf(kSenderId, id);
            return status == TransferStatus::received || status == TransferStatus::failed;
        },
        kWaitMs);
    const double seconds = timer.nsecsElapsed() / 1e9;
    (void)waitUntil([&]() { return sender.historyIdle() && receiver.historyIdle(); }, kWaitMs);
    const auto status = receiver.statusOf(kSenderId, id);
    if (!sent || !received || status != TransferStatus::received) {
        std::fprintf(stderr, "%s: sent %d, receiver's status %s\n", qPrintable(id), sent,
                     status ? qPrintable(transferStatusName(*status)) : "none");
        return -1;
    }
    return seconds;
}

SelectedTransferFile folderSelection(const QString& path, const QString& name) {
    SelectedTransferFile selection;
    selection.path = path;
    selection.name = name;
    selection.isDirectory = true;
    return selection;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int files = args.value(0, QStringLiteral("10000")).toInt();
    const qint64 fileBytes = args.value(1, QStringLiteral("1")).toLongLong() << 10;
    const qint64 largeMiB = args.value(2, QStringLiteral("2048")).toLongLong();
    QTemporaryDir dir(args.size() > 3 ? args.value(3) + QStringLiteral("/folder-bench-XXXXXX") : QString());
    if (!dir.isValid()) {
        std::fprintf(stderr, "no work folder\n");
        return 1;
    }
    Device sender(kSenderId, dir.filePath(QStringLiteral("sender")));
    Device receiver(kReceiverId, dir.filePath(QStringLiteral("receiver")));
    if (!sender.connectTo(receiver) || !waitUntil([&]() { return receiver.link().hasConnection(kSenderId); }, 10000)) {
        std::fprintf(stderr, "no link between the devices\n");
        return 1;
    }
    bool ok = true;

    // 1. Many small files.
    const QString small = dir.filePath(QStringLiteral("small"));
    writeSmallTree(small, files, fileBytes);
    const double copySeconds = copyTree(small, dir.filePath(QStringLiteral("small-copy")));
    QDir(dir.filePath(QStringLiteral("small-copy"))).removeRecursively();
    QList<FileTimes> times;
    times.reserve(files);
    receiver.times = &times;
    sender.times = &times;
    const double smallSeconds = timed(sender, receiver, QStringLiteral("local-small"), [&]() {
        return sender.folders().sendFolder({kReceiverId, QStringLiteral("local-small"),
                                            folderSelection(small, QStringLiteral("Small")), TransferKind::folderZip,
                                            0});
    });
    receiver.times = nullptr;
    sender.times = nullptr;
    ok = ok && smallSeconds > 0;
    double senderTurn = 0;
    double toChunk = 0;
    double writeAndAck = 0;
    int counted = 0;
    for (qsizetype i = 1; i < times.size(); ++i) {
        const FileTimes& t = times[i];
        if (t.announced && t.chunk && t.acked && times[i - 1].acked) {
            senderTurn += t.announced - times[i - 1].acked;
            toChunk += t.chunk - t.announced;
            writeAndAck += t.acked - t.chunk;
            ++counted;
        }
    }
    const double perFile = counted > 0 ? 1.0 / counted : 0;
    std::printf("small files       %d of %lld B in %.2f s: %.0f files/s%s\n", files, static_cast<long long>(fileBytes),
                smallSeconds, files / smallSeconds, smallSeconds > 0 ? "" : " FAILED");
    std::printf("plain copy        %.2f s: %.0f files/s (same tree, same disk)\n", copySeconds, files / copySeconds);
    std::printf("ratio             %.1f %% of the plain copy\n", 100.0 * copySeconds / smallSeconds);
    std::printf("per file          sender's turn %.0f us, folderFile to chunk %.0f us, write+ack %.0f us "
                "(%d files)\n",
                senderTurn * perFile, toChunk * perFile, writeAndAck * perFile, counted);
    QDir(small).removeRecursively();
    QDir(receiver.receiveFolder()).removeRecursively();

    // 2. One large file, as a folder and on its own.
    const QString largeFolder = dir.filePath(QStringLiteral("large"));
    const QString largeFile = largeFolder + QStringLiteral("/large.bin");
    writeFile(largeFile, largeMiB << 20, 7);
    const double folderSeconds = timed(sender, receiver, QStringLiteral("local-large-folder"), [&]() {
        return sender.folders().sendFolder({kReceiverId, QStringLiteral("local-large-folder"),
                                            folderSelection(largeFolder, QStringLiteral("Large")),
                                            TransferKind::folderZip, 0});
    });
    QDir(receiver.receiveFolder()).removeRecursively();
    QDir().mkpath(receiver.receiveFolder());
    SelectedTransferFile file;
    file.path = largeFile;
    file.name = QStringLiteral("large.bin");
    file.bytes = largeMiB << 20;
    const double fileSeconds = timed(sender, receiver, QStringLiteral("local-large-file"), [&]() {
        return sender.chunked().sendFile(OutgoingTransferRequest{kReceiverId, QStringLiteral("local-large-file"), file,
                                                                 TransferKind::file, largeMiB << 20});
    });
    ok = ok && folderSeconds > 0 && fileSeconds > 0;
    const double folderRate = largeMiB / folderSeconds;
    const double fileRate = largeMiB / fileSeconds;
    std::printf("folder, one file  %lld MiB in %.2f s: %.1f MiB/s%s\n", static_cast<long long>(largeMiB), folderSeconds,
                folderRate, folderSeconds > 0 ? "" : " FAILED");
    std::printf("chunked file      %lld MiB in %.2f s: %.1f MiB/s (same file on its own)\n",
                static_cast<long long>(largeMiB), fileSeconds, fileRate);
    std::printf("ratio             %.0f %% of the chunked file rate\n", 100.0 * folderRate / fileRate);
    return ok ? 0 : 1;
}
