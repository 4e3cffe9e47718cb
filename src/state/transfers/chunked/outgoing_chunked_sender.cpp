/*
 * Sends each file as a start notice, a run of chunks that each wait for an acknowledgement or a
 * pace, and a completion notice. New sends and resumes enter runLoop, which drives loopBody,
 * readPass and sendChunk over one shared record. Pause, cancel and peer events do not end a loop
 * directly: they set flags on the record and release its wait, and the loop leaves at its next
 * check. The record outlives a stopped or failed run, so a resume can continue from sentBytes.
 * Tokens from m_alive tell a coroutine after a suspension that the sender is gone.
 */
#include "state/transfers/chunked/outgoing_chunked_sender.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>

#include "models/transfer_direction.h"
#include "state/history/message_history_port.h"
#include "state/transfers/chunked/chunked_transfer_env.h"
#include "state/transfers/decision_reasons.h"
#include "utils/clock.h"
#include "utils/transfer_debug_log.h"

namespace {

using DecisionReasons::kReceiveFailed;
using DecisionReasons::kCancelled;

// Monotonic time for measuring durations. Its starting point is arbitrary, so only differences
// between two readings mean anything.
std::int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Text and clipboard messages are excluded because they have no chunk loop to pause, resume or
// cancel. Every other outgoing kind counts as a file.
bool isFileMessage(const TransferMessage& message) {
    return message.direction == TransferDirection::outgoing && message.kind != TransferKind::text &&
           message.kind != TransferKind::clipboard;
}

} // namespace

OutgoingChunkedSender::OutgoingChunkedSender(ChunkedTransferEnv& env) : m_env(env) {}

OutgoingChunkedSender::~OutgoingChunkedSender() {
    dispose();
}

void OutgoingChunkedSender::dispose() {
    // Cleared before the waiters are released, so a coroutine that wakes up because of the release
    // already sees a dead token and leaves without using the sender.
    m_alive.clear();
    // Loops still waiting stop at their next check; their waiters let them go now.
    for (const auto& record : std::as_const(m_records)) {
        record->cancelled = true;
        record->ack->release();
        if (record->resumeWaiter) {
            record->resumeWaiter->settle(WaitOutcome::released);
        }
    }
}

// Returns a list of shared pointers, so the caller can work through the records even if one of
// them leaves m_records meanwhile.
QList<std::shared_ptr<OutgoingChunkedRecord>> OutgoingChunkedSender::recordsForPeer(const QString& peerId) const {
    QList<RecordPtr> found;
    for (const auto& record : m_records) {
        if (record->contactId == peerId) {
            found.append(record);
        }
    }
    return found;
}

QCoro::Task<bool> OutgoingChunkedSender::sendFileInChunks(QString contactId, QString messageId,
                                                          SelectedTransferFile file, TransferKind kind) {
    const QFileInfo info(file.path);
    // An empty file is refused along with a missing one or a directory, since a transfer needs at
    // least one byte to form a chunk. The failure is shown as a message of its own, because no
    // record exists yet.
    if (!info.exists() || !info.isFile() || info.size() < 1) {
        m_env.addFailedFileMessage(contactId, file, kind);
        co_return false;
    }
    // The size on disk is what is announced and read.
    file.bytes = info.size();

    TransferMessage message;
    message.id = messageId;
    message.contactId = contactId;
    message.kind = kind;
    message.direction = TransferDirection::outgoing;
    message.status = TransferStatus::sending;
    message.fileName = file.name;
    message.bytes = file.bytes;
    // The message remembers the original file where there is one, while the loop reads from
    // file.path, which may be a different copy.
    message.localPath = file.originalPath.value_or(file.path);
    message.timestamp = DateTime::nowLocal(m_env.clock());
    const auto alive = m_alive.token();
    auto recording = m_env.addOutgoingMessage(message);
    const bool recorded = co_await recording;
    if (!alive) {
        co_return false;
    }
    // Cancelled or deleted while its record was written: it does not start.
    const auto now = m_env.history().messageFor(contactId, message.id);
    if (!now || now->status != TransferStatus::sending) {
        co_return false;
    }
    if (!recorded) {
        // A start nothing remembers would be a file the peer holds and this side forgets.
        qWarning().noquote() << "Outgoing file start not recorded, not sent:" << message.id;
        m_env.history().updateMessageStatus(contactId, message.id, TransferStatus::failed, 0);
        co_return false;
    }
    m_env.transferStarted(message);

    auto record = std::make_shared<OutgoingChunkedRecord>();
    record->contactId = contactId;
    record->transferId = message.id;
    record->file = file;
    record->kind = kind;
    record->createdAt = message.timestamp;
    // Only from here on can pause, cancel and acknowledgements find the transfer. Everything
    // before this point is stopped through the message status alone.
    m_records.insert(message.id, record);
    auto loop = runLoop(record, false);
    co_return co_await loop;
}

