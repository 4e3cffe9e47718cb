/*
 * Receives a folder as a stream of packets: a start opens a staging folder, each file announcement
 * opens one file in it, chunks fill that file in order, and completion moves the folder to its
 * destination or holds it for the user. handle queues packets on a chain per transfer and dispatch
 * runs them. m_transfers holds the running state, while the environment's message mirrors it for
 * the rest of the program. Failures pass through markFailed, which deletes the staging folder.
 * Coroutines take their arguments by value and test the m_alive token before touching the object
 * after a suspension.
 */
#include "state/transfers/folders/folder_receiver.h"

#include <algorithm>

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include "models/transfer_ranges.h"
#include "state/files/managed_folders.h"
#include "state/transfers/chunk_payload.h"
#include "state/transfers/decision_reasons.h"
#include "state/transfers/folders/folder_names.h"
#include "state/transfers/folders/folder_operations.h"
#include "state/transfers/folders/folder_transfer_environment.h"
#include "state/transfers/transfer_analytics.h"
#include "utils/transfer_debug_log.h"

namespace {

const QString kStagingFolderName = QStringLiteral("incoming_folders");
using DecisionReasons::kReceiveFailed;

// Gives the log fields one integer type, since std::int64_t is long on some platforms and long
// long on others.
long long ll(std::int64_t value) {
    return static_cast<long long>(value);
}

} // namespace

// The environment must be set, as it is dereferenced without a check. The managed folders may be
// null: a start then cannot get a staging folder and is recorded as failed.
FolderReceiver::FolderReceiver(Options options) : m_options(std::move(options)) {}

FolderReceiver::~FolderReceiver() {
    // Comes first, so that coroutines still suspended find their token dead and return without
    // using members of this object.
    m_alive.clear();
    // Files of transfers cut short by the exit are closed; their staging folders are swept at
    // the next start.
    for (const auto& transfer : std::as_const(m_transfers))
        closeOutput(*transfer);
}

// The peer is part of the key because two peers may use the same transfer id: "a" and "7" give
// "a::7", which is distinct from "b::7".
QString FolderReceiver::transferKey(const QString& peerId, const QString& transferId) {
    return peerId + QStringLiteral("::") + transferId;
}

QString FolderReceiver::stagingRoot() const {
    return m_options.environment->appDataFolder() + QLatin1Char('/') + kStagingFolderName;
}

// The pointer is borrowed from the map's shared pointer. It can dangle once the transfer
// completes, fails or is discarded, so do not keep it across a suspension.
const IncomingFolderTransfer* FolderReceiver::transfer(const QString& peerId, const QString& transferId) const {
    const auto it = m_transfers.constFind(transferKey(peerId, transferId));
    return it == m_transfers.constEnd() ? nullptr : it->get();
}

QStringList FolderReceiver::runningStagingFolders() const {
    QStringList folders;
    for (const auto& transfer : m_transfers)
        folders.append(transfer->stagingFolder);
    return folders;
}

bool FolderReceiver::ownsChunk(const QString& peerId, const QString& transferId) const {
    const QString key = transferKey(peerId, transferId);
    // A chunk can arrive while its start is still queued and m_transfers has no entry yet.
    // m_chainKeys is filled when a packet is queued and covers that gap.
    return m_transfers.contains(key) || m_chainKeys.contains(key);
}

// False means the packet is not for this class and the caller may offer it elsewhere. Folder
// packets are taken unconditionally, but a chunk only when its id belongs to a folder, since the
// chunk type alone does not tell.
bool FolderReceiver::handle(const QString& peerId, const FileTransferEvent& event) {
    switch (event.type) {
    case FileTransferEventType::folderStart:
    case FileTransferEventType::folderFile:
    case FileTransferEventType::folderComplete:
        break;
    case FileTransferEventType::chunk:
        if (!ownsChunk(peerId, event.id))
            return false;
        break;
    default:
        return false;
    }
    const QString key = transferKey(peerId, event.id);
    m_chainKeys.insert(key);
    // Peer and event are captured by value because the task may run after this call has returned.
    // dispatch copies them again into its own coroutine frame, so it does not depend on the lambda
    // staying alive.
    m_chains.enqueue(key, [this, peerId, event]() { return dispatch(peerId, event); });
    return true;
}

QCoro::Task<void> FolderReceiver::idle(QString peerId, QString transferId) {
    // An empty task on the same chain: it gets its turn only after the packets queued before it,
    // so awaiting it means those have been handled.
    co_await m_chains.run(transferKey(peerId, transferId), []() -> QCoro::Task<void> { co_return; });
}

