/*
 * Receives large files chunk by chunk, appending each to a partial file and mirroring the progress
 * into the message history. start() puts a record into m_records, chunk() checks, writes and
 * acknowledges, and complete() compares the lengths and answers the sender. The handle functions
 * queue these coroutines on m_chain under the transfer's key. A transfer can end while a coroutine
 * is suspended, so code that goes on after a co_await checks the m_alive token, and holds() where
 * it needs its record to be the current one.
 */
#include "state/transfers/chunked/incoming_chunked_receiver.h"

#include <QDir>
#include <QFileInfo>

#include "models/transfer_direction.h"
#include "models/transfer_ranges.h"
#include "state/files/managed_folders.h"
#include "state/history/message_history_port.h"
#include "state/transfers/chunk_payload.h"
#include "state/transfers/chunked/chunked_transfer_env.h"
#include "state/transfers/chunked/transfer_waiter.h"
#include "state/transfers/decision_reasons.h"
#include "state/transfers/received_files.h"
#include "state/transfers/transfer_seams.h"
#include "utils/transfer_debug_log.h"

namespace {

using DecisionReasons::kReceiveFailed;
// Base64 of the largest chunk accepted, so an oversized payload is refused before it is decoded.
constexpr qsizetype kMaxPayloadChars = ((IncomingChunkedReceiver::kMaxChunkBytes + 2) / 3) * 4;

// The rule every received name follows: a nameless file is "file", a name too long is refused.
std::optional<QString> acceptableName(const QString& name) {
    return ReceivedFiles::sanitizedName(name);
}

// The comparison is strict: a file of exactly kInlineLimitBytes is not a chunked one, and a
// message without a size counts as 0 bytes and is not one either.
bool isChunkedFileMessage(const TransferMessage& message) {
    return message.direction == TransferDirection::incoming && message.kind != TransferKind::text &&
           message.kind != TransferKind::clipboard && message.kind != TransferKind::folderZip &&
           message.bytes.value_or(0) > IncomingChunkedReceiver::kInlineLimitBytes;
}

// A chunked file of the peer's that arrived whole: kept, or held for the user's decision.
bool holdsWhole(const TransferMessage& message) {
    return isChunkedFileMessage(message) &&
           (message.status == TransferStatus::received || message.status == TransferStatus::pending);
}

} // namespace

IncomingChunkedReceiver::IncomingChunkedReceiver(ChunkedTransferEnv& env) : m_env(env) {}

IncomingChunkedReceiver::~IncomingChunkedReceiver() {
    dispose();
}

void IncomingChunkedReceiver::dispose() {
    // Invalidated first, so a coroutine or timer that wakes up later finds its token dead and
    // leaves this object alone.
    m_alive.clear();
    m_chain.clear();
    // Partial files stay on disk; their messages come back "failed" at the next load.
    for (const auto& record : std::as_const(m_records)) {
        if (record->sink) {
            record->sink->close();
        }
    }
    m_records.clear();
}

QString IncomingChunkedReceiver::transferKey(const QString& peerId, const QString& transferId) {
    // The peer is part of the key, so two peers may use the same transfer id without touching each
    // other's files.
    return peerId + QStringLiteral("::") + transferId;
}

bool IncomingChunkedReceiver::hasTransfer(const QString& peerId, const QString& transferId) const {
    return m_records.contains(transferKey(peerId, transferId));
}

// The pointer is borrowed: null for an unknown transfer, and good for no longer than the record
// itself is held.
const IncomingChunkedRecord* IncomingChunkedReceiver::record(const QString& peerId, const QString& transferId) const {
    const auto found = m_records.value(transferKey(peerId, transferId));
    return found.get();
}

int IncomingChunkedReceiver::transferCountForPeer(const QString& peerId) const {
    int count = 0;
    for (const auto& record : m_records) {
        count += record->peerId == peerId ? 1 : 0;
    }
    return count;
}