// The generation catches a loop that was replaced: if run 4 wakes up after run 5 has begun, its
// number no longer matches and it stops, even though the new run has cleared the paused and
// cancelled flags.
bool OutgoingChunkedSender::stopping(const RecordPtr& record, std::uint64_t generation) const {
    return record->paused || record->cancelled || record->generation != generation;
}

void OutgoingChunkedSender::setStatus(const RecordPtr& record, TransferStatus status, std::int64_t bytes) {
    m_env.history().updateMessageStatus(record->contactId, record->transferId, status, bytes);
}

// Runs at most one loop per record. With skipStart the peer already knows the file, so the run
// goes straight to the chunks.
QCoro::Task<bool> OutgoingChunkedSender::runLoop(RecordPtr record, bool skipStart) {
    // There is no suspension between this test and setting the flag, so two callers cannot both
    // get through. The second one gets false and the running loop is left undisturbed.
    if (record->running) {
        co_return false;
    }
    record->running = true;
    const std::uint64_t generation = ++record->generation;
    // Each run gets a fresh waiter, because one that was settled by an earlier run would end
    // waitForIdle at once.
    auto idle = std::make_shared<TransferWaiter>();
    record->idle = idle;
    const auto alive = m_alive.token();
    auto body = loopBody(record, skipStart, generation);
    const bool sent = co_await body;
    // Only the loop itself ends its run; a new loop may start once `idle` is settled.
    record->running = false;
    idle->settle(WaitOutcome::acknowledged);
    co_return alive&& sent;
}

// The position is stored with the failure, so a later resume can go on from there. The peer is
// told only once it may have learned of the transfer; failures before the start was written stay
// local.
void OutgoingChunkedSender::failTransfer(const RecordPtr& record, bool tellPeer) {
    setStatus(record, TransferStatus::failed, record->sentBytes);
    if (tellPeer) {
        // Not awaited: a QCoro task starts running when it is called and goes on by itself, so the
        // failure is handled without waiting for a link that may be down.
        auto notice = notifySenderAborted(record->contactId, record->transferId);
        Q_UNUSED(notice)
        m_env.checkLink(record->contactId);
    }
}

// Turns the result of each pass into the next step. A pass ends both when the file is through and
// when a stop was asked for, so the loop looks at the record again to tell the two apart.
QCoro::Task<bool> OutgoingChunkedSender::loopBody(RecordPtr record, bool skipStart, std::uint64_t generation) {
    const auto alive = m_alive.token();
    if (!skipStart) {
        auto connecting = m_env.ensureConnected(record->contactId, false);
        const bool linked = co_await connecting;
        if (!alive) {
            co_return false;
        }
        if (!linked) {
            failTransfer(record, false);
            co_return false;
        }
        auto starting = sendStartWithReconnect(record);
        const bool started = co_await starting;
        if (!alive) {
            co_return false;
        }
        if (!started) {
            failTransfer(record, false);
            co_return false;
        }
    }
    for (;;) {
        // Comes before the completion branch, so a replaced run can never announce the file as
        // complete.
        if (record->generation != generation) {
            co_return false;
        }
        if (record->sentBytes >= record->file.bytes) {
            // A pause of the last chunk does not hold "fileComplete" back; a cancel does.
            if (record->cancelled) {
                co_return false;
            }
            // Set before the write suspends, because pause() and cancel() refuse once they see it.
            // Otherwise one of them could change the status of a file the peer is just finishing.
            record->completing = true;
            auto completing = m_env.sendFileComplete(record->contactId, record->transferId);
            const bool written = co_await completing;
            if (!alive) {
                co_return false;
            }
            if (!written) {
                record->completing = false;
                failTransfer(record, true);
                co_return false;
            }
            // cancel() is refused by now, but stopForDecision() can still set this flag while the
            // completion is being written. The message is then not marked as sent.
            if (record->cancelled) {
                co_return false;
            }
            // The id may belong to a newer record by now; only this run's own entry is removed.
            if (m_records.value(record->transferId) == record) {
                m_records.remove(record->transferId);
            }
            TransferDebugLog::clear(record->transferId);
            setStatus(record, TransferStatus::sent, record->file.bytes);
            co_return true;
        }
        if (stopping(record, generation)) {
            co_return false;
        }
        auto pass = readPass(record, generation);
        const PassResult result = co_await pass;
        if (!alive) {
            co_return false;
        }
        if (result == PassResult::failed) {
            // When a stop is under way, the failure is its side effect. Whoever asked for the stop
            // sets the status, and reporting a failure here would overwrite it.
            if (!record->paused && !record->cancelled && record->generation == generation) {
                failTransfer(record, true);
            }
            co_return false;
        }
    }
}

