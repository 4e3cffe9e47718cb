/*
 * Sends a folder to a contact file by file, as chunks numbered and offset across the whole folder.
 * prepareFolder creates the message, lists the files on a worker and leaves a waiting record in
 * m_transfers; sendFolder takes that record, or prepares one itself, and passes it to runJob,
 * which sends the start, the files and the completion. The jobs are coroutines that share the
 * record with acknowledge, cancel and cancelContact, which can run whenever a job is suspended.
 * For that reason a job checks its alive token after a suspension before touching members, and
 * checks the cancelled flag before changing statuses or sending more.
 */
#include "state/transfers/folders/folder_sender.h"

#include <algorithm>

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "models/local_path.h"
#include "models/transfer_message.h"
#include "state/transfers/folders/folder_transfer_environment.h"
#include "state/transfers/transfer_analytics.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

namespace {

// A failure inside the job; its text is the failure's console and diagnostics text.
struct FolderSendError {
    QString text;
};

// Thrown when a chunk step notices the cancelled flag. It unwinds to runJob, which logs it but
// leaves the message status to whoever cancelled.
const QString kCancelledText = QStringLiteral("Folder transfer cancelled");
// Files whose begin is logged besides the first and the last: one in this many.
constexpr int kFileLogEvery = 25;

bool isDirectoryPath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1String("content://")))
        return false;
    return QFileInfo(path).isDir();
}