void IncomingChunkedReceiver::armIdleTimer(const RecordPtr& record) {
    const QString key = transferKey(record->peerId, record->transferId);
    // Assigned over the previous timer, so each accepted chunk starts the idle time anew. The
    // callback holds the record weakly, because the record owns the timer and a shared pointer
    // would keep both alive in a circle.
    record->idleTimer = m_env.timers().after(
        m_env.incomingIdleTimeoutMs(),
        [this, alive = m_alive.token(), key, weak = std::weak_ptr<IncomingChunkedRecord>(record)]() {
            const RecordPtr held = weak.lock();
            // The record may have ended, been replaced by a new start or been paused since the
            // timer was set; none of these is a silent sender.
            if (!alive || !held || !holds(key, held) || held->paused) {
                return;
            }
            TransferDebugLog::rx(QStringLiteral("idle_timeout"), {}, held->peerId, held->transferId);
            // A silent sender is treated as a lost link: what arrived stays for a resume.
            m_records.remove(key);
            // A timer callback cannot wait, so the task runs on by itself. The record has already
            // left the map, so packets that arrive during the save find no running transfer.
            auto interrupting = markInterrupted(held);
            Q_UNUSED(interrupting)
        });
}

void IncomingChunkedReceiver::enqueue(const QString& peerId, const QString& transferId, SerialChain::Step step) {
    m_chain.enqueue(transferKey(peerId, transferId), std::move(step));
}

void IncomingChunkedReceiver::handleStart(const QString& peerId, const FileTransferEvent& event) {
    // The peer id and the event are captured by value, since the step may run long after this call
    // has returned. The handlers below do the same.
    enqueue(peerId, event.id, [this, peerId, event]() { return start(peerId, event); });
}

void IncomingChunkedReceiver::handleChunk(const QString& peerId, const FileTransferEvent& event) {
    enqueue(peerId, event.id, [this, peerId, event]() { return chunk(peerId, event); });
}

void IncomingChunkedReceiver::handleComplete(const QString& peerId, const FileTransferEvent& event) {
    enqueue(peerId, event.id, [this, peerId, event]() { return complete(peerId, event); });
}

void IncomingChunkedReceiver::handlePause(const QString& peerId, const FileTransferEvent& event) {
    enqueue(peerId, event.id, [this, peerId, event]() { return pause(peerId, event); });
}

void IncomingChunkedReceiver::handleResume(const QString& peerId, const FileTransferEvent& event) {
    enqueue(peerId, event.id, [this, peerId, event]() { return answerResume(peerId, event); });
}

QCoro::Task<void> IncomingChunkedReceiver::drain(QString peerId, QString transferId) {
    // Queues an empty step behind those already waiting; once it has run, they are done.
    auto done = m_chain.run(transferKey(peerId, transferId), []() -> QCoro::Task<void> { co_return; });
    co_await done;
}

void IncomingChunkedReceiver::notifyReceiveFailed(const QString& peerId, const QString& transferId) {
    // Keeps the set bounded. Forgetting its entries costs at most another answer to a transfer
    // that already had one.
    if (m_answeredFailed.size() >= kMaxAnsweredFailed) {
        m_answeredFailed.clear();
    }
    // Remembered so that chunks still on their way after the failure do not each draw another
    // answer; a new start or an answered resume removes the entry.
    m_answeredFailed.insert(transferKey(peerId, transferId));
    auto writing = m_env.sendMessageDecision(peerId, transferId, false, kReceiveFailed);
    Q_UNUSED(writing)
}

QCoro::Task<bool> IncomingChunkedReceiver::saveAndAnnounce(QString peerId, QString transferId) {
    const auto alive = m_alive.token();
    auto saving = m_env.history().saveMessageAndWait(peerId, transferId);
    const bool saved = co_await saving;
    // The receiver may have been disposed during the save. False then does not mean a failed save,
    // so callers check their own token before they act on it.
    if (!alive) {
        co_return false;
    }
    m_env.refreshStorageStats();
    // Announced even when the save failed, because the message in memory has changed; the return
    // value tells whether the record reached the disk.
    m_env.announce(peerId, transferId);
    co_return saved;
}

void IncomingChunkedReceiver::showNotStored(const QString& peerId, const QString& transferId) {
    // Read afresh, since the message may have been deleted during the save; writing back an older
    // copy could undo later changes.
    const auto current = m_env.history().messageFor(peerId, transferId);
    if (!current || current->direction != TransferDirection::incoming) {
        return;
    }
    TransferDebugLog::rx(QStringLiteral("record_not_stored"), {}, peerId, transferId);
    // Failed, as a restart shows a transfer whose end was never recorded; what arrived stays for a resume.
    m_env.history().replaceMessage(peerId, transferId, current->copyWith({.status = TransferStatus::failed}));
    m_env.history().requestSave();
    m_env.announce(peerId, transferId);
}