// Runs one queued packet to its end. Exceptions derived from std::exception stop here, so a packet
// that throws is logged and does not break the chain for those behind it.
QCoro::Task<void> FolderReceiver::dispatch(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    try {
        switch (event.type) {
        case FileTransferEventType::folderStart:
            co_await start(peerId, event);
            break;
        case FileTransferEventType::folderFile:
            co_await appendFile(peerId, event);
            break;
        case FileTransferEventType::chunk:
            co_await appendChunk(peerId, event);
            break;
        case FileTransferEventType::folderComplete:
            co_await complete(peerId, event);
            // A completed transfer gives up its key only now, so chunks that came in during
            // completion were still taken here and not offered elsewhere. The token is tested
            // first because complete may have suspended past the end of this object.
            if (alive)
                m_chainKeys.remove(transferKey(peerId, event.id));
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "Folder receive pipeline error:" << error.what();
    }
}

// Can be called repeatedly: the pointer is reset after closing, and a null output is what the
// other methods read as "no file open".
void FolderReceiver::closeOutput(IncomingFolderTransfer& transfer) {
    if (transfer.output) {
        transfer.output->close();
        transfer.output.reset();
    }
}

// Releases the file and the disk space but leaves the records and counters intact, because
// markFailed still reads them afterwards. The caller must already have taken the transfer out of
// m_transfers.
void FolderReceiver::dropTransfer(const TransferPtr& transfer) {
    // Later packets of an ended transfer are no longer taken for folder packets.
    m_chainKeys.remove(transferKey(transfer->peerId, transfer->transferId));
    closeOutput(*transfer);
    // The staging path is empty when the start was refused before a folder was made; there is
    // nothing to remove then.
    if (!transfer->stagingFolder.isEmpty() && m_options.managed)
        m_options.managed->removePath(transfer->stagingFolder);
}

// Drops a running transfer silently: the message is left as it is and the peer is not told. An
// unknown id does nothing.
void FolderReceiver::discard(const QString& peerId, const QString& transferId) {
    const TransferPtr transfer = m_transfers.take(transferKey(peerId, transferId));
    if (transfer)
        dropTransfer(transfer);
}

// Only raises a flag, which makes appendFile ignore further announcements. The entry and its
// staging folder remain until the transfer is discarded, fails or completes.
void FolderReceiver::markCancelled(const QString& peerId, const QString& transferId) {
    const auto it = m_transfers.find(transferKey(peerId, transferId));
    if (it != m_transfers.end())
        (*it)->cancelled = true;
}

int FolderReceiver::countForPeer(const QString& peerId) const {
    return static_cast<int>(std::count_if(m_transfers.cbegin(), m_transfers.cend(),
                                          [&](const TransferPtr& transfer) { return transfer->peerId == peerId; }));
}

QCoro::Task<void> FolderReceiver::peerLost(QString peerId) {
    const auto alive = m_alive.token();
    // The peer's transfers leave the map before the first one is failed. markFailed calls out to
    // the environment, which must not happen while m_transfers is being iterated, and packets
    // still queued then find no transfer to act on.
    QList<TransferPtr> lost;
    for (auto it = m_transfers.begin(); it != m_transfers.end();) {
        if ((*it)->peerId == peerId) {
            lost.append(*it);
            it = m_transfers.erase(it);
        } else {
            ++it;
        }
    }
    for (const TransferPtr& transfer : lost) {
        // No decision is sent, as the peer that would receive it is gone.
        co_await markFailed(transfer, QStringLiteral("peer_disconnected"), false);
        if (!alive)
            co_return;
    }
}

void FolderReceiver::publishRecords(const IncomingFolderTransfer& transfer) {
    FolderTransferEnvironment& env = *m_options.environment;
    TransferMessage* message = env.message(transfer.peerId, transfer.transferId);
    if (!message)
        return;
    message->folderFiles = transfer.records;
    env.messageChanged(transfer.peerId, transfer.transferId, false);
}

// Keeps three things in step: the record list, the index from path to position, and the copy in
// the message. Records are only appended, never removed or reordered here, so a stored position
// stays valid for the whole transfer. A path not seen before gets a new record, with size 0 when
// no size is given.
void FolderReceiver::markFileStatus(IncomingFolderTransfer& transfer, const QString& relativePath,
                                    TransferFileStatus status, std::optional<std::int64_t> bytes) {
    qsizetype index = transfer.recordIndex.value(relativePath, -1);
    if (index < 0) {
        index = transfer.records.size();
        transfer.records.append(TransferFileRecord{relativePath, bytes.value_or(0), status});
        transfer.recordIndex.insert(relativePath, index);
    } else {
        transfer.records[index] = transfer.records[index].copyWith(status, bytes);
    }
    // One record changes in the message too: rewriting the whole list per file would make a large
    // folder quadratic.
    FolderTransferEnvironment& env = *m_options.environment;
    TransferMessage* message = env.message(transfer.peerId, transfer.transferId);
    if (!message)
        return;
    // Example with 3 records in the message: index 1 is replaced in place, index 3 is appended,
    // and index 5 means the message has fallen behind, so the whole list is copied.
    if (index < message->folderFiles.size())
        message->folderFiles[index] = transfer.records[index];
    else if (index == message->folderFiles.size())
        message->folderFiles.append(transfer.records[index]);
    else
        message->folderFiles = transfer.records;
    env.messageChanged(transfer.peerId, transfer.transferId, false);
}

// Decides between four outcomes: ignore, answer from the folder already kept, refuse outright, or
// create a message and staging folder. Once the message exists, any later failure must go through
// fail so that it does not stay in the receiving state.
QCoro::Task<void> FolderReceiver::start(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    // An incomplete announcement is ignored without an answer.
    if (!event.fileName || !event.bytes || !event.fileCount || !event.timestamp)
        co_return;
    FolderTransferEnvironment& env = *m_options.environment;
    const QString key = transferKey(peerId, event.id);
    // A running transfer is left out of this lookup so that its repeated start reaches the discard
    // below. A message that has failed does not match either, so the peer may send the same folder
    // again under its old id.
    if (const TransferMessage* kept = m_transfers.contains(key) ? nullptr : env.message(peerId, event.id);
        kept && kept->direction == TransferDirection::incoming &&
        (kept->status == TransferStatus::received || kept->status == TransferStatus::pending)) {
        // The same folder again (the peer never heard the answer): the folder kept stays the one
        // of its message. A whole one gets the answer again; one held for the user waits for them.
        if (kept->status == TransferStatus::received) {
            co_await env.sendDecision(peerId, event.id, true, std::nullopt);
        }
        co_return;
    }
    // A repeated start of a running transfer begins again from nothing.
    discard(peerId, event.id);

    const QString root = stagingRoot();
    const std::int64_t total = *event.bytes;
    const std::int64_t fileCount = *event.fileCount;
    // No folder holds this: answered, and nothing is stored.
    if (!TransferRanges::isFileSize(total) || !TransferRanges::isFolderFileCount(fileCount)) {
        TransferDebugLog::rx(QStringLiteral("folder_start_refused"),
                             {{QStringLiteral("bytes"), ll(total)}, {QStringLiteral("files"), ll(fileCount)}}, peerId,
                             event.id);
        co_await env.sendDecision(peerId, event.id, false, kReceiveFailed);
        co_return;
    }
    // Problems found from here on are collected, not answered at once, so that the user gets a
    // message showing the failed transfer.
    QString refusal;
    if (fileCount > m_options.maxFiles) {
        refusal = QStringLiteral("more than %1 files").arg(m_options.maxFiles);
    } else {
        // Both places need the full size, because moving from staging may turn into a copy. With 5
        // GB free in staging and 1 GB at the destination, a 2 GB folder is refused. Free space
        // that cannot be determined does not refuse anything.
        const std::optional<std::int64_t> stagingFree = env.freeBytes(root);
        const std::optional<std::int64_t> targetFree = env.freeBytes(env.folderReceiveFolder());
        if ((stagingFree && *stagingFree < total) || (targetFree && *targetFree < total))
            refusal = QStringLiteral("not enough free space for %1 bytes").arg(total);
    }

    auto transfer = std::make_shared<IncomingFolderTransfer>();
    transfer->peerId = peerId;
    transfer->transferId = event.id;
    transfer->announcedName = *event.fileName;
    transfer->folderName = FolderNames::displayName(*event.fileName);
    transfer->declaredTotal = total;
    transfer->declaredFileCount = fileCount;
    transfer->timestamp = *event.timestamp;

    if (refusal.isEmpty()) {
        const QString staging =
            QDir().mkpath(root) ? FolderOperations::uniqueDirectory(root, transfer->folderName) : QString();
        // uniqueDirectory only picks a name. The containment test stands before mkpath so that
        // nothing is created outside the managed folders.
        if (staging.isEmpty() || !m_options.managed || !m_options.managed->contains(staging) ||
            !QDir().mkpath(staging)) {
            refusal = QStringLiteral("cannot create the staging folder under %1").arg(root);
        } else {
            transfer->stagingFolder = staging;
        }
    }
    // Stored before the refusal is handled, because fail needs a message to mark. It carries the
    // name as announced; completion or failure later replaces that with the display name.
    TransferMessage message;
    message.id = event.id;
    message.contactId = peerId;
    message.kind = TransferKind::folderZip;
    message.direction = TransferDirection::incoming;
    message.timestamp = *event.timestamp;
    message.status = TransferStatus::receiving;
    message.fileName = transfer->announcedName;
    message.bytes = total;
    if (!transfer->stagingFolder.isEmpty())
        message.localPath = transfer->stagingFolder;
    message.transferredBytes = 0;
    env.putMessage(message);
    TransferAnalytics::logTransferStarted(message);
    env.incomingStarted(peerId);
    if (!refusal.isEmpty()) {
        TransferDebugLog::rx(QStringLiteral("folder_start_failed"), {{QStringLiteral("error"), refusal}}, peerId,
                             event.id);
        // Registered so the failure below records the message and tells the sender.
        m_transfers.insert(key, transfer);
        // The staging path is still empty in this case, so the failure only updates the message
        // and answers the peer.
        co_await fail(peerId, event.id, QStringLiteral("staging_create_failed"));
        co_return;
    }
    m_transfers.insert(key, transfer);

    env.messageChanged(peerId, event.id, true);
    env.storageChanged();
    env.keepAwakeChanged();
    TransferDebugLog::rx(QStringLiteral("folder_start"),
                         {{QStringLiteral("folder"), transfer->announcedName},
                          {QStringLiteral("files"), ll(fileCount)},
                          {QStringLiteral("bytes"), ll(total)},
                          {QStringLiteral("staging"), transfer->stagingFolder}},
                         peerId, event.id);
    if (!alive)
        co_return;
}

// Finishes the previous file, then checks and opens the next one. The counters change only after
// the file is open, so the refusals in between leave them describing the previous file.
QCoro::Task<void> FolderReceiver::appendFile(QString peerId, FileTransferEvent event) {
    const auto it = m_transfers.find(transferKey(peerId, event.id));
    if (it == m_transfers.end() || !event.relativePath || !event.bytes || (*it)->cancelled)
        co_return;
    // A copy of the shared pointer keeps the transfer alive; the iterator must not be used once
    // fail has removed the entry.
    const TransferPtr transfer = *it;
    // A file must be full before the next begins: with 100 bytes declared and 60 received, the new
    // announcement fails the folder.
    if (transfer->output && transfer->currentReceived != transfer->currentDeclared) {
        co_await fail(peerId, event.id, QStringLiteral("prev_file_incomplete"));
        co_return;
    }
    closeOutput(*transfer);
    // appendChunk does not mark a file completed when its last byte arrives. That is done here by
    // the next announcement, or by complete for the last file.
    if (transfer->currentRelativePath) {
        markFileStatus(*transfer, *transfer->currentRelativePath, TransferFileStatus::completed);
        transfer->currentRelativePath.reset();
    }
    const std::optional<QString> relative = FolderNames::sanitizeRelativePath(*event.relativePath);
    // A repeated path would overwrite an earlier file while the totals still match.
    if (!relative || transfer->recordIndex.contains(*relative)) {
        co_await fail(peerId, event.id, QStringLiteral("bad_relative_path"));
        co_return;
    }
    const std::int64_t bytes = *event.bytes;
    // Counts the files actually announced, independently of the number given at the start. With a
    // limit of 3, the fourth announcement is refused.
    if (!TransferRanges::isFileSize(bytes) || transfer->records.size() >= m_options.maxFiles) {
        co_await fail(peerId, event.id, QStringLiteral("folder_file_open_failed:refused announcement"));
        co_return;
    }
    // Files may not add up to more than the folder declared (and was checked to fit).
    if (transfer->announcedBytes + bytes > transfer->declaredTotal) {
        TransferDebugLog::rx(QStringLiteral("file_overflow"),
                             {{QStringLiteral("file"), *relative},
                              {QStringLiteral("recv"), ll(transfer->announcedBytes + bytes)},
                              {QStringLiteral("declared"), ll(transfer->declaredTotal)}},
                             peerId, event.id);
        co_await fail(peerId, event.id, QStringLiteral("file_overflow"));
        co_return;
    }
    const QString target = FolderNames::diskPathFor(transfer->stagingFolder, *relative);
    QString openError;
    if (!m_options.managed || !m_options.managed->contains(target)) {
        openError = QStringLiteral("outside the staging folder");
    } else if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
        openError = QStringLiteral("cannot create the folder of %1").arg(*relative);
    } else if (!m_options.managed->contains(target)) {
        // Checked again now that the folders exist: none of them may be a link.
        openError = QStringLiteral("outside the staging folder");
    } else {
        // Held locally until the open succeeds, so that transfer->output is either null or a file
        // ready for writing.
        auto file = std::make_unique<QFile>(target);
        // NewOnly: nothing in staging is ever overwritten.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly))
            openError = file->errorString();
        else
            transfer->output = std::move(file);
    }
    if (!openError.isEmpty()) {
        co_await fail(peerId, event.id, QStringLiteral("folder_file_open_failed:") + openError);
        co_return;
    }
    transfer->announcedBytes += bytes;
    transfer->currentDeclared = bytes;
    transfer->currentReceived = 0;
    transfer->currentRelativePath = *relative;
    transfer->chunksSinceFlush = 0;
    markFileStatus(*transfer, *relative, TransferFileStatus::transferring, bytes);
    TransferDebugLog::rx(QStringLiteral("folder_file_begin"),
                         {{QStringLiteral("file"), *relative},
                          {QStringLiteral("bytes"), ll(bytes)},
                          {QStringLiteral("received"), ll(transfer->received)}},
                         peerId, event.id);
    // An empty file gets no chunk that could finish it, so it is closed and completed at once.
    // Declared and received are both 0, which also satisfies the size test in complete.
    if (bytes == 0) {
        closeOutput(*transfer);
        markFileStatus(*transfer, *relative, TransferFileStatus::completed, 0);
        transfer->currentRelativePath.reset();
    }
}