// Tries the start up to kStartAttempts times with growing effort: the first attempt uses the link
// as it is, the second marks it disconnected and connects again, the third forces a reconnect.
QCoro::Task<bool> OutgoingChunkedSender::sendStartWithReconnect(RecordPtr record) {
    const auto alive = m_alive.token();
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (attempt > 0) {
            if (attempt == 1) {
                m_env.markLinkDisconnected(record->contactId);
            }
            auto connecting = m_env.ensureConnected(record->contactId, attempt == 2);
            const bool linked = co_await connecting;
            if (!alive) {
                co_return false;
            }
            if (!linked) {
                // A failed connection uses up an attempt, so an unreachable peer cannot keep this
                // loop going.
                continue;
            }
        }
        auto writing = m_env.sendFileStart(record->contactId, record->transferId, record->kind, record->file.name,
                                           record->file.bytes, record->createdAt);
        const bool written = co_await writing;
        if (!alive) {
            co_return false;
        }
        if (written) {
            co_return true;
        }
    }
    co_return false;
}

namespace {

// Reads `wanted` bytes at `offset` into the buffer, reusing its memory unless the link still holds it.
bool readChunkAt(QFile& file, QByteArray& buffer, std::int64_t offset, std::int64_t wanted) {
    if (!buffer.isDetached()) {
        buffer = QByteArray(); // still held by the link: a fresh one, not a copy of it
    }
    buffer.resize(wanted);
    // Reading in order leaves the file at the right position already, so a seek happens only after
    // a jump or a failed read. A short read counts as a failure: 60 bytes read where 100 were
    // wanted gives false.
    return (file.pos() == offset || file.seek(offset)) && file.read(buffer.data(), wanted) == wanted;
}

} // namespace