void IncomingChunkedReceiver::closeAndDelete(IncomingChunkedRecord& record) {
    // Closed before the removal, as some platforms refuse to delete an open file.
    if (record.sink) {
        record.sink->close();
        record.sink.reset();
    }
    // A symbolic link is left where it is, and a failed removal is logged without stopping the
    // caller, which still has to mark the message.
    if (!record.path.isEmpty() && QFileInfo(record.path).isSymLink() == false && QFileInfo::exists(record.path)) {
        if (!m_env.managedFolders().removePath(record.path)) {
            TransferDebugLog::rx(QStringLiteral("partial_not_removed"), {{QStringLiteral("path"), record.path}},
                                 record.peerId, record.transferId);
        }
    }
}

QCoro::Task<void> IncomingChunkedReceiver::start(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    // An incomplete start is dropped without an answer; past this point the four fields can be
    // dereferenced.
    if (!event.kind || !event.fileName || !event.bytes || !event.timestamp) {
        co_return;
    }
    const QString key = transferKey(peerId, event.id);
    // A new start for a running transfer means the sender begins again: the partial file is
    // deleted and counting restarts at zero.
    if (m_records.contains(key)) {
        discard(key);
    } else if (const auto kept = m_env.history().messageFor(peerId, event.id);
               kept && kept->direction == TransferDirection::incoming &&
               (kept->status == TransferStatus::received || kept->status == TransferStatus::pending)) {
        // The same file again (the peer never heard the answer): the file kept stays the one file
        // of its message. A whole one gets the answer again; one held for the user waits for them.
        if (kept->status == TransferStatus::received) {
            auto deciding = m_env.sendMessageDecision(peerId, event.id, true, std::nullopt);
            co_await deciding;
        }
        co_return;
    }
    const QString folder = m_env.incomingDirectoryFor(*event.kind);
    const auto name = acceptableName(*event.fileName);
    // Unknown free space refuses nothing, and a file that fits exactly is taken. Should the disk
    // fill up later, the write in chunk() fails instead.
    const auto freeBytes = m_env.freeBytesAt(folder);
    QString refusal;
    if (!name) {
        refusal = QStringLiteral("bad_name");
    } else if (!TransferRanges::isFileSize(*event.bytes)) {
        refusal = QStringLiteral("bad_size");
    } else if (freeBytes && *freeBytes < *event.bytes) {
        refusal = QStringLiteral("no_space");
    }
    // Created before anything is recorded, so a folder that cannot be written to ends in the same
    // refusal path as a bad name or a lack of space.
    std::unique_ptr<QFile> sink;
    if (refusal.isEmpty()) {
        sink = ReceivedFiles::createUnique(folder, *name);
        if (!sink) {
            refusal = QStringLiteral("create_failed");
        }
    }
    if (!refusal.isEmpty()) {
        TransferDebugLog::rx(QStringLiteral("start_refused"),
                             {{QStringLiteral("reason"), refusal}, {QStringLiteral("bytes"), event.bytes}}, peerId,
                             event.id);
        // A size no file system holds is refused without a trace; any other refusal is shown.
        if (refusal != QLatin1String("bad_size")) {
            auto recording = recordRefusedStart(peerId, event);
            co_await recording;
        }
        if (alive) {
            notifyReceiveFailed(peerId, event.id);
        }
        co_return;
    }
    auto record = std::make_shared<IncomingChunkedRecord>();
    record->peerId = peerId;
    record->transferId = event.id;
    record->kind = *event.kind;
    // The name is kept as sent for display; the file on disk has the sanitized, unique name found
    // in path.
    record->fileName = *event.fileName;
    record->declaredBytes = *event.bytes;
    record->path = sink->fileName();
    record->sink = std::move(sink);
    record->timestamp = *event.timestamp;
    // In the map before the first co_await below, so a lost link or a stop during the save already
    // finds the transfer.
    m_records.insert(key, record);
    m_answeredFailed.remove(key);
    armIdleTimer(record);

    TransferMessage message;
    message.id = event.id;
    message.contactId = peerId;
    message.kind = record->kind;
    message.direction = TransferDirection::incoming;
    message.timestamp = record->timestamp;
    message.status = TransferStatus::receiving;
    message.fileName = record->fileName;
    message.bytes = record->declaredBytes;
    message.localPath = record->path;
    message.transferredBytes = 0;
    m_env.addIncomingMessage(message);
    m_env.transferStarted(message);
    auto saving = saveAndAnnounce(peerId, event.id);
    const bool saved = co_await saving;
    // When the record is no longer held, whoever removed it has dealt with its file and message,
    // and touching them again could harm a newer transfer of the same id.
    if (!alive || saved || !holds(key, record)) {
        co_return;
    }
    // A file whose message a restart would not know is not received at all.
    m_records.remove(key);
    // The message loses its path below along with the file, so it does not point at something
    // deleted.
    closeAndDelete(*record);
    if (const auto current = m_env.history().messageFor(peerId, event.id)) {
        TransferMessageChanges changes;
        changes.status = TransferStatus::failed;
        changes.clearLocalPath = true;
        m_env.history().replaceMessage(peerId, event.id, current->copyWith(changes));
        m_env.history().requestSave();
        m_env.announce(peerId, event.id);
    }
    notifyReceiveFailed(peerId, event.id);
}