// Applies one chunk: the position, index, open file, payload and size are checked before anything
// is written, and the counters move only after a full write. Each failed check ends the whole
// folder, not just the current file.
QCoro::Task<void> FolderReceiver::appendChunk(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    const auto it = m_transfers.find(transferKey(peerId, event.id));
    if (it == m_transfers.end() || !event.chunkIndex || !event.payloadBase64)
        co_return;
    const TransferPtr transfer = *it;
    FolderTransferEnvironment& env = *m_options.environment;
    const QString file = transfer->currentRelativePath.value_or(QString());
    // Offsets count through the whole folder, not per file: after a first file of 10 bytes, the
    // second file's first chunk must carry offset 10. A missing offset is read as -1 and fails.
    // Repeated, skipped or reordered data is caught here.
    if (event.offset.value_or(-1) != transfer->received) {
        TransferDebugLog::rx(QStringLiteral("offset_mismatch"),
                             {{QStringLiteral("expect"), ll(transfer->received)},
                              {QStringLiteral("got"), event.offset},
                              {QStringLiteral("chunk"), event.chunkIndex},
                              {QStringLiteral("file"), file}},
                             peerId, event.id);
        co_await fail(peerId, event.id, QStringLiteral("offset_mismatch"));
        co_return;
    }
    if (*event.chunkIndex < 0 || *event.chunkIndex >= TransferRanges::kMaxFileBytes) {
        co_await fail(peerId, event.id, QStringLiteral("bad_chunk_index")); // no folder has this many chunks
        co_return;
    }
    // There is no open file before the first announcement or after an empty file. A full non-empty
    // file is still open, so surplus data for it is caught by the size test further down.
    if (!transfer->output) {
        co_await fail(peerId, event.id, QStringLiteral("sink_null"));
        co_return;
    }
    const auto decoded = chunkPayloadBytes(event, transfer->chunkBuffer);
    if (!decoded) {
        TransferDebugLog::rx(QStringLiteral("chunk_write_error"),
                             {{QStringLiteral("error"), "bad base64"},
                              {QStringLiteral("chunk"), event.chunkIndex},
                              {QStringLiteral("file"), file}},
                             peerId, event.id);
        co_await fail(peerId, event.id, QStringLiteral("chunk_write_error"));
        co_return;
    }
    // Only a view of the bytes, so it has to be written before the event or the transfer's chunk
    // buffer changes.
    const QByteArrayView payload = *decoded;
    // Checked before writing, so no byte beyond the announced size reaches the disk.
    if (transfer->currentReceived + payload.size() > transfer->currentDeclared) {
        TransferDebugLog::rx(QStringLiteral("file_overflow"),
                             {{QStringLiteral("file"), file},
                              {QStringLiteral("recv"), ll(transfer->currentReceived + payload.size())},
                              {QStringLiteral("declared"), ll(transfer->currentDeclared)}},
                             peerId, event.id);
        co_await fail(peerId, event.id, QStringLiteral("file_overflow"));
        co_return;
    }
    // A partial write counts as a failure too; going on would leave a gap between the file and the
    // counters.
    if (transfer->output->write(payload.data(), payload.size()) != payload.size()) {
        TransferDebugLog::rx(QStringLiteral("chunk_write_error"),
                             {{QStringLiteral("error"), transfer->output->errorString()},
                              {QStringLiteral("chunk"), event.chunkIndex},
                              {QStringLiteral("file"), file}},
                             peerId, event.id);
        co_await fail(peerId, event.id, QStringLiteral("chunk_write_error"));
        co_return;
    }
    // Two counters advance together: received runs through the whole folder and gives the next
    // expected offset, while currentReceived starts again at 0 with each file.
    transfer->received += payload.size();
    transfer->currentReceived += payload.size();
    // Chunk order is enforced by the offset, not by this index, which is also what the failure log
    // reports.
    transfer->nextChunkIndex = *event.chunkIndex + 1;
    ++transfer->chunksSinceFlush;
    // flush hands Qt's buffer to the operating system; it does not force the data onto the disk.
    // Doing it every few chunks limits what sits in the buffer without paying for it on each
    // chunk.
    if (transfer->currentReceived == transfer->currentDeclared || transfer->chunksSinceFlush >= kFlushEveryChunks) {
        transfer->output->flush();
        transfer->chunksSinceFlush = 0;
    }
    TransferDebugLog::progress(QStringLiteral("RX"), event.id, peerId, transfer->received, transfer->declaredTotal,
                               *event.chunkIndex, file);
    env.reportProgress(peerId, event.id, transfer->received, TransferStatus::receiving);
    // The acknowledgement carries the new folder total and goes out after the write. An
    // unsuccessful send does not end the transfer here.
    const bool acked = co_await env.sendFileChunkAck(peerId, event.id, *event.chunkIndex, transfer->received);
    Q_UNUSED(acked);
    if (!alive)
        co_return;
}