// Three states for the logs: no value means it is not known whether the peer acknowledges chunks,
// which must stay distinct from a known false.
QString ackModeName(const std::optional<bool>& mode) {
    if (!mode)
        return QStringLiteral("unknown");
    return *mode ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

FolderSender::FolderSender(Options options) : m_options(std::move(options)) {}

// The alive flag is cleared before the waits are released, so a job that resumes because of the
// release finds its token dead and returns without using this object. The jobs hold the records
// through shared pointers, so those outlive the map.
FolderSender::~FolderSender() {
    m_alive.clear();
    for (const auto& transfer : std::as_const(m_transfers)) {
        transfer->cancelled = true;
        transfer->ack.releaseAll();
    }
}

// The pointer belongs to the record in m_transfers and is null for an unknown id. It must not be
// kept across a suspension, because the job erases its record when it ends.
const OutgoingFolderTransfer* FolderSender::transfer(const QString& transferId) const {
    const auto it = m_transfers.constFind(transferId);
    return it == m_transfers.constEnd() ? nullptr : it->get();
}

// An acknowledgement counts only when it comes from the contact the folder is being sent to; the
// same transfer id from another peer is refused and leaves the wait untouched.
bool FolderSender::acknowledge(const QString& peerId, const QString& transferId, std::int64_t chunkIndex) {
    const auto it = m_transfers.find(transferId);
    if (it == m_transfers.end() || (*it)->contactId != peerId)
        return false;
    return (*it)->ack.acknowledge(chunkIndex);
}

// Sets the flag and wakes the job, but neither changes the message status nor removes the record:
// the caller sets the status, and the record goes when sendFolder or runJob next looks at it.
// False means no record exists, which is also the case while prepareFolder is still listing or
// storing.
bool FolderSender::cancel(const QString& transferId) {
    const auto it = m_transfers.find(transferId);
    if (it == m_transfers.end())
        return false;
    (*it)->cancelled = true;
    (*it)->ack.releaseAll();
    return true;
}

// Counts waiting and running folders alike, including cancelled ones whose record has not been
// removed yet.
int FolderSender::countForContact(const QString& contactId) const {
    return static_cast<int>(std::count_if(m_transfers.cbegin(), m_transfers.cend(),
                                          [&](const TransferPtr& transfer) { return transfer->contactId == contactId; }));
}

void FolderSender::cancelContact(const QString& contactId) {
    FolderTransferEnvironment& env = *m_options.environment;
    for (const auto& transfer : std::as_const(m_transfers)) {
        if (transfer->contactId != contactId)
            continue;
        transfer->cancelled = true;
        transfer->ack.releaseAll();
        // The job stops without touching the status, so the lost link sets it here, for a folder
        // on its way and for one still waiting behind another transfer alike.
        const TransferMessage* message = env.message(contactId, transfer->transferId);
        // Other statuses, such as cancelled or sent, are final by now and must not be overwritten
        // by the lost link. The records stay in the map here, since the loop is iterating over it;
        // the jobs remove them later.
        if (message && (message->status == TransferStatus::sending || message->status == TransferStatus::paused)) {
            TransferDebugLog::tx(QStringLiteral("folder_fail"), contactId, transfer->transferId,
                                 {{QStringLiteral("reason"), QStringLiteral("peer_disconnected")},
                                  {QStringLiteral("sent"), static_cast<long long>(transfer->sentBytes)},
                                  {QStringLiteral("total"), static_cast<long long>(transfer->totalBytes)},
                                  {QStringLiteral("chunk"), static_cast<long long>(transfer->nextChunkIndex)}});
            TransferDebugLog::clear(transfer->transferId);
            // The file on its way fails with the folder; the job stops without touching it.
            const int index = transfer->currentFileIndex;
            if (index >= 0 && index < message->folderFiles.size() &&
                message->folderFiles[index].status == TransferFileStatus::transferring) {
                setFileStatus(*transfer, index, TransferFileStatus::failed);
            }
            failMessage(contactId, transfer->transferId, transfer->sentBytes);
        }
    }
}

// The index is both the position in the transfer's entries and in the message's folderFiles, which
// prepareFolder fills in the same order. A message that is gone, or an index outside its list,
// makes this a no-op.
void FolderSender::setFileStatus(const OutgoingFolderTransfer& transfer, int index, TransferFileStatus status) {
    FolderTransferEnvironment& env = *m_options.environment;
    TransferMessage* message = env.message(transfer.contactId, transfer.transferId);
    if (!message || index < 0 || index >= message->folderFiles.size())
        return;
    // In place: a copy of the whole record list per file would make a large folder quadratic.
    message->folderFiles[index].status = status;
    env.messageChanged(transfer.contactId, transfer.transferId, false);
}

// Puts the message into its failed state with the bytes that count as transferred. The analytics
// call comes before the assignment, so it still sees the previous status next to the new one.
// Nothing is sent to the peer here; runJob does that separately.
void FolderSender::failMessage(const QString& contactId, const QString& transferId, std::int64_t transferred) {
    FolderTransferEnvironment& env = *m_options.environment;
    TransferMessage* message = env.message(contactId, transferId);
    if (!message)
        return;
    TransferAnalytics::logTransferAnalytics(*message, TransferStatus::failed);
    message->status = TransferStatus::failed;
    message->transferredBytes = transferred;
    env.messageChanged(contactId, transferId, true);
}

// Returns true once a waiting record is in m_transfers, and false when the folder will not be
// sent, with the message then failed, cancelled or gone. The arguments are taken by value because
// the coroutine still uses them after it has been suspended and the caller's objects may no longer
// exist.
QCoro::Task<bool> FolderSender::prepareFolder(QString contactId, QString messageId, SelectedTransferFile selection) {
    const auto alive = m_alive.token();
    FolderTransferEnvironment& env = *m_options.environment;
    TransferMessage message;
    message.id = messageId;
    message.contactId = contactId;
    message.kind = TransferKind::folderZip;
    message.direction = TransferDirection::outgoing;
    message.timestamp = DateTime::nowLocal(m_options.clock ? *m_options.clock : Clock::system());
    message.status = TransferStatus::sending;
    message.fileName = selection.name;
    message.bytes = selection.bytes;
    message.localPath = selection.originalPath.value_or(selection.path);
    message.transferredBytes = 0;
    const QString transferId = message.id;
    // The message is stored and announced before the listing, so the folder is visible, and can be
    // cancelled through its status, while a large tree is still being read.
    env.putMessage(message);
    TransferAnalytics::logTransferStarted(message);
    env.messageChanged(contactId, transferId, true);

    const QString root = selection.path;
    const int maxFiles = m_options.maxFiles;
    // The worker gets copies of the root and the limit and no pointer to this object, so it can
    // finish even if the sender is destroyed meanwhile. Exceptions are turned into text here, and
    // an empty text means the listing succeeded.
    auto listing = QtConcurrent::run([root, maxFiles]() -> std::pair<FolderListing, QString> {
        try {
            return {enumerateFolderEntries(root, maxFiles), QString()};
        } catch (const std::exception& error) {
            return {FolderListing{}, QString::fromUtf8(error.what())};
        }
    });
    const auto [entries, enumerateError] = co_await listing;
    if (!alive)
        co_return false;
    // Cancelled or deleted while it was listed: it is not sent.
    if (const TransferMessage* now = env.message(contactId, transferId);
        !now || now->status == TransferStatus::cancelled) {
        env.keepAwakeChanged();
        co_return false;
    }
    if (!enumerateError.isEmpty()) {
        qWarning().noquote().nospace() << "Folder enumerate failed: " << enumerateError;
        failMessage(contactId, transferId, 0);
        co_return false;
    }
    if (entries.tooManyFiles) {
        qWarning().noquote() << "Folder has more than" << maxFiles << "files, not sent:" << root;
        failMessage(contactId, transferId, 0);
        co_return false;
    }
    // An empty folder is a valid transfer: if the directory still exists, the job goes on with no
    // entries and a total of 0, and sends just the start and the completion.
    if (entries.entries.isEmpty()) {
        if (!isDirectoryPath(root)) {
            qWarning().noquote() << "Folder path missing after pick:" << root;
            failMessage(contactId, transferId, 0);
            co_return false;
        }
        qInfo().noquote() << "Folder enumerate returned 0 files for" << root;
    }

    auto transfer = std::make_shared<OutgoingFolderTransfer>();
    transfer->contactId = contactId;
    transfer->transferId = transferId;
    transfer->folderName = selection.name;
    transfer->timestamp = message.timestamp;
    transfer->entries = entries.entries;
    transfer->waiting = true;
    QList<TransferFileRecord> records;
    records.reserve(entries.entries.size());
    // The total is summed from the listing and replaces the size given by the selection, so it
    // matches what the files will be announced with. Files of 10, 20 and 0 bytes give a total of
    // 30 and three pending records in entry order. That order must be kept, because setFileStatus
    // addresses the records by entry index.
    for (const FolderEntry& entry : entries.entries) {
        transfer->totalBytes += entry.size;
        records.append(TransferFileRecord{entry.relativePath, entry.size, TransferFileStatus::pending});
    }
    if (TransferMessage* stored = env.message(contactId, transferId)) {
        stored->bytes = transfer->totalBytes;
        stored->folderFiles = std::move(records);
    }
    // A start nothing here remembers would leave the peer a folder no message names.
    const bool recorded = co_await env.storeMessage(contactId, transferId);
    if (!alive)
        co_return false;
    // Storing suspended the job, so the message may have been removed or have taken another
    // status; this is tested before the result of the storing, so that a cancelled message is not
    // turned into a failed one.
    if (const TransferMessage* now = env.message(contactId, transferId);
        !now || now->status != TransferStatus::sending) {
        env.keepAwakeChanged();
        co_return false;
    }
    if (!recorded) {
        qWarning().noquote() << "Folder start not recorded, not sent:" << transferId;
        failMessage(contactId, transferId, 0);
        co_return false;
    }
    env.keepAwakeChanged();
    // Inserted last, so a record in the map stands for a message that is stored and was still
    // sending. From here on cancel and cancelContact can reach the folder while it waits for its
    // turn.
    m_transfers.insert(transferId, transfer);
    co_return true;
}

// Runs one folder to its end and returns whether it was sent. A caller may have run prepareFolder
// earlier to queue the folder; the waiting record is then used as it is, and otherwise the
// preparation happens here first.
QCoro::Task<bool> FolderSender::sendFolder(QString contactId, QString messageId, SelectedTransferFile selection) {
    const auto alive = m_alive.token();
    TransferPtr transfer = m_transfers.value(messageId);
    if (!transfer || !transfer->waiting) {
        const bool ready = co_await prepareFolder(contactId, messageId, selection);
        if (!alive || !ready)
            co_return false;
        transfer = m_transfers.value(messageId);
        if (!transfer)
            co_return false;
    }
    transfer->waiting = false;
    if (transfer->cancelled) {
        // Cancelled while it waited: whoever cancelled set its status; nothing is sent.
        m_transfers.remove(messageId);
        m_options.environment->keepAwakeChanged();
        co_return false;
    }
    const bool sent = co_await runJob(transfer);
    co_return sent;
}

// Tries the start up to kStartAttempts times. The first attempt relies on the link runJob has just
// ensured, the second checks the link again, and the third asks for a forced reconnect. An attempt
// whose link cannot be made is used up without sending. False covers both exhausted attempts and a
// cancel, so the caller has to look at the flag to tell them apart.
QCoro::Task<bool> FolderSender::sendStart(TransferPtr transfer) {
    const auto alive = m_alive.token();
    FolderTransferEnvironment& env = *m_options.environment;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt > 0) {
            qInfo().noquote() << (attempt == 1 ? "Folder transfer start failed, verifying then retry"
                                               : "Folder transfer start failed, force reconnect");
            const bool linked = co_await env.ensureConnected(transfer->contactId, attempt == 2);
            if (!alive || transfer->cancelled)
                co_return false;
            if (!linked)
                continue;
        }
        const bool sent =
            co_await env.sendFolderStart(transfer->contactId, transfer->transferId, transfer->folderName,
                                         transfer->totalBytes, transfer->entries.size(), transfer->timestamp);
        if (!alive)
            co_return false;
        if (sent)
            co_return true;
    }
    co_return false;
}