QCoro::Task<void> IncomingChunkedReceiver::recordRefusedStart(QString peerId, FileTransferEvent event) {
    // The user learns of a file that could not be taken, as of one that failed on its way; a
    // message of ours, or a finished or held one of the peer, is never replaced by it.
    const auto existing = m_env.history().messageFor(peerId, event.id);
    if (existing && (existing->direction != TransferDirection::incoming ||
                     existing->status == TransferStatus::received || existing->status == TransferStatus::pending)) {
        co_return;
    }
    TransferMessage message;
    message.id = event.id;
    message.contactId = peerId;
    message.kind = *event.kind;
    message.direction = TransferDirection::incoming;
    message.timestamp = *event.timestamp;
    message.status = TransferStatus::failed;
    message.fileName = *event.fileName;
    // The name is checked before the size, so a start with a bad name and a negative size gets
    // this far; its message is then left without a size.
    if (*event.bytes >= 0) {
        message.bytes = *event.bytes;
    }
    message.transferredBytes = 0;
    m_env.addIncomingMessage(message);
    auto saving = saveAndAnnounce(peerId, event.id);
    co_await saving;
}

void IncomingChunkedReceiver::answerNotRunning(const QString& peerId, const QString& transferId) {
    // One answer per failure is enough: a sender with ten chunks under way would otherwise get
    // ten.
    if (m_answeredFailed.contains(transferKey(peerId, transferId))) {
        return;
    }
    const auto message = m_env.history().messageFor(peerId, transferId);
    // Unknown ids and outgoing messages get no answer. Neither do received or pending files, for
    // which a failure would contradict the file held here.
    if (message && message->direction == TransferDirection::incoming && message->status != TransferStatus::received &&
        message->status != TransferStatus::pending) {
        notifyReceiveFailed(peerId, transferId);
    }
}