QCoro::Task<void> FolderReceiver::complete(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    // Taken out of the map first, so that a discard, a lost peer or a late chunk during the
    // suspensions below cannot reach it. Failures from here on therefore call markFailed directly,
    // as fail would no longer find the entry.
    const TransferPtr transfer = m_transfers.take(transferKey(peerId, event.id));
    if (!transfer)
        co_return;
    FolderTransferEnvironment& env = *m_options.environment;
    if (!env.message(peerId, event.id)) {
        // Its start made the message: it was deleted or recalled meanwhile, and the folder goes with it.
        TransferDebugLog::rx(QStringLiteral("folder_complete_without_message"), {}, peerId, event.id);
        TransferDebugLog::clear(event.id);
        dropTransfer(transfer);
        env.storageChanged();
        env.keepAwakeChanged();
        const bool told = co_await env.sendDecision(peerId, event.id, false, kReceiveFailed);
        Q_UNUSED(told);
        co_return;
    }
    if (transfer->output)
        transfer->output->flush();
    closeOutput(*transfer);
    // The total also reveals files that were not announced: with 100 bytes declared and two full
    // files of 60 and 30, only 90 arrived and the folder fails.
    if (transfer->received != transfer->declaredTotal || transfer->currentReceived != transfer->currentDeclared) {
        co_await markFailed(transfer, QStringLiteral("complete_size_mismatch"), true);
        co_return;
    }
    if (transfer->currentRelativePath) {
        markFileStatus(*transfer, *transfer->currentRelativePath, TransferFileStatus::completed);
        transfer->currentRelativePath.reset();
    }
    for (TransferFileRecord& record : transfer->records) {
        if (record.status == TransferFileStatus::transferring)
            record.status = TransferFileStatus::completed;
    }
    // With confirmation required, the folder stays in staging until finalizePending moves it or
    // discardPending deletes it.
    const bool pending = env.requiresConfirmation(peerId);
    TransferStatus status = TransferStatus::pending;
    QString localPath = transfer->stagingFolder;
    if (!pending) {
        status = TransferStatus::received;
        // If the move fails, the folder still counts as received and the message points into
        // staging. That path must then be among the referenced paths given to sweepStaging, or the
        // sweep deletes it.
        localPath = finalize(transfer->stagingFolder, transfer->folderName).value_or(transfer->stagingFolder);
    }
    // Dereferenced without a test, here and when written back. This relies on the check at the top
    // and on there being no co_await in between, so do not add a suspension to this stretch.
    TransferMessage message = *env.message(peerId, event.id);
    message.id = event.id;
    message.contactId = peerId;
    message.kind = TransferKind::folderZip;
    message.direction = TransferDirection::incoming;
    message.timestamp = transfer->timestamp;
    // Logged while the message still has its old status, with the new one passed beside it; the
    // other calls in this class keep the same order.
    TransferAnalytics::logTransferAnalytics(message, status);
    message.status = status;
    message.fileName = transfer->folderName;
    message.bytes = transfer->declaredTotal;
    message.transferredBytes = transfer->declaredTotal;
    message.localPath = localPath;
    message.attachments.clear();
    message.folderFiles = transfer->records;
    *env.message(peerId, event.id) = std::move(message);
    env.storageChanged();
    env.keepAwakeChanged();
    TransferDebugLog::rx(QStringLiteral("folder_complete"),
                         {{QStringLiteral("bytes"), ll(transfer->declaredTotal)},
                          {QStringLiteral("status"), transferStatusName(status)},
                          {QStringLiteral("path"), localPath}},
                         peerId, event.id);
    TransferDebugLog::clear(event.id);
    // The answer promises the folder where it now lies: that must be on disk first.
    const bool stored = co_await env.storeMessage(peerId, event.id);
    if (!alive)
        co_return;
    // Looked up again because the message may have been deleted or changed during the store.
    // Comparing its status with the one set above keeps this code from overriding a decision made
    // meanwhile.
    TransferMessage* now = env.message(peerId, event.id);
    if (!stored && now && now->status == status) {
        TransferDebugLog::rx(QStringLiteral("folder_not_stored"), {{QStringLiteral("path"), localPath}}, peerId,
                             event.id);
        // A restart would not know where it went: nothing of it stays.
        if (m_options.managed && !localPath.isEmpty())
            m_options.managed->removePath(localPath);
        TransferAnalytics::logTransferAnalytics(*now, TransferStatus::failed);
        now->status = TransferStatus::failed;
        now->localPath.reset();
        env.messageChanged(peerId, event.id, true);
        env.storageChanged();
        const bool told = co_await env.sendDecision(peerId, event.id, false, kReceiveFailed);
        Q_UNUSED(told);
        co_return;
    }
    // A pending folder gets no answer here, since nothing has been decided yet.
    if (!pending && now && now->status == status) {
        const bool told = co_await env.sendDecision(peerId, event.id, true, std::nullopt);
        Q_UNUSED(told);
        if (!alive)
            co_return;
    }
}

