#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>
#include <memory>

#include "state/history/long_text_store.h"
#include "state/history/message_journal.h"
#include "state/transfers/incoming_messages.h"
#include "state/transfers/outgoing_queue.h"
#include "state/transfers/transfer_router.h"
#include "state/transfers/transfer_seams.h"
#include "state/transfers/transfers.h"
#include "support/workers_held.h"
#include "transfer_harness.h"

namespace {

// What one row sends.
enum class Sent { text, inlineFile, chunkedFile, folder, imageGroup, queuedFile, queuedFolder };

constexpr qint64 kChunkedFileBytes = 3 * 1'048'576;

bool isQueued(Sent sent) {
    return sent == Sent::queuedFile || sent == Sent::queuedFolder;
}

bool isFolder(Sent sent) {
    return sent == Sent::folder || sent == Sent::queuedFolder;
}

// Sends what the row names from `a` to `b`; the message's id at the sender.
QString sendItem(TransferPeer& a, TransferPeer& b, Sent sent, const QString& name) {
    if (sent == Sent::text) {
        await(a.state->sendText(b.id(), QStringLiteral("a text that must not be lost")));
        return a.messagesWith(b).isEmpty() ? QString() : a.messagesWith(b).last().id;
    }
    const int before = static_cast<int>(a.messagesWith(b).size());
    if (sent == Sent::imageGroup) {
        const QList<SelectedTransferFile> images{
            TransferPeer::selection(a.makeFile(name + QStringLiteral("-1.png"), 400)),
            TransferPeer::selection(a.makeFile(name + QStringLiteral("-2.png"), 700))};
        await(a.state->sendImageGroup(b.id(), images));
        const QList<TransferMessage> after = a.messagesWith(b);
        return after.size() > before ? after.last().id : QString();
    }
    SelectedTransferFile selection;
    if (isFolder(sent)) {
        a.makeFile(name + QStringLiteral("/a.txt"), 100);
        a.makeFile(name + QStringLiteral("/sub/b.bin"), 2 * 1'048'576 + 5);
        selection = TransferPeer::selection(a.dir.filePath(QStringLiteral("own/") + name));
        selection.isDirectory = true;
    } else {
        const qint64 bytes = sent == Sent::inlineFile ? 300 : kChunkedFileBytes;
        selection = TransferPeer::selection(a.makeFile(name + QStringLiteral(".bin"), bytes));
    }
    const TransferKind kind = isFolder(sent) ? TransferKind::folderZip : TransferKind::file;
    await(a.state->sendFile(b.id(), selection, kind));
    const QList<TransferMessage> after = a.messagesWith(b);
    return after.size() > before ? after.last().id : QString();
}

// Which of the history's writes fail.
enum class Failing { both, journal, wholeFile };

// The data folder made unwritable as a full disk makes it: neither the journal nor the whole
// file can be written (each name is taken by a folder), the file itself is held aside untouched.
// With `failing` only the journal, or only the whole file, is taken.
struct FullDisk {
    QString data;
    Failing failing = Failing::both;

    QList<const char*> taken() const {
        QList<const char*> names;
        if (failing != Failing::journal) {
            names.append(HistoryLoader::kMessagesFileName);
        }
        if (failing != Failing::wholeFile) {
            names << MessageJournal::kFileName << MessageJournal::kSealedFileName;
        }
        return names;
    }

    QString path(const char* name) const { return QDir(data).filePath(QLatin1String(name)); }
    QString held() const { return path(HistoryLoader::kMessagesFileName) + QStringLiteral(".held"); }

    bool install() const {
        for (const char* name : {MessageJournal::kFileName, MessageJournal::kSealedFileName}) {
            if (QFileInfo::exists(path(name))) {
                return false; // records not yet folded would be lost by the test itself
            }
        }
        if (failing != Failing::journal && QFileInfo::exists(path(HistoryLoader::kMessagesFileName)) &&
            !QFile::rename(path(HistoryLoader::kMessagesFileName), held())) {
            return false;
        }
        for (const char* name : taken()) {
            if (!QDir().mkpath(path(name) + QStringLiteral("/taken"))) {
                return false;
            }
        }
        return true;
    }
    void clear() const {
        for (const char* name : taken()) {
            QDir(path(name)).removeRecursively();
        }
        if (QFileInfo::exists(held())) {
            QFile::rename(held(), path(HistoryLoader::kMessagesFileName));
        }
    }
};

// What the data folder holds at one instant: what a kill at that instant leaves.
void copyDataFolder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    QDir().mkpath(to);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(source));
        const QString name = it.fileName();
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else if (name.startsWith(QStringLiteral("messages.json.")) &&
                   name != QLatin1String(MessageHistory::kImportedMarkerFileName)) {
            continue; // a write still in flight: a kill leaves its temporary file, never read
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            QFile::copy(source, target);
        }
    }
}

// Stops the peer as its own quit does (what SIGTERM leads to) and starts it again: on what it
// left, or on `crash`, the copy of its data folder that a kill at an earlier instant left.
void restartAfterStop(TransferPeer& peer, const QString& crash = QString()) {
    peer.state.reset();
    peer.link = nullptr;
    peer.fakes = FakeLanServices();
    if (!crash.isEmpty()) {
        const QString data = peer.dir.filePath(QStringLiteral("Parlio"));
        QDir(data).removeRecursively();
        copyDataFolder(crash, data);
    }
    peer.start();
}

// Every file in the receive folder belongs to a message (its file, an image of its group, or a
// file of its folder).
QStringList filesWithoutMessage(const TransferPeer& receiver, const TransferPeer& sender) {
    QStringList owners;
    for (const TransferMessage& message : receiver.messagesWith(sender)) {
        if (message.localPath) {
            owners.append(QDir::cleanPath(*message.localPath));
        }
        for (const TransferAttachment& attachment : message.attachments) {
            if (attachment.localPath) {
                owners.append(QDir::cleanPath(*attachment.localPath));
            }
        }
    }
    QStringList orphans;
    QDirIterator it(receiver.receiveFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir::cleanPath(it.next());
        const bool owned = std::any_of(owners.cbegin(), owners.cend(), [&](const QString& owner) {
            return file == owner || file.startsWith(owner + QLatin1Char('/'));
        });
        if (!owned) {
            orphans.append(file);
        }
    }
    return orphans;
}

// Starts a task and leaves it running; the result shows once it ended.
template <typename T> std::shared_ptr<std::optional<T>> launch(QCoro::Task<T> task) {
    auto result = std::make_shared<std::optional<T>>();
    [](QCoro::Task<T> running, std::shared_ptr<std::optional<T>> out) -> QCoro::Task<void> {
        *out = co_await running;
    }(std::move(task), result);
    return result;
}

// What a kill at this instant leaves of the peer: its data folder and its home with the receive
// folder, each copied under `crash`.
void copyAtKill(const TransferPeer& peer, const QString& crash) {
    for (const QString& name : {QStringLiteral("Parlio"), QStringLiteral("home")}) {
        copyDataFolder(peer.dir.filePath(name), QDir(crash).filePath(name));
    }
}

// Ends the peer and starts it again on what copyAtKill kept.
void restartAfterKill(TransferPeer& peer, const QString& crash) {
    peer.state.reset(); // its own end writes nothing into the home restored below
    const QString home = peer.dir.filePath(QStringLiteral("home"));
    QDir(home).removeRecursively();
    copyDataFolder(QDir(crash).filePath(QStringLiteral("home")), home);
    restartAfterStop(peer, QDir(crash).filePath(QStringLiteral("Parlio")));
}

// Files of received items whose size is not the one their message gives: a write cut short.
QStringList halfWrittenFiles(const TransferPeer& receiver, const TransferPeer& sender) {
    QStringList cut;
    const auto check = [&](const QString& path, std::int64_t bytes) {
        if (QFileInfo(path).size() != bytes) {
            cut.append(path);
        }
    };
    for (const TransferMessage& message : receiver.messagesWith(sender)) {
        if (message.status != TransferStatus::received || !message.localPath) {
            continue;
        }
        if (!message.folderFiles.isEmpty()) {
            for (const TransferFileRecord& file : message.folderFiles) {
                // Sent in the sender's own form: parts may be split at "\\".
                QString relative = file.relativePath;
                check(QDir(*message.localPath).filePath(relative.replace(u'\\', u'/')), file.bytes);
            }
        } else if (!message.attachments.isEmpty()) {
            for (const TransferAttachment& attachment : message.attachments) {
                check(attachment.localPath.value_or(QString()), attachment.bytes);
            }
        } else if (message.bytes) {
            check(*message.localPath, *message.bytes);
        }
    }
    return cut;
}

std::shared_ptr<bool> launch(QCoro::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> running, std::shared_ptr<bool> out) -> QCoro::Task<void> {
        co_await running;
        *out = true;
    }(std::move(task), done);
    return done;
}

void linkWithoutQueue(TransferPeer& a, TransferPeer& b) {
    a.see(b);
    QVERIFY(await(a.state->connectToPeer(b.id())));
}

// The receiver takes what comes without asking; a queued item's sender sees it on a closed port.
void meetFor(Sent item, TransferPeer& a, TransferPeer& b) {
    b.setConfirmation(false);
    if (isQueued(item)) {
        a.see(b, closedPort());
    } else {
        linkWithoutQueue(a, b);
    }
}