QCoro::Task<void> IncomingChunkedReceiver::chunk(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    // The text is required even when the link has decoded the payload already, because its length
    // is checked below.
    if (!event.chunkIndex || !event.payloadBase64) {
        co_return;
    }
    const QString key = transferKey(peerId, event.id);
    // This shared copy keeps the record alive across the awaits even if the map drops it.
    const RecordPtr record = m_records.value(key);
    if (!record) {
        answerNotRunning(peerId, event.id);
        co_return;
    }
    // A chunk for a paused transfer shows that the sender went on, so it resumes without a
    // separate packet.
    if (record->paused) {
        record->paused = false;
        m_env.history().updateMessageStatus(peerId, event.id, TransferStatus::receiving, record->receivedBytes);
    }
    QString fault;
    // Unless the link decoded it, decoded into the transfer's own buffer: a run of chunks reuses one
    // allocation.
    std::optional<QByteArrayView> decoded;
    // Chunks have to join without gap or repeat: with 1000 bytes held, offset 1000 is the one
    // accepted. A missing offset becomes -1, which matches no count.
    if (event.offset.value_or(-1) != record->receivedBytes) {
        fault = QStringLiteral("offset_mismatch");
    } else if (*event.chunkIndex < 0 || *event.chunkIndex >= TransferRanges::kMaxFileBytes) {
        fault = QStringLiteral("bad_chunk_index"); // no file has this many chunks
    } else if (event.payloadBase64->size() > kMaxPayloadChars) {
        fault = QStringLiteral("chunk_too_large");
    } else if (decoded = chunkPayloadBytes(event, record->chunkBuffer); !decoded) {
        fault = QStringLiteral("bad_payload");
    } else if (decoded->size() > kMaxChunkBytes) {
        // The limit on the text is rounded up to whole groups of three bytes, so up to two bytes
        // too many can pass it; this test is exact.
        fault = QStringLiteral("chunk_too_large");
    } else if (record->receivedBytes + decoded->size() > record->declaredBytes) {
        fault = QStringLiteral("past_declared_size");
    }
    // A view into the event or the record's chunkBuffer, both of which this coroutine keeps alive;
    // empty when a check failed before decoding.
    const QByteArrayView bytes = decoded.value_or(QByteArrayView());
    // Nothing is written once a fault is set. The flush moves the bytes out of the program's
    // buffer before they are acknowledged, so a crash of the program does not lose bytes the
    // sender believes delivered.
    if (fault.isEmpty() &&
        (record->sink->write(bytes.data(), bytes.size()) != bytes.size() || !record->sink->flush())) {
        fault = QStringLiteral("write_failed");
    }
    if (!fault.isEmpty()) {
        TransferDebugLog::rx(QStringLiteral("chunk_refused"),
                             {{QStringLiteral("reason"), fault},
                              {QStringLiteral("chunk"), event.chunkIndex},
                              {QStringLiteral("offset"), event.offset},
                              {QStringLiteral("received"), static_cast<long long>(record->receivedBytes)}},
                             peerId, event.id);
        // Any fault ends the whole transfer and deletes the partial file; a single chunk is not
        // asked for again.
        auto failing = fail(peerId, event.id, true);
        co_await failing;
        co_return;
    }
    // Raised after the write has succeeded, as this count is also the offset expected next and the
    // one a resume is answered with.
    record->receivedBytes += bytes.size();
    record->nextChunkIndex = *event.chunkIndex + 1;
    armIdleTimer(record);
    TransferDebugLog::progress(QStringLiteral("RX"), event.id, peerId, record->receivedBytes, record->declaredBytes,
                               *event.chunkIndex, record->fileName);
    m_env.history().updateMessageProgress(peerId, event.id, record->receivedBytes, TransferStatus::receiving);
    // Carries the new total, not the chunk's own offset: 500 bytes at offset 1000 are acknowledged
    // with 1500.
    auto acking = m_env.sendFileChunkAck(peerId, event.id, *event.chunkIndex, record->receivedBytes);
    const bool written = co_await acking;
    if (!alive) {
        co_return;
    }
    // If a lost link has interrupted the transfer during the await, the record is no longer held
    // and its partial file stays for a resume. Otherwise the unsent acknowledgement fails the
    // transfer.
    if (!written && holds(key, record)) {
        auto failing = fail(peerId, event.id, true);
        co_await failing;
    }
}