// Ends a transfer known only by its ids. The reason goes to the log alone; the peer is sent the
// general kReceiveFailed. With no running transfer, only the message's status changes, and its
// path and file records stay as they are.
QCoro::Task<void> FolderReceiver::fail(QString peerId, QString transferId, QString reason, bool notifyPeer) {
    const auto alive = m_alive.token();
    const TransferPtr transfer = m_transfers.take(transferKey(peerId, transferId));
    if (transfer) {
        co_await markFailed(transfer, reason, notifyPeer);
        co_return;
    }
    FolderTransferEnvironment& env = *m_options.environment;
    TransferDebugLog::rx(QStringLiteral("folder_fail"),
                         {{QStringLiteral("reason"), reason}, {QStringLiteral("note"), "no_active_transfer"}}, peerId,
                         transferId);
    TransferDebugLog::clear(transferId);
    if (TransferMessage* message = env.message(peerId, transferId)) {
        TransferAnalytics::logTransferAnalytics(*message, TransferStatus::failed);
        message->status = TransferStatus::failed;
        env.messageChanged(peerId, transferId, true);
    }
    if (notifyPeer) {
        const bool told = co_await env.sendDecision(peerId, transferId, false, kReceiveFailed);
        Q_UNUSED(told);
        if (!alive)
            co_return;
    }
}