// Collects the answers `sender` hears about the item `id` names ("accepted" or the reason).
void listenForAnswers(const TransferPeer& sender, const QString& id, QStringList& heard) {
    QObject::connect(sender.link, &VelmoraConnectionService::linkEvent, sender.state.get(),
                     [&id, &heard](const PeerLinkEvent& event) {
                         if (event.fileTransfer && event.fileTransfer->type == FileTransferEventType::decision &&
                             event.fileTransfer->id == id) {
                             heard.append(event.fileTransfer->accepted.value_or(false)
                                              ? QStringLiteral("accepted")
                                              : event.fileTransfer->reason.value_or(QString()));
                         }
                     });
}

// Where a step waits: the sender's folder listing or start record, a chunked file's start
// record; the receiver's accept while it writes and caches the preview, saves the decision, or
// moves an accepted folder into the receive folder.
enum class AwaitPoint { listing, startRecord, acceptPreview, acceptSave, acceptMove };
// What the user or the peer does meanwhile.
enum class Ending { cancel, deleteConversation, recall, clearHistory, deleteMessage };

bool onSendingSide(AwaitPoint point) {
    return point == AwaitPoint::listing || point == AwaitPoint::startRecord;
}

// Where an arriving item waits before its answer: the record of a chunked file's start or of a
// chunked file's or folder's end; an inline item's record, or its previews; a long text's file.
enum class ArrivalPoint { startRecord, chunks, endRecord, storeSave, storePreview, longTextFile };