QCoro::Task<void> IncomingChunkedReceiver::complete(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    const QString key = transferKey(peerId, event.id);
    // Taken out at once, so a second complete or the idle timer finds no running transfer while
    // this one is being finished.
    const RecordPtr record = m_records.take(key);
    if (!record) {
        answerNotRunning(peerId, event.id);
        co_return;
    }
    if (record->paused) {
        // A paused file is not finished by this packet: the record goes back unchanged and waits
        // for a resume or the next chunk.
        m_records.insert(key, record);
        co_return;
    }
    if (!m_env.history().messageFor(peerId, event.id)) {
        // Its start made the message: it was removed meanwhile, and the file goes with it.
        closeAndDelete(*record);
        TransferDebugLog::clear(event.id);
        notifyReceiveFailed(peerId, event.id);
        co_return;
    }
    // Closed before its size is read, so the length on disk covers everything written.
    record->sink->close();
    const std::int64_t length = QFileInfo(record->path).size();
    record->sink.reset();
    // Both the file on disk and the running count have to match the declared size: a complete
    // after 900 of 1000 bytes fails and deletes the file.
    if (length != record->declaredBytes || record->receivedBytes != record->declaredBytes) {
        TransferDebugLog::rx(QStringLiteral("length_mismatch"),
                             {{QStringLiteral("length"), static_cast<long long>(length)},
                              {QStringLiteral("declared"), static_cast<long long>(record->declaredBytes)}},
                             peerId, event.id);
        auto failing = markFailed(record, true);
        co_await failing;
        co_return;
    }
    // With confirmation the message becomes pending and no decision goes out below; the sender's
    // answer then waits for the user.
    const bool confirm = m_env.requiresReceiveConfirmation(peerId);
    const auto current = m_env.history().messageFor(peerId, event.id);
    if (current) {
        TransferMessageChanges changes;
        changes.status = confirm ? TransferStatus::pending : TransferStatus::received;
        changes.localPath = record->path;
        changes.bytes = record->declaredBytes;
        changes.transferredBytes = record->declaredBytes;
        const TransferMessage done = current->copyWith(changes);
        m_env.history().replaceMessage(peerId, event.id, done);
        if (record->kind == TransferKind::image || record->kind == TransferKind::video) {
            m_env.cachePreview(done);
        }
    }
    TransferDebugLog::clear(event.id);
    // Saved before the sender is told, because a positive decision promises a file that this side
    // still knows after a restart.
    auto saving = saveAndAnnounce(peerId, event.id);
    const bool saved = co_await saving;
    if (!alive) {
        co_return;
    }
    if (!saved) {
        // The file itself stays and the message keeps its path, so a later resume can reopen it
        // with every byte already held.
        showNotStored(peerId, event.id);
        notifyReceiveFailed(peerId, event.id);
        co_return;
    }
    if (confirm) {
        co_return;
    }
    if (const auto now = m_env.history().messageFor(peerId, event.id);
        !now || now->status != TransferStatus::received) {
        co_return; // deleted or recalled meanwhile: nothing it would promise is here
    }
    auto deciding = m_env.sendMessageDecision(peerId, event.id, true, std::nullopt);
    co_await deciding;
}

QCoro::Task<void> IncomingChunkedReceiver::pause(QString peerId, FileTransferEvent event) {
    if (const RecordPtr record = m_records.value(transferKey(peerId, event.id))) {
        record->paused = true;
        // A pause may last any time, so the idle timer stops; the next chunk or an answered resume
        // sets it again.
        record->idleTimer.reset();
        m_env.history().updateMessageStatus(peerId, event.id, TransferStatus::paused, record->receivedBytes);
        co_return;
    }
    // Without a running transfer only an unfinished file of this peer can be paused; a finished
    // one keeps its status.
    const auto message = m_env.history().messageFor(peerId, event.id);
    if (message && isChunkedFileMessage(*message) &&
        (message->status == TransferStatus::receiving || message->status == TransferStatus::failed)) {
        m_env.history().updateMessageStatus(peerId, event.id, TransferStatus::paused);
    }
    co_return;
}

QCoro::Task<void> IncomingChunkedReceiver::answerResume(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    const QString key = transferKey(peerId, event.id);
    RecordPtr record = m_records.value(key);
    if (!record) {
        const auto message = m_env.history().messageFor(peerId, event.id);
        if (message && holdsWhole(*message)) {
            // Its sender never heard the end (the answer was lost): it hears that this side holds
            // every byte, sends its "fileComplete" and ends as sent. Nothing here is reopened.
            TransferDebugLog::rx(QStringLiteral("resume_held_whole"), {}, peerId, event.id);
            // The size is present here: holdsWhole() demands more than the inline limit, and a
            // missing size counts as 0.
            auto answering = m_env.sendFileResume(peerId, event.id, *message->bytes);
            co_await answering;
            co_return;
        }
        // Only an unfinished chunked file of this peer is reopened; a received, pending, rejected
        // or cancelled one never is, so a peer cannot append to a finished file.
        if (!message || !isChunkedFileMessage(*message) ||
            (message->status != TransferStatus::failed && message->status != TransferStatus::paused &&
             message->status != TransferStatus::receiving)) {
            // The refusal is logged and the peer gets no answer.
            TransferDebugLog::rx(QStringLiteral("resume_refused"), {}, peerId, event.id);
            co_return;
        }
        record = reopenOrCreate(*message);
        if (!record) {
            TransferDebugLog::rx(QStringLiteral("resume_refused"), {{QStringLiteral("reason"), "file"}}, peerId,
                                 event.id);
            co_return;
        }
        m_records.insert(key, record);
    }
    // The transfer runs again, so a later failure has to be answerable once more.
    m_answeredFailed.remove(key);
    record->paused = false;
    armIdleTimer(record);
    m_env.history().updateMessageStatus(peerId, event.id, TransferStatus::receiving, record->receivedBytes);
    // Tells the sender where to go on: with 3000 of 10000 bytes kept it is 3000, exactly the
    // offset chunk() will then demand. A transfer that was still running answers with its current
    // count.
    auto answering = m_env.sendFileResume(peerId, event.id, record->receivedBytes);
    co_await answering;
}