QCoro::Task<OutgoingChunkedSender::PassResult> OutgoingChunkedSender::readPass(RecordPtr record,
                                                                               std::uint64_t generation) {
    // Sends chunks from sentBytes until the file is through, a stop is asked for or something
    // fails. The file is opened anew for each pass and closed when the pass returns.
    const auto alive = m_alive.token();
    QFile file(record->file.path);
    if (!file.open(QIODevice::ReadOnly)) {
        TransferDebugLog::tx(QStringLiteral("read_failed"), record->contactId, record->transferId,
                             {{QStringLiteral("error"), file.errorString()}});
        co_return PassResult::failed;
    }
    // Two buffers taking turns: the chunk on the wire and the next one, read while the first waits
    // for its acknowledgement. A buffer is free again once the link has let go of its chunk.
    QByteArray buffers[2];
    // The wire line of a chunk read ahead, built while the one before it waits. Each keeps its
    // capacity: the link holds a shared copy only until it has written it.
    QByteArray lines[2];
    int current = 0;
    // Minus one means nothing is read ahead. It can match no real position, and it discards what
    // an earlier pass left, whose buffers are gone.
    record->readAheadOffset = -1;
    record->readAheadIndex = -1;
    const auto chunkSize = [&record](std::int64_t offset) {
        // The last chunk is whatever remains: a file of two and a half chunks is sent as two full
        // ones and a half.
        return std::min(kChunkBytes, record->file.bytes - offset);
    };
    const auto timedRead = [this, &file](QByteArray& buffer, std::int64_t offset, std::int64_t wanted) {
        const std::int64_t readStart = steadyMicros();
        const bool read = readChunkAt(file, buffer, offset, wanted);
        m_split.readMicros += steadyMicros() - readStart;
        return read;
    };
    while (record->sentBytes < record->file.bytes) {
        if (stopping(record, generation)) {
            co_return PassResult::ended;
        }
        const std::int64_t offset = record->sentBytes;
        const std::int64_t wanted = chunkSize(offset);
        QByteArray& chunk = buffers[current];
        // The data read ahead is used only if it fits the current position exactly. The prepared
        // line must match the index too, because the index is encoded in it; with a wrong index
        // the data may still be used, but not the line.
        const bool readAhead = record->readAheadOffset == offset && chunk.size() == wanted;
        const bool prepared = readAhead && record->readAheadIndex == record->nextChunkIndex;
        // Cleared before the chunk is sent, so if the next read fails, the following round reads
        // for itself instead of trusting old marks.
        record->readAheadOffset = -1;
        record->readAheadIndex = -1;
        // A line built for another place is never sent; its buffer is built over later.
        QByteArray line = prepared ? lines[current] : QByteArray();
        if (!readAhead && !timedRead(chunk, offset, wanted)) {
            // Shorter than it was announced (or unreadable): ending here beats reading the end again and again.
            TransferDebugLog::tx(
                QStringLiteral("read_failed"), record->contactId, record->transferId,
                {{QStringLiteral("offset"), static_cast<long long>(offset)},
                 {QStringLiteral("error"),
                  file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("truncated")}});
            co_return PassResult::failed;
        }
        // Runs once the chunk is written, while the peer takes it: the next chunk is ready when
        // the acknowledgement comes. A fault here is met again, and reported, as that chunk's own read.
        const auto prepareNext = [&, offset, wanted]() {
            const std::int64_t nextOffset = offset + wanted;
            // Uses the other buffer, since the link may still hold the current one. After the last
            // chunk nothing is left to read and the marks stay at minus one.
            if (nextOffset < record->file.bytes && timedRead(buffers[1 - current], nextOffset, chunkSize(nextOffset))) {
                // One more than the chunk in flight, because sendChunk moves nextChunkIndex only
                // after the wait. With chunk 3 in flight this prepares 4, which is the expected
                // index in the next round.
                const std::int64_t nextIndex = record->nextChunkIndex + 1;
                const std::int64_t encodeStart = steadyMicros();
                m_env.prepareFileChunk(lines[1 - current], record->transferId, nextIndex, nextOffset,
                                       buffers[1 - current]);
                m_split.encodeMicros += steadyMicros() - encodeStart;
                record->readAheadOffset = nextOffset;
                record->readAheadIndex = nextIndex;
            }
        };
        auto sending = sendChunk(record, chunk, std::move(line), prepareNext);
        const bool counted = co_await sending;
        if (!alive) {
            co_return PassResult::ended;
        }
        if (!counted) {
            co_return PassResult::failed;
        }
        // Swaps roles: the buffer filled during the wait becomes the current chunk, and the one
        // just sent is free for reading ahead.
        current = 1 - current;
    }
    co_return PassResult::ended;
}

// Writes one chunk, lets the caller prepare the next one, then waits. It returns true when the
// position has moved on and false when the transfer has to fail.
QCoro::Task<bool> OutgoingChunkedSender::sendChunk(RecordPtr record, QByteArray bytes, QByteArray line,
                                                   std::function<void()> whileWaiting) {
    const auto alive = m_alive.token();
    const std::int64_t offset = record->sentBytes;
    const std::int64_t index = record->nextChunkIndex;
    // Taken now, because bytes is moved away below and its size is needed again after the wait.
    const std::int64_t length = bytes.size();
    // Armed before the write, so an acknowledgement that comes at once is not missed.
    auto waiter = record->ack->arm(index);
    // Lets pause() see that the last chunk is on its way: with the final half of a file of two and
    // a half chunks in flight, this equals the file size and a pause is refused.
    record->inFlightEnd = offset + length;
    const std::int64_t writeStart = steadyMicros();
    auto writing = m_env.sendPreparedFileChunk(record->contactId, record->transferId, index, offset, std::move(bytes),
                                               std::move(line));
    const bool written = co_await writing;
    if (!alive) {
        co_return false;
    }
    m_split.writeMicros += steadyMicros() - writeStart;
    if (!written) {
        // No acknowledgement can come for a chunk that was not written, so the armed wait is
        // withdrawn. The position stays put and a resume sends this chunk again.
        record->ack->clear(waiter);
        TransferDebugLog::tx(QStringLiteral("chunk_send_failed"), record->contactId, record->transferId,
                             {{QStringLiteral("chunk"), static_cast<long long>(index)}});
        m_env.checkLink(record->contactId);
        co_return false;
    }
    if (whileWaiting) {
        whileWaiting();
    }
    const std::int64_t waitStart = steadyMicros();
    // Whether the peer is slow is asked anew for each chunk, so a change of the link takes effect
    // in the middle of a file.
    auto waiting = ChunkAckWait::awaitOrPace(record->ack, waiter, index, m_env.isSlowPeer(record->contactId),
                                             m_env.timers(), record->contactId, record->transferId);
    const ChunkAckWait::Result result = co_await waiting;
    if (!alive) {
        co_return false;
    }
    m_split.waitMicros += steadyMicros() - waitStart;
    m_split.chunks += 1;
    if (result == ChunkAckWait::Result::fatal) {
        co_return false;
    }
    // A released wait moves the position as well, since the chunk was written. A resume by the
    // peer replaces it with the offset the peer names.
    record->nextChunkIndex = index + 1;
    record->sentBytes = offset + length;
    TransferDebugLog::progress(QStringLiteral("TX"), record->transferId, record->contactId, record->sentBytes,
                               record->file.bytes, index, record->file.name);
    // A released wait means a stop is under way: its status stands.
    if (result == ChunkAckWait::Result::counted) {
        m_env.history().updateMessageProgress(record->contactId, record->transferId, record->sentBytes,
                                              TransferStatus::sending);
    }
    co_return true;
}