// The caller must have removed the transfer from m_transfers already; the shared pointer passed by
// value keeps it alive through the suspension. Message and files are settled before the peer is
// told, so the outcome holds even if that send does not succeed.
QCoro::Task<void> FolderReceiver::markFailed(TransferPtr transfer, QString reason, bool notifyPeer) {
    const auto alive = m_alive.token();
    FolderTransferEnvironment& env = *m_options.environment;
    TransferDebugLog::rx(QStringLiteral("folder_fail"),
                         {{QStringLiteral("reason"), reason},
                          {QStringLiteral("received"), ll(transfer->received)},
                          {QStringLiteral("total"), ll(transfer->declaredTotal)},
                          {QStringLiteral("file"), transfer->currentRelativePath},
                          {QStringLiteral("fileRecv"), ll(transfer->currentReceived)},
                          {QStringLiteral("fileBytes"), ll(transfer->currentDeclared)},
                          {QStringLiteral("nextChunk"), ll(transfer->nextChunkIndex)},
                          {QStringLiteral("notifyPeer"), notifyPeer}},
                         transfer->peerId, transfer->transferId);
    TransferDebugLog::clear(transfer->transferId);
    // A failed folder leaves nothing behind in staging.
    dropTransfer(transfer);
    // Completed files keep their status although their data has just been deleted, so the list
    // shows how far the transfer got. A file that was full but not yet marked completed becomes
    // failed as well.
    for (TransferFileRecord& record : transfer->records) {
        if (record.status != TransferFileStatus::completed)
            record.status = TransferFileStatus::failed;
    }
    if (TransferMessage* message = env.message(transfer->peerId, transfer->transferId)) {
        TransferAnalytics::logTransferAnalytics(*message, TransferStatus::failed);
        message->status = TransferStatus::failed;
        message->fileName = transfer->folderName;
        message->bytes = transfer->declaredTotal;
        // The staging folder is gone, so the message must not point to it any longer.
        message->localPath.reset();
        message->transferredBytes = transfer->received;
        message->folderFiles = transfer->records;
        env.messageChanged(transfer->peerId, transfer->transferId, true);
    }
    env.storageChanged();
    env.keepAwakeChanged();
    if (notifyPeer) {
        const bool told = co_await env.sendDecision(transfer->peerId, transfer->transferId, false, kReceiveFailed);
        Q_UNUSED(told);
        if (!alive)
            co_return;
    }
}

