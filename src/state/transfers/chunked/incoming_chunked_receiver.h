#pragma once

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "models/date_time.h"
#include "models/file_transfer_event.h"
#include "models/transfer_kind.h"
#include "models/transfer_message.h"
#include "utils/async_guard.h"
#include "utils/serial_chain.h"

class ChunkedTransferEnv;

// One running incoming file; owns the open file its chunks are appended to.
struct IncomingChunkedRecord {
    QString peerId;
    QString transferId;
    TransferKind kind = TransferKind::file;
    QString fileName; // as the sender gave it
    std::int64_t declaredBytes = 0;
    QString path;
    std::unique_ptr<QFile> sink;
    QByteArray chunkBuffer; // the decoded chunk being written, reused chunk after chunk
    DateTime timestamp;
    std::int64_t receivedBytes = 0;
    std::int64_t nextChunkIndex = 0;
    bool paused = false;
    // Fails a transfer that hears nothing while it runs; dropped while paused.
    std::shared_ptr<void> idleTimer;
};

// The receiving side of chunked files: each chunk goes straight into the final file in the
// receive folder at the offset it must have, is on disk before it is acknowledged, and the
// finished file is checked against its declared size. The steps of one transfer run one after
// another on its own chain.
class IncomingChunkedReceiver final {
public:
    static constexpr std::int64_t kChunkBytes = 262144;
    // The sender's chunks are 256 KiB; anything over this is no chunk of ours.
    static constexpr std::int64_t kMaxChunkBytes = std::int64_t{1} << 20;
    // Files up to this travel inline; a chunked message is always larger.
    static constexpr std::int64_t kInlineLimitBytes = std::int64_t{1} << 20;

    explicit IncomingChunkedReceiver(ChunkedTransferEnv& env);
    ~IncomingChunkedReceiver();
    IncomingChunkedReceiver(const IncomingChunkedReceiver&) = delete;
    IncomingChunkedReceiver& operator=(const IncomingChunkedReceiver&) = delete;

    static QString transferKey(const QString& peerId, const QString& transferId);

    // Packets of the sending peer; each is queued on the transfer's chain.
    void handleStart(const QString& peerId, const FileTransferEvent& event);
    void handleChunk(const QString& peerId, const FileTransferEvent& event);
    void handleComplete(const QString& peerId, const FileTransferEvent& event);
    void handlePause(const QString& peerId, const FileTransferEvent& event);
    void handleResume(const QString& peerId, const FileTransferEvent& event);
    // The sender's negative decision: "cancelled" cancels, any other reason fails without telling it.
    QCoro::Task<void> stopForSenderDecision(QString peerId, QString transferId, std::optional<QString> reason);
    // Queued steps of the transfer have run (tests, shutdown).
    QCoro::Task<void> drain(QString peerId, QString transferId);

    bool hasTransfer(const QString& peerId, const QString& transferId) const;
    const IncomingChunkedRecord* record(const QString& peerId, const QString& transferId) const;
    int transferCountForPeer(const QString& peerId) const;

    QCoro::Task<void> fail(QString peerId, QString transferId, bool notifyPeer = true);

    // The steps themselves, for a caller that runs them on a chain of its own.
    QCoro::Task<void> start(QString peerId, FileTransferEvent event);
    QCoro::Task<void> chunk(QString peerId, FileTransferEvent event);
    QCoro::Task<void> complete(QString peerId, FileTransferEvent event);
    QCoro::Task<void> pause(QString peerId, FileTransferEvent event);
    QCoro::Task<void> answerResume(QString peerId, FileTransferEvent event);
    // Closes every open file (partial data stays) and runs nothing more.
    void dispose();
    void discard(const QString& key);
    // The link is lost for good: every transfer of the peer stops, its partial file kept.
    int interruptPeer(const QString& peerId);

private:
    using RecordPtr = std::shared_ptr<IncomingChunkedRecord>;

    RecordPtr reopenOrCreate(const TransferMessage& message);
    // A start refused for its name, size or the free space: recorded as a failed message.
    QCoro::Task<void> recordRefusedStart(QString peerId, FileTransferEvent event);
    QCoro::Task<void> markFailed(RecordPtr record, bool notifyPeer);
    QCoro::Task<void> markInterrupted(RecordPtr record);
    // True when the message's current form reached the disk.
    QCoro::Task<bool> saveAndAnnounce(QString peerId, QString transferId);
    // The message's end could not be recorded: it shows failed.
    void showNotStored(const QString& peerId, const QString& transferId);
    void answerNotRunning(const QString& peerId, const QString& transferId);
    void notifyReceiveFailed(const QString& peerId, const QString& transferId);
    bool holds(const QString& key, const RecordPtr& record) const { return m_records.value(key) == record; }
    void closeAndDelete(IncomingChunkedRecord& record);
    void armIdleTimer(const RecordPtr& record);
    void enqueue(const QString& peerId, const QString& transferId, SerialChain::Step step);

    ChunkedTransferEnv& m_env;
    QHash<QString, RecordPtr> m_records;
    // Transfers already answered "receiveFailed" and not started again: the chunks the sender
    // still had on their way get no second answer. Emptied when full.
    QSet<QString> m_answeredFailed;
    static constexpr qsizetype kMaxAnsweredFailed = 4096;
    SerialChain m_chain;
    AliveFlag m_alive;
};