// Takes its strings by value because callers start it without awaiting it, and their own variables
// may be gone before the write ends.
QCoro::Task<void> OutgoingChunkedSender::notifySenderAborted(QString contactId, QString transferId) {
    auto writing = m_env.sendMessageDecision(contactId, transferId, false, kReceiveFailed);
    co_await writing;
}

// Waits for the current run to end, for kIdleWaitMs at most. The answer comes from the running
// flag and not from the wait's outcome, so false means that the loop is still busy and its
// position must not be touched.
QCoro::Task<bool> OutgoingChunkedSender::waitForIdle(RecordPtr record) {
    if (!record->running || !record->idle) {
        co_return true;
    }
    auto waiting = waitWithin(record->idle, m_env.timers(), kIdleWaitMs);
    co_await waiting;
    co_return !record->running;
}

bool OutgoingChunkedSender::canPause(const TransferMessage& message) {
    return isFileMessage(message) && message.status == TransferStatus::sending;
}

bool OutgoingChunkedSender::canResume(const TransferMessage& message) {
    return isFileMessage(message) &&
           (message.status == TransferStatus::paused || message.status == TransferStatus::failed);
}

bool OutgoingChunkedSender::canCancel(const TransferMessage& message) {
    return isFileMessage(message) &&
           (message.status == TransferStatus::sending || message.status == TransferStatus::paused);
}

// Stops the loop first and stores the paused status last, so the stored position is the one the
// loop really reached.
QCoro::Task<bool> OutgoingChunkedSender::pause(TransferMessage message) {
    const auto alive = m_alive.token();
    const RecordPtr record = m_records.value(message.id);
    if (!canPause(message) || !record || record->cancelled) {
        co_return false;
    }
    // Once the last chunk is in flight "fileComplete" follows whatever happens: a pause now
    // would leave the receiver paused on a finished file.
    if (record->completing || (record->running && record->inFlightEnd >= record->file.bytes)) {
        co_return false;
    }
    record->paused = true;
    // A settled waiter cannot be waited on again, so it is replaced. One that is still pending is
    // kept, because a resume() may be waiting on it.
    if (!record->resumeWaiter || !record->resumeWaiter->isPending()) {
        record->resumeWaiter = std::make_shared<TransferWaiter>();
    }
    record->ack->release();
    auto writing = m_env.sendFilePause(record->contactId, record->transferId);
    co_await writing;
    if (!alive) {
        co_return false;
    }
    auto idle = waitForIdle(record);
    co_await idle;
    if (!alive) {
        co_return false;
    }
    const auto current = m_env.history().messageFor(record->contactId, record->transferId);
    if (!record->paused || !current || current->status != TransferStatus::sending) {
        // Sent, cancelled or failed meanwhile: that status stands.
        co_return false;
    }
    // The flag and the status were both checked again after the waits, because a resume or the end
    // of the file may have come in between.
    setStatus(record, TransferStatus::paused, record->sentBytes);
    co_return true;
}