// None means the folder was not moved; the callers then go on using the staging path.
std::optional<QString> FolderReceiver::finalize(const QString& stagingFolder, const QString& name) {
    if (!m_options.managed)
        return std::nullopt;
    return finalizeInto(m_options.environment->folderReceiveFolder(), *m_options.managed, stagingFolder, name);
}

std::optional<QString> FolderReceiver::finalizeInto(const QString& destination, const ManagedFolders& managed,
                                                    const QString& stagingFolder, const QString& name) {
    // An Android content URI is not a file system path, so QDir cannot create or rename anything
    // there.
    if (destination.isEmpty() || destination.startsWith(QLatin1String("content://")))
        return std::nullopt;
    if (!QDir().mkpath(destination))
        return std::nullopt;
    // Picks a name that does not exist yet, which lets moveDirectory try its cheap rename first. A
    // second folder called "Photos" becomes "Photos (1)".
    const QString target = FolderOperations::uniqueDirectory(destination, name);
    // Both ends are tested because the move deletes the source as well as creating the target.
    if (target.isEmpty() || !managed.contains(target) || !managed.contains(stagingFolder))
        return std::nullopt;
    QString error;
    if (!FolderOperations::moveDirectory(stagingFolder, target, &error)) {
        qWarning().noquote() << "Folder move into the receive folder failed:" << error;
        return std::nullopt;
    }
    return target;
}