// Failures after the start are thrown, kept as text and handled in one place below the try block.
// A missing link or a failed start is handled on the spot instead, without an abort to the peer,
// since no start went through. The shared pointer keeps the record alive even if the map entry is
// replaced or removed.
QCoro::Task<bool> FolderSender::runJob(TransferPtr transfer) {
    const auto alive = m_alive.token();
    FolderTransferEnvironment& env = *m_options.environment;
    const QString contactId = transfer->contactId;
    const QString transferId = transfer->transferId;
    std::optional<QString> failure;
    bool sent = false;
    bool lastFileOnFailure = false;
    try {
        const bool linked = co_await env.ensureConnected(contactId, false);
        if (!alive)
            co_return false;
        if (!linked) {
            qWarning().noquote() << "Folder ensureConnected failed for" << contactId;
            failMessage(contactId, transferId, 0);
        } else if (!transfer->cancelled) {
            const bool started = co_await sendStart(transfer);
            if (!alive)
                co_return false;
            if (!started && !transfer->cancelled) {
                TransferDebugLog::tx(QStringLiteral("folder_start_failed"), contactId, transferId);
                qWarning().noquote() << "Folder transfer start failed for" << contactId;
                failMessage(contactId, transferId, 0);
                TransferDebugLog::clear(transferId);
            } else if (started) {
                TransferDebugLog::tx(QStringLiteral("folder_start"), contactId, transferId,
                                     {{QStringLiteral("folder"), transfer->folderName},
                                      {QStringLiteral("files"), static_cast<long long>(transfer->entries.size())},
                                      {QStringLiteral("bytes"), static_cast<long long>(transfer->totalBytes)},
                                      {QStringLiteral("peerPlatform"), env.peerPlatformName(contactId)},
                                      {QStringLiteral("slowPeer"), env.isSlowPeer(contactId)},
                                      {QStringLiteral("chunkBytes"), static_cast<long long>(kChunkBytes)}});
                const int count = static_cast<int>(transfer->entries.size());
                for (int i = 0; i < count && !transfer->cancelled; ++i) {
                    const FolderEntry entry = transfer->entries[i];
                    transfer->currentFileIndex = i;
                    setFileStatus(*transfer, i, TransferFileStatus::transferring);
                    const bool announced =
                        co_await env.sendFolderFile(contactId, transferId, entry.relativePath, entry.size);
                    if (!alive)
                        co_return false;
                    if (transfer->cancelled)
                        break;
                    if (!announced) {
                        TransferDebugLog::tx(QStringLiteral("folder_file_announce_failed"), contactId, transferId,
                                             {{QStringLiteral("index"), i},
                                              {QStringLiteral("file"), entry.relativePath},
                                              {QStringLiteral("bytes"), static_cast<long long>(entry.size)},
                                              {QStringLiteral("sent"), static_cast<long long>(transfer->sentBytes)}});
                        setFileStatus(*transfer, i, TransferFileStatus::failed);
                        throw FolderSendError{QStringLiteral("Folder file announce failed")};
                    }
                    // With 60 files this logs indexes 0, 25, 50 and 59, so a large folder does not
                    // flood the log.
                    if (i == 0 || i == count - 1 || i % kFileLogEvery == 0) {
                        TransferDebugLog::tx(QStringLiteral("folder_file_begin"), contactId, transferId,
                                             {{QStringLiteral("index"), i},
                                              {QStringLiteral("of"), count},
                                              {QStringLiteral("file"), entry.relativePath},
                                              {QStringLiteral("bytes"), static_cast<long long>(entry.size)},
                                              {QStringLiteral("sent"), static_cast<long long>(transfer->sentBytes)}});
                    }
                    co_await sendEntryChunks(transfer, entry);
                    if (!alive)
                        co_return false;
                    setFileStatus(*transfer, i,
                                  transfer->cancelled ? TransferFileStatus::cancelled : TransferFileStatus::completed);
                }
                if (!transfer->cancelled) {
                    const bool completed = co_await env.sendFolderComplete(contactId, transferId);
                    if (!alive)
                        co_return false;
                    if (!completed && !transfer->cancelled) {
                        // At this point all files have gone out, so the last one is marked failed
                        // to show in the list that the folder did not finish.
                        lastFileOnFailure = true;
                        throw FolderSendError{QStringLiteral("Folder complete send failed")};
                    }
                    // A cancel that came in while the completion was being sent wins: the message
                    // keeps the status its canceller set, and the result stays false.
                    if (!transfer->cancelled) {
                        env.markConnected(contactId);
                        if (TransferMessage* message = env.message(contactId, transferId)) {
                            TransferAnalytics::logTransferAnalytics(*message, TransferStatus::sent);
                            message->status = TransferStatus::sent;
                            message->transferredBytes = transfer->totalBytes;
                            env.messageChanged(contactId, transferId, true);
                        }
                        TransferDebugLog::tx(QStringLiteral("folder_complete"), contactId, transferId,
                                             {{QStringLiteral("files"), count},
                                              {QStringLiteral("bytes"), static_cast<long long>(transfer->totalBytes)},
                                              {QStringLiteral("ackMode"), ackModeName(transfer->ack.mode())}});
                        TransferDebugLog::clear(transferId);
                        env.storageChanged();
                        sent = true;
                    }
                }
            }
        }
    } catch (const FolderSendError& error) {
        failure = error.text;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    if (failure) {
        logFailure(*transfer, *failure);
        // A cancelled folder already has its status, so only a genuine failure marks the file and
        // the message and tells the peer that the sender gave up.
        if (!transfer->cancelled) {
            // For an empty folder whose completion failed this is 0 - 1 = -1, so no file is marked
            // and just the message fails.
            const int index =
                lastFileOnFailure ? static_cast<int>(transfer->entries.size()) - 1 : transfer->currentFileIndex;
            if (index >= 0)
                setFileStatus(*transfer, index, TransferFileStatus::failed);
            failMessage(contactId, transferId, transfer->sentBytes);
            env.tellSenderAborted(contactId, transferId);
        }
        env.markDisconnectedUnlessVerified(contactId);
    }
    // However the job ended, the record goes; a later transfer of the same id is a new record.
    const auto it = m_transfers.find(transferId);
    // The pointers are compared because the same id may have been prepared again while this job
    // was suspended; erasing by id alone would remove the newer record.
    if (it != m_transfers.end() && *it == transfer)
        m_transfers.erase(it);
    env.keepAwakeChanged();
    co_return sent;
}

void FolderSender::logFailure(const OutgoingFolderTransfer& transfer, const QString& error) {
    TransferDebugLog::tx(QStringLiteral("folder_fail"), transfer.contactId, transfer.transferId,
                         {{QStringLiteral("error"), error},
                          {QStringLiteral("sent"), static_cast<long long>(transfer.sentBytes)},
                          {QStringLiteral("total"), static_cast<long long>(transfer.totalBytes)},
                          {QStringLiteral("fileIndex"), transfer.currentFileIndex},
                          {QStringLiteral("chunk"), static_cast<long long>(transfer.nextChunkIndex)},
                          {QStringLiteral("ackMode"), ackModeName(transfer.ack.mode())},
                          {QStringLiteral("probeMisses"), transfer.ack.missedProbes()},
                          {QStringLiteral("cancelled"), transfer.cancelled}});
    TransferDebugLog::clear(transfer.transferId);
    qWarning().noquote().nospace() << "Folder transfer failed: " << error;
}

// Sends one file in pieces of kChunkBytes and throws if it cannot be read or no longer has its
// announced size, because the offsets of the following files are built on that size. An empty file
// sends no chunk. A file of two and a half chunks ends at its short third read, while one of
// exactly two chunks needs a third pass that reads nothing.
QCoro::Task<void> FolderSender::sendEntryChunks(TransferPtr transfer, FolderEntry entry) {
    const auto alive = m_alive.token();
    QFile file(entry.absolutePath);
    if (!file.open(QIODevice::ReadOnly))
        throw FolderSendError{QStringLiteral("Folder entry open failed: %1").arg(file.errorString())};
    std::int64_t fileSent = 0;
    while (true) {
        if (transfer->cancelled)
            throw FolderSendError{kCancelledText};
        QByteArray chunk(static_cast<qsizetype>(kChunkBytes), Qt::Uninitialized);
        qsizetype filled = 0;
        // One read may return less than was asked for, so the buffer is filled in a loop. A buffer
        // that is still not full afterwards therefore means the end of the file, which the break
        // further down relies on.
        while (filled < chunk.size()) {
            const qint64 read = file.read(chunk.data() + filled, chunk.size() - filled);
            if (read < 0)
                throw FolderSendError{QStringLiteral("Folder entry read failed: %1").arg(file.errorString())};
            if (read == 0)
                break;
            filled += read;
        }
        if (filled == 0)
            break;
        // The buffer was allocated uninitialised, so the part behind the bytes read has to be cut
        // off before sending.
        chunk.truncate(filled);
        // A file that grew is caught before its extra bytes go out.
        if (fileSent + filled > entry.size)
            throw FolderSendError{QStringLiteral("Folder entry size changed during send")};
        co_await sendChunkPayload(transfer, chunk);
        if (!alive)
            co_return;
        fileSent += filled;
        if (filled < kChunkBytes)
            break; // the short read was the end of the file
    }
    // Catches a file that shrank: announced with 100 bytes but ending after 80, it would leave the
    // folder's later offsets 20 bytes short.
    if (fileSent != entry.size)
        throw FolderSendError{QStringLiteral("Folder entry size changed during send")};
}

// Sends one chunk and returns once it counts as delivered; a failed send, a cancel or a timeout
// throws. As the caller awaits it before reading on, one chunk of a folder is under way at a time.
QCoro::Task<void> FolderSender::sendChunkPayload(TransferPtr transfer, QByteArray bytes) {
    const auto alive = m_alive.token();
    if (bytes.isEmpty())
        co_return;
    FolderTransferEnvironment& env = *m_options.environment;
    const std::int64_t index = transfer->nextChunkIndex;
    // Armed before the send, because the acknowledgement can arrive while sendFileChunk is still
    // suspended.
    transfer->ack.arm(index);
    // The length is taken now because the bytes are moved into the send, and it is needed
    // afterwards for the count.
    const qsizetype length = bytes.size();
    // The offset is the folder-wide byte count before this chunk, and the index also runs on
    // across files. With files of 10 and 20 bytes that each fit in one chunk, chunk 0 goes out at
    // offset 0 and chunk 1 at offset 10.
    const bool sent = co_await env.sendFileChunk(transfer->contactId, transfer->transferId, index, transfer->sentBytes,
                                                 std::move(bytes));
    if (!alive)
        co_return;
    if (!sent) {
        transfer->ack.clear();
        throw FolderSendError{QStringLiteral("Folder chunk send failed")};
    }
    const bool slow = env.isSlowPeer(transfer->contactId);
    const FolderChunkAckWait::Outcome outcome = co_await transfer->ack.awaitOrPace(index, slow, m_options.timings);
    if (!alive)
        co_return;
    // A wait released by a cancel or a lost link is no acknowledgement: nothing is counted or
    // reported, so the status its canceller set stays.
    if (transfer->cancelled)
        throw FolderSendError{kCancelledText};
    if (outcome == FolderChunkAckWait::Outcome::timedOut) {
        TransferDebugLog::tx(QStringLiteral("ack_timeout"), transfer->contactId, transfer->transferId,
                             {{QStringLiteral("chunk"), static_cast<long long>(index)},
                              {QStringLiteral("slowPeer"), slow},
                              {QStringLiteral("ackKnown"), transfer->ack.mode() == true}});
        throw FolderSendError{QStringLiteral("Chunk ack timeout")};
    }
    // Both counters advance only after the wait has ended well, so sentBytes leaves out a chunk
    // that failed or timed out. The next chunk takes its index and offset from here, and a failure
    // reports this value as the transferred bytes.
    transfer->nextChunkIndex = index + 1;
    transfer->sentBytes += length;
    TransferDebugLog::progress(QStringLiteral("TX"), transfer->transferId, transfer->contactId, transfer->sentBytes,
                               transfer->totalBytes, index);
    env.reportProgress(transfer->contactId, transfer->transferId, transfer->sentBytes, TransferStatus::sending);
}