// Continues the partial file the message points at, or starts an empty one when that file is gone.
// A null result refuses the resume and leaves the message as it was.
IncomingChunkedReceiver::RecordPtr IncomingChunkedReceiver::reopenOrCreate(const TransferMessage& message) {
    auto record = std::make_shared<IncomingChunkedRecord>();
    record->peerId = message.contactId;
    record->transferId = message.id;
    record->kind = message.kind;
    record->timestamp = message.timestamp;
    record->declaredBytes = message.bytes.value_or(0);
    const QString path = message.localPath.value_or(QString());
    if (!path.isEmpty() && QFileInfo::exists(path)) {
        // Appending only inside the receive folders, never through a link.
        if (!m_env.managedFolders().contains(path) || !QFileInfo(path).isFile()) {
            return nullptr;
        }
        auto sink = std::make_unique<QFile>(path);
        // Append keeps the bytes already there; WriteOnly alone would truncate the file.
        if (!sink->open(QIODevice::WriteOnly | QIODevice::Append)) {
            return nullptr;
        }
        // The length on disk decides, not the progress in the history, which may be older than the
        // last write.
        record->receivedBytes = sink->size();
        // An equal length is fine, as the sender then has just its complete left to send; a longer
        // file cannot be the start of this one.
        if (record->receivedBytes > record->declaredBytes) {
            return nullptr;
        }
        record->fileName = message.fileName.value_or(m_env.unnamedFileName());
        record->path = path;
        record->sink = std::move(sink);
        // Rounds down to whole chunks: two and a half chunks held give index 2.
        record->nextChunkIndex = record->receivedBytes / kChunkBytes;
        return record;
    }
    if (!message.fileName || message.fileName->isEmpty()) {
        return nullptr;
    }
    const auto name = acceptableName(*message.fileName);
    if (!name) {
        return nullptr;
    }
    auto sink = ReceivedFiles::createUnique(m_env.incomingDirectoryFor(message.kind), *name);
    if (!sink) {
        return nullptr;
    }
    record->fileName = *message.fileName;
    record->path = sink->fileName();
    record->sink = std::move(sink);
    // The old path leads nowhere, so the message has to take the new one and a progress of zero;
    // the next resume looks for the file by this path.
    TransferMessageChanges changes;
    changes.localPath = record->path;
    changes.status = TransferStatus::receiving;
    changes.transferredBytes = 0;
    m_env.history().replaceMessage(message.contactId, message.id, message.copyWith(changes));
    return record;
}

QCoro::Task<void> IncomingChunkedReceiver::fail(QString peerId, QString transferId, bool notifyPeer) {
    // Taken from the map before anything is awaited, so no later chunk writes to a file that is
    // being deleted.
    const RecordPtr record = m_records.take(transferKey(peerId, transferId));
    // Without a record there is no file to remove here, but the message is still marked as failed.
    if (!record) {
        m_env.history().updateMessageStatus(peerId, transferId, TransferStatus::failed);
        if (notifyPeer) {
            notifyReceiveFailed(peerId, transferId);
        }
        co_return;
    }
    auto failing = markFailed(record, notifyPeer);
    co_await failing;
}