// A text kept apart in a file of its own.
QString longText() {
    return QString(20'000, u'l');
}

// The packets of one item `a` sends, as a receiver that takes it without asking reads them; `id`
// gets the item's id.
QList<PeerLinkEvent> packetsOf(TransferPeer& a, Sent sent, bool longOne, QString& id) {
    TransferPeer recorder;
    recorder.setConfirmation(false);
    a.see(recorder);
    if (!await(a.state->connectToPeer(recorder.id()))) {
        return {};
    }
    QList<PeerLinkEvent> read;
    const QObject reading; // goes before what the listener fills
    QObject::connect(recorder.link, &VelmoraConnectionService::linkEvent, &reading,
                     [&](const PeerLinkEvent& event) {
                         if (event.message || event.fileTransfer) {
                             read.append(event);
                         }
                     });
    if (sent == Sent::text) {
        await(a.state->sendText(recorder.id(), longOne ? longText() : QStringLiteral("a short text")));
        id = a.messagesWith(recorder).isEmpty() ? QString() : a.messagesWith(recorder).last().id;
    } else {
        id = sendItem(a, recorder, sent, QStringLiteral("arriving"));
    }
    if (id.isEmpty() ||
        !QTest::qWaitFor(
            [&]() {
                const auto kept = byId(recorder.messagesWith(a), id);
                return kept && kept->status == TransferStatus::received;
            },
            TransferPeer::kWaitMs)) {
        return {};
    }
    read.removeIf([&](const PeerLinkEvent& event) {
        return (event.message ? event.message->id : event.fileTransfer->id) != id;
    });
    return read;
}

// Hands one packet read from `from` to `to`'s state as its link would.
void replay(TransferPeer& to, const TransferPeer& from, const PeerLinkEvent& packet) {
    if (packet.message) {
        to.state->transfers().incoming().handleIncomingMessage(from.id(), *packet.message, packet.messageText);
    } else {
        to.state->transfers().router().handleIncomingFileTransfer(from.id(), *packet.fileTransfer);
    }
}

FileTransferEvent senderPacket(FileTransferEventType type, const QString& id) {
    FileTransferEvent event;
    event.type = type;
    event.id = id;
    if (type == FileTransferEventType::decision) {
        event.accepted = false;
        event.reason = QStringLiteral("cancelled");
    }
    return event;
}

// A text of `sender` as it comes off the link, with an id of its own.
TransferMessage textFrom(const TransferPeer& sender, const QString& id) {
    TransferMessage text;
    text.id = id;
    text.contactId = sender.id();
    text.kind = TransferKind::text;
    text.direction = TransferDirection::outgoing;
    text.status = TransferStatus::sent;
    text.timestamp = DateTime::nowLocal(Clock::system());
    text.text = QStringLiteral("a probe");
    return text;
}

// A text from `from` to `to`, written behind whatever `from` had for `to` on the link: once it
// arrived, nothing written before it is still on its way.
void sendBehind(TransferPeer& from, const TransferPeer& to) {
    QVERIFY(await(from.state->sendText(to.id(), QStringLiteral("behind"))));
    QTRY_VERIFY_WITH_TIMEOUT(
        !to.messagesWith(from).isEmpty() && to.messagesWith(from).last().kind == TransferKind::text,
        TransferPeer::kWaitMs);
}

// `receiver` stopped while `fault` lasts and started again once it is gone: the item is not back,
// and no file is left without its message.
void restartShowsItGone(TransferPeer& receiver, const TransferPeer& sender, const FullDisk& fault,
                        const QString& id) {
    QTRY_VERIFY_WITH_TIMEOUT(receiver.state->history().writesIdle(), TransferPeer::kWaitMs);
    receiver.state.reset();
    fault.clear();
    restartAfterStop(receiver);
    QVERIFY(!byId(receiver.messagesWith(sender), id));
    QCOMPARE(filesWithoutMessage(receiver, sender), QStringList());
}

// A loopback relay to `target` that holds the connections made through it until released: a
// link attempt through it waits meanwhile for the far side's hello.
class HeldRelay {
public:
    explicit HeldRelay(quint16 target) : m_target(target) {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() {
            while (QTcpSocket* in = m_server.nextPendingConnection()) {
                m_held.append(in);
                if (m_released) {
                    pipe(in);
                }
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int held() const { return static_cast<int>(m_held.size()); }
    void release() {
        m_released = true;
        for (QTcpSocket* in : std::as_const(m_held)) {
            pipe(in);
        }
    }

private:
    void pipe(QTcpSocket* in) const {
        auto* out = new QTcpSocket(in);
        QObject::connect(out, &QTcpSocket::connected, in, [in, out]() { out->write(in->readAll()); });
        QObject::connect(in, &QTcpSocket::readyRead, out, [in, out]() {
            if (out->state() == QAbstractSocket::ConnectedState) {
                out->write(in->readAll());
            }
        });
        QObject::connect(out, &QTcpSocket::readyRead, in, [in, out]() { in->write(out->readAll()); });
        QObject::connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
        QObject::connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
        out->connectToHost(QHostAddress::LocalHost, m_target);
    }

    QTcpServer m_server;
    quint16 m_target = 0;
    QList<QTcpSocket*> m_held; // the server's children
    bool m_released = false;
};

// The paths a received item's message names: its file or folder, the images of its group.
QStringList namedPaths(const TransferMessage& message) {
    QStringList paths;
    if (message.localPath) {
        paths.append(*message.localPath);
    }
    for (const TransferAttachment& attachment : message.attachments) {
        if (attachment.localPath && !paths.contains(*attachment.localPath)) {
            paths.append(*attachment.localPath);
        }
    }
    return paths;
}

// How a received item is removed at the receiver, and what becomes of the removal's save.
enum class Removal { deleteMessage, deleteConversation, recall };
enum class RemovalSave { fails, succeeds, failsThenAnotherSucceeds };

} // namespace

// Faults between an item's arrival and its answer, at state level: two states linked on loopback.
// In every row what the sender was told is what the receiver shows after a restart, and nothing
// is left on disk that no message names.
class DurabilityFaultsTest final : public QObject {
    Q_OBJECT

private slots:
    // The receiver's history cannot write its journal, its whole file, or both (a full disk):
    // with one of them left the item is answered and kept; with neither it is answered as failed.
    void aRecordThatCannotBeWrittenIsAnsweredAsFailed_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("failing");
        const std::pair<const char*, Sent> kinds[] = {{"text", Sent::text},
                                                      {"inline file", Sent::inlineFile},
                                                      {"chunked file", Sent::chunkedFile},
                                                      {"folder", Sent::folder},
                                                      {"image group", Sent::imageGroup}};
        const std::pair<const char*, Failing> faults[] = {
            {"disk full", Failing::both}, {"journal fails", Failing::journal}, {"whole file fails", Failing::wholeFile}};
        for (const auto& [kindName, kind] : kinds) {
            for (const auto& [faultName, fault] : faults) {
                QTest::addRow("%s, %s", kindName, faultName) << int(kind) << int(fault);
            }
        }
    }
    void aRecordThatCannotBeWrittenIsAnsweredAsFailed() {
        QFETCH(int, sent);
        QFETCH(int, failing);
        const bool kept = Failing(failing) != Failing::both;
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{b.dir.filePath(QStringLiteral("Parlio")), Failing(failing)};
        QVERIFY(full.install());

        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("full"));
        QVERIFY(!id.isEmpty());
        // The sender hears the answer; the receiver shows it.
        const TransferStatus told = kept ? TransferStatus::sent : TransferStatus::failed;
        const TransferStatus shown = kept ? TransferStatus::received : TransferStatus::failed;
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, told, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) && byId(b.messagesWith(a), id)->status == shown,
                                 TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);

        // Stopped while the fault lasts, started once it is gone: what was promised is there,
        // nothing else.
        b.state.reset();
        full.clear();
        restartAfterStop(b);
        const auto restarted = byId(b.messagesWith(a), id);
        if (kept) {
            QVERIFY(restarted);
            QCOMPARE(restarted->status, TransferStatus::received);
            if (restarted->localPath) {
                QVERIFY(QFileInfo::exists(*restarted->localPath));
            }
        } else {
            QVERIFY(!restarted || restarted->status != TransferStatus::received);
        }
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
    }

    // The sender's own start record of a chunked file cannot be written: the file fails there
    // and nothing of it reaches the peer; a queued one is still queued once there is room.
    void aSenderThatCannotRecordAStartSendsNothing_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("chunked file") << int(Sent::chunkedFile);
        QTest::newRow("queued file") << int(Sent::queuedFile);
        QTest::newRow("folder") << int(Sent::folder);
        QTest::newRow("queued folder") << int(Sent::queuedFolder);
    }
    void aSenderThatCannotRecordAStartSendsNothing() {
        QFETCH(int, sent);
        const Sent item = Sent(sent);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        QString queuedId;
        if (isQueued(item)) {
            a.see(b, closedPort());
            queuedId = sendItem(a, b, item, QStringLiteral("unrecorded"));
            QCOMPARE(byId(a.messagesWith(b), queuedId)->status, TransferStatus::queued);
        }
        QVERIFY(await(a.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{a.dir.filePath(QStringLiteral("Parlio"))};
        QVERIFY(full.install());

        linkWithoutQueue(a, b);
        const QString id = isQueued(item) ? queuedId : sendItem(a, b, item, QStringLiteral("unrecorded"));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::failed, TransferPeer::kWaitMs);
        // A text sent next goes the same link in order: once it arrived, nothing came before it.
        QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("after"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
        QCOMPARE(b.messagesWith(a).first().kind, TransferKind::text);
        QCOMPARE(filesWithoutMessage(b, a), QStringList());

        QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
        a.state.reset();
        full.clear();
        restartAfterStop(a);
        const auto restarted = byId(a.messagesWith(b), id);
        if (isQueued(item)) {
            QVERIFY(restarted);
            QCOMPARE(restarted->status, TransferStatus::queued);
        } else {
            QVERIFY(!restarted || restarted->status == TransferStatus::failed);
        }
    }

    // A text that arrives again (a retry) while the first is still on its way to a full disk is
    // never answered from memory: the one answer is the disk's.
    void aRetryDuringTheSaveIsAnsweredByTheDisk() {
        TransferPeer a;
        TransferPeer b;
        linkWithoutQueue(a, b);
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{b.dir.filePath(QStringLiteral("Parlio"))};
        QVERIFY(full.install());
        int accepted = 0;
        int refused = 0;
        QObject::connect(a.link, &VelmoraConnectionService::linkEvent, a.state.get(), [&](const PeerLinkEvent& event) {
            if (event.fileTransfer && event.fileTransfer->type == FileTransferEventType::decision &&
                event.fileTransfer->id == QLatin1String("retried")) {
                ++(event.fileTransfer->accepted.value_or(false) ? accepted : refused);
            }
        });
        TransferMessage text;
        text.id = QStringLiteral("retried");
        text.contactId = a.id();
        text.kind = TransferKind::text;
        text.direction = TransferDirection::outgoing;
        text.status = TransferStatus::sent;
        text.timestamp = DateTime::nowLocal(Clock::system());
        text.text = QStringLiteral("sent twice");
        b.state->transfers().incoming().handleIncomingMessage(a.id(), text);
        b.state->transfers().incoming().handleIncomingMessage(a.id(), text);
        QTRY_VERIFY_WITH_TIMEOUT(refused > 0, TransferPeer::kWaitMs);
        // Behind the answers, in order on the link: nothing else about it is on its way.
        QVERIFY(await(b.state->sendText(a.id(), QStringLiteral("behind"))));
        QTRY_VERIFY_WITH_TIMEOUT(!a.messagesWith(b).isEmpty(), TransferPeer::kWaitMs);
        QCOMPARE(accepted, 0);
        QCOMPARE(byId(b.messagesWith(a), text.id)->status, TransferStatus::failed);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
    }

    // Both programs stop the instant the sender reads the answer: killed (their data folders as
    // they are then) or ended by SIGTERM (their own quit, which ends the writes under way).
    void anAnsweredItemOutlivesAStopRightAfterTheAnswer_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("killed");
        const std::pair<const char*, Sent> kinds[] = {
            {"text", Sent::text},           {"inline file", Sent::inlineFile},   {"chunked file", Sent::chunkedFile},
            {"folder", Sent::folder},       {"image group", Sent::imageGroup},   {"queued file", Sent::queuedFile},
            {"queued folder", Sent::queuedFolder}};
        for (const auto& [name, kind] : kinds) {
            QTest::addRow("%s, kill", name) << int(kind) << true;
            QTest::addRow("%s, SIGTERM", name) << int(kind) << false;
        }
    }
    void anAnsweredItemOutlivesAStopRightAfterTheAnswer() {
        QFETCH(int, sent);
        QFETCH(bool, killed);
        const Sent item = Sent(sent);
        TransferPeer a;
        TransferPeer b;
        meetFor(item, a, b);
        const QString aCrash = a.dir.filePath(QStringLiteral("crash"));
        const QString bCrash = b.dir.filePath(QStringLiteral("crash"));
        QString answered;
        QObject::connect(a.link, &VelmoraConnectionService::linkEvent, a.state.get(), [&](const PeerLinkEvent& event) {
            if (!answered.isEmpty() || !event.fileTransfer ||
                event.fileTransfer->type != FileTransferEventType::decision ||
                !event.fileTransfer->accepted.value_or(false)) {
                return;
            }
            answered = event.fileTransfer->id;
            if (killed) {
                copyDataFolder(a.dir.filePath(QStringLiteral("Parlio")), aCrash);
                copyDataFolder(b.dir.filePath(QStringLiteral("Parlio")), bCrash);
            }
        });
        const QString id = sendItem(a, b, item, QStringLiteral("answered"));
        QVERIFY(!id.isEmpty());
        if (isQueued(item)) {
            QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::queued);
            linkWithoutQueue(a, b);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), TransferPeer::kWaitMs);
        QCOMPARE(answered, id);
        restartAfterStop(b, killed ? bCrash : QString());
        const auto kept = byId(b.messagesWith(a), id);
        QVERIFY(kept);
        QCOMPARE(kept->status, TransferStatus::received);
        QCOMPARE(b.messagesWith(a).size(), 1);
        if (item != Sent::text) {
            // Where it really lies, inside the receive folder.
            QVERIFY(kept->localPath);
            QVERIFY2(kept->localPath->startsWith(b.receiveFolder()), qPrintable(*kept->localPath));
            QVERIFY(QFileInfo::exists(*kept->localPath));
        }
        QCOMPARE(filesWithoutMessage(b, a), QStringList());

        // The sender after the same stop never sends the item a second time.
        restartAfterStop(a, killed ? aCrash : QString());
        for (const TransferMessage& message : a.messagesWith(b)) {
            QVERIFY2(message.status != TransferStatus::queued, qPrintable(message.id));
        }
        QCOMPARE(a.messagesWith(b).size(), 1);
        if (!killed) {
            // Its quit wrote what it had read: the answer shows.
            QCOMPARE(a.messagesWith(b).first().status, TransferStatus::sent);
        }
    }

    // The receiver stops just before it answers (the answer held back: killed there, or ended by
    // SIGTERM): the sender was told nothing, what the receiver shows after its restart holds no
    // file without its message and no file cut short, and the sender's retry of the same id is
    // kept once and answered.
    void anItemStoppedBeforeItsAnswerIsKeptOnceWhenRetried_data() {
        anAnsweredItemOutlivesAStopRightAfterTheAnswer_data(); // the same kinds, each killed or ended
    }
    void anItemStoppedBeforeItsAnswerIsKeptOnceWhenRetried() {
        QFETCH(int, sent);
        QFETCH(bool, killed);
        const Sent item = Sent(sent);
        TransferPeer a;
        TransferPeer b;
        meetFor(item, a, b);
        // What the receiver read of the sender, in order.
        QList<PeerLinkEvent> arrived;
        QObject::connect(b.link, &VelmoraConnectionService::linkEvent, b.state.get(), [&](const PeerLinkEvent& event) {
            if (event.message || event.fileTransfer) {
                arrived.append(event);
            }
        });
        int acceptedAtSender = 0;
        QObject::connect(a.link, &VelmoraConnectionService::linkEvent, a.state.get(), [&](const PeerLinkEvent& event) {
            acceptedAtSender += event.fileTransfer && event.fileTransfer->type == FileTransferEventType::decision &&
                                event.fileTransfer->accepted.value_or(false);
        });
        const QString crash = b.dir.filePath(QStringLiteral("crash"));
        QString held;
        b.answerGate = [&](const QString&, const QString& messageId, bool accepted) {
            if (!accepted || !held.isEmpty()) {
                return true;
            }
            held = messageId;
            if (killed) {
                copyAtKill(b, crash);
            }
            return false;
        };
        const QString id = sendItem(a, b, item, QStringLiteral("held"));
        QVERIFY(!id.isEmpty());
        if (isQueued(item)) {
            linkWithoutQueue(a, b);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), TransferPeer::kWaitMs);
        QCOMPARE(held, id);
        b.answerGate = {};
        killed ? restartAfterKill(b, crash) : restartAfterStop(b);
        QCOMPARE(acceptedAtSender, 0);
        const auto shown = byId(b.messagesWith(a), id);
        QVERIFY(!shown || (shown->status != TransferStatus::rejected && shown->status != TransferStatus::cancelled));
        QVERIFY2(filesWithoutMessage(b, a).isEmpty(), qPrintable(filesWithoutMessage(b, a).join(u' ')));
        QVERIFY2(halfWrittenFiles(b, a).isEmpty(), qPrintable(halfWrittenFiles(b, a).join(u' ')));

        // The sender tries the same id again on a new link: the same packets once more.
        QList<bool> answers;
        b.answerGate = [&](const QString&, const QString& messageId, bool accepted) {
            if (messageId == id) {
                answers.append(accepted);
            }
            return true;
        };
        linkWithoutQueue(a, b);
        QVERIFY(std::any_of(arrived.cbegin(), arrived.cend(), [&](const PeerLinkEvent& event) {
            return (event.message ? event.message->id : event.fileTransfer->id) == id;
        }));
        for (const PeerLinkEvent& event : arrived) {
            if (event.message && event.message->id == id) {
                b.state->transfers().incoming().handleIncomingMessage(a.id(), *event.message, event.messageText);
            } else if (event.fileTransfer && event.fileTransfer->id == id) {
                b.state->transfers().router().handleIncomingFileTransfer(a.id(), *event.fileTransfer);
            }
        }
        QTRY_VERIFY_WITH_TIMEOUT(!answers.isEmpty(), TransferPeer::kWaitMs);
        // The sender hears it and shows it sent, as the receiver shows it received.
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::sent, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        QCOMPARE(answers, QList<bool>{true});
        b.restart();
        QCOMPARE(b.messagesWith(a).size(), 1);
        const auto kept = byId(b.messagesWith(a), id);
        QVERIFY(kept);
        QCOMPARE(kept->status, TransferStatus::received);
        if (item != Sent::text) {
            QVERIFY(kept->localPath);
            QVERIFY(QFileInfo::exists(*kept->localPath));
        }
        QVERIFY2(filesWithoutMessage(b, a).isEmpty(), qPrintable(filesWithoutMessage(b, a).join(u' ')));
        QVERIFY2(halfWrittenFiles(b, a).isEmpty(), qPrintable(halfWrittenFiles(b, a).join(u' ')));
    }

    // The sender recalls a picture while the receiver's accept waits for its preview: the
    // accept stops and takes back the file it wrote.
    void aRecallDuringAnAcceptLeavesNoFile() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(true);
        linkWithoutQueue(a, b);
        const QString original = a.makeFile(QStringLiteral("pic.png"), 5000);
        QVERIFY(await(a.state->sendFile(b.id(), TransferPeer::selection(original), TransferKind::image)));
        QTRY_VERIFY_WITH_TIMEOUT(!b.messagesWith(a).isEmpty() &&
                                     b.messagesWith(a).last().status == TransferStatus::pending,
                                 TransferPeer::kWaitMs);
        const TransferMessage pending = b.messagesWith(a).last();
        const auto accepting = launch(b.state->acceptIncomingMessage(pending));
        QVERIFY(!accepting->has_value()); // it waits for the preview
        awaitVoid(b.state->transfers().incoming().handleIncomingRecall(a.id(), pending.id));
        QTRY_VERIFY_WITH_TIMEOUT(accepting->has_value(), TransferPeer::kWaitMs);
        QVERIFY(!**accepting);
        QVERIFY(!byId(b.messagesWith(a), pending.id));
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
        b.restart();
        QVERIFY(!byId(b.messagesWith(a), pending.id));
    }

    // Texts, which are never recalled, take no receipt time: after a burst of them a file is
    // still recalled.
    void aRecallWorksAfterABurstOfTexts() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        const int burst = 5000; // more than the receipt table holds
        for (int i = 0; i < burst; ++i) {
            TransferMessage text;
            text.id = QStringLiteral("burst-%1").arg(i);
            text.contactId = a.id();
            text.kind = TransferKind::text;
            text.direction = TransferDirection::outgoing;
            text.status = TransferStatus::sent;
            text.timestamp = DateTime::nowLocal(Clock::system());
            text.text = QStringLiteral("text %1").arg(i);
            b.state->transfers().incoming().handleIncomingMessage(a.id(), text);
        }
        QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), burst, 6 * TransferPeer::kWaitMs);
        const QString id = sendItem(a, b, Sent::inlineFile, QStringLiteral("after-burst"));
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::received,
                                 TransferPeer::kWaitMs);
        const QString kept = *byId(b.messagesWith(a), id)->localPath;
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::sent, TransferPeer::kWaitMs);
        QVERIFY(await(a.state->recallMessage(*byId(a.messagesWith(b), id))));
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(kept), TransferPeer::kWaitMs); // once saved without it
    }

    // The receiver keeps when it received an item with its history: a recall within the window
    // still removes the item after a restart (a kill right after the answer, or a clean stop),
    // and one past the window is still refused.
    void aRecallAfterARestartKeepsItsWindow_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("killed");
        QTest::addColumn<int>("laterSeconds");
        QTest::addColumn<bool>("recalled");
        QTest::newRow("inline file, killed, inside") << int(Sent::inlineFile) << true << 60 << true;
        QTest::newRow("chunked file, stopped, inside") << int(Sent::chunkedFile) << false << 100 << true;
        QTest::newRow("folder, killed, inside") << int(Sent::folder) << true << 60 << true;
        QTest::newRow("inline file, stopped, past") << int(Sent::inlineFile) << false << 121 << false;
    }
    void aRecallAfterARestartKeepsItsWindow() {
        QFETCH(int, sent);
        QFETCH(bool, killed);
        QFETCH(int, laterSeconds);
        QFETCH(bool, recalled);
        ManualClock clock(QDateTime::currentMSecsSinceEpoch() * 1000);
        TransferPeer a;
        TransferPeer b(&clock);
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("kept"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::received,
                                 TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::sent, TransferPeer::kWaitMs);
        const auto received = byId(b.messagesWith(a), id);
        QVERIFY(received->localPath);
        const QString kept = *received->localPath;

        if (killed) {
            const QString crash = b.dir.filePath(QStringLiteral("crash"));
            copyDataFolder(b.dir.filePath(QStringLiteral("Parlio")), crash);
            restartAfterStop(b, crash);
        } else {
            b.restart();
        }
        QVERIFY(byId(b.messagesWith(a), id));
        clock.advanceMillis(laterSeconds * 1000);
        bool recallSeen = false;
        QObject::connect(b.link, &VelmoraConnectionService::linkEvent, b.state.get(), [&](const PeerLinkEvent& event) {
            recallSeen = recallSeen ||
                         (event.fileTransfer && event.fileTransfer->type == FileTransferEventType::recall);
        });
        linkWithoutQueue(a, b);
        QVERIFY(await(a.state->recallMessage(*byId(a.messagesWith(b), id))));
        QTRY_VERIFY_WITH_TIMEOUT(recallSeen, TransferPeer::kWaitMs); // the state has taken it first
        if (recalled) {
            QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id), TransferPeer::kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(kept), TransferPeer::kWaitMs); // once saved without it
        } else {
            QVERIFY(byId(b.messagesWith(a), id));
            QVERIFY(QFileInfo::exists(kept));
        }
    }

    // A cancel while the folder is still being listed stops it: nothing reaches the peer.
    void aFolderCancelledWhileListedIsNotSent() {
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        for (int i = 0; i < 400; ++i) {
            a.makeFile(QStringLiteral("many/f%1.txt").arg(i), 10);
        }
        SelectedTransferFile selection = TransferPeer::selection(a.dir.filePath(QStringLiteral("own/many")));
        selection.isDirectory = true;
        bool cancelAsked = false;
        std::shared_ptr<std::optional<bool>> cancelled = std::make_shared<std::optional<bool>>();
        QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
            const QList<TransferMessage> list = a.messagesWith(b);
            if (cancelAsked || list.isEmpty() || list.last().status != TransferStatus::sending ||
                !list.last().folderFiles.isEmpty()) {
                return;
            }
            cancelAsked = true;
            [](QCoro::Task<bool> running, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<void> {
                *out = co_await running;
            }(a.state->cancelTransfer(list.last()), cancelled);
        });
        QVERIFY(!await(a.state->sendFile(b.id(), selection, TransferKind::folderZip)));
        QVERIFY(cancelAsked);
        QTRY_VERIFY_WITH_TIMEOUT(cancelled->has_value(), TransferPeer::kWaitMs);
        QVERIFY(**cancelled);
        QCOMPARE(a.messagesWith(b).last().status, TransferStatus::cancelled);
        QTest::qWait(300); // a folder sent anyway would have arrived by now
        QVERIFY(b.messagesWith(a).isEmpty() ||
                b.messagesWith(a).last().status != TransferStatus::received);
        QCOMPARE(a.messagesWith(b).last().status, TransferStatus::cancelled);
    }

    // The user's decision on a pending item cannot be saved (a full disk): the peer hears
    // nothing, the item stays pending with what it holds, and after a restart with room again
    // it is decided once, as the peer then hears.
    void aDecisionThatCannotBeSavedIsNotSent_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<bool>("accepting");
        const std::pair<const char*, Sent> kinds[] = {{"inline file", Sent::inlineFile},
                                                      {"chunked file", Sent::chunkedFile},
                                                      {"folder", Sent::folder},
                                                      {"image group", Sent::imageGroup}};
        for (const auto& [name, kind] : kinds) {
            QTest::addRow("%s, reject", name) << int(kind) << false;
            QTest::addRow("%s, accept", name) << int(kind) << true;
        }
    }
    void aDecisionThatCannotBeSavedIsNotSent() {
        QFETCH(int, sent);
        QFETCH(bool, accepting);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(true);
        linkWithoutQueue(a, b);
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("decided"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::pending,
                                 TransferPeer::kWaitMs);
        const TransferMessage pending = *byId(b.messagesWith(a), id);
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{b.dir.filePath(QStringLiteral("Parlio"))};
        QVERIFY(full.install());
        QStringList heard;
        listenForAnswers(a, id, heard);
        const auto decide = [&](const TransferMessage& message) {
            if (accepting) {
                await(b.state->acceptIncomingMessage(message));
            } else {
                awaitVoid(b.state->rejectIncomingMessage(message));
            }
        };
        decide(pending);
        // Sent behind any answer on the same link: once it is there, nothing else is on its way.
        QVERIFY(await(b.state->sendText(a.id(), QStringLiteral("behind"))));
        QTRY_VERIFY_WITH_TIMEOUT(!a.messagesWith(b).isEmpty() && a.messagesWith(b).last().kind == TransferKind::text,
                                 TransferPeer::kWaitMs);
        QCOMPARE(heard, QStringList());
        const auto shown = byId(b.messagesWith(a), id);
        QVERIFY(shown);
        QCOMPARE(shown->status, TransferStatus::pending);
        if (pending.localPath) {
            QVERIFY(QFileInfo::exists(*pending.localPath));
        }
        QCOMPARE(filesWithoutMessage(b, a), QStringList());

        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        b.state.reset();
        full.clear();
        restartAfterStop(b);
        const auto restarted = byId(b.messagesWith(a), id);
        QVERIFY(restarted);
        QCOMPARE(restarted->status, TransferStatus::pending);
        if (pending.localPath) {
            QVERIFY(QFileInfo::exists(*pending.localPath));
        }
        // The answer goes from the restarted side: its own link to the sender is up first.
        linkWithoutQueue(b, a);
        decide(*restarted);
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, TransferPeer::kWaitMs);
        QCOMPARE(heard.first(), accepting ? QStringLiteral("accepted") : QStringLiteral("rejected"));
        QCOMPARE(byId(b.messagesWith(a), id)->status, accepting ? TransferStatus::received : TransferStatus::rejected);
        if (!accepting && pending.localPath) {
            QVERIFY(!QFileInfo::exists(*pending.localPath));
        }
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
    }

    // A received item is removed (deleted, its conversation deleted, recalled by its sender)
    // while the history cannot be written: its files stay, since a restart finds its message
    // again, and it comes back whole. Once a save without it succeeded, its files are gone.
    void aRemovalThatCannotBeSavedKeepsItsFiles_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("removal");
        QTest::addColumn<int>("save");
        const std::pair<const char*, Sent> kinds[] = {{"inline file", Sent::inlineFile},
                                                      {"chunked file", Sent::chunkedFile},
                                                      {"folder", Sent::folder},
                                                      {"image group", Sent::imageGroup}};
        const std::pair<const char*, Removal> removals[] = {{"delete", Removal::deleteMessage},
                                                            {"conversation delete", Removal::deleteConversation},
                                                            {"recall", Removal::recall}};
        for (const auto& [kind, sent] : kinds) {
            for (const auto& [how, removal] : removals) {
                QTest::addRow("%s, %s, save fails", kind, how) << int(sent) << int(removal) << int(RemovalSave::fails);
            }
            QTest::addRow("%s, delete, saved", kind) << int(sent) << int(Removal::deleteMessage)
                                                     << int(RemovalSave::succeeds);
        }
        QTest::newRow("chunked file, recall, save fails, then another removal saved")
            << int(Sent::chunkedFile) << int(Removal::recall) << int(RemovalSave::failsThenAnotherSucceeds);
    }
    void aRemovalThatCannotBeSavedKeepsItsFiles() {
        QFETCH(int, sent);
        QFETCH(int, removal);
        QFETCH(int, save);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("removed"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byId(a.messagesWith(b), id) &&
                                     byId(a.messagesWith(b), id)->status == TransferStatus::sent,
                                 TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::received,
                                 TransferPeer::kWaitMs);
        const TransferMessage received = *byId(b.messagesWith(a), id);
        const QStringList paths = namedPaths(received);
        QVERIFY(!paths.isEmpty());
        // Another received item, whose later removal is a save that succeeds.
        const QString other = sendItem(a, b, Sent::text, QString());
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), other), TransferPeer::kWaitMs);
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{b.dir.filePath(QStringLiteral("Parlio"))};
        const bool failing = RemovalSave(save) != RemovalSave::succeeds;
        if (failing) {
            QVERIFY(full.install());
        }

        if (Removal(removal) == Removal::deleteMessage) {
            awaitVoid(b.state->deleteMessageLocally(received));
        } else if (Removal(removal) == Removal::deleteConversation) {
            awaitVoid(b.state->deleteConversation(a.id()));
        } else {
            QVERIFY(await(a.state->recallMessage(*byId(a.messagesWith(b), id))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);

        if (RemovalSave(save) == RemovalSave::succeeds) {
            for (const QString& path : paths) {
                QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(path), qPrintable(path), TransferPeer::kWaitMs);
            }
            restartAfterStop(b);
            QVERIFY(!byId(b.messagesWith(a), id));
            QCOMPARE(filesWithoutMessage(b, a), QStringList());
            return;
        }
        for (const QString& path : paths) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        }
        if (RemovalSave(save) == RemovalSave::failsThenAnotherSucceeds) {
            full.clear();
            awaitVoid(b.state->deleteMessageLocally(*byId(b.messagesWith(a), other)));
            for (const QString& path : paths) {
                QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(path), qPrintable(path), TransferPeer::kWaitMs);
            }
            restartAfterStop(b);
            QVERIFY(!byId(b.messagesWith(a), id));
            QVERIFY(!byId(b.messagesWith(a), other));
            QCOMPARE(filesWithoutMessage(b, a), QStringList());
            return;
        }
        // Stopped while the disk is still full: the start finds the item as the disk holds it.
        b.state.reset();
        full.clear();
        restartAfterStop(b);
        const auto back = byId(b.messagesWith(a), id);
        QVERIFY(back);
        QCOMPARE(back->status, TransferStatus::received);
        QCOMPARE(namedPaths(*back), paths);
        for (const QString& path : paths) {
            QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        }
        QVERIFY2(halfWrittenFiles(b, a).isEmpty(), qPrintable(halfWrittenFiles(b, a).join(u' ')));
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
    }

    // The program is killed after a rejection was saved and before its file went (the
    // deletion waits for a worker): the start after it finds the item rejected and takes the
    // file the rejection named; nothing else in the receive folder is touched.
    void aRejectionKilledBeforeItsFileWentLeavesNoFile_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("chunked file") << int(Sent::chunkedFile);
        QTest::newRow("folder") << int(Sent::folder);
    }
    void aRejectionKilledBeforeItsFileWentLeavesNoFile() {
        QFETCH(int, sent);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(true);
        linkWithoutQueue(a, b);
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("rejected"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::pending,
                                 TransferPeer::kWaitMs);
        const TransferMessage pending = *byId(b.messagesWith(a), id);
        QVERIFY(pending.localPath && QFileInfo::exists(*pending.localPath));
        // A file of the user's own beside it, with a name like those this program makes.
        const QString own = QDir(b.receiveFolder()).filePath(QFileInfo(*pending.localPath).fileName() +
                                                             QStringLiteral(" (1)"));
        QVERIFY(QDir().mkpath(b.receiveFolder()));
        QFile user(own);
        QVERIFY(user.open(QIODevice::WriteOnly));
        user.write("the user's own");
        user.close();
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);

        const QString crash = b.dir.filePath(QStringLiteral("crash"));
        QStringList heard;
        listenForAnswers(a, id, heard);
        {
            WorkersHeld held;
            const auto rejecting = launch(b.state->rejectIncomingMessage(pending));
            QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id)->status == TransferStatus::rejected,
                                     TransferPeer::kWaitMs);
            QVERIFY(!*rejecting); // its file's deletion waits for a worker
            copyAtKill(b, crash);
            b.answerGate = [](const QString&, const QString&, bool) { return false; }; // the killed one says nothing
        }
        QVERIFY(QFileInfo::exists(QDir(crash).filePath(
            QStringLiteral("home/") + QDir(b.dir.filePath(QStringLiteral("home"))).relativeFilePath(*pending.localPath))));
        restartAfterKill(b, crash);
        const auto restarted = byId(b.messagesWith(a), id);
        QVERIFY(restarted);
        QCOMPARE(restarted->status, TransferStatus::rejected);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(*pending.localPath), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id)->localPath, TransferPeer::kWaitMs);
        QCOMPARE(filesWithoutMessage(b, a), QStringList{QDir::cleanPath(own)});
        QCOMPARE(heard, QStringList());
        // What the sweep changed is on disk: the next start finds nothing left to take.
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        b.restart();
        QCOMPARE(byId(b.messagesWith(a), id)->status, TransferStatus::rejected);
        QVERIFY(!byId(b.messagesWith(a), id)->localPath);
        QVERIFY(QFileInfo::exists(own));
    }

    // The sender cancels while its history cannot be written: the cancel is not on disk, so the
    // peer hears no "cancelled" (nor the recall behind it) and the item shows what a restart
    // finds; after the restart, with room, it is cancelled once and stays so.
    void aCancelThatCannotBeSavedIsNotTold_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("chunked file") << int(Sent::chunkedFile);
        QTest::newRow("queued file") << int(Sent::queuedFile);
    }
    void aCancelThatCannotBeSavedIsNotTold() {
        QFETCH(int, sent);
        const Sent item = Sent(sent);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        QString id;
        if (isQueued(item)) {
            a.see(b, closedPort());
            id = sendItem(a, b, item, QStringLiteral("cancelled"));
            QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::queued);
        } else {
            linkWithoutQueue(a, b);
            bool paused = false;
            const auto pausing = QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
                const QList<TransferMessage> list = a.messagesWith(b);
                if (!paused && !list.isEmpty() && list.last().status == TransferStatus::sending &&
                    list.last().transferredBytes.value_or(0) > 0) {
                    paused = true;
                    launch(a.state->pauseTransfer(list.last()));
                }
            });
            id = sendItem(a, b, item, QStringLiteral("cancelled"));
            QObject::disconnect(pausing);
            QVERIFY(!id.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::paused,
                                      TransferPeer::kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                         byId(b.messagesWith(a), id)->status == TransferStatus::paused,
                                     TransferPeer::kWaitMs);
        }
        const TransferMessage before = *byId(a.messagesWith(b), id);
        QVERIFY(await(a.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
        const FullDisk full{a.dir.filePath(QStringLiteral("Parlio"))};
        QVERIFY(full.install());
        QStringList heard; // what the receiver hears of the item
        listenForAnswers(b, id, heard);

        QVERIFY(!await(a.state->cancelTransfer(before)));
        const auto shown = byId(a.messagesWith(b), id);
        QVERIFY(shown);
        // What the disk still holds: queued (and so still to be sent), or a stopped transfer.
        QCOMPARE(shown->status, isQueued(item) ? TransferStatus::queued : TransferStatus::failed);
        if (isQueued(item)) {
            QVERIFY(shown->localPath && QFileInfo::exists(*shown->localPath));
        } else {
            // Sent behind anything on the same link: once it is there, nothing else is on its way.
            QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("behind"))));
            QTRY_VERIFY_WITH_TIMEOUT(b.messagesWith(a).last().kind == TransferKind::text, TransferPeer::kWaitMs);
            QVERIFY2(!heard.contains(QStringLiteral("cancelled")), qPrintable(heard.join(u' ')));
            QVERIFY(byId(b.messagesWith(a), id)); // not recalled
        }

        QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
        a.state.reset();
        full.clear();
        restartAfterStop(a);
        const auto restarted = byId(a.messagesWith(b), id);
        QVERIFY(restarted);
        QCOMPARE(restarted->status, isQueued(item) ? TransferStatus::queued : TransferStatus::paused);
        // With room the cancel holds, and the peer hears it once.
        if (!isQueued(item)) {
            linkWithoutQueue(a, b);
        }
        QVERIFY(await(a.state->cancelTransfer(*restarted)));
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::cancelled);
        restartAfterStop(a);
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::cancelled);
        if (isQueued(item)) {
            QVERIFY(!QFileInfo::exists(*before.localPath));
            linkWithoutQueue(a, b);
            QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("behind"))));
            QTRY_COMPARE_WITH_TIMEOUT(b.messagesWith(a).size(), 1, TransferPeer::kWaitMs);
            QCOMPARE(b.messagesWith(a).first().kind, TransferKind::text); // the cancelled file never went
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(heard.count(QStringLiteral("cancelled")), 1, TransferPeer::kWaitMs);
        }
    }

    // The sender never heard how a chunked file ended (it shows failed) while the receiver holds
    // it whole: the sender's resume is answered with the end, so it sends its "fileComplete" and
    // shows sent; the receiver keeps its one file as it was.
    void aResumeOfAFileHeldWholeCompletesAtTheSender_data() {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("failedAtChunk"); // where the sender believes it stopped; -1: the end
        QTest::newRow("received, failed at the end") << false << -1;
        QTest::newRow("received, failed part way") << false << 1;
        QTest::newRow("held for the user") << true << -1;
    }
    void aResumeOfAFileHeldWholeCompletesAtTheSender() {
        QFETCH(bool, confirm);
        QFETCH(int, failedAtChunk);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(confirm);
        linkWithoutQueue(a, b);
        const QString id = sendItem(a, b, Sent::chunkedFile, QStringLiteral("whole"));
        QVERIFY(!id.isEmpty());
        const TransferStatus held = confirm ? TransferStatus::pending : TransferStatus::received;
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) && byId(b.messagesWith(a), id)->status == held,
                                 TransferPeer::kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::sent, TransferPeer::kWaitMs);
        const TransferMessage kept = *byId(b.messagesWith(a), id);
        QVERIFY(kept.localPath);
        QCOMPARE(QFileInfo(*kept.localPath).size(), kChunkedFileBytes);
        // The answer was lost: the sender's record says failed.
        const std::int64_t believed = failedAtChunk < 0 ? kChunkedFileBytes : failedAtChunk * std::int64_t{262144};
        a.state->history().updateMessageStatus(b.id(), id, TransferStatus::failed, believed);
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::failed);
        QStringList heard;
        listenForAnswers(a, id, heard);

        const auto resuming = launch(a.state->resumeTransfer(*byId(a.messagesWith(b), id)));
        QTRY_VERIFY_WITH_TIMEOUT(resuming->has_value(), TransferPeer::kWaitMs);
        QVERIFY(**resuming);
        QTRY_COMPARE_WITH_TIMEOUT(byId(a.messagesWith(b), id)->status, TransferStatus::sent, TransferPeer::kWaitMs);
        QCOMPARE(byId(a.messagesWith(b), id)->transferredBytes, std::optional<std::int64_t>(kChunkedFileBytes));
        // Sent behind anything on the same link: once it is there, the receiver has read all before it.
        QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("behind"))));
        QTRY_VERIFY_WITH_TIMEOUT(b.messagesWith(a).last().kind == TransferKind::text, TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        const auto after = byId(b.messagesWith(a), id);
        QVERIFY(after);
        QCOMPARE(after->status, held);
        QCOMPARE(after->localPath, kept.localPath);
        QCOMPARE(QFileInfo(*kept.localPath).size(), kChunkedFileBytes);
        QCOMPARE(b.messagesWith(a).size(), 2); // the file and the text behind it
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
        QVERIFY2(!heard.contains(QStringLiteral("receiveFailed")), qPrintable(heard.join(u' ')));
        if (confirm) {
            QVERIFY(await(b.state->acceptIncomingMessage(*after)));
            QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("accepted")), TransferPeer::kWaitMs);
            QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::sent);
        }
        // Both ends say the same after a restart.
        restartAfterStop(a);
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::sent);
    }

    // An item ends (cancelled, its conversation deleted, recalled) while a step of it waits: the
    // step stops and takes back what it made. Nothing ended comes back, now or after a restart;
    // no file is left that no message names; the peer hears nothing that the item's end belies.
    void anItemEndedWhileAStepWaitsStaysEnded_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("ending");
        const auto row = [](const char* name, Sent sent, AwaitPoint point, Ending ending) {
            QTest::newRow(name) << int(sent) << int(point) << int(ending);
        };
        row("folder, listing, delete", Sent::folder, AwaitPoint::listing, Ending::deleteConversation);
        row("folder, start record, cancel", Sent::folder, AwaitPoint::startRecord, Ending::cancel);
        row("folder, start record, delete", Sent::folder, AwaitPoint::startRecord, Ending::deleteConversation);
        row("queued folder, start record, cancel", Sent::queuedFolder, AwaitPoint::startRecord, Ending::cancel);
        row("chunked file, start record, cancel", Sent::chunkedFile, AwaitPoint::startRecord, Ending::cancel);
        row("chunked file, start record, delete", Sent::chunkedFile, AwaitPoint::startRecord,
            Ending::deleteConversation);
        row("queued file, start record, cancel", Sent::queuedFile, AwaitPoint::startRecord, Ending::cancel);
        row("image group, accept preview, delete", Sent::imageGroup, AwaitPoint::acceptPreview,
            Ending::deleteConversation);
        row("inline file, accept save, recall", Sent::inlineFile, AwaitPoint::acceptSave, Ending::recall);
        row("inline file, accept save, delete", Sent::inlineFile, AwaitPoint::acceptSave, Ending::deleteConversation);
        row("chunked file, accept save, recall", Sent::chunkedFile, AwaitPoint::acceptSave, Ending::recall);
        row("folder, accept move, recall", Sent::folder, AwaitPoint::acceptMove, Ending::recall);
        row("folder, accept move, delete", Sent::folder, AwaitPoint::acceptMove, Ending::deleteConversation);
    }
    void anItemEndedWhileAStepWaitsStaysEnded() {
        QFETCH(int, sent);
        QFETCH(int, point);
        QFETCH(int, ending);
        const Sent item = Sent(sent);
        const AwaitPoint at = AwaitPoint(point);
        const Ending end = Ending(ending);
        const bool sending = onSendingSide(at);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(!sending);
        QStringList heard; // the answers the sender hears about the item
        QString id;
        listenForAnswers(a, id, heard);
        // The step's own record then waits for the whole file: the journal is taken.
        const FullDisk slowSave{(sending ? a : b).dir.filePath(QStringLiteral("Parlio")), Failing::journal};
        const auto endItem = [&](TransferPeer& side, TransferPeer& other, const TransferMessage& message) {
            if (end == Ending::cancel) {
                launch(side.state->cancelTransfer(message));
            } else if (end == Ending::deleteConversation) {
                launch(side.state->deleteConversation(other.id()));
            } else {
                launch(side.state->transfers().incoming().handleIncomingRecall(other.id(), message.id));
            }
        };

        if (sending) {
            if (isQueued(item)) {
                a.see(b, closedPort());
                id = sendItem(a, b, item, QStringLiteral("ended"));
                QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::queued);
            }
            QVERIFY(await(a.state->history().saveAndWait()));
            QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
            if (at == AwaitPoint::startRecord) {
                QVERIFY(slowSave.install());
            }
            // Held where the step waits: its message shows, sending, before anything went out.
            std::optional<WorkersHeld> held;
            if (at == AwaitPoint::listing) {
                held.emplace();
            }
            bool ended = false;
            QObject::connect(a.state.get(), &AppState::changed, a.state.get(), [&]() {
                const QList<TransferMessage> list = a.messagesWith(b);
                if (ended || list.isEmpty() || list.last().status != TransferStatus::sending) {
                    return;
                }
                const TransferMessage& last = list.last();
                const bool listed = !last.folderFiles.isEmpty();
                if (isFolder(item) && listed != (at == AwaitPoint::startRecord)) {
                    return;
                }
                ended = true;
                id = last.id;
                QMetaObject::invokeMethod(
                    a.state.get(),
                    [&, last]() {
                        endItem(a, b, last);
                        if (held) {
                            held->release();
                        }
                    },
                    Qt::QueuedConnection);
            });
            linkWithoutQueue(a, b);
            if (!isQueued(item)) {
                sendItem(a, b, item, QStringLiteral("ended"));
            }
            QTRY_VERIFY_WITH_TIMEOUT(ended, TransferPeer::kWaitMs);
            const auto shownEnded = [&]() {
                const auto now = byId(a.messagesWith(b), id);
                return end == Ending::cancel ? now && now->status == TransferStatus::cancelled : !now;
            };
            QTRY_VERIFY_WITH_TIMEOUT(shownEnded(), TransferPeer::kWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
            // A text sent next goes the same link in order: once it arrived, nothing came before it.
            QVERIFY(await(a.state->sendText(b.id(), QStringLiteral("after"))));
            QTRY_VERIFY_WITH_TIMEOUT(!b.messagesWith(a).isEmpty() &&
                                         b.messagesWith(a).last().kind == TransferKind::text,
                                     TransferPeer::kWaitMs);
            QVERIFY(shownEnded());
            const auto atPeer = byId(b.messagesWith(a), id);
            QVERIFY2(!atPeer || atPeer->status != TransferStatus::received, qPrintable(id));
            QCOMPARE(filesWithoutMessage(b, a), QStringList());
            QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
            a.state.reset();
            slowSave.clear();
            restartAfterStop(a);
            QVERIFY2(shownEnded(), qPrintable(id));
            return;
        }

        linkWithoutQueue(a, b);
        id = sendItem(a, b, item, QStringLiteral("ended"));
        QVERIFY(!id.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id) &&
                                     byId(b.messagesWith(a), id)->status == TransferStatus::pending,
                                 TransferPeer::kWaitMs);
        const TransferMessage pending = *byId(b.messagesWith(a), id);
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        if (at == AwaitPoint::acceptSave) {
            QVERIFY(slowSave.install());
        }
        std::optional<WorkersHeld> held;
        if (at != AwaitPoint::acceptSave) {
            held.emplace();
        }
        const auto accepting = launch(b.state->acceptIncomingMessage(pending));
        QVERIFY(!accepting->has_value());
        // Where it waits: still receiving while it writes or moves, received once it saves.
        const TransferStatus waiting = at == AwaitPoint::acceptSave ? TransferStatus::received : TransferStatus::receiving;
        QCOMPARE(byId(b.messagesWith(a), id)->status, waiting);
        endItem(b, a, *byId(b.messagesWith(a), id));
        if (held) {
            held->release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(accepting->has_value(), TransferPeer::kWaitMs);
        QVERIFY(!**accepting);
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        // Sent behind any answer on the same link: once it is there, nothing else is on its way.
        QVERIFY(await(b.state->sendText(a.id(), QStringLiteral("behind"))));
        QTRY_VERIFY_WITH_TIMEOUT(!a.messagesWith(b).isEmpty() && a.messagesWith(b).last().kind == TransferKind::text,
                                 TransferPeer::kWaitMs);
        QCOMPARE(heard, QStringList());
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        b.state.reset();
        slowSave.clear();
        restartAfterStop(b);
        QVERIFY(!byId(b.messagesWith(a), id));
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
    }

    // An arriving item ends while its step waits before the answer (the receiver deletes the
    // conversation or clears the history; the sender cancels or recalls it, as its packets come):
    // the item stays ended, now and after a restart; no file or staging folder is left that no
    // message names; the sender hears no "accepted" for it. The packets are those a real sender
    // wrote, read by a third state and handed to the receiver as its link does.
    void anArrivingItemEndedWhileItWaitsStaysEnded_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("point");
        QTest::addColumn<int>("ending");
        const auto row = [](const char* name, Sent sent, ArrivalPoint point, Ending ending) {
            QTest::newRow(name) << int(sent) << int(point) << int(ending);
        };
        row("chunked file, start record, delete", Sent::chunkedFile, ArrivalPoint::startRecord,
            Ending::deleteConversation);
        row("chunked file, start record, cancel", Sent::chunkedFile, ArrivalPoint::startRecord, Ending::cancel);
        row("chunked file, between chunks, delete", Sent::chunkedFile, ArrivalPoint::chunks,
            Ending::deleteConversation);
        row("folder, between chunks, delete", Sent::folder, ArrivalPoint::chunks, Ending::deleteConversation);
        row("chunked file, between chunks, clear history", Sent::chunkedFile, ArrivalPoint::chunks,
            Ending::clearHistory);
        row("chunked file, paused, delete", Sent::chunkedFile, ArrivalPoint::chunks, Ending::deleteMessage);
        row("chunked file, end record, delete", Sent::chunkedFile, ArrivalPoint::endRecord, Ending::deleteConversation);
        row("folder, end record, delete", Sent::folder, ArrivalPoint::endRecord, Ending::deleteConversation);
        row("inline file, record, recall", Sent::inlineFile, ArrivalPoint::storeSave, Ending::recall);
        row("inline file, record, delete", Sent::inlineFile, ArrivalPoint::storeSave, Ending::deleteConversation);
        row("image group, previews, recall", Sent::imageGroup, ArrivalPoint::storePreview, Ending::recall);
        row("image group, previews, delete", Sent::imageGroup, ArrivalPoint::storePreview,
            Ending::deleteConversation);
        row("long text, its file, recall", Sent::text, ArrivalPoint::longTextFile, Ending::recall);
        row("long text, its file, delete", Sent::text, ArrivalPoint::longTextFile, Ending::deleteConversation);
    }
    void anArrivingItemEndedWhileItWaitsStaysEnded() {
        QFETCH(int, sent);
        QFETCH(int, point);
        QFETCH(int, ending);
        const Sent item = Sent(sent);
        const ArrivalPoint at = ArrivalPoint(point);
        const Ending end = Ending(ending);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        QString id;
        const QList<PeerLinkEvent> packets = packetsOf(a, item, at == ArrivalPoint::longTextFile, id);
        QVERIFY(!packets.isEmpty());
        linkWithoutQueue(a, b);
        QStringList heard; // what the receiver answers about the item
        int acks = 0;
        const QObject listening; // goes before what the listener fills
        QObject::connect(a.link, &VelmoraConnectionService::linkEvent, &listening, [&](const PeerLinkEvent& event) {
            if (event.peerId != b.id() || !event.fileTransfer || event.fileTransfer->id != id) {
                return;
            }
            if (event.fileTransfer->type == FileTransferEventType::chunkAck) {
                ++acks;
            } else if (event.fileTransfer->type == FileTransferEventType::decision) {
                const bool accepted = event.fileTransfer->accepted.value_or(false);
                heard.append(accepted ? QStringLiteral("accepted") : event.fileTransfer->reason.value_or(QString()));
            }
        });
        qsizetype first = 0;
        const auto isChunk = [](const PeerLinkEvent& packet) {
            return packet.fileTransfer && packet.fileTransfer->type == FileTransferEventType::chunk;
        };
        if (at == ArrivalPoint::endRecord || at == ArrivalPoint::chunks) {
            // Everything but the end first: the transfer runs up to its last chunk. Between chunks:
            // up to its first one, the others and the end come after the ending.
            first = at == ArrivalPoint::endRecord
                        ? packets.size() - 1
                        : std::find_if(packets.cbegin(), packets.cend(), isChunk) - packets.cbegin() + 1;
            QVERIFY(std::count_if(packets.cbegin(), packets.cend(), isChunk) > 1);
            const auto chunks = std::count_if(packets.cbegin(), packets.cbegin() + first, isChunk);
            QVERIFY(chunks >= 1);
            for (qsizetype i = 0; i < first; ++i) {
                replay(b, a, packets.at(i));
            }
            QTRY_COMPARE_WITH_TIMEOUT(acks, int(chunks), TransferPeer::kWaitMs);
        }
        QVERIFY(await(b.state->history().saveAndWait()));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        // A record then waits for the whole file, which waits for a worker.
        const FullDisk slowSave{b.dir.filePath(QStringLiteral("Parlio")), Failing::journal};
        if (at == ArrivalPoint::startRecord || at == ArrivalPoint::endRecord || at == ArrivalPoint::storeSave) {
            QVERIFY(slowSave.install());
        }
        // A long text's file is written on a worker of its own: the step waits there until the
        // loop runs again.
        std::optional<WorkersHeld> held;
        if (at != ArrivalPoint::longTextFile && at != ArrivalPoint::chunks) {
            held.emplace();
        }
        // A start is held alone: the sender's cancel comes behind it, its chunks after that.
        const qsizetype last = at == ArrivalPoint::startRecord ? first + 1
                               : at == ArrivalPoint::chunks    ? first
                                                               : packets.size();
        for (qsizetype i = first; i < last; ++i) {
            replay(b, a, packets.at(i));
        }
        // Where it waits: shown and not yet answered, or not yet shown with its files written.
        const auto shown = byId(b.messagesWith(a), id);
        if (at == ArrivalPoint::startRecord || at == ArrivalPoint::chunks) {
            QVERIFY(shown && shown->status == TransferStatus::receiving);
        } else if (at == ArrivalPoint::endRecord || at == ArrivalPoint::storeSave) {
            QVERIFY(shown && shown->status == TransferStatus::received);
        } else {
            QVERIFY(!shown);
        }
        if (at == ArrivalPoint::storePreview) {
            int written = 0;
            QDirIterator it(b.receiveFolder(), QDir::Files, QDirIterator::Subdirectories);
            for (; it.hasNext(); it.next()) {
                ++written;
            }
            QCOMPARE(written, 2);
        }
        if (end == Ending::deleteConversation) {
            launch(b.state->deleteConversation(a.id()));
        } else if (end == Ending::clearHistory) {
            launch(b.state->clearHistory());
        } else if (end == Ending::deleteMessage) {
            // A paused file is no longer moving: it can be deleted alone.
            b.state->transfers().router().handleIncomingFileTransfer(a.id(),
                                                                     senderPacket(FileTransferEventType::pause, id));
            QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id)->status == TransferStatus::paused,
                                     TransferPeer::kWaitMs);
            launch(b.state->deleteMessageLocally(*byId(b.messagesWith(a), id)));
        } else {
            if (end == Ending::cancel) {
                b.state->transfers().router().handleIncomingFileTransfer(
                    a.id(), senderPacket(FileTransferEventType::decision, id));
            }
            b.state->transfers().router().handleIncomingFileTransfer(a.id(),
                                                                     senderPacket(FileTransferEventType::recall, id));
        }
        if (held) {
            held->release();
        }
        const int ackedBefore = acks;
        for (qsizetype i = last; i < packets.size(); ++i) {
            replay(b, a, packets.at(i)); // what the sender had on its way
        }
        // Every step of the item has ended: its transfer's chain is idle, and a text of the peer,
        // stored one after another with its messages, is in.
        const QString key = incomingTransferKey(a.id(), id);
        QTRY_VERIFY_WITH_TIMEOUT(!b.state->transfers().router().chunkedChainBusy(key) &&
                                     !b.state->transfers().router().folderChainBusy(key),
                                 TransferPeer::kWaitMs);
        b.state->transfers().incoming().handleIncomingMessage(a.id(), textFrom(a, id + QStringLiteral("-probe")));
        QTRY_VERIFY_WITH_TIMEOUT(byId(b.messagesWith(a), id + QStringLiteral("-probe")), TransferPeer::kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!byId(b.messagesWith(a), id), TransferPeer::kWaitMs); // a removal ends on its own
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        sendBehind(b, a);
        QVERIFY2(!heard.contains(QStringLiteral("accepted")), qPrintable(heard.join(u' ')));
        if (at == ArrivalPoint::chunks) {
            // It was running: the sender learns, once, that it was not received.
            QCOMPARE(heard, QStringList{QStringLiteral("receiveFailed")});
            QCOMPARE(acks, ackedBefore); // nothing more was written for it
        }
        QVERIFY(!byId(b.messagesWith(a), id));
        QVERIFY2(filesWithoutMessage(b, a).isEmpty(), qPrintable(filesWithoutMessage(b, a).join(u' ')));
        const QDir keptTexts(b.dir.filePath(QStringLiteral("Parlio/") + QLatin1String(LongTextStore::kFolderName)));
        QCOMPARE(keptTexts.entryList(QDir::Files | QDir::Hidden), QStringList());
        const QDir staging(b.dir.filePath(QStringLiteral("Parlio/incoming_folders")));
        QCOMPARE(staging.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        restartShowsItGone(b, a, slowSave, id);
    }

    // A file or folder that arrives again after it was kept (the sender never heard the answer)
    // does not renew its recall window: that counts from the first receipt, after a restart too.
    void aStartSentAgainKeepsTheFirstReceiptTime_data() {
        QTest::addColumn<int>("sent");
        QTest::newRow("chunked file") << int(Sent::chunkedFile);
        QTest::newRow("folder") << int(Sent::folder);
    }
    void aStartSentAgainKeepsTheFirstReceiptTime() {
        QFETCH(int, sent);
        ManualClock clock(QDateTime::currentMSecsSinceEpoch() * 1000);
        TransferPeer a;
        TransferPeer b(&clock);
        b.setConfirmation(false);
        linkWithoutQueue(a, b);
        std::optional<FileTransferEvent> start;
        QStringList heard;
        const QObject listening; // goes before what the listeners fill
        QObject::connect(b.link, &VelmoraConnectionService::linkEvent, &listening, [&](const PeerLinkEvent& event) {
            if (!start && event.fileTransfer && (event.fileTransfer->type == FileTransferEventType::start ||
                                                 event.fileTransfer->type == FileTransferEventType::folderStart)) {
                start = *event.fileTransfer;
            }
        });
        QObject::connect(a.link, &VelmoraConnectionService::linkEvent, &listening, [&](const PeerLinkEvent& event) {
            if (event.fileTransfer && event.fileTransfer->type == FileTransferEventType::decision) {
                const bool accepted = event.fileTransfer->accepted.value_or(false);
                heard.append(accepted ? QStringLiteral("accepted") : event.fileTransfer->reason.value_or(QString()));
            }
        });
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("again"));
        QVERIFY(!id.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList{QStringLiteral("accepted")}, TransferPeer::kWaitMs);
        QVERIFY(start && start->id == id);
        const QString kept = *byId(b.messagesWith(a), id)->localPath;

        clock.advanceMillis(100'000);
        b.state->transfers().router().handleIncomingFileTransfer(a.id(), *start);
        QTRY_COMPARE_WITH_TIMEOUT(heard, QStringList(2, QStringLiteral("accepted")), TransferPeer::kWaitMs);
        b.restart();
        clock.advanceMillis(30'000); // past the window of the first receipt, inside that of the second
        awaitVoid(b.state->transfers().incoming().handleIncomingRecall(a.id(), id));
        QTRY_VERIFY_WITH_TIMEOUT(b.state->history().writesIdle(), TransferPeer::kWaitMs);
        QVERIFY(byId(b.messagesWith(a), id));
        QVERIFY(QFileInfo::exists(kept));
    }

    // A queued item is cancelled or its conversation deleted while the drain that would send it
    // waits for the link: once linked, nothing of it is sent, and it stays ended after a restart.
    void aQueuedItemEndedWhileItsDrainConnectsIsNotSent_data() {
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("ending");
        QTest::newRow("queued file, cancel") << int(Sent::queuedFile) << int(Ending::cancel);
        QTest::newRow("queued file, delete") << int(Sent::queuedFile) << int(Ending::deleteConversation);
        QTest::newRow("queued folder, cancel") << int(Sent::queuedFolder) << int(Ending::cancel);
        QTest::newRow("queued folder, delete") << int(Sent::queuedFolder) << int(Ending::deleteConversation);
    }
    void aQueuedItemEndedWhileItsDrainConnectsIsNotSent() {
        QFETCH(int, sent);
        QFETCH(int, ending);
        const Ending end = Ending(ending);
        TransferPeer a;
        TransferPeer b;
        b.setConfirmation(false);
        a.see(b, closedPort());
        const QString id = sendItem(a, b, Sent(sent), QStringLiteral("drained"));
        QVERIFY(!id.isEmpty());
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::queued);
        const auto shownEnded = [&]() {
            const auto now = byId(a.messagesWith(b), id);
            return end == Ending::cancel ? now && now->status == TransferStatus::cancelled : !now;
        };
        HeldRelay relay(b.port());
        a.see(b, relay.port());
        const auto draining = launch(a.state->transfers().queue().drainQueuedTransfers(b.id()));
        QTRY_VERIFY_WITH_TIMEOUT(relay.held() > 0, TransferPeer::kWaitMs);
        QVERIFY(!*draining);
        QCOMPARE(byId(a.messagesWith(b), id)->status, TransferStatus::queued);
        if (end == Ending::cancel) {
            launch(a.state->cancelTransfer(*byId(a.messagesWith(b), id)));
        } else {
            launch(a.state->deleteConversation(b.id()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(shownEnded(), TransferPeer::kWaitMs);
        relay.release();
        QTRY_VERIFY_WITH_TIMEOUT(*draining, TransferPeer::kWaitMs);
        sendBehind(a, b);
        QVERIFY(shownEnded());
        QVERIFY2(!byId(b.messagesWith(a), id), qPrintable(id));
        QCOMPARE(filesWithoutMessage(b, a), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(a.state->history().writesIdle(), TransferPeer::kWaitMs);
        restartAfterStop(a);
        QVERIFY(shownEnded());
    }
};

QTEST_GUILESS_MAIN(DurabilityFaultsTest)
#include "tst_durability_faults.moc"