// Puts the message back to sending with the record's position and waits for the save before
// announcing it. A message that has been deleted is left alone.
QCoro::Task<void> OutgoingChunkedSender::markSending(RecordPtr record) {
    const auto current = m_env.history().messageFor(record->contactId, record->transferId);
    if (!current) {
        co_return;
    }
    TransferMessageChanges changes;
    changes.status = TransferStatus::sending;
    changes.transferredBytes = record->sentBytes;
    m_env.history().replaceMessage(record->contactId, record->transferId, current->copyWith(changes));
    auto saving = m_env.history().saveAndWait();
    co_await saving;
    m_env.announce(record->contactId, record->transferId);
}

// Asks the peer to go on and waits for its answer. The loop is normally started by
// resumeFromPeer(), which settles the waiter; only a failed transfer without any progress starts
// its loop here.
QCoro::Task<bool> OutgoingChunkedSender::resume(TransferMessage message) {
    const auto alive = m_alive.token();
    // The caller's copy may be out of date, so status and position are taken from the history
    // where the message is found.
    if (const auto current = m_env.history().messageFor(message.contactId, message.id)) {
        message = *current;
    }
    if (!canResume(message)) {
        co_return false;
    }
    auto connecting = m_env.ensureConnected(message.contactId, false);
    const bool linked = co_await connecting;
    if (!alive || !linked) {
        co_return false;
    }
    RecordPtr record = m_records.value(message.id);
    if (!record) {
        // Without a record, for instance after a restart, everything needed is rebuilt from the
        // message. If path, name or size is missing there is nothing to send.
        if (!message.localPath || !message.fileName || !message.bytes || *message.bytes < 1) {
            co_return false;
        }
        record = std::make_shared<OutgoingChunkedRecord>();
        record->contactId = message.contactId;
        record->transferId = message.id;
        record->file.path = *message.localPath;
        record->file.name = *message.fileName;
        record->file.bytes = *message.bytes;
        record->kind = message.kind;
        record->createdAt = message.timestamp;
        m_records.insert(message.id, record);
    }
    if (record->running) {
        // The old loop ends before a new one starts.
        record->paused = true;
        record->ack->release();
        auto idle = waitForIdle(record);
        const bool stopped = co_await idle;
        if (!alive || !stopped) {
            co_return false;
        }
    }
    record->paused = false;
    record->cancelled = false;
    record->cancelledByUser = false;
    // Keeps the position inside the file: a stored 250 for a file of 200 bytes becomes 200, and
    // the run then goes straight to the completion.
    record->sentBytes =
        std::clamp<std::int64_t>(message.transferredBytes.value_or(record->sentBytes), 0, record->file.bytes);
    // Full chunks before the position give the next index: after three of them it is 3, as
    // counting starts at zero.
    record->nextChunkIndex = record->sentBytes / kChunkBytes;
    // Nothing was counted as sent, so the peer may not know the file at all. It is announced again
    // with a full start instead of a resume.
    if (message.status == TransferStatus::failed && record->sentBytes < 1) {
        auto marking = markSending(record);
        co_await marking;
        if (!alive) {
            co_return false;
        }
        auto loop = runLoop(record, false);
        co_return co_await loop;
    }
    if (!record->resumeWaiter || !record->resumeWaiter->isPending()) {
        record->resumeWaiter = std::make_shared<TransferWaiter>();
    }
    // Kept in a local because record->resumeWaiter can be exchanged or replaced during the waits
    // below. The comparisons further down make sure only this call's own waiter is removed.
    const TransferWaiterPtr waiter = record->resumeWaiter;
    auto marking = markSending(record);
    co_await marking;
    if (!alive) {
        co_return false;
    }
    auto writing = m_env.sendFileResume(record->contactId, record->transferId, record->sentBytes);
    const bool written = co_await writing;
    if (!alive) {
        co_return false;
    }
    if (!written) {
        waiter->settle(WaitOutcome::failed);
        if (record->resumeWaiter == waiter) {
            record->resumeWaiter.reset();
        }
        setStatus(record, TransferStatus::failed, record->sentBytes);
        co_return false;
    }
    auto answering = waitWithin(waiter, m_env.timers(), kResumeAnswerWaitMs);
    const WaitOutcome outcome = co_await answering;
    if (!alive) {
        co_return false;
    }
    // cancel() settles the waiter with the same outcome, so the cancelled flag decides: true if
    // the peer took the file up again, false if the user cancelled meanwhile.
    if (outcome == WaitOutcome::acknowledged) {
        co_return !record->cancelled;
    }
    if (record->resumeWaiter == waiter) {
        record->resumeWaiter.reset();
    }
    // Refused or timed out: the transfer goes back to failed and can be resumed again. A cancel
    // keeps its own status.
    if (!record->cancelled) {
        setStatus(record, TransferStatus::failed, record->sentBytes);
    }
    co_return false;
}