QCoro::Task<void> IncomingChunkedReceiver::markFailed(RecordPtr record, bool notifyPeer) {
    const auto alive = m_alive.token();
    // Unlike markInterrupted(), this deletes what arrived and clears the path, so a resume after a
    // fault starts with a new, empty file.
    closeAndDelete(*record);
    if (const auto current = m_env.history().messageFor(record->peerId, record->transferId)) {
        TransferMessageChanges changes;
        changes.status = TransferStatus::failed;
        // The message still shows how far the transfer came, although those bytes are gone.
        changes.transferredBytes = record->receivedBytes;
        changes.bytes = record->declaredBytes;
        changes.clearLocalPath = true;
        changes.clearPayloadBase64 = true;
        changes.attachments = QList<TransferAttachment>{};
        changes.folderFiles = QList<TransferFileRecord>{};
        m_env.history().replaceMessage(record->peerId, record->transferId, current->copyWith(changes));
    }
    TransferDebugLog::clear(record->transferId);
    auto saving = saveAndAnnounce(record->peerId, record->transferId);
    co_await saving;
    // The failure is stored first and then sent, and skipped when the sender itself caused the
    // end.
    if (alive && notifyPeer) {
        notifyReceiveFailed(record->peerId, record->transferId);
    }
}

void IncomingChunkedReceiver::discard(const QString& key) {
    // Touches neither the history nor the peer; callers set the message themselves. An unknown key
    // does nothing.
    if (const RecordPtr record = m_records.take(key)) {
        closeAndDelete(*record);
    }
}

QCoro::Task<void> IncomingChunkedReceiver::stopForSenderDecision(QString peerId, QString transferId,
                                                                 std::optional<QString> reason) {
    if (reason == QStringLiteral("cancelled")) {
        // Asked before discard(), which removes the record. Without a running transfer the message
        // stays as it is, so a finished file is not turned into a cancelled one.
        const bool running = m_records.contains(transferKey(peerId, transferId));
        discard(transferKey(peerId, transferId));
        const auto message = m_env.history().messageFor(peerId, transferId);
        if (running && message) {
            TransferMessageChanges changes;
            changes.status = TransferStatus::cancelled;
            changes.clearLocalPath = true;
            m_env.history().replaceMessage(peerId, transferId, message->copyWith(changes));
            auto saving = saveAndAnnounce(peerId, transferId);
            co_await saving;
        }
        co_return;
    }
    if (m_records.contains(transferKey(peerId, transferId))) {
        // The decision came from the peer, so it is not notified in return.
        auto failing = fail(peerId, transferId, false);
        co_await failing;
    }
}

int IncomingChunkedReceiver::interruptPeer(const QString& peerId) {
    // Collected first and marked afterwards: markInterrupted() runs at once up to its first
    // suspension and calls out to the history, which must not happen while m_records is being
    // iterated.
    QList<RecordPtr> interrupted;
    for (auto it = m_records.begin(); it != m_records.end();) {
        if (it.value()->peerId == peerId) {
            interrupted.append(it.value());
            it = m_records.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& record : std::as_const(interrupted)) {
        auto marking = markInterrupted(record);
        Q_UNUSED(marking)
    }
    return static_cast<int>(interrupted.size());
}

QCoro::Task<void> IncomingChunkedReceiver::markInterrupted(RecordPtr record) {
    const auto alive = m_alive.token();
    // Closed but not deleted: the partial file is what a resume appends to.
    if (record->sink) {
        record->sink->close();
        record->sink.reset();
    }
    if (const auto current = m_env.history().messageFor(record->peerId, record->transferId)) {
        TransferMessageChanges changes;
        // Failed together with a kept path is a state that answerResume() accepts, and
        // reopenOrCreate() then finds the file by that path.
        changes.status = TransferStatus::failed;
        changes.transferredBytes = record->receivedBytes;
        changes.localPath = record->path;
        m_env.history().replaceMessage(record->peerId, record->transferId, current->copyWith(changes));
    }
    auto saving = saveAndAnnounce(record->peerId, record->transferId);
    co_await saving;
    // After an idle timeout the link may still work, so the sender is told that this side has
    // stopped; its resume can start the transfer again.
    if (alive) {
        notifyReceiveFailed(record->peerId, record->transferId);
    }
}
