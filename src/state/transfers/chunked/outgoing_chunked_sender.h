#pragma once

#include <QHash>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/file_transfer_event.h"
#include "models/selected_transfer_file.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "state/transfers/chunked/chunk_ack_wait.h"
#include "state/transfers/chunked/transfer_waiter.h"
#include "utils/async_guard.h"

class ChunkedTransferEnv;

// One outgoing chunked file. Lives in the sender's map from its message being made until
// "fileComplete" was written; paused, failed and cancelled ones stay so they can be resumed.
struct OutgoingChunkedRecord {
    QString contactId;
    QString transferId;
    SelectedTransferFile file; // `bytes` is the size sent in "fileStart"
    TransferKind kind = TransferKind::file;
    DateTime createdAt;
    std::int64_t sentBytes = 0;
    std::int64_t nextChunkIndex = 0;
    bool paused = false;
    bool cancelled = false;
    bool cancelledByUser = false; // a peer's resume never revives it
    // Set and cleared by the send loop alone; `idle` is settled when that loop has ended.
    bool running = false;
    std::uint64_t generation = 0;
    TransferWaiterPtr idle;
    // "fileComplete" is being written: too late to pause.
    bool completing = false;
    std::int64_t inFlightEnd = 0;      // the end offset of the chunk in flight
    std::int64_t readAheadOffset = -1; // where the chunk read ahead starts, -1 when none is held
    std::int64_t readAheadIndex = -1;  // its index, which its prepared line names
    TransferWaiterPtr resumeWaiter;
    std::shared_ptr<ChunkAckWait> ack = std::make_shared<ChunkAckWait>();
};

// Where the time of one chunk goes, summed over every chunk sent.
struct ChunkTimeSplit {
    std::int64_t chunks = 0;
    std::int64_t readMicros = 0;
    std::int64_t encodeMicros = 0; // building a line ahead, while the chunk before it waits
    std::int64_t writeMicros = 0;  // handing the line to the link (encoding it if not built ahead), until flushed
    std::int64_t waitMicros = 0;   // acknowledgement wait or pacing
};

// The sending side of chunked files: "fileStart", one "fileChunk" in flight at a time, each
// waiting for its "fileChunkAck", then "fileComplete"; pause, resume and cancel by the user and
// by the receiving peer. All on the one event loop.
class OutgoingChunkedSender final {
public:
    static constexpr std::int64_t kChunkBytes = 262144; // every chunk but the last has this size
    static constexpr int kStartAttempts = 3;            // "fileStart", reconnecting between attempts
    static constexpr int kResumeAnswerWaitMs = 20000;   // the receiver's position after a resume request
    static constexpr int kIdleWaitMs = 5000;            // a running loop notices a pause well within this

    explicit OutgoingChunkedSender(ChunkedTransferEnv& env);
    ~OutgoingChunkedSender();
    OutgoingChunkedSender(const OutgoingChunkedSender&) = delete;
    OutgoingChunkedSender& operator=(const OutgoingChunkedSender&) = delete;

    // A file above the inline limit, inside the contact's transfer chain: true when it was sent whole.
    // `messageId` is the fresh "local-" id of its message, also the transfer id.
    QCoro::Task<bool> sendFileInChunks(QString contactId, QString messageId, SelectedTransferFile file,
                                       TransferKind kind);

    bool hasTransfer(const QString& transferId) const { return m_records.contains(transferId); }
    // The transfer is held by a pause or ended by the user's cancel (the record stays for both).
    bool wasPausedOrCancelled(const QString& transferId) const {
        const auto found = m_records.value(transferId);
        return found && (found->paused || found->cancelledByUser);
    }
    std::shared_ptr<OutgoingChunkedRecord> record(const QString& transferId) const {
        return m_records.value(transferId);
    }
    QList<std::shared_ptr<OutgoingChunkedRecord>> recordsForPeer(const QString& peerId) const;
    // The file (and its original) of every record: a paused or failed one may still resume.
    QStringList filesInUse() const;

    // The user's operations.
    static bool canPause(const TransferMessage& message);
    static bool canResume(const TransferMessage& message);
    static bool canCancel(const TransferMessage& message);
    QCoro::Task<bool> pause(TransferMessage message);
    QCoro::Task<bool> resume(TransferMessage message);
    QCoro::Task<bool> cancel(TransferMessage message);

    // Packets of the receiving peer.
    void handleChunkAck(const QString& peerId, const FileTransferEvent& event);
    QCoro::Task<void> pauseFromPeer(QString peerId, FileTransferEvent event);
    QCoro::Task<bool> resumeFromPeer(QString peerId, QString transferId, std::int64_t offset);
    // The peer's negative decision: the loop stops; the decision sets the message's status.
    void stopForDecision(const QString& peerId, const QString& transferId);
    // The link to the peer is lost for good: every transfer pauses, its message fails.
    int interruptPeer(const QString& peerId);

    // Lets every waiting loop go; nothing runs afterwards.
    void dispose();

    const ChunkTimeSplit& timeSplit() const { return m_split; }

private:
    using RecordPtr = std::shared_ptr<OutgoingChunkedRecord>;
    enum class PassResult { ended, failed };

    QCoro::Task<bool> runLoop(RecordPtr record, bool skipStart);
    QCoro::Task<bool> loopBody(RecordPtr record, bool skipStart, std::uint64_t generation);
    QCoro::Task<bool> sendStartWithReconnect(RecordPtr record);
    QCoro::Task<PassResult> readPass(RecordPtr record, std::uint64_t generation);
    // `whileWaiting` runs once the chunk is written, before its acknowledgement is awaited.
    QCoro::Task<bool> sendChunk(RecordPtr record, QByteArray bytes, QByteArray line,
                                std::function<void()> whileWaiting);
    QCoro::Task<void> notifySenderAborted(QString contactId, QString transferId);
    QCoro::Task<bool> waitForIdle(RecordPtr record);
    void failTransfer(const RecordPtr& record, bool tellPeer);
    void setStatus(const RecordPtr& record, TransferStatus status, std::int64_t bytes);
    bool stopping(const RecordPtr& record, std::uint64_t generation) const;
    QCoro::Task<void> markSending(RecordPtr record);

    ChunkedTransferEnv& m_env;
    QHash<QString, RecordPtr> m_records;
    ChunkTimeSplit m_split;
    AliveFlag m_alive;
};