// Stops the loop, stores the cancel and only then tells the peer, so the peer never hears of a
// cancel this side could lose. A true result means stored, not that the peer was reached.
QCoro::Task<bool> OutgoingChunkedSender::cancel(TransferMessage message) {
    const auto alive = m_alive.token();
    if (const auto current = m_env.history().messageFor(message.contactId, message.id)) {
        message = *current;
    }
    if (!canCancel(message)) {
        co_return false;
    }
    std::optional<std::int64_t> bytes = message.transferredBytes;
    const RecordPtr record = m_records.value(message.id);
    if (record) {
        if (record->completing) {
            // "fileComplete" is on its way: the file is as good as sent.
            co_return false;
        }
        record->cancelled = true;
        // Makes resumeFromPeer() refuse the transfer, so a peer cannot revive what the user
        // cancelled. The plain cancelled flag does not block that.
        record->cancelledByUser = true;
        record->paused = false;
        if (record->resumeWaiter) {
            // Ends a resume() that is still waiting for its answer. Because cancelled is already
            // set, it returns false without marking the message failed.
            record->resumeWaiter->settle(WaitOutcome::acknowledged, record->sentBytes);
        }
        record->ack->release();
        // The record is ahead of the message copy, so its position is the one to store.
        bytes = record->sentBytes;
    }
    TransferMessageChanges changes;
    changes.status = TransferStatus::cancelled;
    changes.transferredBytes = bytes;
    m_env.history().replaceMessage(message.contactId, message.id, message.copyWith(changes));
    auto saving = m_env.history().saveAndWait();
    const bool saved = co_await saving;
    if (!alive) {
        co_return saved;
    }
    if (!saved) {
        // A restart would find it as the last save left it, so the peer hears no "cancelled":
        // it stays stopped and shows failed (what a restart shows of it), the peer hears the
        // sender's abort, and either side may take it up again by a resume.
        qDebug().noquote() << "Cancel could not be stored: " << message.id;
        if (record) {
            // Opens the way for a resume by the peer again, while cancelled stays set and keeps
            // the current loop stopped.
            record->cancelledByUser = false;
        }
        const auto now = m_env.history().messageFor(message.contactId, message.id);
        // The status may have changed during the save; only the cancelled one set above is turned
        // into failed.
        if (now && now->status == TransferStatus::cancelled) {
            m_env.history().updateMessageStatus(message.contactId, message.id, TransferStatus::failed, bytes);
        }
        m_env.announce(message.contactId, message.id);
        auto notice = notifySenderAborted(message.contactId, message.id);
        Q_UNUSED(notice)
        co_return false;
    }
    m_env.announce(message.contactId, message.id);
    auto deciding = m_env.sendMessageDecision(message.contactId, message.id, false, kCancelled);
    const bool written = co_await deciding;
    // The recall follows only a decision that was written, and its own result is not waited for.
    if (alive && written) {
        auto recall = m_env.sendMessageRecall(message.contactId, message.id);
        Q_UNUSED(recall)
    }
    co_return true;
}

// An acknowledgement without an index, for an unknown transfer or from a peer other than the
// receiver is ignored, so one contact cannot move another's transfer along.
void OutgoingChunkedSender::handleChunkAck(const QString& peerId, const FileTransferEvent& event) {
    if (!event.chunkIndex) {
        return;
    }
    const RecordPtr record = m_records.value(event.id);
    if (!record || record->contactId != peerId) {
        return;
    }
    record->ack->acknowledge(*event.chunkIndex);
}