// Returns a changed copy; storing it and answering the peer are left to the caller. A folder no
// longer on disk gives a failed message, whereas one that cannot be moved is still received and
// keeps its staging path.
TransferMessage FolderReceiver::finalizePending(const TransferMessage& message, const QString& fallbackName) {
    const QString path = message.localPath.value_or(QString());
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return message.copyWith({.status = TransferStatus::failed});
    // The fallback serves both a missing and an empty file name.
    const QString name = FolderNames::displayName(
        message.fileName.value_or(fallbackName).isEmpty() ? fallbackName : message.fileName.value_or(fallbackName));
    const QString finalPath = finalize(path, name).value_or(path);
    return message.copyWith({.status = TransferStatus::received, .localPath = finalPath});
}

void FolderReceiver::discardPending(const TransferMessage& message) {
    const QString path = message.localPath.value_or(QString());
    // Deletes only below staging, so a message pointing to a folder already moved out is left
    // alone. Cleaning the path first resolves "..", and the added "/" keeps out both the staging
    // root itself and a sibling such as "incoming_folders2".
    if (!path.isEmpty() && m_options.managed && QDir::cleanPath(path).startsWith(stagingRoot() + QLatin1Char('/')))
        m_options.managed->removePath(path);
}

// Deletes every direct entry of the staging root that is not referenced, so the caller must pass
// the paths of all folders still needed, including those awaiting an answer. A reference to
// something deeper inside a folder does not keep that folder.
void FolderReceiver::sweepStaging(const QString& stagingRoot, const QSet<QString>& referencedPaths,
                                  const ManagedFolders& managed) {
    QSet<QString> keep;
    // Both sides are cleaned before comparing, so a trailing or doubled "/" in a stored path does
    // not cost the folder.
    for (const QString& path : referencedPaths)
        keep.insert(QDir::cleanPath(path));
    const QDir root(stagingRoot);
    // Includes hidden and system entries, so that dot names and broken links left in staging are
    // swept too.
    const QStringList names = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = QDir::cleanPath(root.filePath(name));
        if (!keep.contains(path))
            managed.removePath(path);
    }
}