// The counterpart of pause() for a pause the peer asked for, so no notice goes back. If the last
// chunk was in flight, the file may complete all the same, and the status check below then leaves
// it as sent.
QCoro::Task<void> OutgoingChunkedSender::pauseFromPeer(QString peerId, FileTransferEvent event) {
    const auto alive = m_alive.token();
    const RecordPtr record = m_records.value(event.id);
    if (!record || record->contactId != peerId || record->cancelled) {
        co_return;
    }
    record->paused = true;
    if (!record->resumeWaiter || !record->resumeWaiter->isPending()) {
        record->resumeWaiter = std::make_shared<TransferWaiter>();
    }
    record->ack->release();
    auto idle = waitForIdle(record);
    co_await idle;
    if (!alive || !record->paused) {
        co_return;
    }
    const auto current = m_env.history().messageFor(record->contactId, record->transferId);
    if (current && current->status == TransferStatus::sending) {
        setStatus(record, TransferStatus::paused, record->sentBytes);
    }
}

// Continues from the offset the peer names, which overrides this side's own count. True means that
// the loop was started, not that the file went through.
QCoro::Task<bool> OutgoingChunkedSender::resumeFromPeer(QString peerId, QString transferId, std::int64_t offset) {
    const auto alive = m_alive.token();
    const RecordPtr record = m_records.value(transferId);
    if (!record || record->contactId != peerId || record->cancelledByUser) {
        co_return false;
    }
    if (record->running) {
        // Borrowed to stop the old loop and cleared again below, once that loop has ended.
        record->paused = true;
        record->ack->release();
        auto idle = waitForIdle(record);
        const bool stopped = co_await idle;
        // The position is never mixed into a pass that still runs.
        if (!alive || !stopped || m_records.value(transferId) != record) {
            co_return false;
        }
    }
    // The offset comes from the peer, so it is clamped before it is used for reading: a negative
    // one becomes 0 and one past the end becomes the file size.
    record->sentBytes = std::clamp<std::int64_t>(offset, 0, record->file.bytes);
    record->nextChunkIndex = record->sentBytes / kChunkBytes;
    record->paused = false;
    record->cancelled = false;
    // Taken out of the record before it is settled, so the resume() that wakes up finds no waiter
    // of its own left to clean up.
    if (const TransferWaiterPtr waiter = std::exchange(record->resumeWaiter, {})) {
        waiter->settle(WaitOutcome::acknowledged, record->sentBytes);
    }
    auto marking = markSending(record);
    co_await marking;
    // Another resume, a pause or a cancel may have come in while the status was being saved; the
    // later request wins.
    if (!alive || record->running || record->paused || record->cancelled) {
        co_return false;
    }
    // Started and left to run, as the caller only needs to know that the transfer goes on. The
    // loop holds the record through its own shared pointer.
    auto loop = runLoop(record, true);
    Q_UNUSED(loop)
    co_return true;
}

// Stops the loop without writing a status, which is left to the caller. cancelledByUser stays as
// it was, so this stop alone does not keep the peer from resuming.
void OutgoingChunkedSender::stopForDecision(const QString& peerId, const QString& transferId) {
    const RecordPtr record = m_records.value(transferId);
    if (!record || record->contactId != peerId) {
        return;
    }
    record->cancelled = true;
    record->ack->release();
}

// Stops all transfers to one peer without waiting for their loops. The count it returns includes
// records that were not running.
int OutgoingChunkedSender::interruptPeer(const QString& peerId) {
    const auto records = recordsForPeer(peerId);
    for (const auto& record : records) {
        // The loop clears its own run when it notices; the record stays for a later resume.
        record->paused = true;
        if (!record->resumeWaiter || !record->resumeWaiter->isPending()) {
            record->resumeWaiter = std::make_shared<TransferWaiter>();
        }
        record->ack->release();
        const auto current = m_env.history().messageFor(record->contactId, record->transferId);
        if (current && (current->status == TransferStatus::sending || current->status == TransferStatus::paused)) {
            // Set at once as failed, which canResume() accepts. The paused flag keeps the loop
            // from reporting the same failure again when its write breaks.
            setStatus(record, TransferStatus::failed, record->sentBytes);
        }
    }
    return static_cast<int>(records.size());
}

// Covers paused, failed and cancelled transfers as well as running ones, since their records stay
// in m_records and may still be needed for a resume. The read path and the original path are both
// listed when an original is known.
QStringList OutgoingChunkedSender::filesInUse() const {
    QStringList files;
    for (const RecordPtr& record : m_records) {
        files.append(record->file.path);
        if (record->file.originalPath && !record->file.originalPath->isEmpty())
            files.append(*record->file.originalPath);
    }
    return files;
}
